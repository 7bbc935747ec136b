// Issuing CT-e against the authorities' stand-in over TLS: the key, the batch signature, the checks
// before a batch goes out, the batch send and the receipt query with the taker's file.
#include <gtest/gtest.h>

#include "common/Format.h"
#include "fiscal/cte/qbkCTeException.h"
#include "tests/cte/CTeComponenteSim.h"

namespace fs = std::filesystem;
namespace cr = cterequests;
using namespace fb::cte;
using ctesimcomp::ArquivosDe;
using ctesimcomp::Falha;

class CTeEmissaoTest : public CTeComponenteSimTest {
 protected:
  std::string Lote(const std::string& idLote, const std::vector<long long>& numeros) {
    std::string ctes;
    for (long long n : numeros) ctes += cr::cte(testpki::kCnpjEmpresa, n);
    return fb::formatMessage(cr::kEnviCTe, idLote, ctes);
  }
};

TEST_F(CTeEmissaoTest, ACteGoesFromItsKeyToTheTakersFile) {
  const std::string k = cr::accessKey(testpki::kCnpjEmpresa, 61);
  EXPECT_EQ(cte->CalculaChave("35", "2024-01-15", testpki::kCnpjEmpresa, "57", "1", "61", "00000001", "1"), k);

  std::vector<std::string> logs;
  cte->OnLog = [&](const std::string& tipo, const std::string&, const std::string& arquivo) {
    logs.push_back(tipo);
    EXPECT_EQ(fs::path(arquivo).parent_path(), pastaLog());
  };
  std::string lote = Lote("0", {61});
  const std::string assinado = cte->AssinarCT(lote);
  const std::string documento = between(assinado, "<CTe", "</CTe>");
  EXPECT_EQ(validate(documento, "cte_v3.00.xsd"), "") << documento;
  // Signed once: the batch comes back as it is.
  std::string outra = assinado;
  EXPECT_EQ(cte->AssinarCT(outra), assinado);

  scenario("[chave:" + k + "]\nprocessando=1\n");
  const std::string envio = cte->EnviarCT("61", assinado);
  EXPECT_EQ(tag(envio, "cStat"), "103") << envio;
  const std::string recibo = cte->ExtrairRecibo(envio);
  ASSERT_EQ(recibo.size(), 15u);
  // The batch number went into the empty batch id, and the references wait for the answer.
  EXPECT_NE(fb::readFile(cte->UltimoLogEnvio).find("<idLote>61</idLote>"), std::string::npos);
  EXPECT_EQ(ArquivosDe(pastaTomador()), (std::vector<std::string>{recibo, k}));

  const std::string processando = cte->ConsultarRecibo(recibo);
  EXPECT_EQ(tag(processando, "cStat"), "105") << processando;
  EXPECT_EQ(ArquivosDe(pastaTomador()), (std::vector<std::string>{recibo, k}));
  const std::string autorizado = cte->ConsultarRecibo(recibo);
  EXPECT_EQ(tag(autorizado, "cStat"), "104") << autorizado;
  EXPECT_FALSE(cte->ExtrairProtocolo(autorizado).empty());
  EXPECT_EQ(ArquivosDe(pastaTomador()), std::vector<std::string>{k + "-cte.xml"});
  EXPECT_EQ(validate(fb::readFile(pastaTomador() / (k + "-cte.xml")), "procCTe_v3.00.xsd"), "");
  EXPECT_EQ(logs, (std::vector<std::string>{"env-lot", "rec", "ped-rec", "pro-rec", "ped-rec", "pro-rec"}));
}

TEST_F(CTeEmissaoTest, BatchesAreCheckedBeforeAnythingIsSigned) {
  std::vector<long long> cinquenta;
  for (long long n = 1; n <= 51; ++n) cinquenta.push_back(n);
  std::string lote = Lote("1", cinquenta);
  EXPECT_EQ(Falha([&] { cte->AssinarCT(lote); }), "EqbkCTeException: O Lote não pode possuir mais de 50 conhecimentos.");
  lote = Lote("1", {70, 70});
  EXPECT_EQ(Falha([&] { cte->AssinarCT(lote); }), "EqbkCTeException: Não é Possível Assinar um Lote com CTe´s Iguais.");
  lote = "<enviCTe><idLote>1</idLote></enviCTe>";
  EXPECT_EQ(Falha([&] { cte->AssinarCT(lote); }),
            "EqbkCTeException: Não foi possível encontrar conhecimentos de transporte no arquivo");
  // A line break inside a CT-e is no obstacle.
  lote = fb::replaceAll(Lote("1", {71}), "<ide>", "<ide>\r\n  ");
  EXPECT_EQ(validate(between(cte->AssinarCT(lote), "<CTe", "</CTe>"), "cte_v3.00.xsd"), "");

  EXPECT_EQ(Falha([&] { cte->ConsultarRecibo("35100000001234"); }),
            "EqbkCTeCheckParams: Número do Recibo deve ter exatamente 15 dígitos: 35100000001234");
  EXPECT_EQ(Falha([&] { cte->EnviarCT("1", "<enviCTe/>"); }),
            "EqbkCTeException: XML informado está incompleto (não foi encontrado o nó \"idLote\").");
  EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", Lote("1", {72})); }),
            "EqbkCTeSchemaValidationException: O conhecimento de transporte não possui assinatura");
  cte->MaxSizeLoteEnvio = 1;
  const std::string grande = "<enviCTe>" + std::string(1001 - 19, 'x') + "</enviCTe>";
  ASSERT_EQ(grande.size(), 1001u);
  EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", grande); }),
            "EqbkCTeSchemaValidationException: O Lote de CTes possui 1,001 KB ultrapassando o limite de 1 KB.");
  EXPECT_EQ(Falha([&] { cte->ValidarLoteParaEnvio("1", "<enviCTe>" + std::string(1000 - 19, 'x') + "</enviCTe>"); }),
            "EqbkCTeSchemaValidationException: O conhecimento de transporte não possui assinatura");
}
