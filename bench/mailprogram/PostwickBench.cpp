// One e-mail job of the mail program end to end, from process start to exit, against the SMTP
// sink: the note's DANFE drawn, the XML and the PDF mailed over STARTTLS with authentication.
// Wall time per job and the process's peak resident memory (peak_MB); medians of the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "tests/mailprogram/PostwickTeste.h"

namespace {

void BM_PostwickUmEnvio(benchmark::State& state) {
  postwickteste::Ambiente a;
  auto srv = a.caixaSmtp();
  const auto job = a.job(srv->port());
  long picoKB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    a.gravar(a.chave, job);
    state.ResumeTiming();
    postwickteste::Resultado r = a.executar(postwickteste::Ambiente::argumentosRobo(a.chave));
    if (r.saida != postwickteste::kSucesso) {
      state.SkipWithError(("postwick: " + r.saida).c_str());
      break;
    }
    picoKB = std::max(picoKB, r.picoKB);
  }
  state.counters["peak_MB"] = static_cast<double>(picoKB) / 1024.0;
}
BENCHMARK(BM_PostwickUmEnvio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
