// The NFS-e component the robot holds and the proxy drives.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkNFSeBase.h"

namespace fb::nfse {

class TqbkProxyNFSe;

class TqbkNFSe : public TqbkNFSeBase {
 public:
  TqbkNFSe() = default;
  // Every proxy still pointing at this component is cleared first.
  ~TqbkNFSe() override;

  // Empty: no change. Otherwise the value must name an entry of the city list (without regard to
  // case), else EqbkException (invalid city) and the city is kept. An entry whose value is itself
  // an entry is followed once; otherwise the value is taken as given. Never downloads.
  void SetCidade(const std::string& v) override;

 private:
  friend class TqbkProxyNFSe;
  // The links of the proxies that point at this component, each cleared when it is destroyed.
  std::vector<TqbkNFSe**> proxies_;
};

}  // namespace fb::nfse
