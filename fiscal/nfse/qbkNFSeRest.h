// The REST step of the providers that speak no SOAP: one request of a command's run, over the REST
// object of platform/nfse (TqbkNFSeBramble, one object per call). A provider calls EnviarRest
// from its command's EnviarRequisicao override, so the command's ExecutarEnvio still corrects the
// request ("CorrigirXml"), writes the request and reply logs and masks the run's secrets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

// How a request authenticates itself.
enum class TqbkAutenticacaoRest {
  Nenhuma,
  Token,        // "Authorization: Bearer <Segredo>"
  Autorizacao,  // "Authorization: <Segredo>", the text as given (an authorization such as "Bearer ...")
  Credencial    // "Authorization: Basic <Base64 of Segredo>" ("user:password")
};

// One REST request of a command's run.
struct TqbkRequisicaoRest {
  std::string Metodo = "POST";
  // The address: Url when given, else the component's ObterUrlServico(TipoServico, NomeServico)
  // (kind 8: the servers-file key NomeServico of the city).
  std::string Url;
  int TipoServico = 8;
  std::string NomeServico;
  // Path segments put after the address, each led by "/" and encoded with CodificarUrl (a value
  // holding "/" or ".." stays one segment).
  std::vector<std::string> Segmentos;
  // Query parameters put after the path ("?name=value&..."), names and values encoded.
  std::vector<std::pair<std::string, std::string>> Consulta;
  // The body (GET sends none) and its content type (empty: none is declared).
  std::string Corpo;
  std::string TipoConteudo;
  // A multipart/form-data post instead of Corpo when either list has an item: fields, then file
  // parts from memory (field, bytes, file name, content type), in order.
  std::vector<std::pair<std::string, std::string>> Campos;
  struct TArquivo {
    std::string Campo, Conteudo, NomeArquivo, TipoConteudo;
  };
  std::vector<TArquivo> Arquivos;
  // Further headers ("Name", "value").
  std::vector<std::pair<std::string, std::string>> Cabecalhos;
  // Milliseconds for this call; unset: the component's TimeOut (0 there: the layer's bounded
  // default).
  std::optional<int> TimeOut;
  TqbkAutenticacaoRest Autenticacao = TqbkAutenticacaoRest::Nenhuma;
  // The token, the authorization text or the credential: sent in the Authorization header, which
  // is registered as a secret's place of the run (RegistrarSegredoNFSe) before anything is sent,
  // so no log or message of the family shows it there.
  std::string Segredo;
};

// The answer: every status is one (a 401 page, an error body), read Status before Corpo.
struct TqbkRespostaRest {
  int Status = 0;
  std::string Corpo;
};

// Sends the request with the component's proxy (Proxy, Usuario, Senha: the password masked where
// an address carries it) and returns the answer. A request that gets no answer at all (address,
// connection, TLS, time-out, size bound, a header with a line break) raises
// EqbkNFSeComunicationServerErrorException "Ocorreu um erro durante a comunicação com o
// servidor: <cause>"; an address missing from the servers file raises as ObterUrlServico does.
TqbkRespostaRest EnviarRest(TqbkCustomNFSe* aComponente, const TqbkRequisicaoRest& aRequisicao);

// The service's reply in an answer: its body as it came, whatever the status, when that body is
// XML (not an HTML page); a failed status with any other body (a server's or a proxy's error
// page, nothing) raises EqbkNFSeComunicationServerErrorException "Ocorreu um erro durante a
// comunicação com o servidor: HTTP <status> (...)" with an excerpt of the body, and a body of any
// status that is no message of the service (ConferirMensagemDoServico) raises as that does.
std::string CorpoXmlDaResposta(const TqbkRespostaRest& aResposta);

// The text a service answered (a body, or what its wrapper carries), when it may be a message of
// the service; nothing at all, an HTML page, markup cut short or nested past any message's depth
// (platform::whyNotServiceMessage) raise EqbkNFSeComunicationServerErrorException "Ocorreu um
// erro durante a comunicação com o servidor: a resposta não é uma resposta do serviço: <reason>
// (\"<its first characters>\")".
const std::string& ConferirMensagemDoServico(const std::string& aTexto);

// Raises that communication failure for a reply found to be no message of the service, with the
// reason found (a JSON reader's, a missing member's).
[[noreturn]] void RecusarResposta(const std::string& aMotivo, std::string_view aResposta);

// A value written into an address as one path segment (or in a place a template marks): every
// character but the unreserved ones percent-encoded, a blank as "%20", and "." or ".." alone
// encoded, so that no value becomes a separator or a step up the path.
std::string CodificarSegmentoRest(const std::string& aValor);

// The address of the request: Url (or the servers file's), the encoded segments and query.
std::string MontarUrlRest(TqbkCustomNFSe* aComponente, const TqbkRequisicaoRest& aRequisicao);

}  // namespace fb::nfse
