/*
 * Registers the CSM commands over the ABRASF rows and reuses the Simpliss classes, which receive
 * their settings from PadraoCSM. The lot's namespaces are corrected both at the end of the TX2
 * generation and on request by "CorrigirXml", through the same Simpliss routine. Synchronous
 * sending is refused with an exception.
 */
#include "fiscal/nfse/providers/qbkCSMCollection.h"

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::csm {

const TqbkPadraoSimpliss& PadraoCSM() {
  // The static object lives until the program ends, so the commands can be constructed with a
  // reference to it at any time.
  static const TqbkPadraoSimpliss padrao{"CSM", false, false};
  return padrao;
}

TqbkLinhasColecao LinhasCSM() {
  // Some classes serve two names, such as the note query and its proxy form, so a change to one of
  // them affects both commands.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_ProxyNFSeCSM>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSCSM>(), true},
      {"RetornaNomeArquivoTemplate", Comando<TqbkEnviarLoteRPSCSM>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsCSM>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsCSM>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeCSM>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeCSM>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlCSM>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaCSM>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeCSM>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeCSM>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeCSM>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeCSM>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRpsCSM>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNFSeCSM>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeCSM>(), true},
      {"ConsultarSituacaoLoteRps", Comando<TqbkConsultarSituacaoLoteRpsCSM>(), true},
  };
}

void TqbkCSMCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasCSM());
}

void TqbkGerarXMLPorTX2_ProxyNFSeCSM::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  // The namespaces are corrected after the inherited delimiter step, so the correction sees the
  // XML as that step leaves it.
  aXml = simpliss::TqbkUtilsSimpliss::CorrigirNamespacesLote(aXml);
}

void TqbkCorrigeXmlCSM::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(simpliss::TqbkUtilsSimpliss::CorrigirNamespacesLote(Parametros().GetValue("XML")));
}

void TqbkEnviarSincrono_ProxyNFSeCSM::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Thrown on every call that gets past the base execution, so no response is set here.
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

}  // namespace fb::nfse::csm
