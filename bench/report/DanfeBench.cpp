// DANFE PDFs of 1, 50, 500 and 990 items: time per page (fonts embedded, codes as vectors) and
// peak memory. Each size runs five times; the medians are reported. Run with
// --benchmark_enable_random_interleaving=true to interleave the sizes' runs.
//
// Memory: "peak_MB" is the process's resident high-water mark while the DANFEs are made (the
// mark is reset once the print data is built, after the memory the fixture freed went back to
// the system); "process_peak_MB" is the whole process's, the fixture's own string building
// included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "../../tests/report/DanfeFixture.h"
#include "../MemoriaPico.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "platform/report/ReportEngine.h"

using namespace fb::report;

namespace {

using benchmemoria::highWaterMb;

// The process's own high-water mark, kept here since resetting the kernel's also resets
// getrusage's.
double processPeakMb = 0;

// Starts the high-water mark again from the memory in use now.
void resetHighWater() {
  processPeakMb = std::max(processPeakMb, highWaterMb());
  benchmemoria::resetHighWater();
}

void BM_DanfePdf(benchmark::State& state) {
  ensureGuiApplication();
  danfetest::Nota nota;
  nota.itens = static_cast<int>(state.range(0));
  const std::string data = danfetest::danfeJson(nota);
  const Layout layout = loadLayoutBytes(std::string(fb::nfe::LayoutNFe("Retrato.rtm")), "Retrato.rtm");
  size_t pages = 0, bytes = 0;
  resetHighWater();
  for (auto _ : state) {
    ReportDocument doc = layoutReport(layout, ReportData::parse(data), ReportParams());
    std::string pdf = pdfBytes(doc);
    pages = doc.pages.size();
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pdf_kB"] = bytes / 1024.0;
  // Seconds per page, shown in the unit the benchmark reports (time per iteration / pages).
  state.counters["page"] = benchmark::Counter(static_cast<double>(pages) * state.iterations(),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double peak = highWaterMb();
  processPeakMb = std::max(processPeakMb, peak);
  state.counters["peak_MB"] = peak;
  state.counters["process_peak_MB"] = processPeakMb;
}

BENCHMARK(BM_DanfePdf)->Arg(1)->Arg(50)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->ComputeStatistics("max", [](const std::vector<double>& v) {
      return *std::max_element(v.begin(), v.end());
    });

}  // namespace
