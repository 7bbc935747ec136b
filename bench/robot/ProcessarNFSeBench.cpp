// PROCESSAR_NFSE of one NFS-e (an asynchronous lot of the demo city of the 1.x collection) against
// the authorities' stand-in on loopback, in the program's window on the embedded database. The
// whole command is timed; its phases come from the workflow's phase marks:
//   banco_ms       the header row, the company and the component's set-up
//   tx2_ms         the TX2 template filled and written
//   conversao_ms   the TX2 turned into the lot's XML
//   assinatura_ms  signing
//   transporte_ms  the send and the lot query on the wire
//   respostas_ms   the replies read through the converter and the readers
//   gravacao_ms    the final status, its log and SP_FINAL_NFE
// Repetitions report their median.
#include "tests/robot/AmbienteNFSe.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace {

using Relogio = std::chrono::steady_clock;

AmbienteNFSe& ambiente() {
  static AmbienteNFSe* a = new AmbienteNFSe();
  return *a;
}

void BM_ProcessarNFSe(benchmark::State& st) {
  AmbienteNFSe& amb = ambiente();
  static int numero = 5000;
  std::map<std::string, double> soma;
  std::string atual;
  Relogio::time_point desde;
  const auto marcar = [&](const char* f) {
    const auto agora = Relogio::now();
    soma[atual] += std::chrono::duration<double, std::milli>(agora - desde).count();
    atual = f;
    desde = agora;
  };
  amb.nfse->fase = marcar;
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const qlonglong reg = amb.inserirNFSe(++numero);
    st.ResumeTiming();
    atual = "banco";
    desde = Relogio::now();
    amb.processar("PROCESSAR_NFSE", reg);
    marcar("");
    st.PauseTiming();
    if (amb.nfs(reg).value("STATUS").toString() != "4") {
      st.SkipWithError("a NFS-e não foi autorizada");
      break;
    }
    ++n;
    st.ResumeTiming();
  }
  amb.nfse->fase = nullptr;
  if (n > 0)
    for (const char* f : {"banco", "tx2", "conversao", "assinatura", "transporte", "respostas", "gravacao"})
      st.counters[std::string(f) + "_ms"] = soma[f] / n;
}
BENCHMARK(BM_ProcessarNFSe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
