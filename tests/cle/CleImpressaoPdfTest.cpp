// A cover authorised by the authorities' stand-in, printed through the print engine: the PDF
// export read back with the PDF and bar-code tools, many keys over several pages, a print job on
// the default queue of a private scheduler, and headless preview and layout editing.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <memory>
#include <utility>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/cle/qbkCLeImpressao.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportRenderer.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"
#include "tests/sim/SimFixture.h"

namespace fs = std::filesystem;
using namespace fb::cle;

namespace {

// Takes covers through the whole chain: GerarXML builds one from a list of keys, EnviarCLe sends
// it to the simulated server, and the authorised pair goes to export, printing, preview or
// editing. Results are judged from the finished PDF by searching its extracted text, so expected
// keys are first put in their printed form by quatro. The fixture registers the renderer as the
// process-wide default and keeps a pointer to it, through which the tests find the last job and
// the last preview.
std::string chave(long long n) { return nfesample::accessKey(testpki::kCnpjEmpresa, n); }
// Puts a blank before every fourth character except the first, as the layout prints keys:
// "123456789" becomes "1234 5678 9". An empty string stays empty.
std::string quatro(const std::string& k) {
  std::string out;
  for (std::size_t i = 0; i < k.size(); ++i) out += (i && i % 4 == 0 ? " " : "") + k.substr(i, 1);
  return out;
}

}  // namespace

class CleImpressaoPdf : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Starts from the settings SimTest has made and changes the program folder alone, so the rest
    // of the simulator's setup stays in force.
    auto s = fb::platform::currentPlatformSettings();
    s.programDir = tmp / "programa";
    fs::create_directories(s.programDir);
    fs::create_directories(s.homeDir);
    fb::platform::setPlatformSettings(s);
    // Needs the program folder set above; without the layout it installs there, every print would
    // stop.
    InstalarArquivosCLe();
    renderer = std::make_shared<fb::report::ReportRenderer>(s.homeDir);
    renderer->SetLogger([](const std::string&) {});
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
    cle.SetDiretorioLog((tmp / "log").string());
    // The server list comes from the simulator, so the covers are sent to it.
    cle.SetArquivoServidoresHom((sim->serversDir() / "cleServidoresHom.ini").string());
    cle.NomeCertificado().SetTextStr(testpki::kNomeEmpresa);
    cle.Transportador().CNPJ = testpki::kCnpjOutra;
    cle.Transportador().Nome = "TRANSPORTES TESTE LTDA";
    // These plates and states come back in the PDF checks, joined as "ABC1D23 / SP" and "XYZ9A87 /
    // PR".
    auto& rod = cle.Modalidade().Rodoviario();
    rod.PlacaVeiculo = "ABC1D23";
    rod.UFVeiculo = "SP";
    rod.PlacaCarreta = "XYZ9A87";
    rod.UFCarreta = "PR";
    cle.SetUFOrigem("SP");
    cle.SetUFDestino("RJ");
  }
  void TearDown() override {
    // Dropped before the base class tears down its environment, because the static default would
    // otherwise keep the renderer alive into the next test.
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    SimTest::TearDown();
  }
  // The cover of that many keys and the stand-in's answer to it.
  std::pair<std::string, std::string> autorizar(int chaves) {
    std::string lista;
    // Comma between keys and none in front: three keys give "k1,k2,k3", numbered from 1.
    for (int i = 1; i <= chaves; ++i) lista += (i > 1 ? "," : "") + chave(i);
    std::string cover = cle.GerarXML(lista);
    std::string answer = cle.EnviarCLe(cover);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(tag(answer, "cStat"), "129") << answer;
    return {cover, answer};
  }

  TqbkCle cle;
  std::shared_ptr<fb::report::ReportRenderer> renderer;
};

