/*
 * Sends one HTTP request per call through libcurl and turns each failure into an EKarstError with
 * a Portuguese message. httpPerform refuses bad input first, then fills a fresh curl handle, runs
 * it and maps the outcome. While the transfer runs, curl calls back into onBody, onHeader and,
 * with a client certificate, useClientCredential. The callbacks cannot throw through curl, so they
 * leave flags in Sink and HeaderInfo, and httpPerform reads these once curl has returned. An HTTP
 * error status is not a failure here: it comes back as an ordinary response.
 */
#include "platform/server/HttpTransport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "common/Text.h"
#include "platform/server/CurlSupport.h"
#include "platform/server/KarstError.h"
#include "platform/server/Pkcs11Token.h"
#include "platform/server/PlatformSettings.h"

namespace fb::platform {

namespace {

// Where the body goes and why it was stopped. When file is set it takes the bytes and memory stays
// untouched. Curl reports a refused write only as CURLE_WRITE_ERROR, so overflow and writeFailed
// tell the causes apart afterwards.
struct Sink {
  CURL* curl = nullptr;
  std::string* memory = nullptr;
  std::FILE* file = nullptr;
  // Counts bytes after curl has undone any content encoding, so the limit bounds the unpacked
  // size.
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  bool overflow = false;
  bool writeFailed = false;
};

// Curl's write callback: returning anything but the length it was given ends the transfer with
// CURLE_WRITE_ERROR. The limit is tested before the chunk is stored. With a limit of 1000 and 900
// written, a chunk of 100 is taken and one of 101 is refused whole.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->written + len > s->limit) {
    s->overflow = true;
    return 0;
  }
  if (s->file) {
    if (std::fwrite(data, 1, len, s->file) != len) {
      s->writeFailed = true;
      return 0;
    }
  } else {
    // A body of announced length is held in one piece of memory, never grown by doubling (a
    // large reply would otherwise hold up to three times its size while it arrives).
    curl_off_t anunciado = 0;
    // Done for the first chunk alone. A length that is unknown, or over the limit, reserves
    // nothing, so a reply cannot claim more memory than it may fill. For a compressed reply the
    // announced length is the compressed one, and append may still have to grow the string.
    if (s->memory->empty() && s->curl &&
        curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &anunciado) == CURLE_OK && anunciado > 0 &&
        static_cast<std::uint64_t>(anunciado) <= s->limit)
      s->memory->reserve(static_cast<std::size_t>(anunciado));
    s->memory->append(data, len);
  }
  s->written += len;
  return len;
}

// What the header lines reveal during the transfer. The status and reason belong to the latest
// status line read, so after redirects they describe the final answer.
struct HeaderInfo {
  std::string reason;
  int status = 0;
  bool follow = false;        // redirects are being followed
  bool https = false;         // the scheme of the answer being read
  bool downgrade = false;     // a redirect from https to http was refused
};

// Curl's header callback, called once for each header line of each answer in a redirect chain.
// Returning 0 ends the transfer with CURLE_WRITE_ERROR, which httpPerform tells from a body
// failure by the downgrade flag.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* h = static_cast<HeaderInfo*>(user);
  std::string line(data, size * n);
  if (fb::startsWith(line, "HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n"; a redirect or a 100 Continue is followed by another.
    auto sp1 = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, giving status 404 and reason "Not
    // Found". An answer without a phrase, as in HTTP/2, leaves the reason empty and httpPerform
    // fills in the standard one.
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    h->status = sp1 == std::string::npos ? 0 : std::atoi(line.c_str() + sp1 + 1);
    h->reason = sp2 == std::string::npos ? std::string() : fb::trim(line.substr(sp2 + 1));
  } else if (h->follow && h->status >= 300 && h->status < 400 && fb::istartsWith(line, "location:")) {
    // The next hop's scheme: a relative location keeps the current one. Curl itself refuses
    // schemes other than http and https.
    std::string target = fb::lower(fb::trim(line.substr(9)));
    if (fb::startsWith(target, "http://")) {
      // Judged hop by hop, not by the first address: in a chain http, https, http the second hop
      // sets https and the third is refused. Curl's own redirect list could not catch this, since
      // it allows http when the request began with http.
      if (h->https) {
        h->downgrade = true;
        return 0;
      }
    } else if (fb::startsWith(target, "https://")) {
      h->https = true;
    }
  }
  return size * n;
}

