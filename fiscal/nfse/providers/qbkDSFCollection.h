// The "DSF" collection: a municipal layout of its own (a Lote of RPS with a Cabecalho), each RPS
// carrying the SHA-1 digest of a fixed-width text of its fields, lots and query headers signed
// from the signature template, every message wrapped escaped in a SOAP envelope that carries the
// city's namespace.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfComandosSimples.h"

namespace fb::nfse::dsf {

// "RetornaStringQuebraDeLinha": the city's marker, else "&amp;lt;br /&amp;gt;". Other providers
// whose services mark line breaks the same way reuse it.
class TqbkRetornaStringQuebraDeLinhaDSF : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

}  // namespace fb::nfse::dsf
