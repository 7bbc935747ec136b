#include "fiscal/nfse/qbkTextoEmPartes.h"

#include <algorithm>
#include <utility>

namespace fb::nfse {

namespace {

// The bytes of a stretch looked for in the base: where they are found, the stretch is compared there.
constexpr std::size_t kAgulha = 64;

}  // namespace

std::optional<TqbkTextoEmPartes> TqbkTextoEmPartes::Compor(std::string_view aTexto, std::shared_ptr<const void> aDono,
                                                           std::string_view aBase) {
  TqbkTextoEmPartes t;
  t.tamanho_ = aTexto.size();
  std::size_t proprio = 0;  // where the bytes not yet kept begin
  std::size_t naBase = 0;   // where the search in the base goes on: the stretches stand in order
  // What the searches may read of the base, all told: a stretch not found reads the rest of it.
  std::size_t credito = 2 * aBase.size() + aTexto.size();
  const auto guardarProprios = [&](std::size_t ate) {
    if (ate > proprio) {
      t.partes_.push_back({false, t.proprios_.size(), ate - proprio});
      t.proprios_.append(aTexto.substr(proprio, ate - proprio));
    }
    proprio = ate;
  };
  std::size_t i = 0;
  while (i < aTexto.size() && credito > 0) {
    std::size_t fim = aTexto.find('&', i);
    if (fim == std::string_view::npos) fim = aTexto.size();
    // The stretch [i, fim): its longest beginnings found in the base, one after the other.
    while (fim - i >= kTrechoMinimo && credito > 0) {
      const std::size_t p = aBase.find(aTexto.substr(i, kAgulha), naBase);
      const std::size_t lido = (p == std::string_view::npos ? aBase.size() : p + kAgulha) - naBase;
      credito = lido >= credito ? 0 : credito - lido;
      if (p == std::string_view::npos) break;
      const std::size_t n = std::min(fim - i, aBase.size() - p);
      const auto a = aTexto.begin() + static_cast<std::ptrdiff_t>(i);
      const std::size_t iguais =
          static_cast<std::size_t>(std::mismatch(a, a + static_cast<std::ptrdiff_t>(n),
                                                 aBase.begin() + static_cast<std::ptrdiff_t>(p))
                                       .first -
                                   a);
      if (iguais < kTrechoMinimo) break;
      guardarProprios(i);
      t.partes_.push_back({true, p, iguais});
      i += iguais;
      proprio = i;
      naBase = p + iguais;
    }
    // Past the reference the "&" opens (its name and ";"), where the next stretch begins.
    const std::size_t fimReferencia = aTexto.substr(0, std::min(aTexto.size(), fim + 12)).find(';', fim);
    i = fimReferencia == std::string_view::npos ? fim + 1 : fimReferencia + 1;
  }
  guardarProprios(aTexto.size());
  if (t.proprios_.size() > aTexto.size() / 2) return std::nullopt;
  t.proprios_.shrink_to_fit();
  t.dono_ = std::move(aDono);
  t.base_ = aBase;
  return t;
}

std::string TqbkTextoEmPartes::Texto() const {
  std::string r;
  r.reserve(tamanho_);
  for (const TParte& p : partes_)
    r.append((p.daBase ? base_ : std::string_view(proprios_)).substr(p.inicio, p.tamanho));
  return r;
}

bool TqbkTextoEmPartes::TrocarBase(std::shared_ptr<const void> aDono, std::string_view aBase) {
  if (aBase.size() != base_.size() || (aBase.data() != base_.data() && aBase != base_)) return false;
  dono_ = std::move(aDono);
  base_ = aBase;
  return true;
}

}  // namespace fb::nfse