std::string hostOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) host = h;
    if (curl_url_get(u, CURLUPART_PORT, &p, 0) == CURLUE_OK) host += std::string(":") + p;
    curl_free(h);
    curl_free(p);
  }
  curl_url_cleanup(u);
  return host.empty() ? redactUrl(url) : host;
}

// The client certificate and its key, handed to the TLS context as objects: a key file of the
// store and a key on a token take the same road, and the key is never copied.
CURLcode useClientCredential(CURL*, void* sslCtx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  const auto* credential = static_cast<const Credential*>(user);
  // The certificate goes in before the key, and the last check confirms that the two belong
  // together. On failure OpenSSL's error queue is emptied, because it is kept per thread and a
  // leftover entry could be taken for the error of a later call.
  if (SSL_CTX_use_certificate(ctx, credential->certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, credential->privateKey()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return CURLE_SSL_CERTPROBLEM;
  }
  // A token that cannot do raw RSA cannot make the RSA-PSS signatures of TLS 1.3.
  if (const TokenKeyInfo* token = credential->token(); token && !token->rawRsa) {
    // With TLS capped at 1.2, the list offers only PKCS#1 v1.5 signatures; without it, TLS 1.2
    // could still negotiate RSA-PSS.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set1_client_sigalgs_list(ctx, "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA+SHA1");
  }
  return CURLE_OK;
}

}  // namespace

// Runs the process-wide setup once; threads that arrive meanwhile wait for it to finish. The
// OpenSSL providers are set up before curl's own initialisation.
void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensureOpenSslProviders();
    curl_global_init(CURL_GLOBAL_ALL);
  });
}

// Verification is dropped only when both the request and the operator's settings ask for it;
// either one alone leaves it on. The value 2 makes curl also match the certificate's name to the
// host.
void configureServerVerification(CURL* c, bool ignoreInvalidCertificates) {
  PlatformSettings settings = currentPlatformSettings();
  bool verify = !(ignoreInvalidCertificates && settings.permitirIgnorarCertificadosInvalidos);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (!settings.caBundle.empty()) {
    std::error_code ec;
    // A CA path may be a directory or a single file, and curl has a separate option for each. The
    // error code overload keeps a missing path from throwing here; it is handed on as a file.
    if (std::filesystem::is_directory(settings.caBundle, ec))
      curl_easy_setopt(c, CURLOPT_CAPATH, settings.caBundle.c_str());
    else
      curl_easy_setopt(c, CURLOPT_CAINFO, settings.caBundle.c_str());
  }
}

// Adds a hint about the local clock only when the certificate is not yet valid, which a machine
// whose date is behind also produces. Any other verification result returns the detail unchanged.
// The handle must still be open, as the result is read from it.
std::string untrustedCertificateDetail(CURL* c, const std::string& detail) {
  long result = X509_V_OK;
  if (curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK || result != X509_V_ERR_CERT_NOT_YET_VALID)
    return detail;
  char agora[32] = "";
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&t, &local)) std::strftime(agora, sizeof agora, "%d/%m/%Y %H:%M:%S", &local);
  return detail + "; o relógio desta máquina pode estar errado (agora: " + agora +
         "): o certificado do servidor ainda não vale nessa data; confira a data e a hora do sistema";
}

