#include "fiscal/nfse/qbkNFSe.h"

namespace fb::nfse {

TqbkNFSe::~TqbkNFSe() {
  // The removal notification: a proxy left pointing here would reach freed memory.
  for (TqbkNFSe** p : proxies_) *p = nullptr;
  proxies_.clear();
}

void TqbkNFSe::SetCidade(const std::string& v) {
  if (v.empty()) return;
  if (lista_.IndexOfName(v) < 0)
    throw CreateFmt<EqbkException>(
        "Valor inválido para Local: %s. A cidade deve ser configurada com NomeCidade+UF, sem acentos e/ou espaços. "
        "Por exemplo \"SaoPauloSP\" ou \"SalvadorBA\".",
        v);
  const std::string valor = lista_.Values(v);
  cidade_ = lista_.IndexOfName(valor) >= 0 ? valor : v;
}

}  // namespace fb::nfse
