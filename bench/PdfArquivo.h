// The user's road of the print benchmarks: a document's XML text in, its PDF file out, through
// the print front and the print engine as the robot runs them. Each iteration writes the file;
// the counters give the pages of the file, the time per page and the process's resident peak
// (never reset: the whole process, the fixture's documents included).
#pragma once

#include <benchmark/benchmark.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "bench/CasaTemporaria.h"
#include "bench/MemoriaPico.h"
#include "common/Paths.h"

namespace benchmemoria {

// The pages of a PDF file: its page objects.
inline std::size_t paginasPdf(const std::filesystem::path& pdf) {
  const std::string bytes = fb::readFile(pdf);
  static const std::regex pagina(R"(/Type\s*/Page[^s])");
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), pagina), {}));
}

// Times `exportar`, which writes `pdf` from the document's XML text.
inline void medirArquivo(benchmark::State& state, const std::filesystem::path& pdf, const std::function<void()>& exportar) {
  for (auto _ : state) exportar();
  const std::size_t paginas = paginasPdf(pdf);
  state.counters["pages"] = static_cast<double>(paginas);
  // Seconds per page, shown in the unit the benchmark reports (time per iteration / pages).
  state.counters["page"] = benchmark::Counter(static_cast<double>(paginas) * state.iterations(),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = highWaterMb();
}

}  // namespace benchmemoria
