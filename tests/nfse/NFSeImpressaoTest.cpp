// The component's print entry with the real print engine.
#include <QImage>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "common/Paths.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/report/PrintTools.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfsetest::Componente;

// Runs Exportar on a small JSON layout and XML data, then reads the resulting PDF back as text and
// page info. A second case checks the messages of two failures. The fixture installs a
// process-wide renderer and platform settings that point at a temporary folder, so SetUp must run
// before a component prints.
const char* const kLayout = R"({"layout": 1, "title": "NFS-e", "page": {"size": "A4", "margins": [10, 10, 10, 10]},
  "master": "Nota",
  "bands": [{"id": "corpo", "kind": "body", "height": 30, "elements": [
    {"x": 0, "y": 0, "w": 150, "h": 8, "size": 12, "text": "NFS-e numero {Numero}"},
    {"x": 0, "y": 10, "w": 150, "h": 8, "text": "Prestador: {Prestador}"}]}]})";

// The element names must match the layout: its master names Nota, and {Numero} and {Prestador} are
// filled from the Registro fields. One Registro gives the one page checked below.
const char* const kDados =
    "<Impressao><Nota><Registro><Numero>4711</Numero><Prestador>Oficina Modelo Ltda</Prestador></Registro></Nota>"
    "</Impressao>";

class NFSeImpressao : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    renderer = std::make_shared<fb::report::ReportRenderer>(dir.path());
    renderer->SetLogger([](const std::string&) {});
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
    fb::writeFileAtomic(dir.path() / "Modelo.rtm", kLayout);
  }
  // Both settings are global and would outlast the fixture, leaving later tests with paths into a
  // deleted folder. The folder still exists here, since members are destroyed after TearDown.
  void TearDown() override {
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    fb::platform::setPlatformSettings({});
  }
  TempDir dir;
  std::shared_ptr<fb::report::ReportRenderer> renderer;
};

}  // namespace

TEST_F(NFSeImpressao, ExportarWritesThePdfOfTheData) {
  Componente c;
  const fs::path pdf = dir.path() / "saida" / "nota.pdf";
  c.GetParametrosImpressao().SetText("ArquivoRtm=" + (dir.path() / "Modelo.rtm").string() +
                                     "\r\nQtdeCopias=1\r\nFormatoExportacao=1\r\nSalvarComo=" + pdf.string());
  fs::create_directories(pdf.parent_path());
  c.Exportar(kDados);
  const std::string texto = printtest::pdfText(pdf);
  EXPECT_NE(texto.find("NFS-e numero 4711"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Oficina Modelo Ltda"), std::string::npos) << texto;
  const std::string info = printtest::run({"pdfinfo", pdf.string()});
  // The newline after the 1 matters: without it, a count of 10 or 12 would match too.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;

  const fs::path pasta = fs::path(FISCO_BINARY_DIR) / "screenshots";
  fs::create_directories(pasta);
  // Renders again from the settings the component kept after Exportar, to leave a PNG of page 0 in
  // the build tree. No expectation looks at the image.
  auto doc = renderer->Render(c.GetKarstX().PrintSettings());
  fb::report::renderPageImage(doc, 0, 100).save(QString::fromStdString((pasta / "nfse-exportar.png").string()));
}

TEST_F(NFSeImpressao, ALayoutErrorIsAnRtmError) {
  Componente c;
  fb::writeFileAtomic(dir.path() / "Quebrado.rtm", "object Relatorio: TppReport\nend\n");
  c.GetParametrosImpressao().SetText("ArquivoRtm=" + (dir.path() / "Quebrado.rtm").string() + "\r\nSalvarComo=" +
                                     (dir.path() / "x.pdf").string());
  try {
    c.Exportar(kDados);
    ADD_FAILURE() << "exportou";
  } catch (const EqbkException& e) {
    // rfind with position 0 can match only at the start, so 0 means the message begins with the
    // prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Erro no RTM: ", 0), 0u) << e.what();
  }
  // Another failure keeps its message as it is.
  c.GetParametrosImpressao().SetText("ArquivoRtm=" + (dir.path() / "Modelo.rtm").string());
  try {
    c.Exportar(kDados);
    ADD_FAILURE() << "exportou sem destino";
  } catch (const EqbkException& e) {
    // Compares the whole message, so an added "Erro no RTM: " prefix would fail here.
    EXPECT_EQ(std::string(e.what()), "Arquivo de destino da exportação não informado");
  }
}
