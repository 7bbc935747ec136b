// The São Paulo layout: the fixed-width texts an RPS and a cancellation are signed from, their value
// rules, and their signatures checked with the test certificate's public key.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeSaoPauloTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfseprovedor::Parametros;

// The RPS of the first example: registration 1234567, series "a", number 15, issued on 5 March 2024,
// taxed "T", normal, no ISS retained, 1000.00 of services, no deductions, service 2658, a CNPJ taker.
Parametros rpsExemplo() {
  return {{"InscricaoPrestador", "1234567"}, {"SerieRPS", "a"},          {"NumeroRPS", "15"},
          {"DataEmissao", "2024-03-05T10:20:30"}, {"TributacaoRPS", "T"}, {"StatusRPS", "N"},
          {"ISSRetido", "false"},          {"ValorServicos", "1000.00"}, {"ValorDeducoes", "0"},
          {"CodigoServico", "2658"},       {"CPFCNPJTomador", "12345678000195"}};
}
const std::string kTextoExemplo =
    "01234567A    00000000001520240305TNN00000000010000000000000000000002658212345678000195";

using NFSeSaoPauloTextos = nfsesaopaulo::Textos;

TEST_F(NFSeSaoPauloTextos, TheRpsAndCancellationTextsAndTheirSignatures) {
  using saopaulo::TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo;
  using saopaulo::TqbkGerarAssinaturaAdicionalSaoPaulo;
  auto rps = comando<TqbkGerarAssinaturaAdicionalSaoPaulo>(rpsExemplo());
  EXPECT_EQ(rps->MontarTextoAssinatura(), kTextoExemplo);
  ASSERT_EQ(kTextoExemplo.size(), 86u);
  rps->InternalExecute(&c);
  EXPECT_EQ(verificar(kTextoExemplo, rps->GetResponse()), "");

  // With an intermediary (a CPF, its ISS flag "sim"): 102 characters.
  Parametros comIntermediario = rpsExemplo();
  comIntermediario.insert(comIntermediario.end(),
                          {{"CPFCNPJIntermediario", "12345678909"}, {"ISSRetidoIntermediario", "sim"}});
  const std::string texto102 = comando<TqbkGerarAssinaturaAdicionalSaoPaulo>(comIntermediario)->MontarTextoAssinatura();
  EXPECT_EQ(texto102, kTextoExemplo + "100012345678909S");
  EXPECT_EQ(texto102.size(), 102u);

  for (const auto& [inscricao, nota, esperado] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"1234567", "42", "01234567000000000042"},
                                                                     {"87654321", "123456789012", "87654321123456789012"}}) {
    auto cancelamento =
        comando<TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo>({{"InscricaoPrestador", inscricao}, {"NumeroNFe", nota}});
    EXPECT_EQ(cancelamento->MontarTextoAssinatura(), esperado);
    cancelamento->InternalExecute(&c);
    EXPECT_EQ(verificar(esperado, cancelamento->GetResponse()), "");
  }
}

// The value rules, one table: each row changes the first example's parameters; the text's part it
// must give, or the failure it must raise.
TEST_F(NFSeSaoPauloTextos, TheValueRules) {
  struct Caso {
    const char* nome;
    Parametros mudancas;
    std::string fim;   // the text must end so
    std::string erro;  // or raise this
  };
  const std::vector<Caso> casos = {
      {"ISSRetido True refused", {{"ISSRetido", "True"}}, "", "Valor inválido para o parâmetro ISSRetido"},
      {"StatusRPS outside its list", {{"StatusRPS", "n"}}, "", "Valor inválido para o parâmetro StatusRPS"},
      {"a masked 18-character CNPJ", {{"CPFCNPJTomador", "12.345.678/0001-95"}}, "",
       "Valor inválido para o parâmetro CPFCNPJTomador"},
      {"a CPF taker", {{"CPFCNPJTomador", "12345678909"}}, "100012345678909", ""},
      {"no taker", {{"CPFCNPJTomador", ""}}, "3" + std::string(14, '0'), ""},
      {"masked values", {{"ValorServicos", "1.500,00"}, {"ValorDeducoes", "-1/2"}},
       "000000000150000000000000000012026582" "12345678000195", ""},
      {"an intermediary with an empty flag", {{"CPFCNPJIntermediario", "12345678000195"}}, "21234567800019" "5N", ""},
      {"an intermediary of another length", {{"CPFCNPJIntermediario", "123"}}, "",
       "Valor inválido para o parâmetro CPFCNPJIntermediario"},
      {"an intermediary flag outside its values",
       {{"CPFCNPJIntermediario", "12345678909"}, {"ISSRetidoIntermediario", "talvez"}}, "",
       "Valor inválido para o campo ISSRetidoIntermediario. Valores aceitos: 1, sim, true, 2, nao, não, false."},
      {"the flag NÃO in capitals", {{"CPFCNPJIntermediario", "12345678909"}, {"ISSRetidoIntermediario", "NÃO"}},
       "100012345678909N", ""},
      {"values longer than their width are not cut", {{"NumeroRPS", "1234567890123"}}, "", ""},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    Parametros p = rpsExemplo();
    for (const auto& m : k.mudancas) p.push_back(m);
    auto cmd = comando<saopaulo::TqbkGerarAssinaturaAdicionalSaoPaulo>(p);
    std::string texto;
    const std::string erro = capturar([&] { texto = cmd->MontarTextoAssinatura(); });
    EXPECT_EQ(erro, k.erro);
    if (!k.fim.empty()) EXPECT_TRUE(fb::endsWith(texto, k.fim)) << texto;
    if (std::string(k.nome).rfind("values longer", 0) == 0) EXPECT_EQ(texto.size(), 87u) << texto;
  }
}

// Every pedido is signed whole, without a reference Id, by the element of its kind.
TEST_F(NFSeSaoPauloTextos, EachPedidoIsSignedWholeByItsKind) {
  const std::vector<std::pair<int, std::string>> pedidos = {
      {14, "PedidoConsultaNFe"},     {15, "PedidoConsultaNFePeriodo"}, {16, "PedidoConsultaLote"},
      {17, "PedidoInformacoesLote"}, {18, "PedidoCancelamentoNFe"},    {19, "PedidoConsultaCNPJ"},
  };
  for (const auto& [tipo, raiz] : pedidos) {
    SCOPED_TRACE(raiz);
    const std::string pedido = "<" + raiz + " xmlns=\"http://nfe.saopaulo.example/ws\"><Cabecalho Versao=\"1\">"
                               "<CPFCNPJRemetente><CNPJ>11222333000181</CNPJ></CPFCNPJRemetente></Cabecalho></" + raiz + ">";
    const std::string assinado = saopaulo::AssinarPedidoSaoPaulo(&c, pedido, "", tipo);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", assinado, {}, &assinaturas), "");
    EXPECT_EQ(assinaturas, 1u) << assinado;
    EXPECT_NE(assinado.find("<Reference URI=\"\">"), std::string::npos) << assinado;
    EXPECT_NE(assinado.find("</Signature></" + raiz + ">"), std::string::npos) << "the pedido's last child: " << assinado;
  }
}

}  // namespace
