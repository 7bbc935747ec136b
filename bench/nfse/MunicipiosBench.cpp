// The municipalities table: loading it into a dataset, and 10,000 lookups of a code by the IBGE
// code through the process-wide index and through a dataset search (Locate), side by side. Both
// lookup benchmarks look up the same codes in the same order; the runs are interleaved at random
// and repeated, and the medians are reported.
#include "fiscal/engine/ClientDataSet.h"
#include "fiscal/engine/qbkNFSeUtils.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using fb::engine::TClientDataSet;
using fb::engine::Variant;

// 10,000 IBGE codes spread over the table, in a fixed pseudo-random order.
const std::vector<std::string>& codes() {
  static const std::vector<std::string> list = [] {
    TClientDataSet ds;
    fb::engine::CarregarCidadesUtils(ds);
    std::vector<std::string> all;
    for (ds.First(); !ds.Eof(); ds.Next()) all.push_back(ds.FieldByName("CodIBGE")->AsString());
    std::vector<std::string> out;
    unsigned x = 12345;
    for (int i = 0; i < 10000; ++i) {
      x = x * 1103515245u + 12345u;
      out.push_back(all[(x >> 8) % all.size()]);
    }
    return out;
  }();
  return list;
}

void BM_CarregarCidadesUtils(benchmark::State& state) {
  for (auto _ : state) {
    TClientDataSet ds;
    fb::engine::CarregarCidadesUtils(ds);
    benchmark::DoNotOptimize(ds.RecordCount());
  }
}

void BM_LookupIndex(benchmark::State& state) {
  const auto& list = codes();
  for (auto _ : state)
    for (const auto& code : list) benchmark::DoNotOptimize(fb::engine::ObterInformacaoMunicipio("CodIBGE", code, "UF"));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

void BM_LookupDataset(benchmark::State& state) {
  const auto& list = codes();
  TClientDataSet ds;
  fb::engine::CarregarCidadesUtils(ds);
  for (auto _ : state)
    for (const auto& code : list) {
      ds.Locate("CodIBGE", {Variant{std::stoll(code)}});
      benchmark::DoNotOptimize(ds.FieldByName("UF")->AsString());
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

}  // namespace

BENCHMARK(BM_CarregarCidadesUtils)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupIndex)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupDataset)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Runs the repetitions of both lookups interleaved at random, so that a change of machine load
// falls on both sides alike.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
