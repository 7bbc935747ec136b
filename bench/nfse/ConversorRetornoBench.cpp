// The NFS-e reply converter on a lot reply of 50 and of 500 NFS-e (the stand-in's escaped SOAP
// form, the shipped profiles): time per reply, notes per second, and the resident high-water mark
// one conversion adds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/MemoriaPico.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "platform/nfse/ConversorRetornoNFSe.h"


namespace {

namespace fs = std::filesystem;
using namespace fb::platform;

// The stand-in's lot reply with its one CompNfse repeated `notas` times, escaped in the result.
std::string retornoLote(int notas) {
  const std::string envelope =
      fb::readFile(fs::path(FISCO_SOURCE_DIR) / "tests/platform/data/nfse-retornos/abrasf1-lote-processado.xml");
  const std::string a = "&lt;CompNfse&gt;", b = "&lt;/CompNfse&gt;";
  const auto i = envelope.find(a), j = envelope.find(b) + b.size();
  std::string lista;
  for (int n = 0; n < notas; ++n) lista += envelope.substr(i, j - i);
  return envelope.substr(0, i) + lista + envelope.substr(j);
}

TConversorRetornoNFSe conversor() {
  TConversorRetornoNFSe c;
  c.DiretorioScripts = fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Scripts";
  c.Cidade = "DEMO";
  return c;
}

void BM_ConverterConsultaLote(benchmark::State& state) {
  const std::string retorno = retornoLote(static_cast<int>(state.range(0)));
  const TConversorRetornoNFSe c = conversor();
  for (auto _ : state) {
    auto r = c.Converter(TTipoConversaoNFSe::ConsultaLote, retorno);
    if (r.Notas.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("notas perdidas");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(retorno.size()));
  // One more conversion from a fresh mark: the peak it adds.
  benchmemoria::resetHighWater();
  const double antes = benchmemoria::highWaterMb();
  benchmark::DoNotOptimize(c.Converter(TTipoConversaoNFSe::ConsultaLote, retorno));
  state.counters["pico_MB"] = benchmemoria::highWaterMb() - antes;
  state.counters["retorno_KB"] = static_cast<double>(retorno.size()) / 1024.0;
}

BENCHMARK(BM_ConverterConsultaLote)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
