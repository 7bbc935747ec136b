/*
 * Registers the GOVBR commands over the ABRASF set and holds the overrides behind them. Generated
 * XML and XML given to CorrigirXml go through one repair function, so both paths follow the same
 * rules. The proxy send, the three queries and the cancellation share one order: common item step,
 * homologation check, ABRASF operation. A failed check therefore ends the call before the ABRASF
 * operation begins.
 */
#include "fiscal/nfse/providers/qbkGovBRCollection.h"

#include <exception>
#include <string>

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/providers/qbkIssOnLineCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::govbr {

// The searches compare exact text, so a declaration with other quotes or spacing stays. The
// misspelled name is matched with its closing ">", which covers both "<ContrucaoCivil>" and
// "</ContrucaoCivil>" but not an opening tag that has attributes.
std::string CorrigirXmlGovBR(const std::string& aXml) {
  std::string xml = aXml;
  const std::string envio = kDeclaracaoEnvioLote;
  // The constant starts with a space, so the blank before the attribute goes too: the tag closes
  // up with no gap left in it.
  if (const auto p = xml.find(envio); p != std::string::npos) xml.erase(p, envio.size());
  xml = fb::replaceAll(xml, kDeclaracaoTiposComplexos, "");
  return fb::replaceAll(xml, "ContrucaoCivil>", "ConstrucaoCivil>");
}

void VerificarServidorHomologacaoGovBR(TqbkCustomNFSe* aComponente) {
  issonline::VerificarServidorHomologacaoIssOnLine(aComponente);
}

TqbkLinhasColecao LinhasGovBR() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_GovBR>(), true},
      {"AssinarXML", Comando<TqbkAssinarXML>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlGovBR>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaGovBR>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeGovBR>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsGovBR>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeGovBR>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_GovBR>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeGovBR>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeGovBR>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeGovBR>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeGovBR>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeGovBR>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeGovBR>(), true},
  };
}

void TqbkGovBRCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  // Comes after the base's rows because these carry the replace flag and take over names the
  // ABRASF set may already hold.
  AdicionarLinhas(LinhasGovBR());
}

// The repair runs on what the base leaves in aXml, so it sees the text after the line delimiters
// have been replaced.
void TqbkGerarXMLPorTX2_GovBR::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = CorrigirXmlGovBR(aXml);
}

void TqbkCorrigeXmlGovBR::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Names TqbkXMLItem directly, so an InternalExecute of the ABRASF correction class is passed
  // over and only the GOVBR repair shapes the response.
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  SetResponse(CorrigirXmlGovBR(xml));
}

std::string TqbkGerarRegisterXmlNFSeGovBR::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                               const std::string& aRpsLogEnvio) {
  const std::string registro = TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(aComponente, aXml, aRpsLogEnvio);
  // The first pass removes the once-escaped carriage return, the second the twice-escaped one.
  // Neither text contains the other, so the order of the passes does not change the result.
  return fb::replaceAll(fb::replaceAll(registro, "&amp;#xD;", ""), "&amp;amp;#xD;", "");
}

std::string TqbkConsultarSituacaoLoteRpsGovBR::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return ExtrairCData(aResposta);
}

std::string TqbkCancelarNFSeGovBR::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // The comparison is with the exact text "0": an empty code or "00" goes to the base as given.
  if (codigo != "0") return TqbkCancelarNFSeAbrasf::MontarXMLEnvio(aComponente);
  // The city's code for this run only: the parameter keeps what the caller gave.
  Parametros().SetValue("CodigoCancelamento", LerChaveCidade(aComponente, "CodigoCancelamento", kCodigoCancelamentoPadrao));
  // Both ways out put the caller's code back. With "0" and a city that names no code, the base
  // builds with "1" and the parameter then reads "0" again, so a later run looks the city's code
  // up afresh.
  try {
    std::string xml = TqbkCancelarNFSeAbrasf::MontarXMLEnvio(aComponente);
    Parametros().SetValue("CodigoCancelamento", codigo);
    return xml;
  } catch (...) {
    Parametros().SetValue("CodigoCancelamento", codigo);
    throw;
  }
}

void TqbkEnviar_ProxyNFSeGovBR::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarServidorHomologacaoGovBR(aComponente);
  TqbkEnviar_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviar_ProxyNFSeGovBR::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  if (aComponente->GetValidarEsquemaAntesEnvio()) throw EqbkException(issonline::kMensagemValidarEsquema);
  // Escaping has to come before the envelope is put on, or the envelope's own tags would be
  // escaped with the lot.
  const std::string xml = aComponente->GetConfiguracoesWebService().EscaparXml ? TqbkCustomNFSe::EscaparXml(aXml) : aXml;
  return EnveloparWSDL(aComponente, xml);
}

void TqbkEnviarSincrono_ProxyNFSeGovBR::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(curitiba::kEnvioSincronoIndisponivel);
}

void TqbkConsultarLote_ProxyNFSeGovBR::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarServidorHomologacaoGovBR(aComponente);
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkConsultarLote_ProxyNFSeGovBR::RetornaXPathListaNfse() { return "//*[local-name()=\"ListaNfse\"]"; }

// The base decides first, and only its "undefined" is looked at again. A list holding just blanks
// becomes "ListaErros" with "2", while a list with one child element, even an empty one, keeps the
// base's answer.
void TqbkConsultarLote_ProxyNFSeGovBR::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                              std::string& aTipo, std::string& aSituacao) {
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  if (aTipo != "undefined") return;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // Without a ListaNfse both output values stay as the base set them.
  if (!doc.SelectNode(RetornaXPathListaNfse())) return;
  const fb::xml::Node lista = doc.GetNode();
  // Only an empty list says the lot has no note yet; one with content but neither a note number
  // nor an error code stays undefined rather than its text becoming the header's type.
  if (fb::trim(lista.text()).empty() && lista.childElements().empty()) {
    aTipo = "ListaErros";
    aSituacao = "2";
  }
}

void TqbkConsultarNota_ProxyNFSeGovBR::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarServidorHomologacaoGovBR(aComponente);
  TqbkConsultarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeGovBR::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarServidorHomologacaoGovBR(aComponente);
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkCancelarNota_ProxyNFSeGovBR::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Checked before the base runs, so a missing homologation entry surfaces as an exception and no
  // cancellation is attempted.
  VerificarServidorHomologacaoGovBR(aComponente);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

}  // namespace fb::nfse::govbr
