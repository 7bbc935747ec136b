// Parse and validate NF-e documents through the engine's wrapper and with libxml2 called
// directly, side by side: the wrapper's cost over the library is what these pairs show.
#include "bench/engine/NFeDocuments.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <stdexcept>

namespace {

const std::string kFolder = std::string(FISCO_SCHEMAS_DIR) + "/nfe/PL_009_V4";
const char* kNs = "http://www.portalfiscal.inf.br/nfe";

void silent(void*, xmlErrorPtr) {}

void BM_Wrapper(benchmark::State& state) {
  std::string xml = nfeWithItems(static_cast<int>(state.range(0)));
  fb::engine::TqbkSchemaValidator v;
  v.SetSchemaFolder(kFolder);
  v.AddSchema(kNs, "nfe_v4.00.xsd");
  for (auto _ : state) {
    v.LoadXML(xml);
    std::vector<std::string> errors;
    v.GetErrorList(errors);
    if (!errors.empty()) throw std::runtime_error(errors.front());
    benchmark::DoNotOptimize(errors);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}

void BM_Libxml2Direct(benchmark::State& state) {
  std::string xml = nfeWithItems(static_cast<int>(state.range(0)));
  // The compiled schema is shared; only parsing and validation are measured.
  auto compiled = fb::xml::SchemaCache::instance().get(kFolder + "/nfe_v4.00.xsd");
  xmlSchemaPtr schema = compiled->get();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(v, silent, nullptr);
    int rc = xmlSchemaValidateDoc(v, doc);
    xmlSchemaFreeValidCtxt(v);
    xmlFreeDoc(doc);
    if (rc != 0) throw std::runtime_error("invalid");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}

}  // namespace

BENCHMARK(BM_Wrapper)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2Direct)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
