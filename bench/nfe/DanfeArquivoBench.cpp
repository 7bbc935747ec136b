// The DANFE as its user meets it: an authorised note's XML text in, the PDF file out, through the
// print front with its default parameters and the print engine (a real export to a file in the
// program's temporary home), at 1, 50, 500 and 990 items. Counters: the pages of the file, the
// time per page and the process's resident peak. Each size runs five times; medians are
// reported. Run with --benchmark_enable_random_interleaving=true to interleave the sizes' runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/PdfArquivo.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportRenderer.h"
#include "tests/nfe/DanfeFixtures.h"

namespace {

using namespace fb::nfe;


void BM_DanfeXmlParaPdf(benchmark::State& state) {
  fb::report::ensureGuiApplication();
  static const bool instalados = (InstalarLayoutsNFe(benchcasa::casaTemporaria("danfe")), true);
  (void)instalados;
  const std::string& xml = nfetest::NotaItens(static_cast<int>(state.range(0)));
  const auto pdf = benchcasa::casaTemporaria("danfe") / ("danfe-" + std::to_string(state.range(0)) + ".pdf");
  auto renderer = std::make_shared<fb::report::ReportRenderer>(benchcasa::casaTemporaria("danfe"));
  renderer->SetLogger([](const std::string&) {});
  TqbkNFeDanfe danfe;
  danfe.ObterKarstX().SetReportRenderer(renderer);
  danfe.SetVersao(vm60);
  const auto modelos = benchcasa::casaTemporaria("danfe") / "DANFE";
  const std::string params = "ModeloRetrato=" + (modelos / "Retrato.rtm").string() + "\r\nModeloPaisagem=" +
                             (modelos / "paisagem.rtm").string() + "\r\nSalvarComo=" + pdf.string() + "\r\n";
  benchmemoria::medirArquivo(state, pdf, [&] {
    danfe.SetXML(xml);
    danfe.SetParams(params);
    danfe.Exportar();
  });
}
BENCHMARK(BM_DanfeXmlParaPdf)->Arg(1)->Arg(50)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
