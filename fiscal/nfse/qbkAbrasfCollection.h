// The "ABRASF" collection: the commands of the ABRASF 1.x set, the base of most municipal
// providers. A city whose CollectionName is "ABRASF" is served by it directly; a provider derives
// its collection from it (or adds rows to LinhasAbrasf()) and replaces single commands under the
// same aliases. This header gathers every class of the set, so a provider includes this one.
#pragma once

#include "fiscal/nfse/qbkAbrasfAssinatura.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

// The set's rows in registration order, each with the replace flag off.
TqbkLinhasColecao LinhasAbrasf();

// Registered as "ABRASF" by RegistrarColecoesNFSe.
class TqbkAbrasfCollection : public TqbkNFSeCollection {
 public:
  // The inherited registration, then the rows of LinhasAbrasf in their order.
  void RegisterItems() override;
};

}  // namespace fb::nfse
