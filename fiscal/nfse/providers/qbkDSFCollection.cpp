#include "fiscal/nfse/providers/qbkDSFCollection.h"

namespace fb::nfse::dsf {

std::string TqbkRetornaStringQuebraDeLinhaDSF::RetornaQuebraDeLinhaPadrao() { return "&amp;lt;br /&amp;gt;"; }

}  // namespace fb::nfse::dsf
