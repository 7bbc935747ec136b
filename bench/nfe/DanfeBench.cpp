// Filling the DANFE print data and writing its JSON for authorised notes of 1, 99 and 990 items
// (the notes built once, outside the timing). Besides the time, each run reports the JSON size
// and the heap the filled datasets hold (bytes in use after the fill, less those before), and
// the time per item, so that the 990-item note can be compared with the 99-item one (about ten
// times the items; it should cost no more than about twelve times). Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true to get interleaved
// runs and their medians.
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "tests/nfe/DanfeFixtures.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

using namespace fb::nfe;

std::size_t heapEmUso() { return mallinfo2().uordblks; }

void BM_DanfeDadosJson(benchmark::State& state) {
  const int itens = static_cast<int>(state.range(0));
  const std::string& xml = nfetest::NotaItens(itens);
  std::size_t json = 0, heap = 0;
  for (auto _ : state) {
    const std::size_t antes = heapEmUso();
    auto dados = CriarDanfeDados(vm60);
    dados->SetXml(xml);
    dados->PreencherDanfe();
    heap = heapEmUso() - antes;
    const std::string texto = dados->GerarJson();
    json = texto.size();
    benchmark::DoNotOptimize(texto.data());
  }
  state.counters["json_bytes"] = static_cast<double>(json);
  state.counters["heap_bytes"] = static_cast<double>(heap);
  state.counters["per_item"] =
      benchmark::Counter(static_cast<double>(itens), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_DanfeDadosJson)->Arg(1)->Arg(99)->Arg(990)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
