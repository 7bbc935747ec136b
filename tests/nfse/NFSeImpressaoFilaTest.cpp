// The component's "Imprimir" through the print engine to a printer queue of a private scheduler.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/Paths.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"

using namespace fb::nfse;

using nfsetest::Componente;

// Installs a renderer and a one-band template, starts a scheduler with one queue, prints through
// the component, then checks the job's copies and the text that came out of the queue.
TEST(NFSeImpressaoFila, ImprimirSendsTheCopiesToThePrinterQueue) {
  TempDir dir;
  fb::platform::PlatformSettings s;
  s.homeDir = dir.path();
  s.programDir = dir.path();
  fb::platform::setPlatformSettings(s);
  // The test keeps its own reference to the renderer it installs as the default, because the job
  // number is later read from this same instance.
  auto renderer = std::make_shared<fb::report::ReportRenderer>(dir.path());
  renderer->SetLogger([](const std::string&) {});
  fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
  // The master "Nota" matches the element under "Impressao" in the printed XML, and {Numero} takes
  // the value from its "Registro", here 4711.
  fb::writeFileAtomic(dir.path() / "Modelo.rtm",
                      R"({"layout": 1, "title": "NFS-e", "page": {"size": "A4", "margins": [10, 10, 10, 10]},
  "master": "Nota", "bands": [{"id": "corpo", "kind": "body", "height": 30, "elements": [
    {"x": 0, "y": 0, "w": 150, "h": 8, "size": 12, "text": "NFS-e numero {Numero}"}]}]})");
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("Fila_NFSe"));
  {
    Componente c;
    // The queue named in another letter case, as users type it.
    c.GetParametrosImpressao().SetText("ArquivoRtm=" + (dir.path() / "Modelo.rtm").string() +
                                       "\r\nQtdeCopias=2\r\nImpressora=fila_nfse");
    c.Imprimir("<Impressao><Nota><Registro><Numero>4711</Numero></Registro></Nota></Impressao>");
    const int job = renderer->LastJob();
    // The queue's output is read only after the job has finished; before that it could be absent
    // or incomplete.
    ASSERT_TRUE(cups.waitForJob(job));
    EXPECT_EQ(cups.jobAttribute(job, "copies"), "2");
    const std::string impresso = printtest::pdfText(cups.output("Fila_NFSe"));
    EXPECT_NE(impresso.find("NFS-e numero 4711"), std::string::npos) << impresso;
  }
  // The renderer and the settings are process-wide, so they are put back for the tests that run
  // after this one.
  fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
  fb::platform::setPlatformSettings({});
}
