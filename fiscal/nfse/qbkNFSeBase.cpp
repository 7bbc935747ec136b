/*
 * Hands e-mail sending on to the parent component.
 */
#include "fiscal/nfse/qbkNFSeBase.h"

namespace fb::nfse {

bool TqbkNFSeBase::EnviarEmail(const std::string& aDestinatario, const TqbkStringList& aAnexos) {
  // Without the qualifier this would call itself endlessly.
  return TqbkNFSeAbrasf::EnviarEmail(aDestinatario, aAnexos);
}

}  // namespace fb::nfse
