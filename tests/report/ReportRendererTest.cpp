/*
 * Exercises the report renderer without a printer: exports to PDF and HTML, headless preview and
 * edit, the choice between a process-wide and an object's own renderer, and the errors for bad
 * input. The tests share a fixture that puts a layout in a fresh temporary folder and fills
 * settings pointing at it; they change those settings and read back the files produced. The
 * default renderer is process-wide state, so the test that installs it also clears it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "../common/TempDir.h"
#include "PrintTools.h"
#include "common/Paths.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstX.h"

using namespace fb::report;
using fb::platform::TPrintSettings;
using fb::platform::TqbkKarstX;

namespace {

// {nNF} is filled from the data and {$Extra} from Parametros, so the fixture's settings give
// NUMERO 4321 ok.
const char* kLayoutNota = R"({"layout": 1, "title": "Nota",
  "bands": [{"id": "b", "height": 10, "elements": [{"text": "NUMERO {nNF} {$Extra}", "x": 0, "y": 0, "w": 100, "h": 6}]}]})";
const char* kDadosNota = R"([{"Items":[[{"Value":"4321","Type":"string","Size":9,"Name":"nNF"}]],"Name":"Dados"}])";

struct Fixture {
  TempDir dir;
  TPrintSettings s;
  Fixture() {
    std::ofstream(dir / "Nota.rtm") << kLayoutNota;
    s.Modelo = (dir / "NOTA.RTM").string();  // found without regard to case
    s.DadosImpressao = kDadosNota;
    s.Parametros = "Extra=ok";
  }
};

// With position 0, rfind tests the start of the file alone, so a %PDF- further in does not count.
bool isPdf(const std::filesystem::path& p) { return fb::readFile(p).rfind("%PDF-", 0) == 0; }

}  // namespace

TEST(ReportRenderer, ExportWritesPdfUnlessFormatTwoAsksForHtml) {
  ensureGuiApplication();
  Fixture f;
  ReportRenderer r(f.dir.path());
  // The folder "sub" does not exist yet; the export has to create it.
  f.s.ArquivoDestino = (f.dir / "sub" / "nota.pdf").string();
  r.Exportar(f.s);
  ASSERT_TRUE(isPdf(f.dir / "sub" / "nota.pdf"));
  EXPECT_NE(printtest::pdfText(f.dir / "sub" / "nota.pdf").find("NUMERO 4321 ok"), std::string::npos);

  f.s.FormatoExportacao = 2;
  f.s.ArquivoDestino = (f.dir / "nota.html").string();
  r.Exportar(f.s);
  std::string html = fb::readFile(f.dir / "nota.html");
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("NUMERO 4321 ok"), std::string::npos);
  // Nothing but the target is left in its folder.
  int files = 0;
  // The iterator does not descend, so sub/nota.pdf from the first export is not counted.
  for (auto& e : std::filesystem::directory_iterator(f.dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2);  // the layout and the export

  f.s.ArquivoDestino = "";
  EXPECT_THROW(r.Exportar(f.s), fb::platform::EKarstError);
}

TEST(ReportRenderer, HeadlessPreviewAndEditWritePrivateFilesAndReturnAtOnce) {
  ensureGuiApplication();
  ASSERT_TRUE(ReportRenderer::Headless());
  Fixture f;
  ReportRenderer r(f.dir.path());
  std::vector<std::string> log;
  r.SetLogger([&](const std::string& m) { log.push_back(m); });
  auto t0 = std::chrono::steady_clock::now();
  r.Visualizar(f.s);
  // Taken before Editar, which writes a preview of its own.
  auto preview = r.LastPreview();
  r.Editar(f.s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  ASSERT_TRUE(isPdf(preview));
  EXPECT_EQ(preview.parent_path(), r.PreviewFolder());
  struct stat st{};
  ASSERT_EQ(stat(r.PreviewFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(log.size(), 3u);  // the preview; the edit's preview and its layout
  EXPECT_NE(log[0].find(preview.string()), std::string::npos);
  EXPECT_NE(log[2].find("Nota.rtm"), std::string::npos);
}

TEST(ReportRenderer, IsTheProcessDefaultUnlessAnObjectHasItsOwn) {
  ensureGuiApplication();
  Fixture f;
  TqbkKarstX x;
  // Holds only while no earlier test in the process has left a default renderer installed.
  EXPECT_THROW(x.ExportarRelatorio(), fb::platform::EKarstError);  // nothing installed yet
  installReportRenderer(f.dir.path());
  x.PrintSettings() = f.s;
  x.PrintSettings().ArquivoDestino = (f.dir / "padrao.pdf").string();
  x.ExportarRelatorio();
  EXPECT_TRUE(isPdf(f.dir / "padrao.pdf"));

  struct Own : fb::platform::IReportRenderer {
    int exports = 0;
    void Imprimir(const TPrintSettings&) override {}
    void Visualizar(const TPrintSettings&) override {}
    void Editar(const TPrintSettings&) override {}
    void Exportar(const TPrintSettings&) override { ++exports; }
  };
  auto own = std::make_shared<Own>();
  // The object's own renderer must win over the installed default; its counter reaching 1 shows
  // that the call went there.
  x.SetReportRenderer(own);
  x.ExportarRelatorio();
  EXPECT_EQ(own->exports, 1);
  // Clears the process-wide default so that it does not outlive this test and its temporary
  // folder.
  TqbkKarstX::SetDefaultReportRenderer(nullptr);
}

TEST(ReportRenderer, LayoutAndDataErrorsNameTheirCause) {
  ensureGuiApplication();
  Fixture f;
  ReportRenderer r(f.dir.path());
  f.s.ArquivoDestino = (f.dir / "x.pdf").string();
  auto s = f.s;
  s.Modelo = "";
  EXPECT_THROW(r.Exportar(s), ELayoutError);
  s.Modelo = (f.dir / "nenhum.rtm").string();
  try {
    r.Exportar(s);
    // Reached only when Exportar does not throw; the try block is used because the message itself
    // is checked.
    ADD_FAILURE();
  } catch (const ELayoutError& e) {
    EXPECT_NE(std::string(e.what()).find("nenhum.rtm"), std::string::npos);
  }
  // Restores the valid layout, so the next error can come only from the data.
  s = f.s;
  s.DadosImpressao = "isto não é JSON";
  EXPECT_THROW(r.Exportar(s), fb::platform::EKarstError);
  // A layout given as bytes wins over the file.
  s = f.s;
  // Modelo still names the valid Nota.rtm, whose text has no BYTES, so finding that word shows
  // which layout was used.
  s.ModeloBytes = R"({"layout":1,"bands":[{"height":5,"elements":[{"text":"BYTES","w":50,"h":5}]}]})";
  r.Exportar(s);
  EXPECT_NE(printtest::pdfText(f.dir / "x.pdf").find("BYTES"), std::string::npos);
  // No temporary file may stay beside the target, neither from the failed exports nor from the one
  // that succeeded.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "x.pdf.tmp"));
}
