// The DSF collection on lots of 1, 50 and 500 RPS (medians of the runs, the resident peak of each
// run as "pico_MB"):
//   DSF/assinaturas  every RPS's SHA-1 digest of its fixed-width fields written into its
//                    Assinatura (GerarAssinaturasRps, one "GerarAssinaturaAdicional" run per RPS)
//   DSF/ponteiros    the pointer keys of the lot's RPS (registration padded to the city's width)
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/MemoriaPico.h"
#include "common/IniFile.h"
#include "fiscal/nfse/providers/qbkDSFCollection.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

using namespace fb::nfse;

// A component whose only command is the digest builder, as GerarAssinaturasRps runs it, in a city
// whose registrations are 9 characters wide.
class ComponenteDSF : public nfsetest::Componente {
 public:
  // The locais file is built in memory, and its section name must equal the city that Ponteiros
  // passes. The width of 9 is what turns registration "123" into "000000123" in the pointer keys.
  ComponenteDSF() : adicional_(NovoComando<dsf::TqbkGerarAssinaturaAdicionalDSF>()) {
    auto locais = std::make_shared<fb::IniFile>();
    locais->writeString("BENCHDSF", "TamanhoInscricaoMunicipal", "9");
    SetArquivoLocaisIni(locais);
  }
  // Hands out the component's own instance, which stays owned by adicional_; the caller must not
  // delete it. An unknown alias gives nullptr.
  TqbkCollectionItem* ObterComando(const std::string& aAlias) override {
    return aAlias == "GerarAssinaturaAdicional" ? adicional_.get() : nullptr;
  }
  // Runs the same object ObterComando returns, so whatever a caller set on it is in place for the
  // run. One instance serves every RPS of the lot.
  std::string ExecutarComando(const std::string& aAlias) override {
    if (aAlias != "GerarAssinaturaAdicional") return {};
    adicional_->InternalExecute(this);
    return adicional_->GetResponse();
  }

 private:
  std::unique_ptr<TqbkCollectionItem> adicional_;
};

// RPS differ only in Id and NumeroRPS, so the work grows with the lot size alone. The 40 zeros in
// Assinatura are the placeholder that the check in Assinaturas searches for.
std::string rps(int n) {
  const std::string s = std::to_string(n);
  return "<RPS Id=\"rps:" + s + "\"><Assinatura>0000000000000000000000000000000000000000</Assinatura>"
         "<InscricaoMunicipalPrestador>123</InscricaoMunicipalPrestador><TipoRPS>RPS</TipoRPS><SerieRPS>NF</SerieRPS>"
         "<NumeroRPS>" + s + "</NumeroRPS><DataEmissaoRPS>2025-03-14T10:20:30</DataEmissaoRPS><SituacaoRPS>N</SituacaoRPS>"
         "<CodigoAtividade>412040000</CodigoAtividade><Tributacao>T</Tributacao><TipoRecolhimento>A</TipoRecolhimento>"
         "<CPFCNPJTomador>98765432000198</CPFCNPJTomador><Itens><Item><DiscriminacaoServico>Servico</DiscriminacaoServico>"
         "<ValorTotal>60.00</ValorTotal></Item><Item><DiscriminacaoServico>Pecas</DiscriminacaoServico><ValorTotal>40.00"
         "</ValorTotal></Item></Itens><Deducoes><Deducao><ValorDeduzir>10.00</ValorDeduzir></Deducao></Deducoes></RPS>";
}

// Each size is built once and kept, because the library may enter a benchmark function several
// times while it settles the iteration count. References into a std::map stay valid when other
// sizes are added.
const std::string& lote(int aRps) {
  static std::map<int, std::string> lotes;
  std::string& l = lotes[aRps];
  if (l.empty()) {
    l = "<ns1:ReqEnvioLoteRPS xmlns:ns1=\"http://localhost:8080/WsNFe2/lote\"><Cabecalho><CodCidade>1050</CodCidade>"
        "</Cabecalho><Lote Id=\"lote:1\">";
    for (int i = 1; i <= aRps; ++i) l += rps(i);
    l += "</Lote></ns1:ReqEnvioLoteRPS>";
  }
  return l;
}

void contadores(benchmark::State& state) {
  state.counters["pico_MB"] = benchmemoria::highWaterMb();
  // Inverting the rate of RPS handled gives seconds per RPS: 500 RPS at 10 ms an iteration show as
  // 20 microseconds.
  state.counters["por_rps"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void Assinaturas(benchmark::State& state) {
  const std::string& x = lote(static_cast<int>(state.range(0)));
  ComponenteDSF componente;
  std::unique_ptr<dsf::TqbkAssinarXMLDSF> cmd(NovoComando<dsf::TqbkAssinarXMLDSF>());
  // One untimed run proves the placeholders were replaced. After SkipWithError the timed loop runs
  // no iterations, though the function continues to the counters.
  if (cmd->GerarAssinaturasRps(&componente, x).find("<Assinatura>0000000000") != std::string::npos)
    state.SkipWithError("an RPS was left without its digest");
  // Reset after the lot is built and checked, so an earlier, higher peak is not reported as that
  // of the timed runs.
  benchmemoria::resetHighWater();
  for (auto _ : state) benchmark::DoNotOptimize(cmd->GerarAssinaturasRps(&componente, x));
  contadores(state);
}

void Ponteiros(benchmark::State& state) {
  const std::string& x = lote(static_cast<int>(state.range(0)));
  ComponenteDSF componente;
  // The expected key joins the padded registration, number, series and type of the first RPS.
  // front() needs at least one key, so the lot sizes must start at 1.
  if (dsf::ChavesPonteiroRps(&componente, "BENCHDSF", x).front() != "000000123_1_NF_RPS")
    state.SkipWithError("the keys are not the city's");
  benchmemoria::resetHighWater();
  for (auto _ : state) benchmark::DoNotOptimize(dsf::ChavesPonteiroRps(&componente, "BENCHDSF", x));
  contadores(state);
}

BENCHMARK(Assinaturas)->Name("DSF/assinaturas")->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Ponteiros)->Name("DSF/ponteiros")->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
