// DANFE PDFs of 1, 50, 500 and 990 items: time per page (fonts embedded, codes as vectors) and
// the process's peak memory. Each size runs five times; the medians are reported. Run with
// --benchmark_enable_random_interleaving=true to interleave the sizes' runs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "../../tests/report/DanfeFixture.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "platform/report/ReportEngine.h"

using namespace fb::report;

namespace {

void BM_DanfePdf(benchmark::State& state) {
  ensureGuiApplication();
  danfetest::Nota nota;
  nota.itens = static_cast<int>(state.range(0));
  const std::string data = danfetest::danfeJson(nota);
  const Layout layout = loadLayoutBytes(std::string(fb::nfe::LayoutNFe("Retrato.rtm")), "Retrato.rtm");
  size_t pages = 0, bytes = 0;
  for (auto _ : state) {
    ReportDocument doc = layoutReport(layout, ReportData::parse(data), ReportParams());
    std::string pdf = pdfBytes(doc);
    pages = doc.pages.size();
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pdf_kB"] = bytes / 1024.0;
  // Seconds per page, shown in the unit the benchmark reports (time per iteration / pages).
  state.counters["page"] = benchmark::Counter(static_cast<double>(pages) * state.iterations(),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = ru.ru_maxrss / 1024.0;
}

BENCHMARK(BM_DanfePdf)->Arg(1)->Arg(50)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->ComputeStatistics("max", [](const std::vector<double>& v) {
      return *std::max_element(v.begin(), v.end());
    });

}  // namespace
