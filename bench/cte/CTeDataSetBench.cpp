// The CT-e document dataset: a road CT-e with 1, 100 and 2,000 infNFe filled through the robot's
// calls and written by GerarXML, on fresh datasets each time as the robot does; the per_infNFe
// counter is the time of one infNFe. Medians of the repetitions are reported.
#include "common/Text.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeDataSet.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace fb::cte;
namespace fs = std::filesystem;

// The mapping file installed into a home of its own, removed when the program ends.
struct Casa {
  fs::path home = fs::temp_directory_path() / ("fisco-bench-cte-" + std::to_string(::getpid()));
  fs::path mapeamento = InstalarArquivosCTe(home, std::string(FISCO_SCHEMAS_DIR) + "/cte").front();
  ~Casa() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

const fs::path& mapeamento() {
  static const Casa casa;
  return casa.mapeamento;
}

void preencher(TqbkCTeDataSet& d, int notas) {
  d.Incluir();
  const std::pair<const char*, const char*> cabecalho[] = {
      {"versao_2", "3.00"}, {"cUF_5", "35"}, {"cCT_6", "00000001"}, {"CFOP_7", "5353"}, {"natOp_8", "PRESTACAO"},
      {"mod_10", "57"}, {"serie_11", "1"}, {"nCT_12", "1"}, {"dhEmi_13", "2024-01-15T10:30:00-03:00"}, {"tpImp_14", "1"},
      {"tpEmis_15", "1"}, {"tpAmb_17", "2"}, {"tpCTe_18", "0"}, {"procEmi_19", "0"}, {"verProc_20", "bench"},
      {"modal_25", "01"}, {"tpServ_26", "0"}, {"indIEToma_1406", "1"}, {"toma_36", "0"}, {"CNPJ_95", "12345678000195"},
      {"IE_96", "123456789012"}, {"CNPJ_112", "98765432000198"}, {"vTPrest_228", "500.00"}, {"vCarga_671", "10000.00"},
      {"versaoModal_636", "3.00"}, {"RNTRC_305", "12345678"}};
  for (const auto& [nome, valor] : cabecalho) d.Campo(nome)->SetAsString(valor);
  for (int i = 1; i <= notas; ++i) {
    d.IncluirParte("infNFe");
    d.Campo("chave_156")->SetAsString("3524019876543200019855001" + fb::padLeft(std::to_string(i), 9, '0') + "1000000019");
    d.SalvarParte("infNFe");
  }
  d.Salvar();
}

void BM_PreencherEGerarXML(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::size_t tamanho = 0;
  for (auto _ : state) {
    TqbkCTeDataSet d;
    d.SetMappingFileName(mapeamento().string());
    d.CreateDataSets();
    preencher(d, n);
    std::string xml;
    d.GerarXML(xml);
    if (xml.find("<rodo>") == std::string::npos) throw std::runtime_error("modal missing");
    tamanho = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.counters["xml_bytes"] = static_cast<double>(tamanho);
  state.counters["per_infNFe"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PreencherEGerarXML)
    ->Arg(1)
    ->Arg(100)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
