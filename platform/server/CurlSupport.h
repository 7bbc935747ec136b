// libcurl set-up shared by the HTTP and SMTP clients.
#pragma once

#include <curl/curl.h>

#include <string>

namespace fb::platform {

// curl_global_init and the OpenSSL providers, once.
void ensureCurl();
// Server verification: on (with the settings' CA bundle) unless the caller asks to ignore invalid
// certificates and the settings allow it.
void configureServerVerification(CURL* curl, bool ignoreInvalidCertificates);
// Why the server's certificate was not trusted, after a failed call: curl's `detail`, and where the
// certificate is not valid yet, that the machine's clock may be wrong (with its date and time).
std::string untrustedCertificateDetail(CURL* curl, const std::string& detail);
// The failure to read the settings' CA bundle (curl's "error setting certificate file"), naming
// the file, the setting and what is wrong with it.
std::string caBundleFailure(const std::string& detail);

}  // namespace fb::platform
