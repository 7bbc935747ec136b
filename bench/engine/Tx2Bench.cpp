// TX2 to XML for RPS batches of 1 and 500 documents, and dataset generation from the NF-e 4.00
// schema, first (schemas read from disk) and repeated (parsed schemas reused).
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"
#include "tests/common/TempDir.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace fb::engine;

// The test mapping and the ABRASF 2.02 schemas side by side, as a provider folder holds them.
const TempDir& abrasfFolder() {
  static TempDir dir;
  static bool filled = [] {
    for (const auto& e : fs::directory_iterator(std::string(FISCO_SOURCE_DIR) + "/tests/engine/data/abrasf202"))
      fs::copy_file(e.path(), dir.path() / e.path().filename(), fs::copy_options::overwrite_existing);
    for (const auto& e : fs::directory_iterator(std::string(FISCO_SCHEMAS_DIR) + "/nfse/ABRASF/2.02"))
      fs::copy_file(e.path(), dir.path() / e.path().filename(), fs::copy_options::overwrite_existing);
    return true;
  }();
  (void)filled;
  return dir;
}

// A batch of n RPS made from the first RPS of the test batch.
std::string batch(int n) {
  std::string tx2 = fb::readFile(abrasfFolder() / "lote.tx2");
  auto start = tx2.find("INCLUIRRPS");
  auto end = tx2.find("SALVARRPS", start) + std::string("SALVARRPS\n").size();
  std::string rps = tx2.substr(start, end - start);
  std::string out = tx2.substr(0, start);
  out = fb::replaceAll(out, "QuantidadeRps=2", "QuantidadeRps=" + std::to_string(n));
  for (int i = 1; i <= n; ++i)
    out += fb::replaceAll(fb::replaceAll(rps, "NumeroRps=1\n", "NumeroRps=" + std::to_string(i) + "\n"), "IdDeclaracao=rps1",
                          "IdDeclaracao=rps" + std::to_string(i));
  return out + "SALVAR\n";
}

void BM_Tx2ToXml(benchmark::State& state) {
  std::string tx2 = batch(static_cast<int>(state.range(0)));
  std::string mapping = (abrasfFolder() / "Mapping.txt").string();
  std::size_t size = 0;
  for (auto _ : state) {
    TqbkXSDDataset d;
    d.SetConfigSection("ENVIAR");
    d.SetMappingFileName(mapping);
    d.LoadFromTx2(tx2);
    std::string xml = d.GetXML();
    size = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.counters["xml_bytes"] = static_cast<double>(size);
}

void BM_GenerateNFe(benchmark::State& state, bool reuseParsedSchemas) {
  std::string xsd = std::string(FISCO_SCHEMAS_DIR) + "/nfe/PL_009_V4/nfe_v4.00.xsd";
  for (auto _ : state) {
    if (!reuseParsedSchemas) TqbkCustomXsdDataset::ClearParsedSchemas();
    TqbkCustomXsdDataset d;
    d.SetXsdFile(xsd);
    d.Generate("NFe");
    if (d.GetDataSets().Count() == 0) throw std::runtime_error("nothing generated");
  }
}

}  // namespace

BENCHMARK(BM_Tx2ToXml)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateNFe, first, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateNFe, repeated, true)->Unit(benchmark::kMillisecond);
