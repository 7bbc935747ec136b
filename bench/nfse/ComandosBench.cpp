// The command dispatch: a proxy call on a command that does nothing (each of the operation's nine
// parameters set on a fresh lookup, and the run's own lookup, every lookup reloading the settings
// of a city file of 5,000 sections), and the creation of a collection of 30 rows by name from a
// factory holding 130. The proxy call runs on both sides of a pair, 9 runs each, interleaved at
// random with the program's other runs (MunicipiosBench.cpp's main); read the medians:
//   BM_ChamadaProxy          the component as it is: the city and servers files parsed once and
//                            shared while unchanged (fb::IniFileCache)
//   BM_ChamadaProxyRelendo   the same call with both files read anew at every lookup (the cache
//                            emptied before each load of the city settings)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/nfse/PastaCidades.h"
#include "common/IniFile.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

namespace fs = std::filesystem;
using namespace fb::nfse;

class Nada : public TqbkCollectionItem {
 public:
  explicit Nada(int params = 0) : params_(params) {}
  void RegisterParams() override {
    static const char* const kNomes[] = {"NomeCidade", "DocumentoTomador", "IMTomador",
                                         "DocumentoPrestadorConsulente", "IMPrestadorConsulente", "DataInicial",
                                         "DataFinal", "Pagina", "Extras"};
    for (int i = 0; i < params_; ++i) Parametros().RegistrarParametro(kNomes[i], "");
  }
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkCollectionItem::InternalExecute(c);
    SetResponse("<faultstring>x</faultstring>");  // no post-processing: only the dispatch is measured
  }

 private:
  int params_;
};

TqbkLinhasColecao linhas(int n) {
  TqbkLinhasColecao r;
  for (int i = 0; i < n; ++i)
    r.push_back({i == 0 ? "ConsultarNotasTomadas_ViaProxy" : "Comando" + std::to_string(i),
                 [i] { return std::unique_ptr<TqbkCollectionItem>(NovoComando<Nada>(i == 0 ? 9 : 0)); }});
  return r;
}

void preparar() {
  static const fs::path d = [] {
    for (int i = 0; i < 130; ++i)
      CollectionFactory().RegistrarColecao("Col" + std::to_string(i), ColecaoPorLinhas([] { return linhas(30); }));
    return nfsebench::CriarPastaCidades("comandos", [](int i) { return "Col" + std::to_string(i % 130); }, "Col129");
  }();
  nfsebench::UsarPasta(d);  // the program's other benchmarks use folders of their own
}

// A component that reads the city files anew at every load of the city settings.
class ComponenteRelendo : public nfsetest::ComponenteNFSe {
 public:
  void CarregarConfiguracoesCidade() override {
    fb::IniFileCache::instance().clear();
    nfsetest::ComponenteNFSe::CarregarConfiguracoesCidade();
  }
};

template <class C>
void chamadaProxy(benchmark::State& state) {
  preparar();
  C c;
  c.SetCidade("CURITIBA");
  TqbkProxyNFSe proxy;
  proxy.SetComponenteNFSe(&c);
  for (auto _ : state)
    benchmark::DoNotOptimize(proxy.ConsultarNotasTomadas("a", "b", "c", "d", "e", "f", "g", "h", "i"));
}

void BM_ChamadaProxy(benchmark::State& state) { chamadaProxy<nfsetest::ComponenteNFSe>(state); }
void BM_ChamadaProxyRelendo(benchmark::State& state) { chamadaProxy<ComponenteRelendo>(state); }

void BM_CriarColecao(benchmark::State& state) {
  preparar();
  for (auto _ : state) benchmark::DoNotOptimize(CollectionFactory().CriarColecao("col129"));
}

BENCHMARK(BM_ChamadaProxy)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChamadaProxyRelendo)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CriarColecao)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
