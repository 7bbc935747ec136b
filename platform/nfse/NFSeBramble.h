// The REST object of the NFS-e commands: one object per request, on the outside-server layer's
// HTTP transport (platform/server/HttpTransport.h), so TLS verification against the settings' CA
// bundle, the proxy, the bounded time-out (0: the layer's default) and the size bound are the
// layer's.
//
// - A request (Requisitar..., EnviarFormulario) returns the status and the body of every answer,
//   whatever its status (a provider reads its 401 page or its error body); only a failure to get
//   an answer (address, connection, TLS, time-out, size bound) raises EKarstError.
// - Downloads and requests into a file succeed only with a 2xx answer. Any other status, and a
//   redirect that is not followed, raise EKarstError (kind Http) naming the status; the reply
//   stays readable (UltimoStatus, UltimaResposta).
// - A target file is written under a temporary name beside it and renamed over it only when the
//   whole answer arrived with a 2xx status: a failure leaves no file, and an older file as it was.
// - Reply text is decoded from the charset the reply declares, else read as UTF-8 when valid,
//   else as Windows-1252.
// - The proxy password, tokens, credential and authorization texts are never shown: every
//   message leaving this object has them masked where they stand (the Authorization and
//   Proxy-Authorization headers, the password of an address's user information), and nothing
//   else of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SecretMask.h"
#include "platform/server/HttpTransport.h"

namespace fb::platform {

// The answer to a request: its HTTP status and its text.
struct TRespostaRest {
  int Status = 0;
  std::string Corpo;
};

class TqbkNFSeBramble {
 public:
  TqbkNFSeBramble() = default;
  ~TqbkNFSeBramble();
  TqbkNFSeBramble(const TqbkNFSeBramble&) = delete;
  TqbkNFSeBramble& operator=(const TqbkNFSeBramble&) = delete;

  // ---- settings ------------------------------------------------------------------------------
  // The HTTP proxy. aPorta 0: none given (the host may carry ":port"). An empty host: no proxy.
  void DefinirProxy(const std::string& aHost, int aPorta, const std::string& aUsuario, const std::string& aSenha);
  // A header sent with every request of this object ("Name", "value"). A name or value holding a
  // line break raises EKarstError.
  void AdicionarCabecalho(const std::string& aNome, const std::string& aValor);
  // The Content-Type of request bodies; empty: none for the request forms (the transport's
  // default for a posted body), multipart for forms.
  void SetContentType(const std::string& v) { contentType_ = v; }
  // The most bytes an answer may have; 0: the layer's bound (in memory 256 MiB, files the
  // settings' unpacked-size bound).
  void SetTamanhoMaximo(std::uint64_t v) { tamanhoMaximo_ = v; }
  // The time-out of the form post and of downloads, in milliseconds; 0: the layer's default.
  void SetTimeOut(int v) { timeOut_ = v; }

  // ---- multipart forms -----------------------------------------------------------------------
  void AdicionarCampo(const std::string& aNome, const std::string& aValor);
  // A file part: the field name, the file's path (its last component is the file name sent) and
  // its content type (empty: application/octet-stream).
  void AdicionarArquivo(const std::string& aCampo, const std::string& aArquivo, const std::string& aContentType);
  // A file part from memory: the bytes, the file name sent (a bare name: no separator, quote or
  // control character, else the post raises) and the content type (empty:
  // application/octet-stream). Nothing is written to disk, so a request is never left unmasked
  // in a file to be posted.
  void AdicionarArquivoDeMemoria(const std::string& aCampo, const std::string& aConteudo,
                                 const std::string& aNomeArquivo, const std::string& aContentType);
  // Posts the fields and file parts, in the order added, as multipart/form-data; the answer.
  TRespostaRest EnviarFormulario(const std::string& aUrl);

  // ---- requests ------------------------------------------------------------------------------
  // One request (any verb; GET and HEAD send no body), its answer. aTimeOutMs 0: the layer's
  // default.
  TRespostaRest Requisitar(const std::string& aMetodo, const std::string& aUrl, const std::string& aCorpo,
                         int aTimeOutMs);
  // The same, the answer written into the target file.
  void RequisitarParaArquivo(const std::string& aMetodo, const std::string& aUrl, const std::string& aCorpo,
                             const std::string& aArquivoDestino, int aTimeOutMs);
  // The request with "Authorization: Bearer <token>".
  TRespostaRest RequisitarComToken(const std::string& aMetodo, const std::string& aUrl, const std::string& aCorpo,
                                 int aTimeOutMs, const std::string& aToken);
  // The request with "Authorization: Basic <Base64 of the credential text>" (for example
  // "user:password").
  TRespostaRest RequisitarComCredencial(const std::string& aMetodo, const std::string& aUrl, const std::string& aCorpo,
                                      int aTimeOutMs, const std::string& aCredencial);
  // The request with "Authorization: <text>", the text as given.
  TRespostaRest RequisitarComAutorizacao(const std::string& aMetodo, const std::string& aUrl,
                                       const std::string& aCorpo, int aTimeOutMs, const std::string& aAutorizacao);

  // ---- downloads -----------------------------------------------------------------------------
  // GET of the address into the target file; redirects followed only with aSeguirRedirecionamentos.
  void Baixar(const std::string& aUrl, const std::string& aArquivoDestino, bool aSeguirRedirecionamentos);

  // ---- the last answer -----------------------------------------------------------------------
  // Its status (0 before any answer) and its text (empty when it went to a file).
  int UltimoStatus() const { return ultimoStatus_; }
  const std::string& UltimaResposta() const { return ultimaResposta_; }

  // The text with the value at every place this object put a secret masked.
  std::string Mascarar(std::string_view aTexto) const;

 private:
  HttpRequest novoPedido(const std::string& aMetodo, const std::string& aUrl, int aTimeOutMs) const;
  TRespostaRest executarTexto(HttpRequest aPedido, const std::vector<std::string>& aCabecalhos);
  void executarArquivo(HttpRequest aPedido, const std::string& aArquivoDestino);
  // aSo2xx: any other status raises (downloads); else every answer is returned.
  HttpResponse executar(const HttpRequest& aPedido, bool aSo2xx);

  std::string proxy_, proxyUsuario_, proxySenha_;
  std::vector<std::string> cabecalhos_;
  std::vector<HttpPart> partes_;
  std::string contentType_;
  std::uint64_t tamanhoMaximo_ = 0;
  int timeOut_ = 0;
  int ultimoStatus_ = 0;
  std::string ultimaResposta_;
  fb::SecretPlaces locais_;
};

}  // namespace fb::platform
