#include "common/Json.h"

#include <algorithm>
#include <cctype>

namespace fb {

namespace {

// Where the text first opens an object or list past the depth limit; npos when it never does.
// Strings (and, when taken, comments) are passed over: a "[" inside them opens nothing. The
// count never goes below zero, so stray closing brackets cannot hide a deep text behind them.
std::size_t AlemDoLimite(std::string_view t, bool aComentarios) {
  int profundidade = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
      continue;
    }
    if (aComentarios && c == '/' && i + 1 < t.size() && (t[i + 1] == '/' || t[i + 1] == '*')) {
      const std::size_t fim = t[i + 1] == '/' ? t.find('\n', i + 2) : t.find("*/", i + 2);
      if (fim == std::string_view::npos) return std::string_view::npos;
      i = t[i + 1] == '/' ? fim : fim + 1;
      continue;
    }
    if (c == '[' || c == '{') {
      if (++profundidade > kProfundidadeMaximaJson) return i;
    } else if ((c == ']' || c == '}') && profundidade > 0) {
      --profundidade;
    }
  }
  return std::string_view::npos;
}

bool Vazio(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

nlohmann::json LerJson(std::string_view aTexto, const OpcoesJson& aOpcoes) {
  if (Vazio(aTexto)) throw EJsonInvalido("o texto está vazio");
  if (const std::size_t p = AlemDoLimite(aTexto, aOpcoes.comentarios); p != std::string_view::npos)
    throw EJsonInvalido("o JSON tem objetos ou listas aninhados em mais de " + std::to_string(kProfundidadeMaximaJson) +
                        " níveis (byte " + std::to_string(p + 1) + ")",
                        p + 1);
  try {
    return nlohmann::json::parse(aTexto.data(), aTexto.data() + aTexto.size(), nullptr, true, aOpcoes.comentarios);
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte > aTexto.size()) throw EJsonInvalido("o JSON está incompleto");
    throw EJsonInvalido("o texto não é um JSON válido (byte " + std::to_string(e.byte) + ")", e.byte);
  } catch (const nlohmann::json::out_of_range&) {
    throw EJsonInvalido("o JSON tem um número fora do intervalo que se pode ler");
  } catch (const nlohmann::json::exception&) {
    throw EJsonInvalido("o texto não é um JSON válido");
  }
}

std::optional<nlohmann::json> LerJsonSeValido(std::string_view aTexto, std::string* aMotivo) {
  try {
    return LerJson(aTexto);
  } catch (const EJsonInvalido& e) {
    if (aMotivo) *aMotivo = e.what();
    return std::nullopt;
  }
}

}  // namespace fb
