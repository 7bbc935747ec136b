// The dispatching NFS-e component as the robot's component builds on it.
#pragma once

#include <string>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

class TqbkNFSeBase : public TqbkNFSeAbrasf {
 public:
  // The inherited send, with the same arguments.
  bool EnviarEmail(const std::string& aDestinatario, const TqbkStringList& aAnexos) override;
};

}  // namespace fb::nfse
