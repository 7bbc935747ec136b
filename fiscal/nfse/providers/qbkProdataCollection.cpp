/*
 * Registers the ABRASF 2.x rows first and its single line-break row after them, so the DSF
 * provider's command is the one that stays.
 */
#include "fiscal/nfse/providers/qbkProdataCollection.h"

#include "fiscal/nfse/providers/qbkDSFCollection.h"

namespace fb::nfse::prodata {

TqbkLinhasColecao LinhasProdata() {
  return {{"RetornaStringQuebraDeLinha", Comando<dsf::TqbkRetornaStringQuebraDeLinhaDSF>(), true}};
}

void TqbkProdataCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasProdata());
}

}  // namespace fb::nfse::prodata
