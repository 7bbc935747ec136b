// A correction letter registered by the authorities' stand-in, exported to PDF by the print
// engine through the NF-e component, and mailed with its PDF to the SMTP sink.
#include <gtest/gtest.h>

#include "fiscal/nfe/component/qbkNFeEventos.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportRenderer.h"
#include "tests/nfe/NFeOperacoesSupport.h"
#include "tests/platform/TestServers.h"
#include "tests/report/PrintTools.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

// Takes one correction letter from registration to mail. The base fixture supplies the component
// and the simulated authorities, and the set-up adds what printing needs: layouts, a renderer and
// the DANFE factory. The test sends note 701, registers a letter on its key, and then uses the XML
// left in the recipient folder as the source for the export and for both mails, so each stage
// depends on the one before.
class NFeCCeImpressaoTest : public nfeteste::NFeOperacoesTest {
 protected:
  void SetUp() override {
    fb::report::ensureGuiApplication();
    NFeOperacoesTest::SetUp();
    InstalarLayoutsNFe(home);
    renderer = std::make_shared<fb::report::ReportRenderer>(home);
    nfe->ObterKarstX().SetReportRenderer(renderer);
    RegistrarDanfeNFe();
    nfe->DanfeSettings().ModeloRTMCCe = (home / "DANFE" / "ModeloCCe.rtm").string();
  }
  void TearDown() override {
    // The factory is shared by the whole process, so an empty one goes in here; otherwise later
    // tests would still find a print engine.
    DefinirFabricaDanfeNFe({});
    NFeOperacoesTest::TearDown();
  }
  std::shared_ptr<fb::report::ReportRenderer> renderer;
};

}  // namespace

TEST_F(NFeCCeImpressaoTest, ARegisteredLetterExportedAndMailed) {
  const std::string chave = nfesample::accessKey(testpki::kCnpjEmpresa, 701);
  const std::string r0 = nfe->EnviarNF("701", nfe->AssinarNota(nfeteste::NotaLeiaute400(701)), false);
  // The send returns a receipt number, nRec, which the query takes. Status 104 says that the batch
  // was processed.
  EXPECT_EQ(tag(nfe->ConsultarRecibo(tag(r0, "nRec")), "cStat"), "104");
  // The robot's recipient folder, named in another letter case than the robot writes it.
  const std::string prog = (tmp.path() / "programa").string() + "/";
  nfe->SetDiretorioXmlDestinatario(prog + "XmlDestinatario");
  const std::string r = nfe->EnviarCCe_param(chave, "Corrige a descricao do produto vendido", "", "35", "1", 1, "");
  // Stops the test on failure, since all later steps read the file of a registered letter.
  ASSERT_NE(r.find("<cStat>135</cStat>"), std::string::npos) << r;
  const std::string carta = prog + "XmlDestinatario/" + chave + "-cce.xml";
  ASSERT_TRUE(existe(carta));

  const fs::path pdf = tmp.path() / "cce.pdf";
  nfe->ExportarCCe(carta, pdf.string());
  const std::string texto = printtest::pdfText(pdf);
  EXPECT_NE(texto.find("Corrige a descricao do produto vendido"), std::string::npos) << texto;

  // Not registered: nothing is printed.
  std::string rejeitada = fb::replaceAll(fb::readFile(carta), "<cStat>135</cStat>", "<cStat>573</cStat>");
  // The first argument is now the XML itself, where the call above passed a path; the export takes
  // either.
  EXPECT_EQ(Mensagem<EqbkEventoCheckParams>([&] { nfe->ExportarCCe(rejeitada, (tmp.path() / "nao.pdf").string()); }),
            "A CCe não está Autorizada.");
  EXPECT_FALSE(existe((tmp.path() / "nao.pdf").string()));

  // Mailed with its PDF, found by the name the robot passes.
  fs::create_directories(tmp.path() / "caixa");
  TestServer srv("tests/platform/servers/smtp_sink.py",
                 {"--mode", "plain", "--out", (tmp.path() / "caixa").string()});
  auto& e = nfe->EmailSettings();
  e.SetServidorSmtp("127.0.0.1");
  e.SetPorta(srv.port());
  e.SetEmailRemetente("robo@empresa.com.br");
  e.SetEmailDestinatario("cliente@cliente.com.br");
  e.SetAssunto("CC-e");
  e.SetMensagem("Segue a carta.");
  e.SetTimeOut(10000);
  nfe->AnexarDanfePDF = true;
  nfe->EnviarCCeDestinatario("XMLDestinatario\\" + chave + "-cce.xml");
  const std::string recebido = fb::readFile(tmp.path() / "caixa" / "1.json");
  // The mail is stored as JSON, where quotes are escaped, so the searched text carries a backslash
  // before each quote.
  EXPECT_NE(recebido.find("filename=\\\"" + chave + "-cce.xml\\\""), std::string::npos) << recebido;
  EXPECT_NE(recebido.find("filename=\\\"" + chave + "-cce.pdf\\\""), std::string::npos) << recebido;
  // Nothing may remain in the temporary work folder after a mail with a PDF.
  EXPECT_TRUE(fs::is_empty(nfe->PastaTemporariaTrabalho()));
  // A key names its file in the recipient folder.
  nfe->AnexarDanfePDF = false;
  nfe->EnviarCCeDestinatario(chave);
  EXPECT_TRUE(existe((tmp.path() / "caixa" / "2.json").string()));
  // A bare name gets the recipient folder and the -cce.xml ending: nada becomes
  // XmlDestinatario/nada-cce.xml.
  EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->EnviarCCeDestinatario("nada"); }),
            "Erro ao enviar CCe ao destinatario: Arquivo: [" + prog + "XmlDestinatario/nada-cce.xml] XML da CCe não foi "
            "encontrado");
}
