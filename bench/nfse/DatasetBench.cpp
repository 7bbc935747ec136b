// The document dataset facade on the installed ABRASF 2.02 mapping file: LoadConfig (schemas read
// from disk, then parsed schemas reused), a lot of 1 and of 500 RPS filled field by field and its
// XML, and TX2 to XML through the facade ("camada") against the bare engine ("direto") on the
// same mapping file and text, for lots of 1, 500 and 5,000 RPS (the growth table shows the time
// growing as the lot does).
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"
#include "fiscal/nfse/qbkNFSeDataset.h"
#include "tests/nfse/NFSeDatasetTeste.h"

namespace {

using namespace fb::nfse;
using namespace nfse58;

const HomeNFSe& home() {
  static HomeNFSe h;
  return h;
}
const Leiaute& leiaute() { return Leiautes()[1]; }

void BM_LoadConfig(benchmark::State& state, bool reutilizar) {
  const std::string mapping = home().mapping(leiaute());
  for (auto _ : state) {
    if (!reutilizar) fb::engine::TqbkCustomXsdDataset::ClearParsedSchemas();
    TqbkNFSeDataSet d;
    d.SetMappingFileName(mapping);
    d.LoadConfig();
    if (d.Motor().GetDataSets().Count() == 0) throw std::runtime_error("nada gerado");
  }
}

// The RPS fields as name and value, as the robot's eDOC road assigns them.
std::vector<std::pair<std::string, std::string>> camposRps(int n) {
  std::vector<std::pair<std::string, std::string>> r;
  for (const auto& linha : fb::split(LinhasRps(leiaute(), n, "Suporte técnico & <manutenção>"), '\n')) {
    const auto eq = linha.find('=');
    if (eq != std::string::npos) r.emplace_back(linha.substr(0, eq), linha.substr(eq + 1));
  }
  return r;
}

void BM_PreencherGerarXML(benchmark::State& state) {
  const int quantidade = static_cast<int>(state.range(0));
  std::vector<std::vector<std::pair<std::string, std::string>>> rps;
  for (int n = 1; n <= quantidade; ++n) rps.push_back(camposRps(n));
  const std::string mapping = home().mapping(leiaute());
  std::size_t tamanho = 0;
  for (auto _ : state) {
    TqbkNFSeDataSet d;
    d.SetMappingFileName(mapping);
    d.LoadConfig();
    for (const auto& campos : rps) {
      d.Incluir();
      for (const auto& [nome, valor] : campos) d.Campo(nome)->SetAsString(valor);
      d.Salvar();
    }
    std::string xml;
    d.GerarXML(xml);
    tamanho = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.counters["xml_bytes"] = static_cast<double>(tamanho);
}

void BM_Tx2Xml(benchmark::State& state, bool facade) {
  const std::string tx2 = Tx2Lote(leiaute(), static_cast<int>(state.range(0)));
  const std::string mapping = home().mapping(leiaute());
  for (auto _ : state) {
    std::string xml;
    if (facade) {
      TqbkNFSeDataSet d;
      d.SetMappingFileName(mapping);
      d.LoadConfig();
      d.CarregarTx2(tx2);
      d.GerarXML(xml);
    } else {
      fb::engine::TqbkXSDDataset d;
      d.SetConfigSection("ENVIAR");
      d.SetMappingFileName(mapping);
      d.SetXMLHeader("");
      d.LoadFromTx2(tx2);
      xml = d.GetXML();
    }
    benchmark::DoNotOptimize(xml);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_LoadConfig, primeira, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadConfig, repetida, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreencherGerarXML)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tx2Xml, camada, true)->Arg(1)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tx2Xml, direto, false)->Arg(1)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
