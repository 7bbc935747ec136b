// The print object's ImprimirDocumento through the real print engine to a printer queue of a
// private scheduler: the job carries the copies of the print settings.
#include <gtest/gtest.h>

#include "platform/report/ReportRenderer.h"
#include "tests/nfse/NFSeNfsePrintTeste.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"

using namespace nfseimpressao;

TEST_F(ImpressaoNFSe, ImprimirDocumentoSendsTheCopiesToThePrinterQueue) {
  auto renderer = std::make_shared<fb::report::ReportRenderer>(home);
  renderer->SetLogger([](const std::string&) {});
  fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("Fila_NFSe"));

  c->GetConfiguracoesImpressao().SetQtdeCopias(2);
  impressao().CarregarXml(resposta({comp1(Nota{})}));
  impressao().ImprimirDocumento("", "", "fila_nfse");
  const int job = renderer->LastJob();
  ASSERT_TRUE(cups.waitForJob(job));
  EXPECT_EQ(cups.jobAttribute(job, "copies"), "2");
  const std::string impresso = printtest::pdfText(cups.output("Fila_NFSe"));
  EXPECT_NE(impresso.find("CONSULTORIA EM SISTEMAS"), std::string::npos) << impresso;
  EXPECT_NE(impresso.find("4711"), std::string::npos);
}
