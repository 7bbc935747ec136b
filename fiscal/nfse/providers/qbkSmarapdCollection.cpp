/*
 * Turns the DEISS command family into this provider by overriding just the points where it
 * differs. The rows replace the ABRASF 2.x ones of the same alias, and several of their classes
 * add nothing to their DEISS parent. Sending steps over the DEISS layer, back to the ABRASF 2.x
 * service name and reply handling. A cancellation reply is freed of its envelope, then tested for
 * success, failure and a script error in that order, and summarised only when the Extras ask for a
 * header.
 */
#include "fiscal/nfse/providers/qbkSmarapdCollection.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::smarapd {

TqbkLinhasColecao LinhasSmarapd() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSmarapd>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioSmarapd>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSmarapd>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSmarapd>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSmarapd>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSmarapd>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSmarapd>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSmarapd>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSmarapd>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSmarapd>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSmarapd>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSmarapd>(), true},
  };
}

void TqbkSmarapdCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSmarapd());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSSmarapd::RetornaNomeServico() { return TqbkEnviarLoteRPSAbrasf22::RetornaNomeServico(); }

std::string TqbkEnviarLoteRPSSmarapd::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The call is qualified on purpose: it goes past the DEISS parent to the ABRASF 2.x handling. An
  // unqualified call would come back to this method and recurse.
  return TqbkEnviarLoteRPSAbrasf22::TratarRespostaServidor(aComponente, aResposta);
}

std::string TqbkEnviarLoteRPSSmarapd::TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // An XML declaration is legal only at the start of a document, so one left inside the reply
  // would spoil any document built around it. Both searches are exact: the plain form in lower
  // case, the escaped one in upper case.
  std::string r = fb::replaceAll(aResposta, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "");
  r = fb::replaceAll(r, "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;", "");
  return TqbkEnviarLoteRPSAbrasf22::TratarRetorno(aComponente, r);
}

// ---- ConsultarNFSePorRPS, ConsultarNFSe, CancelarNFSe ----------------------------------------------

std::string TqbkConsultarNFSePorRpsSmarapd::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Blanks count as empty here, but the value is only tested: the DEISS builder receives the
  // parameter as the caller gave it.
  if (fb::trim(Parametros().GetValue("TipoRPS")).empty())
    throw EqbkNFSeException("Valor inválido para o parâmetro TipoRPS, informe o TipoRPS na consulta de NFSe por RPS.");
  return deiss::TqbkConsultarNFSePorRpsDEISS::MontarXMLEnvio(aComponente);
}

void TqbkConsultarNFSeSmarapd::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

std::string TqbkCancelarNFSeSmarapd::ObterIdentificadorEnvio(const std::string& aXml) {
  // The inner message sits in CDATA with a declaration of its own. Both are removed so that the
  // request parses as one document and the ABRASF lookup can reach its elements.
  const std::string xml = fb::replaceAll(deiss::RemoverMarcasCData(aXml), deiss::kDeclaracaoXmlApostrofos, "");
  if (fb::isBlank(xml)) return {};
  return TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(xml);
}

// ---- CancelarNota_ViaProxy -------------------------------------------------------------------------

bool TqbkCancelarNota_ProxyNFSeSmarapd::CancelamentoSucesso(const std::string& aResposta) {
  std::string v;
  // Both elements must be present. The values read are not used, and DataHora is accepted anywhere
  // in the reply, not only below the element of the first test.
  return LerValorXPath(aResposta, RetornaXPathSucessoCancelamento(), v) &&
         LerValorXPath(aResposta, "//*[local-name()=\"DataHora\"]", v);
}

std::string TqbkCancelarNota_ProxyNFSeSmarapd::MontarRetornoCancelamento(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  const std::string xml = ObterElementoRaiz(
      TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta)));
  // The state stays "undefined", with an empty reason, when no test recognises the reply. Success
  // is tested first, so a reply that would also pass the failure test counts as cancelled. The
  // script error is searched without regard to case.
  std::string cancelada = "undefined", obs;
  if (CancelamentoSucesso(xml)) {
    cancelada = "true";
  } else if (CancelamentoFalha(xml)) {
    cancelada = "false";
    obs = ObterMotivoFalhaCancelamento(aComponente, xml);
  } else if (fb::ifind(xml, "Erro ao executar o script") != std::string::npos) {
    cancelada = "false";
    LerValorXPath(xml, "//*[local-name()=\"outputXML\"]", obs);
  }
  // The reason is a text of the reply: written escaped, so the document stays well formed.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + TqbkCustomNFSe::EscaparXml(obs) +
         "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
}

}  // namespace fb::nfse::smarapd
