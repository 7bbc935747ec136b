// The city settings load before every operation: a city file of 5,000 sections and a servers file
// of the same size, read the first time (both files parsed: the shared cache emptied first) and
// then again while both files are unchanged (the parsed files reused until a file changes).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/IniFile.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "bench/nfse/PastaCidades.h"

namespace {

namespace fs = std::filesystem;
using namespace fb::nfse;

using nfsetest::Componente;

const fs::path& pasta() {
  static const fs::path p =
      nfsebench::CriarPastaCidades("cidades", [](int i) { return "Col" + std::to_string(i); }, "Curitiba");
  nfsebench::UsarPasta(p);
  return p;
}

void BM_PrimeiraCarga(benchmark::State& state) {
  pasta();
  for (auto _ : state) {
    fb::IniFileCache::instance().clear();
    Componente c;
    c.SetCidade("CURITIBA");
    c.CarregarConfiguracoesCidade();
    benchmark::DoNotOptimize(c.GetConfiguracoesWebService().CollectionName);
  }
}

void BM_CargaRepetida(benchmark::State& state) {
  pasta();
  Componente c;
  c.SetCidade("CURITIBA");
  c.CarregarConfiguracoesCidade();
  for (auto _ : state) {
    c.CarregarConfiguracoesCidade();
    benchmark::DoNotOptimize(c.GetConfiguracoesWebService().CollectionName);
  }
}

BENCHMARK(BM_PrimeiraCarga)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CargaRepetida)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
