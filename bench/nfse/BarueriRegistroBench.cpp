// The BARUERISP NFS-e print register of a return file against its remessa of 50, 500 and 5,000 RPS
// lines (each with one other-value line; the return file's notes each with their service line):
// every note matched with its RPS by number and series. Runs interleaved with the other register
// benchmarks (PairedMain), medians reported, the growth from each size to the next, and the
// resident peak of each run as the counter "pico_MB".
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/MemoriaPico.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkBarueriSPCollection.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

using namespace fb::nfse;

// A fixed-width line of blanks with each field at its 1-based position.
std::string linha(std::size_t aLargura, const std::vector<std::pair<std::size_t, std::string>>& aCampos) {
  std::string l(aLargura, ' ');
  for (const auto& [pos, valor] : aCampos) l.replace(pos - 1, valor.size(), valor);
  return l;
}

std::string numero(int n, std::size_t largura) {
  std::string s = std::to_string(n);
  return std::string(largura - s.size(), '0') + s;
}

struct Arquivos {
  std::string remessa, retorno;
  int notas = 0;
  explicit Arquivos(int aRps) : notas(aRps) {
    remessa = "1CABECALHO\r\n";
    retorno = "1CABECALHO\r\n";
    for (int i = 1; i <= aRps; ++i) {
      remessa += linha(1970, {{1, "2"}, {2, "RPS"}, {7, "A1"}, {16, numero(i, 10)}, {26, "20261215"}, {458, "000001"},
                              {464, "000000000010000"}, {505, "12345678000199"}, {519, "TOMADOR " + std::to_string(i)},
                              {971, "SERVICO DE TESTE NUMERO " + std::to_string(i)}}) +
                 "\r\n" + linha(18, {{1, "3"}, {2, "01"}, {4, "000000000000150"}}) + "\r\n";
      retorno += linha(1628, {{1, "2"}, {2, "E"}, {7, numero(i, 6)}, {13, "20261216"}, {51, "A1"}, {55, numero(i, 10)}}) +
                 "\r\n" + linha(95, {{1, "3"}, {2, "000001"}, {8, "CONSULTORIA"}}) + "\r\n";
    }
    remessa += "9\r\n";
    retorno += "9\r\n";
  }
};

void BarueriNfse(benchmark::State& state) {
  static std::map<int, Arquivos> porTamanho;
  const int rps = static_cast<int>(state.range(0));
  const Arquivos& arquivos = porTamanho.try_emplace(rps, rps).first->second;
  nfsetest::Componente componente;
  baruerisp::TqbkGerarRegisterXmlNFSeBarueriSP cmd;
  if (fb::engine::ContarOcorrencias("<Nfse>", cmd.GerarRegisterXmlNFSe(&componente, arquivos.retorno, arquivos.remessa)) !=
      arquivos.notas)
    state.SkipWithError("a note was not printed");
  benchmemoria::resetHighWater();
  for (auto _ : state)
    benchmark::DoNotOptimize(cmd.GerarRegisterXmlNFSe(&componente, arquivos.retorno, arquivos.remessa));
  state.counters["pico_MB"] = benchmemoria::highWaterMb();
}

BENCHMARK(BarueriNfse)->Name("BarueriSP/nfse")->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
