/*
 * Holds the ABRASF commands that work on text alone, with no request sent. Most read one parameter
 * and answer with it, unchanged or unwrapped by a helper. The exception is "RetornaCampoComum": it
 * turns a field number and an index into an XPath, runs that on the message and, if nothing
 * matches, on the message carried inside it. Each XPath comes from its own virtual method, so a
 * provider with other element names overrides that one and keeps the search.
 */
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"

#include <climits>
#include <exception>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse {

namespace {

// The parameter read as an integer, with the conversion error's message otherwise.
int lerInteiro(TqbkParams& aParametros, const std::string& aNome, const std::string& aPadrao) {
  // A conversion failure leaves here as std::invalid_argument; the caller below turns it into
  // EqbkNFSeException with the same text.
  std::string texto;
  aParametros.GetValueChecked(aNome, true, texto, aPadrao);
  // The number is parsed as long long and then checked against the int range: 3000000000 parses,
  // but lies above INT_MAX and raises instead of being cut by the cast.
  const std::optional<long long> n = fb::parseInteger(texto);
  if (!n || *n < INT_MIN || *n > INT_MAX)
    throw std::invalid_argument(fb::formatMessage("'%s' is not a valid integer value", texto));
  return static_cast<int>(*n);
}

}  // namespace

// ---- CorrigirXml ---------------------------------------------------------------------------------

void TqbkCorrigeXmlAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// ---- RetornaChave --------------------------------------------------------------------------------

void TqbkRetornaChaveAbrasf::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("NumeroNFSe", "");
}

void TqbkRetornaChaveAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  SetResponse(numero);
}

// ---- RetornaCampoComum ---------------------------------------------------------------------------

void TqbkRetornaCampoComumAbrasf::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
  Parametros().RegistrarParametro("CampoComum", "");
  Parametros().RegistrarParametro("Indice", "1");
}

// The position in "[%d]" is counted among the matching children of one parent, not over the whole
// document. In a ListaRps with three Rps, index 2 gives the second one. Matching by local-name()
// makes the namespace and prefix irrelevant.
std::string TqbkRetornaCampoComumAbrasf::RetornaXPathNumeroRps() {
  return "//*[local-name()=\"Rps\" or local-name()=\"CompNfse\" or local-name()=\"ConsultarNfseRpsEnvio\"][%d]"
         "//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]";
}

std::string TqbkRetornaCampoComumAbrasf::RetornaXPathSerieRps() {
  return "//*[local-name()=\"Rps\" or local-name()=\"CompNfse\" or local-name()=\"ConsultarNfseRpsEnvio\"][%d]"
         "//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Serie\"]";
}

std::string TqbkRetornaCampoComumAbrasf::RetornaXPathTipoRps() {
  return "//*[local-name()=\"Rps\" or local-name()=\"CompNfse\" or local-name()=\"ConsultarNfseRpsEnvio\"][%d]"
         "//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Tipo\"]";
}

// The index applies to the CompNfse branch alone. A cancel or query request has no repeated note
// to choose from, so its two branches have no "%d" and match at whatever index is given.
std::string TqbkRetornaCampoComumAbrasf::RetornaXPathNumeroNfseIndice() {
  return "//*[local-name()=\"CompNfse\"][%d]//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]"
         "|//*[local-name()=\"CancelarNfseEnvio\"]//*[local-name()=\"Numero\"]"
         "|//*[local-name()=\"ConsultarNfseEnvio\"]//*[local-name()=\"NumeroNfse\"]";
}

std::string TqbkRetornaCampoComumAbrasf::RetornaXPathCnpjPrestador() {
  return "//*[local-name()=\"Rps\" or local-name()=\"CompNfse\"][%d]"
         "//*[local-name()=\"Prestador\" or local-name()=\"IdentificacaoPrestador\"]/*[local-name()=\"Cnpj\"]"
         "|//*[local-name()=\"ConsultarSituacaoLoteRpsEnvio\" or local-name()=\"ConsultarNfseRpsEnvio\" or "
         "local-name()=\"ConsultarNfseEnvio\" or local-name()=\"ConsultarLoteRpsEnvio\"]//*[local-name()=\"Cnpj\"]";
}

// The document of an IdentificacaoTomador inside a Tomador is reached through both names, but an
// XPath node set holds a node once, so it still counts as one match.
std::string TqbkRetornaCampoComumAbrasf::RetornaXPathDocumentoTomador() {
  return "//*[local-name()=\"Rps\" or local-name()=\"CompNfse\"][%d]"
         "//*[local-name()=\"IdentificacaoTomador\" or local-name()=\"Tomador\"]"
         "//*[local-name()=\"Cpf\" or local-name()=\"Cnpj\"]";
}

std::string TqbkRetornaCampoComumAbrasf::RetornaXPathRazaoSocialTomador() {
  return "//*[local-name()=\"Rps\" or local-name()=\"CompNfse\"][%d]"
         "//*[local-name()=\"Tomador\" or local-name()=\"TomadorServico\"]/*[local-name()=\"RazaoSocial\"]";
}

