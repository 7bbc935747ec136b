/*
 * Adds four rows to the ABRASF 2.x set, three of which run the common item step and then throw, so
 * the ABRASF operation they inherit is not reached and no response is set.
 */
#include "fiscal/nfse/providers/qbkGovDigitalCollection.h"

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::govdigital {

TqbkLinhasColecao LinhasGovDigital() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaGovDigital>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeGovDigital>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeGovDigital>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeGovDigital>(), true},
  };
}

void TqbkGovDigitalCollection::RegisterItems() {
  // The base's rows go in first; the four added next carry the replace flag and take the place of
  // rows with the same name.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasGovDigital());
}

void TqbkCancelarNota_ProxyNFSeGovDigital::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeCollectionException(kOperacaoNaoSuportada);
}

void TqbkConsultarLote_ProxyNFSeGovDigital::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeCollectionException(kOperacaoNaoSuportada);
}

void TqbkEnviar_ProxyNFSeGovDigital::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeCollectionException(kOperacaoNaoSuportada);
}

}  // namespace fb::nfse::govdigital
