// The NFS-e component with its command operations left empty, for tests and benchmarks of what
// the component does before any provider's commands exist.
#pragma once

#include <string>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace nfsetest {

class Componente : public fb::nfse::TqbkCustomNFSe {
 public:
  fb::nfse::TqbkCollectionItem* ObterComando(const std::string&) override { return nullptr; }
  std::string ExecutarComando(const std::string&) override { return {}; }
  void ValidarAssinatura(std::string&) override {}
  void ValidarAssinaturaPorId(std::string&, const std::string&) override {}
};

}  // namespace nfsetest

#include "fiscal/nfse/qbkNFSe.h"

namespace nfsetest {

// The robot's NFS-e component with its signing left empty, for tests and benchmarks of the
// dispatch and the proxy.
class ComponenteNFSe : public fb::nfse::TqbkNFSe {
 public:
  void ValidarAssinatura(std::string&) override {}
  void ValidarAssinaturaPorId(std::string&, const std::string&) override {}
};

}  // namespace nfsetest
