// E-mail over SMTP with libcurl: implicit TLS on port 465, STARTTLS whenever the server offers
// it, and credentials only over an encrypted connection (a server that offers no STARTTLS gets
// no password: the send fails with a clear message instead).
#pragma once

#include <string>
#include <vector>

namespace fb::platform {

struct SmtpServer {
  std::string host;      // "smtp.example.com"; a "smtps://" prefix asks for implicit TLS on any port
                         // (port 465 always uses it)
  int port = 0;          // 0: 25
  bool authenticate = false;
  std::string user, password;
  int timeoutMs = 0;     // 0: the settings' default
  bool ignoreInvalidCertificates = false;  // honoured only when the settings allow it
};

struct EmailMessage {
  std::string from;
  std::string to, cc, bcc;   // ";"- or ","-separated lists
  std::string subject;
  std::string body;
  bool html = false;
  std::vector<std::string> attachments;  // file paths ("\" accepted)
};

// Throws EKarstError (kind Email) naming the cause; never shows the password.
void sendEmail(const SmtpServer& server, const EmailMessage& message);

// The addresses of a ";"- or ","-separated list, trimmed; "Name <a@b>" gives "a@b". A separator
// inside a quoted display name ("Silva, Ana" <a@b>) or inside the angle brackets separates
// nothing. Throws EKarstError for an address that is not one (a line break or a NUL in the list,
// a quote left open, no local part or domain, a blank, a control character or a delimiter in it,
// an empty or malformed domain label).
std::vector<std::string> parseAddressList(const std::string& list);

// MIME type by file extension (xml, pdf, html, txt, png, jpg, zip...), else application/octet-stream.
std::string mimeTypeForFile(const std::string& path);

}  // namespace fb::platform
