#include "platform/server/SmtpMailer.h"

#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/CurlSupport.h"
#include "platform/server/KarstError.h"
#include "platform/server/PlatformSettings.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

EKarstError mailError(const std::string& msg) { return EKarstError(msg, EKarstError::Kind::Email); }

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos; }

// Printable ASCII only: no byte of another text encoding, no control character.
bool isPlainAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x7F || (c < 0x20 && c != '\t')) return false;
  return true;
}

// An address as SMTP carries it: a local part and a domain, both present, without blanks,
// control characters or the characters that delimit addresses; the domain's labels neither
// empty nor beginning or ending with "-" (or an address literal in brackets).
bool validAddress(const std::string& a) {
  const auto at = a.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size()) return false;
  const std::string local = a.substr(0, at), domain = a.substr(at + 1);
  for (unsigned char c : a)
    if (c < 0x21 || c == 0x7F) return false;
  if (local.find_first_of("<>()[]\\,;:\"@") != std::string::npos || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string::npos)
    return false;
  if (domain.front() == '[') return domain.back() == ']' && domain.size() > 2;
  for (const std::string& label : fb::split(domain, '.')) {
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (c < 0x80 && !std::isalnum(c) && c != '-') return false;
  }
  return true;
}

// RFC 2047 encoded words for a header text that is not plain printable ASCII (control
// characters travel encoded, never raw). An encoded word may hold at
// most 75 characters, so the text goes in pieces of at most 45 bytes, cut between characters,
// separated by blanks (which readers drop between encoded words).
std::string encodeHeader(const std::string& text) {
  if (isPlainAscii(text)) return text;
  constexpr std::size_t kPiece = 45;
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + kPiece);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + fb::base64Encode(std::string_view(text).substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// Where an SMTP exchange stood, followed through libcurl's trace of what it sent (only the
// command word is kept: an AUTH exchange's credentials are never looked at beyond that) and of
// the server's refusals.
struct SmtpSteps {
  std::string command;     // the last command sent: "EHLO", "MAIL", "RCPT", "DATA", ...
  bool dataSent = false;   // message data went out after DATA was accepted
  std::string refusal;     // the server's last reply of class 4 or 5, as one short line
};

int traceSmtp(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* steps = static_cast<SmtpSteps*>(user);
  if (type == CURLINFO_HEADER_IN && size >= 3 && (data[0] == '4' || data[0] == '5') &&
      std::isdigit(static_cast<unsigned char>(data[1])) && std::isdigit(static_cast<unsigned char>(data[2]))) {
    // The server's words travel into messages and logs: printable characters only, and bounded.
    std::string line;
    for (std::size_t i = 0; i < size && line.size() < 300; ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      if (c == '\r' || c == '\n') break;
      line += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    }
    steps->refusal = fb::trim(line);
  } else if (type == CURLINFO_DATA_OUT && steps->command == "DATA") {
    steps->dataSent = true;
  } else if (type == CURLINFO_HEADER_OUT) {
    std::string_view line(data, size);
    std::string word = fb::upper(std::string(line.substr(0, line.find_first_of(" \r\n"))));
    // QUIT is what libcurl sends while it gives up, never the step that failed.
    for (const char* c : {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA"})
      if (word == c) steps->command = word;
  }
  return 0;
}

// The step of the exchange in words, for a connection lost during it.
std::string stepName(const std::string& command) {
  if (command.empty()) return "antes da saudação do servidor";
  if (command == "EHLO" || command == "HELO") return "na apresentação (" + command + ")";
  if (command == "STARTTLS") return "no início da conexão segura (STARTTLS)";
  if (command == "AUTH") return "na autenticação (AUTH)";
  if (command == "MAIL") return "no remetente (MAIL FROM)";
  if (command == "RCPT") return "nos destinatários (RCPT TO)";
  if (command == "DATA") return "no início da mensagem (DATA)";
  return "no comando " + command;
}

std::string rfc5322Date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return buf;
}

}  // namespace

std::string mimeTypeForFile(const std::string& path) {
  std::string ext = fb::lower(fs::path(fb::toPosixPath(path)).extension().string());
  if (ext == ".xml") return "application/xml";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".htm" || ext == ".html") return "text/html";
  if (ext == ".txt") return "text/plain";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".zip") return "application/zip";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

