// The registration of every NFS-e command collection with the program's collection factory.
// Defined in the providers library (fiscal/nfse/providers, target fiscal_nfse_providers), the one
// place that names the core's collections and every provider's without a cycle.
#pragma once

namespace fb::nfse {

// Registers the ABRASF and provider collections, one line per collection, and the print object
// of the dispatching components. The robot and the test programs call it at start-up, before
// any command runs; a second call does nothing.
void RegistrarColecoesNFSe();

}  // namespace fb::nfse