// Prefers the specific problem caBundleProblem finds in the configured bundle; otherwise it names
// the bundle and the setting that chooses it. Curl's own detail is kept in both messages.
std::string caBundleFailure(const std::string& detail) {
  const std::string caBundle = currentPlatformSettings().caBundle;
  const std::string problem = caBundleProblem(caBundle);
  if (!problem.empty()) return problem + " (" + detail + ")";
  return "o arquivo de certificados das autoridades " + (caBundle.empty() ? std::string("do sistema") : caBundle) +
         " (CABundle em Configuracao.ini, seção [Plataforma]) não pôde ser usado: " + detail;
}

std::string redactUrl(const std::string& url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  auto slash = url.find('/', start);
  auto at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

std::string httpReasonPhrase(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // httpStatusText recognises an unlisted code by the "HTTP " this fallback begins with, so no
    // listed phrase may start that way.
    default: return "HTTP " + std::to_string(status);
  }
}

std::string httpStatusText(const HttpResponse& r) {
  std::string standard = httpReasonPhrase(r.status);
  // The server's phrase is used only for codes missing from the table: 418 with the reason
  // "Teapot" gives "Teapot (418)", and without a reason "HTTP 418 (418)".
  std::string reason = fb::startsWith(standard, "HTTP ") ? (r.reason.empty() ? standard : r.reason) : standard;
  return reason + " (" + std::to_string(r.status) + ")";
}