std::vector<std::string> parseAddressList(const std::string& list) {
  // The list as a message can show it: its line breaks and NULs written out.
  const auto shown = [&] {
    return fb::replaceAll(fb::replaceAll(fb::replaceAll(list, std::string(1, '\0'), "\\0"), "\r", "\\r"), "\n", "\\n");
  };
  if (list.find_first_of("\r\n") != std::string::npos)
    throw mailError("Endereço de e-mail com quebra de linha não é aceito: \"" + shown() + "\"");
  if (list.find('\0') != std::string::npos)
    throw mailError("Endereço de e-mail com caractere nulo (NUL) não é aceito: \"" + shown() + "\"");
  // The list's members, cut at each "," or ";" that stands outside a quoted string (where "\\"
  // escapes the next character) and outside angle brackets; of each, where its first angle
  // bracket outside quotes stands ("Name <a@b>").
  struct Member {
    std::string text;
    std::size_t angleAt = std::string::npos;
  };
  std::vector<Member> members(1);
  bool quoted = false, escaped = false;
  int angle = 0;
  for (char c : list) {
    Member& m = members.back();
    if (quoted) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      if (angle++ == 0 && m.angleAt == std::string::npos) m.angleAt = m.text.size();
    } else if (c == '>') {
      angle = std::max(0, angle - 1);
    } else if ((c == ',' || c == ';') && angle == 0) {
      members.emplace_back();
      continue;
    }
    m.text += c;
  }
  if (quoted) throw mailError("Endereço de e-mail inválido (aspas não fechadas): \"" + fb::trim(members.back().text) + "\"");
  std::vector<std::string> out;
  for (const Member& m : members) {
    std::string a = m.text;
    const auto gt = a.rfind('>');
    if (m.angleAt != std::string::npos && gt != std::string::npos && gt > m.angleAt) a = a.substr(m.angleAt + 1, gt - m.angleAt - 1);
    a = fb::trim(a);
    if (a.empty() && fb::trim(m.text).empty()) continue;
    if (!validAddress(a)) throw mailError("Endereço de e-mail inválido: \"" + a + "\"");
    out.push_back(a);
  }
  return out;
}

