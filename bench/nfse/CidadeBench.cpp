// The city settings load before every operation: a city file of 5,000 sections and a servers file
// of the same size, read the first time (a new component) and then again while both files are
// unchanged (the same component, whose parsed files are reused until a file changes).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/Paths.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "platform/server/PlatformSettings.h"

namespace {

namespace fs = std::filesystem;
using namespace fb::nfse;

using nfsetest::Componente;

const fs::path& pasta() {
  static const fs::path p = [] {
    fs::path d = fs::temp_directory_path() / ("fisco-bench-cidades-" + std::to_string(::getpid()));
    fs::create_directories(d / "Esquemas/QuillNFSe");
    fs::create_directories(d / "Templates");
    std::string locais = "[LOCAIS]\r\n", servidores;
    for (int i = 0; i < 5000; ++i) {
      const std::string k = "CIDADE" + std::to_string(i) + "XX";
      locais += "[" + k + "]\r\nCollectionName=Col" + std::to_string(i) + "\r\nIdTag=Id\r\nGerarAssinaturaRps=0\r\n";
      servidores += "[" + k + "]\r\nNFSe=https://127.0.0.1/" + k + "\r\nSoapURI=http://ns/" + k + "\r\n";
    }
    locais += "[CURITIBA]\r\nCollectionName=Curitiba\r\n";
    servidores += "[CURITIBA]\r\nNFSe=https://127.0.0.1/c\r\n";
    fb::writeFileAtomic(d / "nfseLocais.ini", locais);
    fb::writeFileAtomic(d / "nfseServidoresHom.ini", servidores);
    fb::writeFileAtomic(d / "nfseServidoresProd.ini", servidores);
    fb::writeFileAtomic(d / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fb::platform::PlatformSettings s;
    s.homeDir = d;
    s.programDir = d;
    fb::platform::setPlatformSettings(s);
    return d;
  }();
  return p;
}

void BM_PrimeiraCarga(benchmark::State& state) {
  pasta();
  for (auto _ : state) {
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
