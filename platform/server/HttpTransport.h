// HTTP(S) with libcurl: the client certificate comes from a credential held in memory, the
// server's certificate is verified against the CA bundle of the settings, and every call has a
// bounded wait. Failures raise EKarstError with a Portuguese message naming the cause; messages
// never show passwords (user information in URLs is cut out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/server/CertificateStore.h"

namespace fb::platform {

// One part of a multipart/form-data body: a field (name and value) or a file (name, the file's
// path; the file name sent is the path's last component).
struct HttpPart {
  std::string name;
  std::string value;
  std::string filePath;     // set: a file part
  // With filePath empty and fileName set: a file part from memory, `value` its bytes and
  // fileName the name sent (a bare name: no separator, quote or control character).
  std::string fileName;
  std::string contentType;  // empty: none for a field; for a file, guessed from its extension
};

struct HttpRequest {
  std::string url;
  // Any method ("GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", ...; letters only, taken in
  // upper case). GET and HEAD send no body; POST, PUT and PATCH always send one (maybe empty);
  // other methods send the body when it is not empty.
  std::string method = "POST";
  std::string body;
  // When not empty, the body is these parts as multipart/form-data (`body` is not used).
  std::vector<HttpPart> parts;
  // Follow redirects (at most five, only to http or https, never from https to http). Unset:
  // GET follows, the other methods do not. A redirect not followed is returned as it came.
  std::optional<bool> followRedirects;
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
  std::uint64_t maxBodyBytes = 0;    // 0: the settings' reply bound in memory, the unzip bound for files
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
// The status as messages show it: the standard phrase where one exists (else the server's),
// then the code: "Not Found (404)".
std::string httpStatusText(const HttpResponse& response);
// The URL without user information ("https://user:pw@host/x" -> "https://host/x").
std::string redactUrl(const std::string& url);

}  // namespace fb::platform
