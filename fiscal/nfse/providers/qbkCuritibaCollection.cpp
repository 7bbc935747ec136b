/*
 * Adapts the ABRASF 1.x commands to a city whose replies carry notes as tcCompNfse or CompNfse.
 * RegisterItems lays down the inherited rows first and then those of LinhasCuritiba, which take
 * over by command name. The commands keep no state of their own: they override hooks that the
 * inherited commands run, either returning XPath text or reworking the text the base has just
 * produced. The print register goes through the two note forms in the same order when counting,
 * reading a value and copying a note, so an index found by one step fits the next.
 */
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkMensagensColecao.h"

namespace fb::nfse::curitiba {

namespace {

// The notes of either form, each selection taking the index with "%d".
const char* const kTcCompNfse = "//*[local-name()=\"tcCompNfse\"]";
// Tried after kTcCompNfse. Callers append "[%d]", and in XPath such a position counts matches
// under one parent: [2] is the second CompNfse among its siblings, not the second in the document.
const char* const kCompNfse = "//*[local-name()=\"CompNfse\"]";

// The Rps, tcCompNfse, RPS query and its result elements as the common fields select them.
const char* const kRpsOuNota =
    "//*[local-name()=\"Rps\" or local-name()=\"tcCompNfse\" or local-name()=\"ConsultarNfseRpsEnvio\" or "
    "local-name()=\"ConsultarNfsePorRpsResult\"][%d]";
// Leaves out ConsultarNfseRpsEnvio. The provider's CNPJ reaches that request through a separate
// branch without an index.
const char* const kRpsOuNotaSemConsulta =
    "//*[local-name()=\"Rps\" or local-name()=\"tcCompNfse\" or local-name()=\"ConsultarNfsePorRpsResult\"][%d]";
const char* const kNota = "//*[local-name()=\"tcCompNfse\" or local-name()=\"ConsultarNfsePorRpsResult\"][%d]";

}  // namespace

// The leading space is part of the match, so an attribute that merely ends in id, such as
// "xsi:id", is left alone. Text already holding " Id=" does not match, so a second call changes
// nothing.
std::string IdMaiusculo(const std::string& aXml) { return fb::replaceAll(aXml, " id=\"", " Id=\""); }

// "&amp;#233;" becomes "&#233;", which an XML parser reads as "é". An "&amp;" with no "#" after it
// stays escaped, so ordinary ampersands keep the XML well formed.
std::string ReferenciasDesescapadas(const std::string& aTexto) { return SubstituirSemCaixa(aTexto, "&amp;#", "&#"); }

TqbkLinhasColecao LinhasCuritiba() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2Curitiba>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeCuritiba>(), true},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumCuritiba>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaCuritiba>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeCuritiba>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeCuritiba>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeCuritiba>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNfsePorRps_ProxyNFSeCuritiba>(), true},
  };
}

void TqbkCuritibaCollection::RegisterItems() {
  // The inherited rows must be there first, since the city's rows replace them by name.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasCuritiba());
}

// ---- the TX2 generations ---------------------------------------------------------------------------

namespace {

// The generation's "id" as "Id", unless the collection writes its reference attribute as "id"
// (its colecao.ini's AtributoId=id: the attribute the city's published schema declares).
void IdDaColecao(TqbkCustomNFSe* aComponente, std::string& aXml) {
  const std::string colecao = aComponente->GetConfiguracoesWebService().CollectionName;
  // Any setting other than exactly "id" leads to the rename, "Id" included.
  if (ConfiguracaoColecao(aComponente->GetDiretorioTemplates(), colecao, "AtributoId") != "id") aXml = IdMaiusculo(aXml);
}

}  // namespace

void TqbkGerarXMLPorTX2Curitiba::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // aXml is changed in place: the base's line breaks first, the attribute afterwards on the
  // finished text.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  IdDaColecao(aComponente, aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeCuritiba::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The two generations descend from different bases, each with its own replacements, so only the
  // attribute step is shared.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  IdDaColecao(aComponente, aXml);
}

// ---- the print register ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeCuritiba::ComandoNodeNfse() {
  return "//*[local-name()=\"tcCompNfse\" or local-name()=\"CompNfse\"]";
}

int TqbkGerarRegisterXmlNFSeCuritiba::ContarNfse(fb::engine::TqbkXPath& aSelecao) {
  // The second selection runs only when the first finds nothing, so the node list holds one form
  // and a reply with both is not counted twice. Three tcCompNfse give 3; finding neither form is
  // an exception, not a count of 0.
  if (aSelecao.SelectNodes(kTcCompNfse) || aSelecao.SelectNodes(kCompNfse))
    return static_cast<int>(aSelecao.GetNodeList().size());
  throw EqbkNFSeImpressaoException("Não foi possível encontrar NFSe na consulta");
}

