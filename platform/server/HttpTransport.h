// HTTP(S) with libcurl: the client certificate comes from a credential held in memory, the
// server's certificate is verified against the CA bundle of the settings, and every call has a
// bounded wait. Failures raise EKarstError with a Portuguese message naming the cause; messages
// never show passwords (user information in URLs is cut out).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/server/CertificateStore.h"

namespace fb::platform {

struct HttpRequest {
  std::string url;
  std::string method = "POST";  // "POST" or "GET"
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  CredentialPtr clientCertificate;   // TLS client authentication, when set
  int timeoutMs = 0;                 // 0 or less: the settings' default
  std::string proxy;                 // "host:port" or a URL; empty: no proxy
  std::string proxyUser, proxyPassword;
  // The components ask for this; it takes effect only when the operator allowed it in the
  // settings (PermitirIgnorarCertificadosInvalidos).
  bool ignoreInvalidCertificates = false;
  bool requireTls = false;           // refuse plain http:// addresses
  std::string outputFile;            // stream the body to this file instead of memory
  std::uint64_t maxBodyBytes = 0;    // 0: 256 MiB in memory, the unzip bound for files
};

struct HttpResponse {
  int status = 0;
  std::string reason;       // "Not Found"
  std::string contentType;
  std::string body;         // empty when streamed to a file
};

HttpResponse httpPerform(const HttpRequest& request);

// The standard reason phrase of a status code ("Not Found" for 404).
std::string httpReasonPhrase(int status);
// The URL without user information ("https://user:pw@host/x" -> "https://host/x").
std::string redactUrl(const std::string& url);

}  // namespace fb::platform
