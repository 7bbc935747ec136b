// The one way JSON from outside is read: replies of municipal services, Graph mail answers, layout
// files. A text nested deeper than kProfundidadeMaximaJson levels is refused before any tree is
// built (walking, copying or writing a tree of 100,000 nested lists overflows the stack), and
// every refusal says in a short Portuguese sentence what is wrong with the text, never in the
// library's own terms.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fb {

// Objects and lists nested inside one another, at most.
inline constexpr int kProfundidadeMaximaJson = 64;

// A text that is no JSON this system reads; what() is the reason, for example "o JSON tem objetos
// ou listas aninhados em mais de 64 níveis" or "o texto não é um JSON válido (byte 12)".
// byte() is the 1-based position where the text stops being readable, 0 where no position applies.
class EJsonInvalido : public std::runtime_error {
 public:
  explicit EJsonInvalido(const std::string& aMotivo, std::size_t aByte = 0) : std::runtime_error(aMotivo), byte_(aByte) {}
  std::size_t byte() const { return byte_; }

 private:
  std::size_t byte_;
};

struct OpcoesJson {
  // Comments ("// ..." and "/* ... */") taken as blanks: layout files hold them, replies never.
  bool comentarios = false;
};

// The text read as JSON; raises EJsonInvalido with the reason.
nlohmann::json LerJson(std::string_view aTexto, const OpcoesJson& aOpcoes = {});

// The same, nothing instead of raising (the reason, when asked for, in aMotivo).
std::optional<nlohmann::json> LerJsonSeValido(std::string_view aTexto, std::string* aMotivo = nullptr);

}  // namespace fb