std::string TqbkGerarRegisterXmlNFSeCuritiba::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai,
                                                           int aIndice, const std::string& aFilho) {
  for (const char* nota : {kTcCompNfse, kCompNfse}) {
    // With index 1, "Prestador" and "Cnpj", the first try is tcCompNfse [1], then Prestador at any
    // depth in it, then Cnpj at any depth in that. An element that exists but is empty ends the
    // search with its empty text; "" also comes back when neither form has it.
    const std::string xpath = fb::formatMessage(std::string(nota) + "[%d]//*[local-name()=\"%s\"]//*[local-name()=\"%s\"]",
                                                aIndice, aPai, aFilho);
    if (aSelecao.SelectNode(xpath)) return aSelecao.GetNode().text();
  }
  return {};
}

void TqbkGerarRegisterXmlNFSeCuritiba::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  const std::string infNfse = "[%d]//*[local-name()=\"InfNfse\"]/..";
  // The closing "/.." selects the parent of InfNfse, so whatever stands beside InfNfse in that
  // parent is copied too.
  if (!aSelecao.SelectNode(fb::formatMessage(kTcCompNfse + infNfse, aIndice)) &&
      !aSelecao.SelectNode(fb::formatMessage(kCompNfse + infNfse, aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  // The note is turned into text before the next selection, which puts another node in GetNode().
  std::string nota = "<Nfse><CompNfse>" + ElementoSemNamespaces(aSelecao.GetNode());
  if (aSelecao.SelectNode(fb::formatMessage(std::string(kCompNfse) + "[%d]//*[local-name()=\"NfseCancelamento\"]", aIndice)))
    nota += ElementoSemNamespaces(aSelecao.GetNode());
  AdicionarTexto(nota + "</CompNfse></Nfse>");
}

// ---- the common fields -----------------------------------------------------------------------------

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathNumeroRps() {
  // The "[%d]" is still open in the returned text and has to be filled with the index. Going
  // through IdentificacaoRps keeps the note's own Numero from matching.
  return std::string(kRpsOuNota) + "//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]";
}

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathSerieRps() {
  return std::string(kRpsOuNota) + "//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Serie\"]";
}

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathTipoRps() {
  return std::string(kRpsOuNota) + "//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Tipo\"]";
}

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathNumeroNfseIndice() {
  // Only the first branch takes an index. The other two serve the cancellation and query requests,
  // so the whole expression holds a single "%d".
  return std::string(kNota) +
         "//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]"
         "|//*[local-name()=\"CancelarNfseEnvio\"]//*[local-name()=\"Numero\"]"
         "|//*[local-name()=\"ConsultarNfseEnvio\"]//*[local-name()=\"NumeroNfse\"]";
}

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathCnpjPrestador() {
  // In a Rps or a note, Cnpj must be a direct child of the provider element; in the four query
  // requests it may lie at any depth and no index applies.
  return std::string(kRpsOuNotaSemConsulta) +
         "//*[local-name()=\"Prestador\" or local-name()=\"IdentificacaoPrestador\"]/*[local-name()=\"Cnpj\"]"
         "|//*[local-name()=\"ConsultarSituacaoLoteRpsEnvio\" or local-name()=\"ConsultarNfseRpsEnvio\" or "
         "local-name()=\"ConsultarNfseEnvio\" or local-name()=\"ConsultarLoteRpsEnvio\"]//*[local-name()=\"Cnpj\"]";
}

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathDocumentoTomador() {
  // The taker may be a person (Cpf) or a company (Cnpj). Where IdentificacaoTomador lies inside
  // Tomador, both names lead to the same node, which XPath returns once.
  return std::string(kRpsOuNotaSemConsulta) +
         "//*[local-name()=\"IdentificacaoTomador\" or local-name()=\"Tomador\"]"
         "//*[local-name()=\"Cpf\" or local-name()=\"Cnpj\"]";
}

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathRazaoSocialTomador() {
  return std::string(kRpsOuNotaSemConsulta) +
         "//*[local-name()=\"Tomador\" or local-name()=\"TomadorServico\"]/*[local-name()=\"RazaoSocial\"]";
}

std::string TqbkRetornaCampoComumCuritiba::RetornaXPathDataEmissao() {
  // The single "/" takes the date directly under InfNfse, so the date of a Rps nested deeper in
  // the note is not picked up.
  return std::string(kNota) + "//*[local-name()=\"InfNfse\"]/*[local-name()=\"DataEmissao\"]";
}

// ---- proxies ---------------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeCuritiba::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls TqbkCollectionItem directly, passing over the ABRASF send, and then throws on every
  // call.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(kEnvioSincronoIndisponivel);
}

void TqbkConsultarNfsePorRps_ProxyNFSeCuritiba::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
  // Must follow the base's run, which sets the response read here. The test ignores case, as the
  // replacement does, and a reply without the sequence is left exactly as the base set it.
  const std::string resposta = GetResponse();
  if (fb::ifind(resposta, "&amp;#") != std::string::npos)
    SetResponse(ReferenciasDesescapadas(ReferenciasDesescapadas(resposta)));
}

}  // namespace fb::nfse::curitiba
