// The cover XML of a lot of 50 and 5,000 NF-e keys: the key checks and the repeat check keep
// GerarXML close to linear in the number of keys (time per key is reported).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/CasaTemporaria.h"
#include "common/Text.h"
#include "fiscal/cle/qbkCLe.h"
#include "platform/server/PlatformSettings.h"

namespace {

std::string keys(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string k = "3524011122233300018155001" + fb::padLeft(std::to_string(i + 1), 9, '0') + "1000000010";
    out += (i ? "," : "") + k;
  }
  return out;
}

void BM_GerarXML(benchmark::State& state) {
  static const bool ready = [] {
    const auto& dir = benchcasa::casaTemporaria("cle");
    fb::platform::PlatformSettings s;
    s.homeDir = dir;
    s.programDir = dir;
    fb::platform::setPlatformSettings(s);
    fb::cle::InstalarArquivosCLe();
    return true;
  }();
  (void)ready;
  fb::cle::TqbkCle cle;
  cle.Transportador().CNPJ = "98765432000198";
  cle.Transportador().Nome = "TRANSPORTES TESTE LTDA";
  cle.Modalidade().Rodoviario().PlacaVeiculo = "ABC1D23";
  cle.Modalidade().Rodoviario().UFVeiculo = "SP";
  cle.SetUFOrigem("SP");
  cle.SetUFDestino("RJ");
  const std::string list = keys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cle.GerarXML(list));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GerarXML)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
