/*
 * Builds and sends one REST request for an NFS-e command and checks that what comes back can be a
 * message of the service. EnviarRest registers the secrets' places, has MontarUrlRest put the
 * address together, then sends either a multipart form or a plain body and returns status and body
 * without judging them. A provider then passes that answer to CorpoXmlDaResposta, or just the text
 * to ConferirMensagemDoServico. Replies refused here and transport failures end in the same
 * communication exception, with the same opening words.
 */
#include "fiscal/nfse/qbkNFSeRest.h"

#include <exception>

#include "common/Digest.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "platform/nfse/NFSeBramble.h"
#include "platform/server/SoapMessage.h"

namespace fb::nfse {

namespace {

constexpr const char* kPrefixoComunicacaoRest = "Ocorreu um erro durante a comunicação com o servidor: ";

// Well-formed XML whose root is not an HTML page.
bool RespostaXml(const std::string& aTexto) {
  // The well-formed test comes first so that parse is only given text it can read. A JSON or
  // plain-text error body stops here with false.
  if (!fb::xml::Document::isWellFormed(aTexto)) return false;
  return !fb::iequals(fb::xml::Document::parse(aTexto).root().localName(), "html");
}

}  // namespace

std::string CorpoXmlDaResposta(const TqbkRespostaRest& aResposta) {
  // A failed status alone does not refuse the answer: a 500 carrying an XML fault goes on to the
  // check below and is returned, while a 500 with an HTML page or an empty body raises here with
  // its status.
  if ((aResposta.Status < 200 || aResposta.Status > 299) && !RespostaXml(aResposta.Corpo))
    throw EqbkNFSeComunicationServerErrorException(std::string(kPrefixoComunicacaoRest) + "HTTP " +
                                                   std::to_string(aResposta.Status) + " (\"" +
                                                   fb::platform::replyExcerpt(aResposta.Corpo) + "\")");
  return ConferirMensagemDoServico(aResposta.Corpo);
}

// Returns the very string it was given, not a copy, so a result kept by reference lasts only as
// long as the argument.
const std::string& ConferirMensagemDoServico(const std::string& aTexto) {
  if (const std::string motivo = fb::platform::whyNotServiceMessage(aTexto); !motivo.empty())
    RecusarResposta(motivo, aTexto);
  return aTexto;
}

void RecusarResposta(const std::string& aMotivo, std::string_view aResposta) {
  throw EqbkNFSeComunicationServerErrorException(std::string(kPrefixoComunicacaoRest) +
                                                 fb::platform::notServiceReply(aMotivo, aResposta));
}

// A path segment: CodificarUrl, with a blank as "%20" (a "+" in a path is a plus sign), the
// backslash encoded too (some servers take it for "/"), and a segment of dots alone encoded, so
// that no value becomes "." or ".." (which the transport would resolve against the path).
std::string CodificarSegmentoRest(const std::string& aValor) {
  if (aValor == "." || aValor == "..") return aValor == "." ? "%2e" : "%2e%2e";
  // A plus sign in the value is already percent-encoded at this point, so a "+" found here stands
  // for a blank: "a b" comes out as "a%20b".
  std::string r = fb::replaceAll(CodificarUrl(aValor), "+", "%20");
  return fb::replaceAll(r, "\\", "%5c");
}

std::string MontarUrlRest(TqbkCustomNFSe* aComponente, const TqbkRequisicaoRest& aRequisicao) {
  std::string url = fb::trim(aRequisicao.Url);
  if (url.empty()) url = aComponente->ObterUrlServico(aRequisicao.TipoServico, aRequisicao.NomeServico);
  for (const auto& s : aRequisicao.Segmentos) {
    // Avoids a double slash when the address already ends in one. With "host/api", segments "12"
    // and "a b" and the query x=1, the result is "host/api/12/a%20b?x=1".
    if (!url.empty() && url.back() != '/') url += '/';
    url += CodificarSegmentoRest(s);
  }
  // An address from the servers file may already hold a query; the parameters then continue it
  // with "&" instead of opening a second one.
  char separador = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [nome, valor] : aRequisicao.Consulta) {
    url += separador + CodificarUrl(nome) + "=" + CodificarUrl(valor);
    separador = '&';
  }
  return url;
}

