// The São Paulo service-taker notes: the fixed-width texts an NFTS and its cancellation are signed
// from, and their signatures (the text itself is never sent as the signature).
#include <gtest/gtest.h>

#include <string>

#include "fiscal/nfse/providers/qbkSaoPauloTSCollection.h"
#include "tests/nfse/NFSeSaoPauloTeste.h"

using namespace fb::nfse;

namespace {

using nfsesaopaulo::Parametros;
using NFSeSaoPauloTSTextos = nfsesaopaulo::Textos;

TEST_F(NFSeSaoPauloTSTextos, TheNftsAndCancellationTextsAreSigned) {
  // Registration 123, series A, number 45, 5 March 2024, T, N, ISS retained, 1.500,00 of services,
  // no deductions, service 1234, a CPF taker.
  const Parametros nfts = {{"InscricaoPrestador", "123"},  {"SerieRPS", "A"},         {"NumeroRPS", "45"},
                           {"DataEmissao", "2024-03-05"},  {"TributacaoRPS", "T"},     {"StatusRPS", "N"},
                           {"ISSRetido", "true"},          {"ValorServicos", "1.500,00"}, {"ValorDeducoes", ""},
                           {"CodigoServico", "1234"},      {"CPFCNPJTomador", "12345678909"}};
  const std::string esperado =
      "00000123A    00000000004520240305TNS000000000150000000000000000000012341000" "12345678909";
  ASSERT_EQ(esperado.size(), 86u);
  auto cmd = comando<saopaulots::TqbkGerarAssinaturaAdicionalSaoPauloTS>(nfts);
  EXPECT_EQ(cmd->MontarTextoAssinatura(), esperado);
  cmd->InternalExecute(&c);
  EXPECT_NE(cmd->GetResponse(), esperado) << "the text is signed, not sent as it is";
  EXPECT_EQ(verificar(esperado, cmd->GetResponse()), "");

  // The series keeps its case; a value outside its set is refused.
  Parametros minuscula = nfts;
  minuscula.push_back({"SerieRPS", "a"});
  EXPECT_EQ(comando<saopaulots::TqbkGerarAssinaturaAdicionalSaoPauloTS>(minuscula)->MontarTextoAssinatura().substr(8, 5),
            "a    ");
  Parametros recusado = nfts;
  recusado.push_back({"ISSRetido", "sim"});
  auto ruim = comando<saopaulots::TqbkGerarAssinaturaAdicionalSaoPauloTS>(recusado);
  EXPECT_EQ(capturar([&] { ruim->MontarTextoAssinatura(); }), "Valor inválido para o parâmetro ISSRetido");

  auto cancelamento = comando<saopaulots::TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS>(
      {{"InscricaoTomador", "7654321"}, {"NumeroNFTS", "99"}});
  EXPECT_EQ(cancelamento->MontarTextoAssinatura(), "07654321000000000099");
  cancelamento->InternalExecute(&c);
  EXPECT_EQ(verificar("07654321000000000099", cancelamento->GetResponse()), "");
}

}  // namespace
