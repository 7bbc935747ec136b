/*
 * Stores the certificate text first, then calls the handler with it.
 */
#include "fiscal/nfe/base/qbkNFeType.h"

namespace fb::nfe {

void TqbkCertStringNFe::SetText(const std::string& texto) {
  fb::StringList::SetText(texto);
  FireHandler(texto);
}

}  // namespace fb::nfe
