/*
 * Prints a small report through a CUPS server held by the test and checks what the queues
 * received. One settings object is carried through the steps, with printer, copies and sides
 * changed before the next Imprimir, so the steps depend on their order. LastJob gives the id used
 * to wait for a job and then read its attributes back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../common/TempDir.h"
#include "CupsServer.h"
#include "PrintTools.h"
#include "platform/report/ReportPrinter.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/KarstError.h"

using namespace fb::report;
using fb::platform::EKarstError;
using fb::platform::TPrintSettings;

namespace {

// The {nNF} mark takes the data field of that name, so this layout with the data below prints NOTA
// 777 IMPRESSA.
const char* kLayoutImpressao = R"({"layout": 1, "title": "Impressao de teste",
  "bands": [{"id": "b", "height": 10, "elements": [{"text": "NOTA {nNF} IMPRESSA", "x": 0, "y": 0, "w": 100, "h": 6}]}]})";
const char* kDadosImpressao = R"([{"Items":[[{"Value":"777","Type":"string","Size":9,"Name":"nNF"}]],"Name":"Dados"}])";

// Returns the text of the EKarstError that f throws, after checking its kind. If f throws nothing,
// the fixed text comes back; it holds none of the searched words, so the caller's check fails.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKarstError& e) {
    EXPECT_EQ(e.kind(), EKarstError::Kind::Impressao);
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(ReportPrint, JobsReachTheQueueNamedInAnyCaseWithCopiesAndSides) {
  ensureGuiApplication();
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  TempDir dir;
  std::ofstream(dir / "nota.rtm") << kLayoutImpressao;
  TPrintSettings s;
  s.Modelo = (dir / "nota.rtm").string();
  s.DadosImpressao = kDadosImpressao;
  ReportRenderer r(dir.path());
  r.SetLogger([](const std::string&) {});

  // No queue yet: the empty name has no default to take.
  EXPECT_NE(messageOf([&] { r.Imprimir(s); }).find("padrão"), std::string::npos);

  ASSERT_TRUE(cups.addQueue("Fila_Danfe", true));
  ASSERT_TRUE(cups.addQueue("Outra"));
  auto names = listPrinters();
  EXPECT_NE(std::find(names.begin(), names.end(), "Fila_Danfe"), names.end());

  s.Impressora = "FILA_DANFE";
  s.Copias = 3;
  s.FrenteVerso = 1;
  r.Imprimir(s);
  int job = r.LastJob();
  ASSERT_GT(job, 0);
  ASSERT_TRUE(cups.waitForJob(job));
  EXPECT_EQ(cups.jobAttribute(job, "copies"), "3");
  EXPECT_EQ(cups.jobAttribute(job, "sides"), "two-sided-long-edge");
  EXPECT_EQ(cups.jobAttribute(job, "job-printer-uri").find("/printers/Fila_Danfe") != std::string::npos, true);
  // What the queue received reads as the export of the same report.
  s.ArquivoDestino = (dir / "export.pdf").string();
  r.Exportar(s);
  std::string printed = printtest::pdfText(cups.output("Fila_Danfe"));
  EXPECT_NE(printed.find("NOTA 777 IMPRESSA"), std::string::npos) << printed;
  // Compares extracted text, so differences in the PDF bytes do not matter.
  EXPECT_EQ(printed, printtest::pdfText(dir / "export.pdf"));

  s.Impressora = "outra";
  s.Copias = 1;
  s.FrenteVerso = 2;
  r.Imprimir(s);
  ASSERT_TRUE(cups.waitForJob(r.LastJob()));
  EXPECT_EQ(cups.jobAttribute(r.LastJob(), "sides"), "two-sided-short-edge");
  EXPECT_NE(cups.jobAttribute(r.LastJob(), "job-printer-uri").find("/printers/Outra"), std::string::npos);

  // The empty name now resolves to Fila_Danfe, the queue added with true, although Outra took the
  // previous job.
  s.Impressora = "";
  s.FrenteVerso = 0;
  r.Imprimir(s);
  ASSERT_TRUE(cups.waitForJob(r.LastJob()));
  EXPECT_NE(cups.jobAttribute(r.LastJob(), "job-printer-uri").find("/printers/Fila_Danfe"), std::string::npos);
  EXPECT_EQ(cups.jobAttribute(r.LastJob(), "sides"), "one-sided");

  s.Impressora = "Nao_Existe";
  std::string msg = messageOf([&] { r.Imprimir(s); });
  EXPECT_NE(msg.find("Nao_Existe"), std::string::npos) << msg;
}