// The count belongs to the lot, not to one RPS, so the selection has no "%d" and the index has no
// effect on it.
std::string TqbkRetornaCampoComumAbrasf::RetornaXPathQuantidadeRps() { return "//*[local-name()=\"QuantidadeRps\"]"; }

std::string TqbkRetornaCampoComumAbrasf::RetornaXPathDataEmissao() {
  return "//*[local-name()=\"CompNfse\"][%d]//*[local-name()=\"DataEmissao\"]";
}

std::string TqbkRetornaCampoComumAbrasf::RetornaXPathCampoComum(int aCampo, int aIndice) {
  std::string selecao;
  switch (aCampo) {
    case cacNumeroRps: selecao = RetornaXPathNumeroRps(); break;
    case cacSerieRps: selecao = RetornaXPathSerieRps(); break;
    case cacTipoRps: selecao = RetornaXPathTipoRps(); break;
    case cacNumeroNFSe: selecao = RetornaXPathNumeroNfseIndice(); break;
    case cacCpfCnpjPrestador: selecao = RetornaXPathCnpjPrestador(); break;
    case cacCpfCnpjTomador: selecao = RetornaXPathDocumentoTomador(); break;
    case cacNomeTomador: selecao = RetornaXPathRazaoSocialTomador(); break;
    case cacQuantidadeRps: selecao = RetornaXPathQuantidadeRps(); break;
    case cacDataAutorizacao: selecao = RetornaXPathDataEmissao(); break;
    default:
      throw CreateFmt<EqbkNFSeException>("Valor inválido para o parâmetro CampoComum (use um valor entre 0 e %d)",
                                         static_cast<int>(cacDataAutorizacao));
  }
  // Each "%d" of a selection takes the index (four places at most).
  return fb::formatMessage(selecao, aIndice, aIndice, aIndice, aIndice);
}

void TqbkRetornaCampoComumAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, std::string());
    // With an empty default, a missing "CampoComum" is not taken as field 0, which is a valid
    // field.
    const int campo = lerInteiro(Parametros(), "CampoComum", std::string());
    const int indice = lerInteiro(Parametros(), "Indice", "1");
    const std::string selecao = RetornaXPathCampoComum(campo, indice);

    // The message itself when its markup has the field; else the message it carries (in a CDATA
    // section or escaped): a message whose texts hold an escaped "<" is read whole.
    std::string corpo = ExtrairCorpoSoap(xml);
    fb::engine::ReplaceBrTags(corpo);
    fb::engine::TqbkXPath doc;
    bool proprio = false;
    // Text that does not parse counts here as "field not found", so the carried message still gets
    // its turn.
    try {
      doc.LoadXML(corpo);
      proprio = doc.SelectNodes(selecao);
    } catch (const std::exception&) {
      proprio = false;
    }
    if (!proprio) {
      // The search starts again from the original xml, because corpo has already been through
      // ReplaceBrTags. A parse failure at this second attempt is not swallowed: it reaches the
      // outer catch and raises.
      std::string conteudo = ExtrairCData(ExtrairCorpoSoap(xml));
      fb::engine::ReplaceBrTags(conteudo);
      doc.LoadXML(conteudo);
      doc.SelectNodes(selecao);
    }
    const fb::xml::NodeList& nos = doc.GetNodeList();
    // "<NULL>" tells an absent field from one that is present but empty, whose answer is an empty
    // text.
    if (nos.empty()) {
      SetResponse("<NULL>");
    } else if (nos.size() > 1) {
      // Several matches raise instead of yielding the first, as the caller could not tell which
      // was meant. This happens, for example, when two lists in one message each have an Rps at
      // the requested position.
      throw EqbkNFSeException(
          "Erro na seleção do campo comum: encontrado mais de um campo para o comando de seleção.\rComando: " + selecao);
    } else {
      SetResponse(nos[0].text());
    }
  } catch (const std::exception& e) {
    // Only the message survives: whatever type was thrown above, the caller sees
    // EqbkNFSeException. The base call stands before the try, so its exceptions keep their own
    // type.
    throw EqbkNFSeException(e.what());
  }
}

// ---- RetornaStringQuebraDeLinha ------------------------------------------------------------------

void TqbkRetornaStringQuebraDeLinhaAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string marcador = aComponente->GetConfiguracoesWebService().StringQuebraDeLinha;
  // The city's setting wins; the provider's marker is asked for only when that setting is empty.
  if (marcador.empty()) marcador = RetornaQuebraDeLinhaPadrao();
  SetResponse(marcador);
}

std::string TqbkRetornaStringQuebraDeLinhaAbrasf::RetornaQuebraDeLinhaPadrao() { return " "; }

// ---- ExtractEscapedContent -----------------------------------------------------------------------

void TqbkExtractEscapedContentAbrasf::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
}

void TqbkExtractEscapedContentAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(TqbkCustomNFSe::ExtrairConteudoXml(Parametros().ValorObrigatorio("XML")));
}

// ---- CorrigirCaracteresXml -----------------------------------------------------------------------

void TqbkCorrigeCaracteresXmlAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(ExtrairCData(xml));
}

}  // namespace fb::nfse