TqbkRespostaRest EnviarRest(TqbkCustomNFSe* aComponente, const TqbkRequisicaoRest& aRequisicao) {
  // Secrets first: nothing below may show them, not even a failure's message. The token, the
  // authorization text or the credential goes in the Authorization header, the proxy's password
  // in the proxy's address.
  if (aRequisicao.Autenticacao != TqbkAutenticacaoRest::Nenhuma)
    fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::header("Authorization"));
  const std::string url = MontarUrlRest(aComponente, aRequisicao);
  const int tempo = aRequisicao.TimeOut.value_or(aComponente->GetTimeOut());
  try {
    fb::platform::TqbkNFSeBramble rest;
    if (!fb::trim(aComponente->GetProxy()).empty()) {
      fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::urlUserInfo());
      rest.DefinirProxy(aComponente->GetProxy(), 0, aComponente->GetUsuario(), aComponente->GetSenha());
    }
    for (const auto& [nome, valor] : aRequisicao.Cabecalhos) rest.AdicionarCabecalho(nome, valor);
    rest.SetTimeOut(tempo);
    fb::platform::TRespostaRest r;
    // One field or file is enough to choose the form, and then Metodo, Corpo and TipoConteudo of
    // the request are not used.
    if (!aRequisicao.Campos.empty() || !aRequisicao.Arquivos.empty()) {
      for (const auto& [nome, valor] : aRequisicao.Campos) rest.AdicionarCampo(nome, valor);
      for (const auto& a : aRequisicao.Arquivos)
        rest.AdicionarArquivoDeMemoria(a.Campo, a.Conteudo, a.NomeArquivo, a.TipoConteudo);
      // The form call takes no secret, so the header is written by hand here. A new kind of
      // authentication needs a case in this switch and in the one below.
      switch (aRequisicao.Autenticacao) {
        case TqbkAutenticacaoRest::Token: rest.AdicionarCabecalho("Authorization", "Bearer " + aRequisicao.Segredo); break;
        case TqbkAutenticacaoRest::Autorizacao: rest.AdicionarCabecalho("Authorization", aRequisicao.Segredo); break;
        case TqbkAutenticacaoRest::Credencial:
          rest.AdicionarCabecalho("Authorization", "Basic " + fb::base64Encode(aRequisicao.Segredo));
          break;
        case TqbkAutenticacaoRest::Nenhuma: break;
      }
      r = rest.EnviarFormulario(url);
    } else {
      rest.SetContentType(aRequisicao.TipoConteudo);
      const std::string& m = aRequisicao.Metodo;
      const std::string& corpo = aRequisicao.Corpo;
      switch (aRequisicao.Autenticacao) {
        case TqbkAutenticacaoRest::Nenhuma: r = rest.Requisitar(m, url, corpo, tempo); break;
        case TqbkAutenticacaoRest::Token: r = rest.RequisitarComToken(m, url, corpo, tempo, aRequisicao.Segredo); break;
        case TqbkAutenticacaoRest::Autorizacao:
          r = rest.RequisitarComAutorizacao(m, url, corpo, tempo, aRequisicao.Segredo);
          break;
        case TqbkAutenticacaoRest::Credencial:
          r = rest.RequisitarComCredencial(m, url, corpo, tempo, aRequisicao.Segredo);
          break;
      }
    }
    return {r.Status, r.Corpo};
  } catch (const EqbkException&) {
    // The family's own exceptions keep their type and message; any other standard exception is
    // wrapped with the communication prefix, so callers handle one kind of failure.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string(kPrefixoComunicacaoRest) + e.what());
  }
}

}  // namespace fb::nfse
