/*
 * Builds the row table of a collection that sends lots synchronously, and supplies the command
 * behaviour that differs from the ABRASF 2.2 classes. Signing runs through a TqbkQuoinIdsRps,
 * which has GerarIdsRps write the Ids that the signatures refer to. The synchronous send validates
 * the lot, refuses repeated RPS numbers, then escapes and envelopes the message. Operations with
 * no counterpart here keep their alias but throw as soon as they are executed. The functions keep
 * no state between calls: each works on its parameters and on a document loaded for that call.
 */
#include "fiscal/nfse/providers/qbkDesenvolveCollection.h"

#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkSaturno20Collection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::desenvolve {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// Shared by GerarIdsRps and ConfigurarAssinador, so the elements given an Id in a lot are the ones
// the signer looks for. Matching on local-name() finds them whatever namespace or prefix the
// message uses.
const char* const kInfDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
// The full parent path is spelled out so that another Numero inside the declaration, such as an
// address number, is not taken for an RPS number.
const char* const kXPathNumerosRps =
    "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"
    "/*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]";
const char* const kXPathMensagemRetorno = "//*[local-name()=\"ListaMensagemRetorno\"]";
// A suffix rather than a full selection: GerarIdsRps appends it to the identification path of one
// RPS.
const char* const kNumero = "//*[local-name()=\"Numero\"]";

}  // namespace

void RecusarNumerosRpsRepetidos(const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes(kXPathNumerosRps) || doc.GetNodeList().size() < 2) return;
  // Each number against every place of a list whose unfilled places are empty: a number already
  // met, or an empty one, is a repetition.
  const fb::xml::NodeList numeros = doc.GetNodeList();
  // Place i is still empty while number i is compared, which is how an empty number matches even
  // in last position. With "10", "11", "10" the third number meets vistos[0] and throws.
  std::vector<std::string> vistos(numeros.size());
  for (std::size_t i = 0; i < numeros.size(); ++i) {
    const std::string numero = numeros[i].text();
    for (const std::string& visto : vistos)
      if (visto == numero) throw EqbkNFSeException("O XML de Envio possui mais de um RPS com o mesmo número informado.");
    vistos[i] = numero;
  }
}

// Works in two passes over the selected elements: the first collects one Id per element, the
// second writes them, so ids[i] must stay aligned with nos[i].
std::string GerarIdsRps(const std::string& aXml, const std::string& aIdTag) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const fb::xml::Node raiz = doc.GetRootNode();
  std::string xpathNos, xpathIdentificacao;
  // The root's name decides both selections: the elements to mark, and a pattern whose %d takes
  // the position of an RPS. A root that is not recognised returns the text exactly as received.
  if (!SelecoesRpsDaMensagem(raiz ? raiz.localName() : std::string(), kInfDeclaracao,
                             "//*[local-name()=\"Rps\"][%d]//*[local-name()=\"IdentificacaoRps\"]", xpathNos,
                             xpathIdentificacao))
    return aXml;
  if (!doc.SelectNodes(xpathNos)) return doc.GetXML();
  // Kept in a local list because the SelectNode call in the loop runs another selection on the
  // same doc.
  const fb::xml::NodeList nos = doc.GetNodeList();
  const fb::xml::XPath& xpath = doc.XPathContext();
  std::vector<std::string> ids;
  // Every Id is read before any is written: an RPS without number refuses the lot untouched.
  for (std::size_t i = 0; i < nos.size(); ++i) {
    fb::xml::Node numero = xpath.selectFirst(".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]", nos[i]);
    // Fallback for an element that does not hold its own identification: the number is looked up
    // from the document by position. XPath counts from 1, so element i = 0 asks for Rps[1].
    if (!numero && doc.SelectNode(fb::formatMessage(xpathIdentificacao, static_cast<int>(i + 1)) + kNumero))
      numero = doc.GetNode();
    const std::string texto = numero ? fb::trim(numero.text()) : std::string();
    // Without its number an RPS would take the Id of the RPS before it: two signatures, one reference.
    if (texto.empty())
      throw CreateFmt<EqbkNFSeSignatureException>(
          "A RPS %d do lote não possui o Numero de IdentificacaoRps para formar o seu identificador",
          static_cast<int>(i + 1));
    // The number was trimmed above, so " 15 " gives "RPS_15" and no blanks enter the attribute.
    ids.push_back("RPS_" + texto);
  }
  for (std::size_t i = 0; i < nos.size(); ++i) {
    fb::xml::Node no = nos[i];
    // The write goes through a local Node and must reach doc, since the text returned below is
    // taken from doc.
    no.setAttribute(aIdTag, ids[i]);
  }
  return doc.GetXML();
}

