// The PDF side of the print benchmarks: the report of a layout and its print data laid out and
// written as PDF on every iteration, with the pages, the time per page and the resident peak
// (reset once the print data is built) as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "bench/MemoriaPico.h"
#include "platform/report/ReportEngine.h"

namespace benchmemoria {

inline void medirPdf(benchmark::State& state, const fb::report::Layout& layout, const std::string& json) {
  std::size_t paginas = 0;
  resetHighWater();
  for (auto _ : state) {
    auto doc = fb::report::layoutReport(layout, fb::report::ReportData::parse(json), fb::report::ReportParams());
    const std::string pdf = fb::report::pdfBytes(doc);
    paginas = doc.pages.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pages"] = static_cast<double>(paginas);
  // Seconds per page, shown in the unit the benchmark reports (time per iteration / pages).
  state.counters["page"] = benchmark::Counter(static_cast<double>(paginas) * state.iterations(),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = highWaterMb();
}

}  // namespace benchmemoria
