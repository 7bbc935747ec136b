// The "Prodata" collection: the ABRASF 2.x set whose only difference is the line-break marker,
// the DSF provider's escaped BR tag when the city names none.
#pragma once

#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::prodata {

// The collection's one row: "RetornaStringQuebraDeLinha" by the DSF provider's class, replacing
// the base's.
TqbkLinhasColecao LinhasProdata();

// Registered as "Prodata": the rows of LinhasAbrasf22, then that of LinhasProdata.
class TqbkProdataCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

}  // namespace fb::nfse::prodata