// The address, method, headers and parts are checked before a handle exists, so bad input throws
// without any connection. Statuses such as 404 or 500 are returned for the caller to judge.
HttpResponse httpPerform(const HttpRequest& r) {
  ensureCurl();
  PlatformSettings settings = currentPlatformSettings();
  std::string shownUrl = redactUrl(r.url);
  // The lower-case copy serves only the scheme test; the request uses the address as written,
  // since paths may depend on case.
  std::string lower = fb::lower(fb::trim(r.url));
  bool https = fb::startsWith(lower, "https://");
  if (!https && !fb::startsWith(lower, "http://"))
    throw EKarstError("Endereço inválido para comunicação: \"" + shownUrl + "\" (use http:// ou https://)",
                      EKarstError::Kind::Comunicacao);
  if (!https && r.requireTls)
    throw EKarstError("Conexão segura exigida: o endereço " + shownUrl + " não usa HTTPS", EKarstError::Kind::Comunicacao);
  const std::string method = fb::upper(fb::trim(r.method));
  if (method.empty() || method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
    throw EKarstError("Método HTTP inválido: \"" + r.method + "\"", EKarstError::Kind::Comunicacao);
  for (const auto& h : r.headers)
    if (h.find_first_of("\r\n") != std::string::npos)
      throw EKarstError("Cabeçalho HTTP inválido (quebra de linha) no pedido a " + shownUrl, EKarstError::Kind::Comunicacao);
  for (const auto& part : r.parts) {
    std::error_code ec;
    if (!part.filePath.empty() && !std::filesystem::is_regular_file(part.filePath, ec))
      throw EKarstError("Arquivo não encontrado para envio: " + part.filePath, EKarstError::Kind::Arquivo);
    if (part.filePath.empty() && !part.fileName.empty() &&
        (part.fileName.find_first_of("/\\\"") != std::string::npos ||
         std::any_of(part.fileName.begin(), part.fileName.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; })))
      throw EKarstError("Nome de arquivo inválido para envio: \"" + part.fileName + "\"", EKarstError::Kind::Arquivo);
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw EKarstError("Não foi possível iniciar a comunicação HTTP", EKarstError::Kind::Comunicacao);
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  int timeout = r.timeoutMs > 0 ? r.timeoutMs : settings.timeoutPadraoMs;

  // Libcurl copies string options, so the temporary may die at the end of this statement.
  // CURLOPT_POSTFIELDS is the exception.
  curl_easy_setopt(c, CURLOPT_URL, fb::trim(r.url).c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
  // Connecting never gets longer than the whole call: a timeout of 5000 ms with a connection
  // setting of 10000 gives 5000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout, settings.timeoutConexaoMs)));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.followRedirects.value_or(method == "GET") ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // The empty string offers every encoding this libcurl supports and has it decode the reply.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "fiscobot");

  configureServerVerification(c, r.ignoreInvalidCertificates);

  if (r.clientCertificate) {
    if (!r.clientCertificate->hasPrivateKey())
      throw EKarstError("O certificado \"" + r.clientCertificate->name() + "\" não possui chave privada para a conexão com " +
                            hostOf(r.url),
                        EKarstError::Kind::Certificado);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, useClientCredential);
    // Curl keeps only the raw pointer; the request's shared credential must outlive the transfer.
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, r.clientCertificate.get());
  }

  if (!fb::trim(r.proxy).empty()) {
    curl_easy_setopt(c, CURLOPT_PROXY, fb::trim(r.proxy).c_str());
    if (!r.proxyUser.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
    }
  } else {
    // An explicit empty proxy also stops curl from taking one from environment variables such as
    // https_proxy.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }

  struct curl_slist* hdrs = nullptr;
  for (const auto& h : r.headers) hdrs = curl_slist_append(hdrs, h.c_str());
  // A name with nothing after the colon removes the header, so curl does not hold back a body
  // while waiting for a 100 Continue.
  hdrs = curl_slist_append(hdrs, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hdrGuard(hdrs, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (!r.parts.empty()) {
      mime.reset(curl_mime_init(c));
      for (const auto& p : r.parts) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, p.name.c_str());
        if (!p.filePath.empty()) {
          if (curl_mime_filedata(part, p.filePath.c_str()) != CURLE_OK)
            throw EKarstError("Arquivo não encontrado para envio: " + p.filePath, EKarstError::Kind::Arquivo);
        } else {
          curl_mime_data(part, p.value.data(), p.value.size());
          if (!p.fileName.empty()) curl_mime_filename(part, p.fileName.c_str());
        }
        if (!p.contentType.empty()) curl_mime_type(part, p.contentType.c_str());
      }
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (method == "POST" || method == "PUT" || method == "PATCH" || !r.body.empty()) {
      // Curl does not copy this buffer; the request's body must stay unchanged until the transfer
      // ends. The explicit size lets it hold zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    // The body options above make curl send POST; this changes only the word on the request line.
    // For a method with no body, such as a plain DELETE, it replaces GET.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  HttpResponse resp;
  Sink sink;
  sink.curl = c;
  sink.memory = &resp.body;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> out(nullptr, std::fclose);
  if (!r.outputFile.empty()) {
    // Opening empties an existing file before anything is sent, so its old content is gone even
    // when the transfer fails.
    out.reset(std::fopen(r.outputFile.c_str(), "wb"));
    if (!out) throw EKarstError("Não foi possível criar o arquivo " + r.outputFile, EKarstError::Kind::Arquivo);
    sink.file = out.get();
  }
  // The request's own bound comes first; otherwise the setting depends on whether the body goes to
  // memory or to a file.
  sink.limit = r.maxBodyBytes ? r.maxBodyBytes
                              : (r.outputFile.empty() ? settings.tamanhoMaximoResposta : settings.tamanhoMaximoDescompactado);
  // The setting that bounds the body, named in the message when a body goes over it.
  const char* chaveLimite = r.maxBodyBytes       ? ""
                            : r.outputFile.empty() ? " (TamanhoMaximoResposta)"
                                                   : " (TamanhoMaximoDescompactado)";
  HeaderInfo hi;
  hi.follow = r.followRedirects.value_or(method == "GET");
  hi.https = https;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hi);

  takeTokenFailure();  // only a failure of this call's handshake counts
  CURLcode rc = curl_easy_perform(c);
  if (out) {
    // Closed here rather than by the guard because buffered bytes may fail to reach the disk only
    // at this point. release() prevents a second close, and a transfer error takes precedence over
    // a close error.
    if (std::fclose(out.release()) != 0 && rc == CURLE_OK)
      throw EKarstError("Erro ao gravar o arquivo " + r.outputFile, EKarstError::Kind::Arquivo);
  }
  if (rc != CURLE_OK) {
    std::string host = hostOf(r.url);
    std::string detail = fb::trim(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    using K = EKarstError::Kind;
    // The key on a token failed inside the handshake: its own message names the cause.
    if (std::string token = takeTokenFailure(); !token.empty())
      throw EKarstError("Falha na autenticação TLS com " + host + " usando o certificado do cartão/token: " + token, K::Certificado);
    // Cases that break, and codes not listed, go on to the proxy check and the general message
    // below.
    switch (rc) {
      case CURLE_WRITE_ERROR:
        if (hi.downgrade)
          throw EKarstError("Redirecionamento recusado a partir de " + shownUrl + ": de https para http", K::Comunicacao);
        if (sink.overflow)
          throw EKarstError("A resposta de " + shownUrl + " excede o limite de " + std::to_string(sink.limit) +
                                " bytes" + chaveLimite,
                            K::Comunicacao);
        if (sink.writeFailed) throw EKarstError("Erro ao gravar o arquivo " + r.outputFile, K::Arquivo);
        break;
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The address itself was checked above: only a redirect can lead here.
        throw EKarstError("Redirecionamento recusado a partir de " + shownUrl +
                              ": só são seguidos endereços http ou https, e nunca de https para http",
                          K::Comunicacao);
      case CURLE_TOO_MANY_REDIRECTS:
        throw EKarstError("Redirecionamentos demais a partir de " + shownUrl + " (no máximo 5)", K::Comunicacao);
      case CURLE_COULDNT_RESOLVE_HOST:
        throw EKarstError("Servidor não encontrado: " + host, K::Comunicacao);
      case CURLE_COULDNT_RESOLVE_PROXY:
        throw EKarstError("Servidor proxy não encontrado: " + redactUrl(r.proxy), K::Comunicacao);
      case CURLE_COULDNT_CONNECT:
        throw EKarstError("Não foi possível conectar ao servidor " + host + " (conexão recusada ou servidor inacessível)",
                          K::Comunicacao);
      case CURLE_OPERATION_TIMEDOUT:
        throw EKarstError("Tempo de espera esgotado (" + std::to_string(timeout) + " ms) na comunicação com " + shownUrl,
                          K::Comunicacao);
      case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
      // From libcurl 7.62.0 this name is an alias of CURLE_PEER_FAILED_VERIFICATION, and a second
      // label with the same value would not compile.
      case CURLE_SSL_CACERT:
#endif
        throw EKarstError("O certificado TLS do servidor " + host + " não é confiável: " + untrustedCertificateDetail(c, detail),
                          K::Comunicacao);
      case CURLE_SSL_CACERT_BADFILE:
        throw EKarstError("Não foi possível verificar o servidor " + host + ": " + caBundleFailure(detail), K::Comunicacao);
      case CURLE_SSL_CERTPROBLEM:
        throw EKarstError("O certificado digital do cliente não pôde ser usado na conexão com " + host, K::Comunicacao);
      case CURLE_SSL_CONNECT_ERROR:
        throw EKarstError("Falha na negociação TLS com " + host + ": " + detail, K::Comunicacao);
      default:
        break;
    }
    // A proxy that refuses the CONNECT tunnel has no curl code of its own in the switch; its
    // status is read here. It stays 0 when no proxy answered a CONNECT.
    long proxyCode = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxyCode);
    if (proxyCode == 407)
      throw EKarstError("O servidor proxy recusou o usuário ou a senha (407 Proxy Authentication Required)", K::Comunicacao);
    if (proxyCode >= 400)
      throw EKarstError("O servidor proxy recusou a conexão com " + host + " (" + std::to_string(proxyCode) + ")", K::Comunicacao);
    throw EKarstError("Falha na comunicação com " + shownUrl + ": " + detail, K::Comunicacao);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  resp.reason = hi.reason.empty() ? httpReasonPhrase(resp.status) : hi.reason;
  char* ct = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  // The pointer belongs to the handle, so the text is copied before the handle is freed.
  if (ct) resp.contentType = ct;
  return resp;
}

}  // namespace fb::platform
