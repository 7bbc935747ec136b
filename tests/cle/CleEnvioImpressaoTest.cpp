// The print XML of a cover sent to the authorities' stand-in, read from the component's request
// and answer logs; and the datasets of a print, which other programs than the test program never
// write out.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Paths.h"
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/cle/qbkCLeImpressao.h"
#include "fiscal/cle/qbkCleUtils.h"
#include "tests/sim/SimFixture.h"

namespace fs = std::filesystem;
using namespace fb::cle;

class CleEnvioImpressao : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    auto s = fb::platform::currentPlatformSettings();
    s.programDir = tmp / "programa";
    fs::create_directories(s.programDir);
    fb::platform::setPlatformSettings(s);
    InstalarArquivosCLe();
    cle.SetDiretorioLog((tmp / "log").string());
    cle.SetArquivoServidoresHom((sim->serversDir() / "cleServidoresHom.ini").string());
    cle.NomeCertificado().SetTextStr(testpki::kNomeEmpresa);
    cle.Transportador().CNPJ = testpki::kCnpjOutra;
    cle.Transportador().Nome = "TRANSPORTES TESTE LTDA";
    cle.Modalidade().Rodoviario().PlacaVeiculo = "ABC1D23";
    cle.Modalidade().Rodoviario().UFVeiculo = "SP";
    cle.SetUFOrigem("SP");
    cle.SetUFDestino("RJ");
  }
  TqbkCle cle;
};

TEST_F(CleEnvioImpressao, TheLoggedRequestPrintsLikeTheBareCover) {
  const std::string k1 = nfesample::accessKey(testpki::kCnpjEmpresa, 1), k2 = nfesample::accessKey(testpki::kCnpjEmpresa, 2);
  const std::string cover = cle.GerarXML(k1 + "," + k2);
  const std::string answer = cle.EnviarCLe(cover);
  const fs::path pedido = tmp / "log" / "-env-cle.xml", resposta = tmp / "log" / "-rec.xml";
  ASSERT_TRUE(fs::is_regular_file(pedido));
  ASSERT_TRUE(fs::is_regular_file(resposta));

  std::string capaLida, retLida;
  const std::string doLog = cle.PrepararDadosImpressao(pedido.string(), resposta.string());
  TqbkCLeXMLUtils::ObterNo(0, "enviCLe", capaLida, doLog);
  TqbkCLeXMLUtils::ObterNo(0, "retCadCLe", retLida, doLog);
  EXPECT_EQ(capaLida, cover);
  EXPECT_EQ(retLida, answer);

  // This program is not the test program: a print's datasets stay in memory.
  TqbkCLeImpressao front;
  front.SetXML(capaLida);
  front.XMLRet = retLida;
  front.CarregarDados();
  EXPECT_EQ(front.Dados().DadosChaves().RecordCount(), 2);
  EXPECT_EQ(front.Dados().Dados().FieldByName("ChaveCLe")->AsString(), tag(answer, "chvCLe"));
  for (const fs::path& pasta : {fb::platform::currentPlatformSettings().effectiveHome(), fs::current_path(), tmp / "programa"}) {
    EXPECT_FALSE(fs::exists(pasta / "ImpressaoDados.xml")) << pasta;
    EXPECT_FALSE(fs::exists(pasta / "ImpressaoChaves.xml")) << pasta;
  }
}
