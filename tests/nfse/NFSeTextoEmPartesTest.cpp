// A text kept as stretches of another text and bytes of its own: whatever the two texts hold, the
// text is given back byte for byte, and stretches are taken only where both read the same.
#include "fiscal/nfse/qbkTextoEmPartes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fiscal/nfse/qbkCustomNFSe.h"

using fb::nfse::TqbkCustomNFSe;
using fb::nfse::TqbkTextoEmPartes;

namespace {

constexpr std::size_t N = TqbkTextoEmPartes::kTrechoMinimo;

std::string envelope(const std::string& mensagem) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><r>" +
         TqbkCustomNFSe::EscaparXml(mensagem) + "</r></s:Body></s:Envelope>";
}

}  // namespace

TEST(NFSeTextoEmPartes, GivesTheTextBackAndKeepsInPartsOnlyWhatTheBaseHolds) {
  const std::string padding(3 * N, 'x');
  const std::string mensagem = "<m><!--" + padding + "--><v>a &amp; b</v></m>";
  std::string marcado;  // a long text broken by an escaped character every N / 2 bytes
  for (int i = 0; i < 8; ++i) marcado += std::string(N / 2, 'a') + "<";
  struct Caso {
    const char* nome;
    std::string texto, base;
    bool emPartes;
  };
  const Caso casos[] = {
      {"escaped message in an envelope", envelope(mensagem), mensagem, true},
      {"the base itself", mensagem, mensagem, true},
      {"two comments, the base's order", envelope("<m><!--" + padding + "--><!--" + std::string(2 * N, 'y') + "--></m>"),
       "<m><!--" + padding + "--><!--" + std::string(2 * N, 'y') + "--></m>", true},
      {"the base's stretches in another order",
       envelope("<m><!--" + std::string(2 * N, 'y') + "--><!--" + padding + "--></m>"),
       "<m><!--" + padding + "--><!--" + std::string(2 * N, 'y') + "--></m>", false},
      {"stretches shorter than the least kept", envelope(marcado), marcado, false},
      {"a base that differs by one byte in the middle", envelope(mensagem),
       "<m><!--" + padding.substr(0, N + 1) + "z" + padding.substr(N + 2) + "--><v>a &amp; b</v></m>", true},
      {"an unrelated base", envelope(mensagem), std::string(5 * N, 'q'), false},
      {"a base that holds its bytes once, the text twice", std::string(4 * N, 'x') + "&amp;" + std::string(4 * N, 'x'),
       std::string(4 * N, 'x'), false},
      {"an empty base", envelope(mensagem), "", false},
      {"an empty text", "", mensagem, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto base = std::make_shared<const std::string>(c.base);
    auto partes = TqbkTextoEmPartes::Compor(c.texto, base, *base);
    ASSERT_EQ(partes.has_value(), c.emPartes);
    if (!partes) continue;
    EXPECT_LE(partes->Proprios(), c.texto.size() / 2);
    // The base is kept alive by the parts, not by the caller.
    base.reset();
    EXPECT_EQ(partes->Tamanho(), c.texto.size());
    EXPECT_EQ(partes->Texto(), c.texto);

    // Onto a copy of the base, not onto other bytes.
    auto copia = std::make_shared<const std::string>(partes->Base());
    std::string outra(partes->Base());
    if (!outra.empty()) outra.back() ^= 1;
    EXPECT_EQ(partes->TrocarBase(std::make_shared<const std::string>(outra), outra), outra.empty());
    EXPECT_TRUE(partes->TrocarBase(copia, *copia));
    EXPECT_EQ(partes->Base().data(), copia->data());
    copia.reset();
    EXPECT_EQ(partes->Texto(), c.texto);
  }
}
