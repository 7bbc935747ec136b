/*
 * Assembles a command table that starts from the ABRASF 1.x collection and replaces most commands
 * with 2.x classes, so the order of registration decides which class answers a name. Cancelling
 * through the proxy ends in an exception.
 */
#include "fiscal/nfse/providers/qbkSemfazOnlineCollection.h"

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::semfazonline {

// "AssinarXML" and "AssinarXML_ViaProxy" share one class, so a change to it reaches both.
TqbkLinhasColecao LinhasSemfazOnline() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf22>(), true},
      {"AssinarXML", Comando<TqbkAssinarXMLAbrasf22>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSemFazOnline>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsAbrasf22>(), true},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeAbrasf22>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsAbrasf22>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf22>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf22>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLAbrasf22>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbrasf22>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAbrasf22>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbrasf22>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf22>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSemfazOnline>(), true},
  };
}

void TqbkSemfazOnlineCollection::RegisterItems() {
  // The base is the 1.x collection, not the 2.x one. It must register first, so that the rows
  // flagged to replace find the entries they take over.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSemfazOnline());
}

void TqbkCancelarNota_ProxyNFSeSemfazOnline::InternalExecute(TqbkCustomNFSe*) {
  // The base method is not called, so no parameter is read before the refusal.
  throw EqbkNFSeOperacaoIndisponivelException(kCancelamentoIndisponivel);
}

}  // namespace fb::nfse::semfazonline
