/*
 * Adapts the ABRASF 1.x command set to one provider by overriding the few steps where its messages
 * differ. RegisterItems loads the ABRASF rows and then lays these over them, so a command not
 * listed here keeps its ABRASF behaviour. Replies are searched by local name, which makes
 * namespace prefixes irrelevant. For printing, the index methods find one note in the reply, and
 * ObterNfsePorIndice writes it out with the cancellation and substitution that belong to it.
 */
#include "fiscal/nfse/providers/qbkISSIntelCollection.h"

#include <string>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::issintel {

namespace {

// The n-th (from 1) node of the selection in document order.
const char* const kNfse = "(//*[local-name()=\"Nfse\"])";

}  // namespace

// Unescaping first keeps an escaped ampersand from being escaped twice: "A &amp; B & C" becomes "A
// & B & C", then "A &amp; B &amp; C".
std::string NormalizarEComercial(const std::string& aTexto) {
  return fb::replaceAll(fb::replaceAll(aTexto, "&amp;", "&"), "&", "&amp;");
}

TqbkLinhasColecao LinhasISSIntel() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRpsISSIntel>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsIssIntel>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaISSIntel>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeISSIntel>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeISSIntel>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeISSIntel>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSe_ISSINTEL>(), true},
  };
}

void TqbkISSIntelCollection::RegisterItems() {
  // The ABRASF rows go in first because the rows added next are meant to replace those of the same
  // name.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasISSIntel());
}

std::string TqbkEnviarLoteRpsISSIntel::TratarXmlEntrada(TqbkCustomNFSe*, const std::string& aXml) {
  // The component is not consulted: the fixed true takes the place of its accent setting.
  return TratarCaracteres(aXml, true);
}

std::string TqbkConsultarNFSePorRpsIssIntel::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                   const std::string& aResposta) {
  return TqbkConsultarNFSePorRpsAbrasf::TratarRespostaServidor(aComponente, NormalizarEComercial(aResposta));
}

// ---- the print register ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeISSIntel::ComandoNodeNfse() { return "//*[local-name()=\"Nfse\"]"; }

// The index counts the notes of the whole reply (each Nfse is the only one of its CompNfse, so an
// index inside "//Nfse[n]" would find the first note only).
std::string TqbkGerarRegisterXmlNFSeISSIntel::ComandoNodeNfsePorIndice() {
  // The path goes down to InfNfse and back up, so it yields the Nfse itself, but only one that has
  // an InfNfse child.
  return std::string(kNfse) + "[%d]/*[local-name()=\"InfNfse\"]/..";
}

std::string TqbkGerarRegisterXmlNFSeISSIntel::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai,
                                                           int aIndice, const std::string& aFilho) {
  // Looks for aFilho at any depth below aPai, inside note aIndice alone. A missing element and an
  // empty one both come back as an empty string.
  const std::string xpath =
      fb::formatMessage(std::string(kNfse) + "[%d]//*[local-name()=\"%s\"]//*[local-name()=\"%s\"]", aIndice, aPai, aFilho);
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

void TqbkGerarRegisterXmlNFSeISSIntel::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // Thrown before the tag is opened, so a missing note leaves no half-written record.
  if (!aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  const fb::xml::Node nota = aSelecao.GetNode();
  AbrirTag("Nfse");
  AdicionarTexto(ElementoSemNamespaces(nota));
  // The cancellation of this number: candidates by name, the number compared as text.
  const fb::xml::XPath& xpath = aSelecao.XPathContext();
  // The path names direct children only, so a Numero deeper in the note, such as that of its RPS,
  // is not taken for the note's number.
  const fb::xml::Node numero = xpath.selectFirst("./*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]", nota);
  if (numero)
    for (const fb::xml::Node& cancelamento : xpath.select("//*[local-name()=\"NfseCancelamento\"]", nota)) {
      // The leading dot ties the search to this candidate; without it each candidate would yield
      // the first number of the whole reply.
      const fb::xml::Node n =
          xpath.selectFirst(".//*[local-name()=\"IdentificacaoNfse\"]/*[local-name()=\"Numero\"]", cancelamento);
      // Being a text comparison, "0012" does not match "12". The first match ends the loop, so a
      // note gets one cancellation at most.
      if (n && n.text() == numero.text()) {
        AdicionarTexto(ElementoSemNamespaces(cancelamento));
        break;
      }
    }
  // Text and comments between elements are skipped. Only the very next element counts, so a
  // substitution further on is not attached to this note.
  fb::xml::Node seguinte = nota.nextSibling();
  while (seguinte && seguinte.type() != fb::xml::NodeType::Element) seguinte = seguinte.nextSibling();
  if (seguinte && seguinte.localName() == "NfseSubstituicao") AdicionarTexto(ElementoSemNamespaces(seguinte));
  FecharTag("Nfse");
}

std::string TqbkGerarRegisterXmlNFSeISSIntel::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                     const std::string& aNumero, const std::string& aSerie,
                                                                     const std::string& aTipo) {
  // Searching without the opening "<" also finds the tag when it carries a namespace prefix.
  const std::string log = fb::ifind(aLog, "Discriminacao>") != std::string::npos ? aLog : ExtrairCData(aLog);
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(log, aCnpj, aNumero, aSerie, aTipo);
}

// ---- proxies ---------------------------------------------------------------------------------------

std::string TqbkCancelarNota_ProxyNFSeISSIntel::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterCodigoIBGE();
}

std::string TqbkConsultarLote_ProxyNFSeISSIntel::RetornaXPathCodigoErro() {
  // Name comparison in XPath is case-sensitive, so "Codigo" would not match here.
  return "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"codigo\"]";
}

void TqbkEnviarSincrono_ProxyNFSe_ISSINTEL::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root item's step directly, passing over the ABRASF parent so that its send does not
  // run.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(kEnvioSincronoIndisponivel);
}

}  // namespace fb::nfse::issintel
