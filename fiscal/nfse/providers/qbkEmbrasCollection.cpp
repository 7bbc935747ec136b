/*
 * Registers the commands of a provider that reuses the WebIss20 family and implements here only
 * what differs. The asynchronous send and the lot query end in an exception, which leaves the
 * synchronous send as the way to issue notes. Its success is judged from the reply text alone.
 */
#include "fiscal/nfse/providers/qbkEmbrasCollection.h"

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::embras {

TqbkLinhasColecao LinhasEmbras() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSEmbras>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeEmbras>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsEmbras>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeEmbras>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaEmbras>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLEmbras>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeEmbras>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeEmbras>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeEmbras>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeEmbras>(), true},
  };
}

void TqbkEmbrasCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasEmbras());
}

void TqbkEnviar_ProxyNFSeEmbras::InternalExecute(TqbkCustomNFSe*) {
  // The inherited execution is not called, so no parameter is read and no request is built before
  // the refusal.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

bool TqbkEnviarSincrono_ProxyNFSeEmbras::SucessoSincrono(const std::string& aTexto) {
  // Both tests must be negative: a reply without an error code still fails when it lists a schema
  // message, because such a reply may carry no code at all.
  return !webiss20::TemValor(aTexto, RetornaXPathCodigoErro()) && !webiss20::MensagemDeEsquema(aTexto);
}

void TqbkConsultarLote_ProxyNFSeEmbras::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

}  // namespace fb::nfse::embras