// The attribute name comes from the city's web service settings, so the same "RPS_" values can be
// written under whichever Id name that city uses.
std::string TqbkQuoinIdsRps::AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return GerarIdsRps(aXml, aComponente->GetConfiguracoesWebService().IdTag);
}

// The inherited configuration runs first and the assignments after it prevail; calling it last
// could put the base values back.
void TqbkAssinarXmlIdsRpsAutomaticos::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
  aAssinador->XPathNoRps = kInfDeclaracao;
  aAssinador->RemoverAcentos = RemoverAcentosAssinador(aComponente);
}

std::string TqbkAssinarXmlIdsRpsAutomaticos::TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) {
  // When the treatment is off, aRemoverAcentos has no effect here and the text passes through
  // unchanged.
  return TratarAntesDoLote() ? TqbkAssinarXMLAbrasf22::TratarCaracteres(aXml, aRemoverAcentos) : aXml;
}

TqbkLinhasColecao LinhasDesenvolve() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSDesenvolve>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeDesenvolve>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioDesenvolve>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaDesenvolve>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeDesenvolve>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeDesenvolve>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlDesenvolve>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_Desenvolve>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeDesenvolve>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeDesenvolve>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeDesenvolve>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeDesenvolve>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeDesenvolve>(), true},
  };
}

// The inherited rows must be added first, so that a row of this collection comes after the
// inherited one with the same alias.
void TqbkDesenvolveCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasDesenvolve());
}

// ---- the send --------------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSDesenvolve::RetornaSoapActionName() { return kRecepcionarLoteRpsSincrono; }

TqbkOpcoesEnvioSoap TqbkEnviarLoteRPSDesenvolve::RetornaOpcoesEnvio() {
  // The lot kind takes its action from the city; this one goes to the synchronous operation too.
  TqbkOpcoesEnvioSoap opcoes = TqbkEnviarLoteRPSAbrasf22::RetornaOpcoesEnvio();
  // Just the action is replaced; the other options stay as the base class filled them.
  opcoes.SoapAction = kRecepcionarLoteRpsSincrono;
  return opcoes;
}

std::string TqbkEnviarSincrono_ProxyNFSeDesenvolve::PrepararXmlEnvio(TqbkCustomNFSe* aComponente,
                                                                     const std::string& aXml) {
  // Both checks run before the envelope exists, so a refused lot produces no message. The
  // validated text serves the number comparison alone; what is sent starts from aXml.
  RecusarNumerosRpsRepetidos(ValidarXmlLote(aComponente, aXml));
  std::string xml = aXml;
  // Escaping has to follow the checks: once "<" is written as "&lt;", the XPath selections would
  // find no elements.
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return EnveloparWSDL(aComponente, xml);
}

// ---- small commands --------------------------------------------------------------------------------

void TqbkCorrigeCaracteresXmlDesenvolve::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // References already written pass through, so treating the same text twice does not turn "&amp;"
  // into "&amp;amp;".
  SetResponse(saturno20::EscaparEComercialSolto(xml));
}

void TqbkGerarXMLPorTX2_ProxyNFSeDesenvolve::InternalExecute(TqbkCustomNFSe* aComponente) {
  // A case-insensitive substring search, done before the inherited generation starts.
  // "enviosincrono=TRUE" is accepted, while "EnvioSincrono = true" with blanks is refused.
  if (fb::ifind(Parametros().GetValue("Extras"), "EnvioSincrono=true") == std::string::npos)
    throw EqbkNFSeOperacaoIndisponivelException("Geração de Xml Assíncrono não suportado para " + NomePadrao() +
                                                ", utilize o modo Síncrono.");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeDesenvolve::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string delimitador;
  // The delimiter is read as not required, and the variable starts out empty.
  LerParametroExtra(Parametros().GetValue("Extras"), "Delimitador", false, delimitador);
  return webiss20::DelimitarListaRps(aXml, delimitador);
}

std::string TqbkCancelarNota_ProxyNFSeDesenvolve::RetornaXPathMensagemRetorno() { return kXPathMensagemRetorno; }

// Extends the return-message path with a descendant step, so a Mensagem is found at any depth
// below the list.
std::string TqbkCancelarNota_ProxyNFSeDesenvolve::XmlSelectMotivoFalhaCancelamento() {
  return std::string(kXPathMensagemRetorno) + "//*[local-name()=\"Mensagem\"]";
}

// ---- refusals --------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeDesenvolve::InternalExecute(TqbkCustomNFSe*) {
  // Thrown without looking at the component. NomePadrao is virtual, so a derived collection puts
  // its own name in the text, and the exception type differs from that of the unsupported queries.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para o padrão " + NomePadrao());
}

void TqbkConsultarLote_ProxyNFSeDesenvolve::InternalExecute(TqbkCustomNFSe*) {
  // Refused before any parameter is read, so the caller gets this message even when the parameters
  // are incomplete.
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeDesenvolve::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::desenvolve
