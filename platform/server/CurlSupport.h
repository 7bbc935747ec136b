// libcurl set-up shared by the HTTP and SMTP clients.
#pragma once

#include <curl/curl.h>

namespace fb::platform {

// curl_global_init and the OpenSSL providers, once.
void ensureCurl();
// Server verification: on (with the settings' CA bundle) unless the caller asks to ignore invalid
// certificates and the settings allow it.
void configureServerVerification(CURL* curl, bool ignoreInvalidCertificates);

}  // namespace fb::platform
