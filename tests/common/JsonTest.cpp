// JSON from outside read with a depth limit and refused in short Portuguese: a text of 100,000
// nested lists is refused before any tree exists (a tree that deep overflows the stack when it is
// written or copied), and no refusal speaks the library's terms or repeats the text.
#include <gtest/gtest.h>

#include <string>

#include "common/Json.h"

namespace jsonteste {

std::string aninhar(const std::string& abre, const std::string& fecha, int vezes) {
  std::string r;
  for (int i = 0; i < vezes; ++i) r += abre;
  for (int i = 0; i < vezes; ++i) r += fecha;
  return r;
}

TEST(Json, TextsThatAreNoJsonThisSystemReadsAreRefusedSayingWhy) {
  struct Caso {
    std::string texto, motivo;
  } casos[] = {
      {aninhar("[", "]", 100000), "o JSON tem objetos ou listas aninhados em mais de 64 níveis (byte 65)"},
      {aninhar("{\"a\":", "}", 65), "o JSON tem objetos ou listas aninhados em mais de 64 níveis (byte 321)"},
      {"", "o texto está vazio"},
      {" \n ", "o texto está vazio"},
      {"{\"a\": [1, 2", "o JSON está incompleto"},
      {"<html>erro</html>", "o texto não é um JSON válido (byte 1)"},
      {"{\"a\": tru}", "o texto não é um JSON válido (byte 10)"},
      {"{\"n\": " + std::string(10000, '9') + "}", "o JSON tem um número fora do intervalo que se pode ler"},
  };
  for (const Caso& c : casos) {
    std::string motivo;
    EXPECT_FALSE(fb::LerJsonSeValido(c.texto, &motivo).has_value()) << c.texto.substr(0, 40);
    EXPECT_EQ(motivo, c.motivo) << c.texto.substr(0, 40);
    EXPECT_THROW(fb::LerJson(c.texto), fb::EJsonInvalido);
  }
}

TEST(Json, TheLimitCountsOnlyTheTextsOwnNesting) {
  // 64 levels are read; brackets inside strings (escaped quotes included) and, when taken, inside
  // comments open nothing.
  EXPECT_EQ(fb::LerJson(aninhar("[", "]", 64)).dump().size(), 128u);
  const std::string texto = "{\"a\": \"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"}";
  EXPECT_EQ(fb::LerJson(texto)["a"].get<std::string>().size(), 401u);
  const std::string comentado = "// [[[[\n{\"b\": 1 /* " + std::string(100, '[') + " */}";
  EXPECT_EQ(fb::LerJson(comentado, {.comentarios = true})["b"], 1);
  EXPECT_FALSE(fb::LerJsonSeValido(comentado).has_value()) << "comments are no JSON unless asked for";
}

}  // namespace jsonteste
