// The register command's line-break substitution on a register XML of 100 KB and of 1 MB (bytes
// per second reported: the time per MB should be alike for both sizes).
#include <benchmark/benchmark.h>

#include <string>

#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

using namespace fb::nfse;

// The city's line-break marker without a city file.
class Componente : public nfsetest::Componente {
 public:
  std::string ExecutarComando(const std::string&) override { return "&lt;br /&gt;"; }
};

class Registro : public TqbkGerarRegisterXmlNFSeItem {};

// Records of a printed NFS-e whose descriptions hold every written line-break form.
std::string xmlRegistro(std::size_t tamanho) {
  std::string x = "<Impressao><NFSe>";
  for (int i = 0; x.size() < tamanho; ++i)
    x += "<Registro><Numero>" + std::to_string(i) +
         "</Numero><Descricao>Serviço prestado&#13;&#10;conforme contrato&amp;lt;br /&amp;gt;item " + std::to_string(i) +
         "&lt;br /&gt;valor\\ntotal Elt;brEgt;fim</Descricao><Tomador>TOMADOR DE TESTE LTDA</Tomador></Registro>";
  return x + "</NFSe></Impressao>";
}

void BM_SubstituirQuebrasDeLinha(benchmark::State& state) {
  const std::string xml = xmlRegistro(static_cast<std::size_t>(state.range(0)));
  Componente c;
  auto item = NovoComando<Registro>();
  for (auto _ : state) benchmark::DoNotOptimize(item->SubstituirQuebrasDeLinha(&c, xml));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}

BENCHMARK(BM_SubstituirQuebrasDeLinha)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
