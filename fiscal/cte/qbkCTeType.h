// Types of the CT-e component's published properties.
#pragma once

#include "fiscal/engine/qbkCertString.h"

namespace fb::cte {

// The certificate-name list NomeCertificado: after its text is replaced as a whole it fires its
// text-change event with the new text, when one is assigned.
class TqbkCertStringCTe : public fb::engine::TqbkCertString {
 public:
  void SetOnTextChange(THandler h) { SetHandler(std::move(h)); }
  const THandler& GetOnTextChange() const { return GetHandler(); }
  void FireOnTextChange(const std::string& texto) { FireHandler(texto); }
};

}  // namespace fb::cte
