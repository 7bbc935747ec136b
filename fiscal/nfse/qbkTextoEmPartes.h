// A text kept as the long stretches it shares with another text held elsewhere (references into
// that text) and the rest of its bytes: the component's last log, a reply of many MB, beside the
// message the caller took out of it, then holds only what the message does not (the envelope, the
// escaped markup), not the reply's bulk a second time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb::nfse {

class TqbkTextoEmPartes {
 public:
  // A stretch of the text (between two "&", where an escaped text and its unescaped form read the
  // same) shorter than this stays among the text's own bytes.
  static constexpr std::size_t kTrechoMinimo = 4096;

  // `aTexto` as stretches of `aBase` (kept alive by `aDono`, unchanged while it lives) and bytes of
  // its own, found in the order they stand in both; nothing when its own bytes would be more than
  // half of it. The search reads each text a bounded number of times, whatever they hold.
  static std::optional<TqbkTextoEmPartes> Compor(std::string_view aTexto, std::shared_ptr<const void> aDono,
                                                 std::string_view aBase);

  std::size_t Tamanho() const { return tamanho_; }
  // The bytes kept of its own (not referred to in the base).
  std::size_t Proprios() const { return proprios_.size(); }
  std::string_view Base() const { return base_; }
  // The text, whole.
  std::string Texto() const;
  // The same text over another base of the same bytes as the current one (a copy of it held by
  // someone else): false, and nothing changed, when its bytes differ.
  bool TrocarBase(std::shared_ptr<const void> aDono, std::string_view aBase);

 private:
  struct TParte {
    bool daBase;            // in the base, else in proprios_
    std::size_t inicio, tamanho;
  };
  std::vector<TParte> partes_;
  std::string proprios_;
  std::size_t tamanho_ = 0;
  std::shared_ptr<const void> dono_;
  std::string_view base_;
};

}  // namespace fb::nfse
