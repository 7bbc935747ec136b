// The CT-e's XSD datasets: the tree of enviCTe 3.00, first (schemas read from disk) and repeated
// (parsed schemas reused), and a CT-e read from XML into the datasets and written back as XML,
// with 1, 100 and 2,000 infNFe (the per_infNFe counter is the time of one infNFe).
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkXsdDatasetCTe.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace fb::cte;

const std::string kXsd = std::string(FISCO_SCHEMAS_DIR) + "/cte/PL_CTe_300a/enviCTe_v3.00.xsd";

// The test CT-e with n infNFe in its document group.
std::string cteWith(int n) {
  std::string xml = fb::readFile(std::string(FISCO_SOURCE_DIR) + "/tests/cte/data/cte_v3.00.xml");
  auto a = xml.find("<infDoc>") + 8, b = xml.find("</infDoc>");
  std::string docs;
  for (int i = 0; i < n; ++i)
    docs += "<infNFe><chave>3524019876543200019855001" + fb::padLeft(std::to_string(i + 1), 9, '0') +
            "1000000019</chave></infNFe>";
  return xml.substr(0, a) + docs + xml.substr(b);
}

void BM_GenerateEnviCTe(benchmark::State& state, bool reuseParsedSchemas) {
  for (auto _ : state) {
    if (!reuseParsedSchemas) fb::engine::TqbkCustomXsdDataset::ClearParsedSchemas();
    TqbkCTeCustomXsdDataset d;
    d.SetXsdFile(kXsd);
    d.Generate("enviCTe");
    if (d.GetDataSets().Count() == 0) throw std::runtime_error("nothing generated");
  }
}

void BM_XmlToDatasetsToXml(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string xml = cteWith(n);
  std::size_t size = 0;
  for (auto _ : state) {
    TqbkXSDDatasetCTe d;
    d.SetXsdFile(kXsd);
    d.SetXSDElementName("enviCTe");
    d.LoadFromXml(xml);
    std::string out = d.GetXML();
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["xml_bytes"] = static_cast<double>(size);
  state.counters["per_infNFe"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_GenerateEnviCTe, first, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateEnviCTe, repeated, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlToDatasetsToXml)->Arg(1)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);