void sendEmail(const SmtpServer& server, const EmailMessage& m) {
  ensureCurl();
  if (hasLineBreak(m.subject)) throw mailError("O assunto do e-mail não pode conter quebras de linha");
  std::vector<std::string> from = parseAddressList(m.from);
  if (from.size() != 1) throw mailError("Informe um único remetente do e-mail");
  std::vector<std::string> to = parseAddressList(m.to), cc = parseAddressList(m.cc), bcc = parseAddressList(m.bcc);
  if (to.empty() && cc.empty() && bcc.empty()) throw mailError("Nenhum destinatário informado para o e-mail");
  std::string host = fb::trim(server.host);
  bool implicitTls = server.port == 465 || fb::istartsWith(host, "smtps://");
  for (const char* p : {"smtps://", "smtp://"})
    if (fb::istartsWith(host, p)) host = host.substr(std::string_view(p).size());
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty()) throw mailError("Servidor SMTP não informado");
  if (hasLineBreak(host) || host.find_first_of(" /@") != std::string::npos) throw mailError("Servidor SMTP inválido: \"" + host + "\"");
  if (server.authenticate && server.user.empty()) throw mailError("Usuário do e-mail não informado para a autenticação SMTP");
  int port = server.port > 0 ? server.port : 25;
  std::vector<fs::path> files;
  for (const auto& a : m.attachments) {
    if (fb::trim(a).empty()) continue;
    fs::path p = fb::toPosixPath(fb::trim(a));
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) throw mailError("Arquivo anexo não encontrado: " + p.string());
    files.push_back(p);
  }

  PlatformSettings settings = currentPlatformSettings();
  int timeout = server.timeoutMs > 0 ? server.timeoutMs : settings.timeoutPadraoMs;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout, settings.timeoutConexaoMs)));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // STARTTLS whenever offered; required when a password is to be sent.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(server.authenticate ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  configureServerVerification(c, server.ignoreInvalidCertificates);
  if (server.authenticate) {
    curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
  }
  std::string mailFrom = "<" + from[0] + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
  struct curl_slist* rcpt = nullptr;
  for (auto* list : {&to, &cc, &bcc})
    for (auto& a : *list) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptGuard(rcpt, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);

  std::random_device rd;
  std::string msgId = "<" + std::to_string(std::time(nullptr)) + "." + std::to_string(rd()) + "." + std::to_string(rd()) +
                      "@fiscobot>";
  struct curl_slist* hdrs = nullptr;
  hdrs = curl_slist_append(hdrs, ("Date: " + rfc5322Date()).c_str());
  hdrs = curl_slist_append(hdrs, ("From: " + from[0]).c_str());
  if (!to.empty()) hdrs = curl_slist_append(hdrs, ("To: " + fb::join(to, ", ")).c_str());
  if (!cc.empty()) hdrs = curl_slist_append(hdrs, ("Cc: " + fb::join(cc, ", ")).c_str());
  hdrs = curl_slist_append(hdrs, ("Subject: " + encodeHeader(m.subject)).c_str());
  hdrs = curl_slist_append(hdrs, ("Message-ID: " + msgId).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hdrGuard(hdrs, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(c), curl_mime_free);
  curl_mimepart* body = curl_mime_addpart(mime.get());
  curl_mime_data(body, m.body.c_str(), m.body.size());
  curl_mime_type(body, m.html ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8");
  curl_mime_encoder(body, "quoted-printable");
  for (const auto& f : files) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (curl_mime_filedata(part, f.c_str()) != CURLE_OK) throw mailError("Não foi possível anexar o arquivo " + f.string());
    curl_mime_type(part, mimeTypeForFile(f.string()).c_str());
    curl_mime_encoder(part, "base64");
    curl_mime_filename(part, f.filename().c_str());
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  SmtpSteps steps;
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, traceSmtp);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &steps);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return;
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  std::string where = host + ":" + std::to_string(port);
  std::string detail = fb::trim(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      throw mailError("Servidor SMTP não encontrado: " + host);
    case CURLE_COULDNT_CONNECT:
      throw mailError("Não foi possível conectar ao servidor SMTP " + where);
    case CURLE_OPERATION_TIMEDOUT:
      throw mailError("Tempo de espera esgotado (" + std::to_string(timeout) + " ms) no envio do e-mail por " + where);
    case CURLE_USE_SSL_FAILED:
      throw mailError("O servidor SMTP " + where +
                      " não oferece conexão segura (STARTTLS); a senha não é enviada sem criptografia");
    case CURLE_LOGIN_DENIED:
      // The server's own reply ("535 5.7.8 ...") says why, as for any other refusal.
      throw mailError("Autenticação recusada pelo servidor SMTP " + where + " para o usuário " + server.user +
                      (steps.refusal.empty() ? std::string() : ": " + steps.refusal));
    case CURLE_PEER_FAILED_VERIFICATION:
      throw mailError("O certificado TLS do servidor SMTP " + where + " não é confiável: " + untrustedCertificateDetail(c, detail));
    case CURLE_SSL_CACERT_BADFILE:
      throw mailError("Não foi possível verificar o servidor SMTP " + where + ": " + caBundleFailure(detail));
    case CURLE_SSL_CONNECT_ERROR:
      throw mailError("Falha na negociação TLS com o servidor SMTP " + where + ": " + detail);
    default:
      break;
  }
  // A refusal is a reply of class 4 or 5. Anything else after a reply that accepted the step
  // (250 to RCPT, 354 to DATA...) is a connection lost on the way: said with its step, since a
  // message whose data went out may have been delivered, and a resend may duplicate it.
  if (code >= 400)
    throw mailError("O servidor SMTP " + where + " recusou o e-mail (código " + std::to_string(code) +
                    "): " + (steps.refusal.empty() ? detail : steps.refusal));
  if (steps.dataSent)
    throw mailError("O servidor SMTP " + where +
                    ": conexão perdida depois do envio da mensagem: pode ter sido entregue (" + detail + ")");
  throw mailError("O servidor SMTP " + where + ": conexão perdida " + stepName(steps.command) +
                  ", o e-mail não foi entregue (" + detail + ")");
}

}  // namespace fb::platform
