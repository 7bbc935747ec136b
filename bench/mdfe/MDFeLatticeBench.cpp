// The MDF-e document control and its dataset engine: generation of the datasets from the MDF-e
// schemas (the first one parsing the schemas, then repeated ones on the parsed schemas kept);
// filling and writing a road manifest of 1, 100 and 2,000 NF-e keys, on fresh datasets each time
// as the robot does (the per_chave counter is the time of one key); and reading the 2,000-key
// manifest back with the MDF-e profile and with the engine's own rules, side by side on the same
// text (datasets generated once, emptied between the reads). Runs 9 times in random order (bench/PairedMain.cpp); read the medians.
#include "common/Text.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMdfeLattice.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace fb::mdfe;
namespace fs = std::filesystem;

// The mapping file installed into a home of its own, removed when the program ends.
struct Casa {
  fs::path home = fs::temp_directory_path() / ("fisco-bench-mdfe-" + std::to_string(::getpid()));
  fs::path mapeamento;
  Casa() {
    InstalarArquivosMDFe(home.string(), FISCO_SCHEMAS_DIR);
    mapeamento = home / "MDF" / "Esquemas" / "3.00" / "Mapping.txt";
  }
  ~Casa() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

const fs::path& mapeamento() {
  static const Casa casa;
  return casa.mapeamento;
}

std::unique_ptr<TqbkMdfeLattice> controle() {
  auto c = std::make_unique<TqbkMdfeLattice>();
  c->MappingFileName = mapeamento().string();
  c->CreateDatasets();
  return c;
}

std::string chave(int i) {
  return "3524019876543200019855001" + fb::padLeft(std::to_string(i), 9, '0') + "1000000019";
}

std::string manifesto(TqbkMdfeLattice& c, int chaves) {
  c.EmptyDatasets();
  c.IdLote = "1";
  c.Include();
  const std::pair<const char*, const char*> cabecalho[] = {
      {"cUF_300", "35"}, {"tpAmb_301", "2"}, {"tpEmit_302", "1"}, {"mod_303", "58"}, {"serie_304", "1"},
      {"nMDF_10", "1"}, {"cMDF_11", "00000001"}, {"modal_306", "1"}, {"dhEmi_307", "2024-01-15T10:30:00-03:00"},
      {"tpEmis_15", "1"}, {"procEmi_308", "0"}, {"verProc_309", "bench"}, {"UFIni_310", "SP"}, {"UFFim_311", "RJ"},
      {"CNPJ_26", "12345678000195"}, {"IE_318", "123456789012"}, {"xNome_319", "TRANSPORTADORA"},
      {"xLgr_321", "RUA"}, {"nro_322", "1"}, {"xBairro_324", "CENTRO"}, {"cMun_325", "3550308"},
      {"xMun_326", "SAO PAULO"}, {"UF_328", "SP"}, {"vCarga_73", "1000.00"}, {"cUnid_367", "01"},
      {"qCarga_75", "10.0000"}};
  for (const auto& [nome, valor] : cabecalho) c.SetFieldValue(nome, valor);
  c.IncludePart("infMunCarrega");
  c.SetFieldValue("cMunCarrega_312", "3550308");
  c.SetFieldValue("xMunCarrega_313", "SAO PAULO");
  c.PostPart("infMunCarrega");
  c.IncludePart("rodo");
  c.SetFieldValue("RNTRC_380", "12345678");
  c.SetFieldValue("placa_386", "ABC1D23");
  c.PostPart("rodo");
  c.IncludePart("infMunDescarga");
  c.SetFieldValue("cMunDescarga_46", "3304557");
  c.SetFieldValue("xMunDescarga_331", "RIO DE JANEIRO");
  for (int i = 1; i <= chaves; ++i) {
    c.IncludePart("infNFe");
    c.SetFieldValue("chNFe_342", chave(i));
    c.PostPart("infNFe");
  }
  c.PostPart("infMunDescarga");
  c.Post();
  return c.GetXML();
}

void BM_Geracao(benchmark::State& state) {
  const bool primeira = state.range(0) == 0;
  for (auto _ : state) {
    if (primeira) fb::engine::TqbkCustomXsdDataset::ClearParsedSchemas();
    auto c = controle();
    benchmark::DoNotOptimize(c->MainSet()->GetDataSets().Count());
  }
  state.SetLabel(primeira ? "primeira" : "repetida");
}
BENCHMARK(BM_Geracao)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PreencherEGerarXML(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::size_t tamanho = 0;
  for (auto _ : state) {
    auto c = controle();
    tamanho = manifesto(*c, n).size();
  }
  state.counters["per_chave"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(tamanho);
}
BENCHMARK(BM_PreencherEGerarXML)->Arg(1)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

const std::string& xml2000() {
  static const std::string xml = [] {
    auto c = controle();
    return manifesto(*c, 2000);
  }();
  return xml;
}

template <typename D>
void ler(benchmark::State& state) {
  const std::string& xml = xml2000();
  D d;
  d.SetConfigSection("XMLENVIO");
  d.SetMappingFileName(mapeamento().string());
  d.GenerateDataSets();
  for (auto _ : state) {
    state.PauseTiming();
    d.GetDataSets().EmptyAll();
    state.ResumeTiming();
    d.LoadFromXml(xml);
    benchmark::DoNotOptimize(d.FindDataSet("infNFe")->RecordCount());
  }
}
void BM_Leitura_mdfe(benchmark::State& state) { ler<TqbkXSDMDFeDataset>(state); }
void BM_Leitura_padrao(benchmark::State& state) { ler<fb::engine::TqbkXSDDataset>(state); }
BENCHMARK(BM_Leitura_mdfe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Leitura_padrao)->Unit(benchmark::kMillisecond);

}  // namespace