TEST_F(CleImpressaoPdf, ExportedCoverShowsItsDataAndTheKeysBarCode) {
  auto [cover, answer] = autorizar(3);
  const fs::path pdf = tmp / "capa.pdf";
  cle.ExportarPDF(cover, answer, pdf.string());
  ASSERT_TRUE(fs::is_regular_file(pdf));
  const std::string info = printtest::run({"pdfinfo", pdf.string()});
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  // Matches pdfinfo's column spacing to the character; the line break keeps 1 from matching 10 or
  // more pages.
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;

  const std::string texto = printtest::pdfText(pdf);
  const std::string chvCLe = tag(answer, "chvCLe");
  // Carrier, plates, mode, states and status in their printed forms, with the CNPJ punctuated,
  // then the cover's own key and its three document keys in groups of four.
  for (const std::string& s : {std::string("TRANSPORTES TESTE LTDA"), std::string("98.765.432/0001-98"), std::string("ABC1D23 / SP"),
                               std::string("XYZ9A87 / PR"), std::string("RODOVIARIO"), std::string("SP / RJ"),
                               std::string("CL-e autorizada"), quatro(chvCLe), quatro(chave(1)), quatro(chave(2)), quatro(chave(3))})
    EXPECT_NE(texto.find(s), std::string::npos) << s << "\n" << texto;
  // The decoded output must equal the cover's key once trimmed, so a further code read from the
  // page would fail this too.
  EXPECT_EQ(fb::trim(printtest::readCodes(pdf, 1, tmp.path())), chvCLe);

  // The first page as a picture, for people to look at.
  fb::report::ReportDocument doc = renderer->Render(cle.Impressao().Servidor().PrintSettings());
  const fs::path pasta = fs::path(FISCO_BINARY_DIR) / "screenshots";
  fs::create_directories(pasta);
  EXPECT_TRUE(fb::report::renderPageImage(doc, 0, 100).save(QString::fromStdString((pasta / "cle-capa.png").string())));
}

TEST_F(CleImpressaoPdf, ManyKeysContinueOverPagesEachOnceAndInOrder) {
  auto [cover, answer] = autorizar(120);
  const fs::path pdf = tmp / "capa-120.pdf";
  cle.ExportarPDF(cover, answer, pdf.string());
  const auto paginas = printtest::pdfPages(pdf);
  ASSERT_GE(paginas.size(), 2u);
  // The total comes from the PDF itself, so a change of layout that alters the page count does not
  // break the check.
  EXPECT_NE(paginas[1].find("FOLHA 2/" + std::to_string(paginas.size())), std::string::npos) << paginas[1];
  EXPECT_NE(paginas[1].find(quatro(tag(answer, "chvCLe"))), std::string::npos) << "the cover's key heads each page";
  EXPECT_NE(paginas.back().find(quatro(chave(120))), std::string::npos);
  const std::string texto = printtest::pdfText(pdf);
  std::size_t anterior = 0;
  for (int i = 1; i <= 120; ++i) {
    const std::string k = quatro(chave(i));
    std::size_t p = texto.find(k);
    ASSERT_NE(p, std::string::npos) << i;
    // Searching on from just past the first hit finds a repeat anywhere later in the document.
    EXPECT_EQ(texto.find(k, p + 1), std::string::npos) << "key " << i << " printed twice";
    // Each key must lie beyond the one before it, which also covers the passage from one page to
    // the next.
    EXPECT_GT(p, anterior) << "key " << i << " out of order";
    anterior = p;
  }
}

TEST_F(CleImpressaoPdf, PrintsToTheDefaultQueueAndPreviewsHeadless) {
  auto [cover, answer] = autorizar(2);
  // Started before printing, so that the job goes to this private scheduler.
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("Capas_CLe", true));
  cle.ImpressaoSettings().QtdeCopias = 2;
  cle.Imprimir(cover, answer, "");
  // The empty queue name is passed on as an empty value, and the job still arrives at the default
  // queue.
  EXPECT_EQ(cle.ParametrosImpressao().back(), "Impressora=");
  const int job = renderer->LastJob();
  ASSERT_TRUE(cups.waitForJob(job));
  // Copies travel as an attribute of the single job; the document is not sent twice.
  EXPECT_EQ(cups.jobAttribute(job, "copies"), "2");
  const std::string impresso = printtest::pdfText(cups.output("Capas_CLe"));
  EXPECT_NE(impresso.find("TRANSPORTES TESTE LTDA"), std::string::npos) << impresso;
  EXPECT_NE(impresso.find(quatro(chave(2))), std::string::npos) << impresso;

  // Without a screen both return once the preview is written.
  ASSERT_TRUE(fb::report::ReportRenderer::Headless());
  cle.Visualizar(cover, answer);
  // Kept as a copy, because LastPreview gives another path after the next call.
  const fs::path previa = renderer->LastPreview();
  ASSERT_TRUE(fs::is_regular_file(previa));
  EXPECT_NE(printtest::pdfText(previa).find("TRANSPORTES TESTE LTDA"), std::string::npos);
  cle.EditarModelo(cover, answer);
  // Editing the layout writes a preview of its own instead of reusing the file from Visualizar.
  EXPECT_NE(renderer->LastPreview(), previa);
  EXPECT_TRUE(fs::is_regular_file(renderer->LastPreview()));
}
