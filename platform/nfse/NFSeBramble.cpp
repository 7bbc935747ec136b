/*
 * Builds HTTP requests from the settings held in the object, sends them, and gives back either the
 * answer's status and text or a file on disk. The settings calls fill the members, novoPedido
 * copies them into a request, executarTexto or executarArquivo completes it, and executar performs
 * it and records the last status and text. A setting therefore has to be made before the request
 * it should affect. The calls that place a secret also register that place in locais_, which
 * executar uses to mask the text of the EKarstError it lets out.
 */
#include "platform/nfse/NFSeBramble.h"

#include <filesystem>
#include <random>

#include <openssl/crypto.h>

#include "common/Digest.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/SoapMessage.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

void limpar(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// A CR or LF would end the header line early and make the rest of the value a header of its own.
bool temQuebra(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A name beside the target that no other download picks: ".<name>.<random>.parcial".
fs::path nomeTemporario(const fs::path& destino) {
  std::random_device rd;
  // Staying in the target's folder keeps the later rename within one file system; a rename across
  // two would fail.
  return destino.parent_path() /
         ("." + destino.filename().string() + "." + std::to_string(rd()) + std::to_string(rd()) + ".parcial");
}

}  // namespace

// A std::string frees its buffer without clearing it, so the password and the header lines, which
// may carry credentials, are overwritten first.
TqbkNFSeBramble::~TqbkNFSeBramble() {
  limpar(proxySenha_);
  for (auto& h : cabecalhos_) limpar(h);
}

std::string TqbkNFSeBramble::Mascarar(std::string_view aTexto) const { return locais_.mask(aTexto); }

void TqbkNFSeBramble::DefinirProxy(const std::string& aHost, int aPorta, const std::string& aUsuario,
                                   const std::string& aSenha) {
  const std::string host = fb::trim(aHost);
  // Host "px" with port 8080 gives "px:8080"; a port of 0 or less leaves the host as written. An
  // empty result means no proxy.
  proxy_ = host.empty() ? std::string() : (aPorta > 0 ? host + ":" + std::to_string(aPorta) : host);
  proxyUsuario_ = aUsuario;
  // The old password is wiped before the assignment, which may free its buffer with the content
  // still in it.
  limpar(proxySenha_);
  proxySenha_ = aSenha;
  // The password stands in the proxy's address and in its Basic credential.
  locais_.add(fb::SecretPlace::urlUserInfo());
  locais_.add(fb::SecretPlace::header("Proxy-Authorization"));
}

void TqbkNFSeBramble::AdicionarCabecalho(const std::string& aNome, const std::string& aValor) {
  // The name and value are joined with a colon below, so a colon inside the name would move the
  // point where the name ends. A colon in the value does no harm and is accepted.
  if (fb::trim(aNome).empty() || temQuebra(aNome) || temQuebra(aValor) || aNome.find(':') != std::string::npos)
    throw EKarstError("Cabeçalho HTTP inválido: \"" + aNome + "\"", EKarstError::Kind::Comunicacao);
  cabecalhos_.push_back(fb::trim(aNome) + ": " + aValor);
  // Compared without regard to case, so "authorization" is registered for masking too.
  if (fb::iequals(fb::trim(aNome), "Authorization")) locais_.add(fb::SecretPlace::header("Authorization"));
}

void TqbkNFSeBramble::AdicionarCampo(const std::string& aNome, const std::string& aValor) {
  HttpPart p;
  p.name = aNome;
  p.value = aValor;
  partes_.push_back(std::move(p));
}

void TqbkNFSeBramble::AdicionarArquivo(const std::string& aCampo, const std::string& aArquivo,
                                       const std::string& aContentType) {
  HttpPart p;
  p.name = aCampo;
  p.filePath = aArquivo;
  p.contentType = fb::trim(aContentType).empty() ? "application/octet-stream" : fb::trim(aContentType);
  partes_.push_back(std::move(p));
}

void TqbkNFSeBramble::AdicionarArquivoDeMemoria(const std::string& aCampo, const std::string& aConteudo,
                                                const std::string& aNomeArquivo, const std::string& aContentType) {
  HttpPart p;
  p.name = aCampo;
  p.value = aConteudo;
  // A part from memory has no path to take a file name from, hence the fixed name when none is
  // given.
  p.fileName = fb::trim(aNomeArquivo).empty() ? std::string("arquivo") : aNomeArquivo;
  p.contentType = fb::trim(aContentType).empty() ? "application/octet-stream" : fb::trim(aContentType);
  partes_.push_back(std::move(p));
}

// The request gets its own copies, so later setting calls don't alter it. partes_ is left out on
// purpose: form parts belong to EnviarFormulario alone, and the other requests must not carry
// them.
HttpRequest TqbkNFSeBramble::novoPedido(const std::string& aMetodo, const std::string& aUrl, int aTimeOutMs) const {
  HttpRequest r;
  r.url = fb::trim(aUrl);
  r.method = aMetodo;
  r.timeoutMs = aTimeOutMs;
  r.proxy = proxy_;
  r.proxyUser = proxyUsuario_;
  r.proxyPassword = proxySenha_;
  r.maxBodyBytes = tamanhoMaximo_;
  r.headers = cabecalhos_;
  return r;
}

HttpResponse TqbkNFSeBramble::executar(const HttpRequest& aPedido, bool aSo2xx) {
  // Cleared before anything can fail, so that after an error without an answer the caller reads
  // status 0 and no text, not those of the previous request.
  ultimoStatus_ = 0;
  ultimaResposta_.clear();
  try {
    if (fb::trim(aPedido.url).empty())
      throw EKarstError("Endereço da requisição não informado", EKarstError::Kind::Comunicacao);
    HttpResponse resp = httpPerform(aPedido);
    // Recorded before the status is judged; the throws below would otherwise leave the caller
    // without the reply's status and text.
    ultimoStatus_ = resp.status;
    ultimaResposta_ = decodeReplyText(resp.body, resp.contentType);
    if (!aSo2xx) return resp;
    const std::string onde = redactUrl(aPedido.url);
    // Tested apart from other failures so the message can name the redirect: 302 stops here, 404
    // and 500 at the next test.
    if (resp.status >= 300 && resp.status < 400)
      throw EKarstError("O servidor " + onde + " respondeu " + httpStatusText(resp) +
                            " e o redirecionamento não foi seguido",
                        EKarstError::Kind::Http, resp.status);
    if (resp.status < 200 || resp.status > 299)
      throw EKarstError("O servidor " + onde + " respondeu " + httpStatusText(resp), EKarstError::Kind::Http,
                        resp.status);
    return resp;
  } catch (const EKarstError& e) {
    // Rethrown as a new exception because the text changes; kind and status are carried over for
    // callers that decide by them.
    throw EKarstError(Mascarar(e.what()), e.kind(), e.httpStatus());
  }
}

TRespostaRest TqbkNFSeBramble::executarTexto(HttpRequest aPedido, const std::vector<std::string>& aCabecalhos) {
  for (const auto& h : aCabecalhos) aPedido.headers.push_back(h);
  // A request with parts gets no Content-Type from here: a multipart type must name the boundary
  // used in the body, which this object doesn't know.
  if (!contentType_.empty() && aPedido.parts.empty()) aPedido.headers.push_back("Content-Type: " + contentType_);
  executar(aPedido, false);
  // The answer is taken from the members, not from the returned response, because they hold the
  // text already decoded.
  return {ultimoStatus_, ultimaResposta_};
}

void TqbkNFSeBramble::executarArquivo(HttpRequest aPedido, const std::string& aArquivoDestino) {
  const fs::path destino = fs::path(fb::trim(aArquivoDestino));
  // A path such as "saida/" names a folder and no file, so it is refused as well.
  if (destino.empty() || !destino.has_filename())
    throw EKarstError("Arquivo de destino não informado", EKarstError::Kind::Arquivo);
  std::error_code ec;
  // A bare "nota.pdf" has an empty parent path, which is_directory would not accept; "." stands
  // for the current folder.
  const fs::path pasta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  // Checked before the request goes out, so a wrong folder doesn't cause a call whose answer could
  // not be kept.
  if (!fs::is_directory(pasta, ec))
    throw EKarstError("A pasta do arquivo de destino não existe: " + pasta.string(), EKarstError::Kind::Arquivo);
  if (!contentType_.empty() && aPedido.parts.empty()) aPedido.headers.push_back("Content-Type: " + contentType_);
  const fs::path temporario = nomeTemporario(destino);
  aPedido.outputFile = temporario.string();
  // Removes the temporary file however the function is left, including by an exception from
  // executar. The error_code form of remove is needed because a destructor that throws during
  // unwinding ends the program.
  struct Remover {
    fs::path p;
    ~Remover() {
      std::error_code e;
      if (!p.empty()) fs::remove(p, e);
    }
  } guarda{temporario};
  executar(aPedido, true);
  fs::rename(temporario, destino, ec);
  if (ec) throw EKarstError("Não foi possível gravar o arquivo " + destino.string(), EKarstError::Kind::Arquivo);
  // The temporary name no longer exists after the rename; an empty path disarms the guard.
  guarda.p.clear();
}

TRespostaRest TqbkNFSeBramble::EnviarFormulario(const std::string& aUrl) {
  HttpRequest r = novoPedido("POST", aUrl, timeOut_);
  // The parts are copied and stay in the object, so a second call posts them again together with
  // those added since.
  r.parts = partes_;
  return executarTexto(std::move(r), {});
}

TRespostaRest TqbkNFSeBramble::Requisitar(const std::string& aMetodo, const std::string& aUrl,
                                        const std::string& aCorpo, int aTimeOutMs) {
  HttpRequest r = novoPedido(aMetodo, aUrl, aTimeOutMs);
  r.body = aCorpo;
  return executarTexto(std::move(r), {});
}

void TqbkNFSeBramble::RequisitarParaArquivo(const std::string& aMetodo, const std::string& aUrl,
                                            const std::string& aCorpo, const std::string& aArquivoDestino,
                                            int aTimeOutMs) {
  HttpRequest r = novoPedido(aMetodo, aUrl, aTimeOutMs);
  r.body = aCorpo;
  executarArquivo(std::move(r), aArquivoDestino);
}

TRespostaRest TqbkNFSeBramble::RequisitarComToken(const std::string& aMetodo, const std::string& aUrl,
                                                const std::string& aCorpo, int aTimeOutMs, const std::string& aToken) {
  return RequisitarComAutorizacao(aMetodo, aUrl, aCorpo, aTimeOutMs, "Bearer " + aToken);
}

TRespostaRest TqbkNFSeBramble::RequisitarComCredencial(const std::string& aMetodo, const std::string& aUrl,
                                                     const std::string& aCorpo, int aTimeOutMs,
                                                     const std::string& aCredencial) {
  // The credential "a:b" is sent as "Basic YTpi".
  return RequisitarComAutorizacao(aMetodo, aUrl, aCorpo, aTimeOutMs, "Basic " + fb::base64Encode(aCredencial));
}

TRespostaRest TqbkNFSeBramble::RequisitarComAutorizacao(const std::string& aMetodo, const std::string& aUrl,
                                                      const std::string& aCorpo, int aTimeOutMs,
                                                      const std::string& aAutorizacao) {
  // Registered before the request exists, so an error raised while sending is already masked. The
  // header itself goes into this one request and not into cabecalhos_, so later requests don't
  // repeat it.
  locais_.add(fb::SecretPlace::header("Authorization"));
  if (temQuebra(aAutorizacao))
    throw EKarstError("Texto de autorização inválido (quebra de linha)", EKarstError::Kind::Comunicacao);
  HttpRequest r = novoPedido(aMetodo, aUrl, aTimeOutMs);
  r.body = aCorpo;
  return executarTexto(std::move(r), {"Authorization: " + aAutorizacao});
}

void TqbkNFSeBramble::Baixar(const std::string& aUrl, const std::string& aArquivoDestino,
                             bool aSeguirRedirecionamentos) {
  HttpRequest r = novoPedido("GET", aUrl, timeOut_);
  // With false, a 3xx answer comes back to executar, which raises.
  r.followRedirects = aSeguirRedirecionamentos;
  executarArquivo(std::move(r), aArquivoDestino);
}

}  // namespace fb::platform
