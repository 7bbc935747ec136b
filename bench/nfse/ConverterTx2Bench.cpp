// The robot's TX2 of one RPS turned into the city's lot by the reply converter adapter: the
// mapping file's configuration, the names mapped onto the field vocabulary and the XML, with
// the peak memory one conversion adds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/MemoriaPico.h"
#include "common/Paths.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"

namespace {

namespace fs = std::filesystem;

void BM_ConverterTx2(benchmark::State& state) {
  TempDir tmp;
  const fs::path home = tmp.path();
  fb::nfse::InstalarArquivosNFSe(home, FISCO_SCHEMAS_DIR);
  fb::writeFileAtomic(home / "NFS/nfseLocais.ini",
                      "[LOCAIS]\nSIMABRASFSP=9999901\n[SIMABRASFSP]\nCollectionName=ABRASF\n");
  const fs::path tx2 = home / "NFS/000000000000001.tx2";
  fb::writeFileAtomic(tx2, nfsetest::PreencherModeloTx2(nfsetest::LinhaDemoNFSe("1.00", 1, "9999901")));
  fb::nfse::TqbkNFSeTrellis t;
  t.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("SIMABRASFSP");
  std::size_t tamanho = 0;
  for (auto _ : state) {
    const std::string xml = t.ConverterTx2(tx2.string(), 0);
    tamanho = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  benchmemoria::resetHighWater();
  const double antes = benchmemoria::highWaterMb();
  benchmark::DoNotOptimize(t.ConverterTx2(tx2.string(), 0));
  state.counters["pico_MB"] = benchmemoria::highWaterMb() - antes;
  state.counters["xml_KB"] = static_cast<double>(tamanho) / 1024.0;
}

BENCHMARK(BM_ConverterTx2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
