// The INFISC collection on lots of 50 and 500 notes (medians of the runs, the resident peak of each
// run as "pico_MB"):
//   INFISC/completar  the reference key and environment of every note whose refNF is 39 zeros
//                     (CompletarNotasLote, one "GerarAssinaturaAdicional" run per note)
//   INFISC/resumo     the lot-query summary with its header ("Cabecalho=true") of a lot reply in a
//                     SOAP envelope, told by the notes' sit codes
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/MemoriaPico.h"
#include "fiscal/nfse/providers/qbkInfiscCollection.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

using namespace fb::nfse;

// A component whose only command is the reference-key builder, as CompletarNotasLote runs it.
class ComponenteInfisc : public nfsetest::Componente {
 public:
  ComponenteInfisc() : adicional_(NovoComando<infisc::TqbkGerarAssinaturaAdicionalInfisc>()) {}
  // The pointer handed out stays owned by this component. Any alias but the one it knows gives
  // null.
  TqbkCollectionItem* ObterComando(const std::string& aAlias) override {
    return aAlias == "GerarAssinaturaAdicional" ? adicional_.get() : nullptr;
  }
  // Runs the same object that ObterComando hands out, so values a caller set on it are the ones
  // this run sees. Another alias gives an empty string and runs nothing.
  std::string ExecutarComando(const std::string& aAlias) override {
    if (aAlias != "GerarAssinaturaAdicional") return {};
    adicional_->InternalExecute(this);
    return adicional_->GetResponse();
  }

 private:
  std::unique_ptr<TqbkCollectionItem> adicional_;
};

// The number goes into both cNFS-e and nNFS-e, so the notes of a lot differ from one another.
// refNF starts as the empty key, which is what marks the note for completion and what Completar
// searches for afterwards.
std::string nota(int n) {
  const std::string s = std::to_string(n);
  return "<NFS-e><infNFSe><Id><cNFS-e>" + s + "</cNFS-e><mod>55</mod><serie>1</serie><nNFS-e>" + s +
         "</nNFS-e><refNF>" + infisc::kRefNFVazio + "</refNF><ambienteEmi>0</ambienteEmi></Id><emit><CNPJ>"
         "11222333000181</CNPJ><end><cMun>4314902</cMun></end></emit></infNFSe></NFS-e>";
}

struct Cenario {
  std::string lote, resposta;
  explicit Cenario(int aNotas) {
    std::string notas, situacoes;
    for (int i = 1; i <= aNotas; ++i) {
      notas += nota(i);
      // Every tenth note gets sit 200 and the others 100: with 50 notes, 5 against 45. Resumo
      // checks the lot code drawn from this mix.
      situacoes += "<NFSe><chvAcessoNFSe>43" + std::to_string(i) + "</chvAcessoNFSe><sit>" + (i % 10 ? "100" : "200") +
                   "</sit></NFSe>";
    }
    lote = "<envioLote versao=\"1.0\"><CNPJ>11222333000181</CNPJ>" + notas + "</envioLote>";
    resposta = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><obterCriticaLoteResponse>"
               "<return><resPedidoStatusLote><cLote>777</cLote>" + situacoes +
               "</resPedidoStatusLote></return></obterCriticaLoteResponse></soap:Body></soap:Envelope>";
  }
};

Cenario& cenario(int aNotas) {
  static std::map<int, std::unique_ptr<Cenario>> cenarios;
  // For a size not asked before, the lookup inserts a null pointer that the next line fills, so
  // each size is built once. Nothing is erased, so the returned reference stays good between
  // benchmarks.
  auto& c = cenarios[aNotas];
  if (!c) c = std::make_unique<Cenario>(aNotas);
  return *c;
}

void contadores(benchmark::State& state) {
  state.counters["pico_MB"] = benchmemoria::highWaterMb();
  // The rate multiplies the notes by the iterations and the inversion turns it into seconds per
  // note: 50 notes over 10 iterations in 1 s give 500 per second, shown as 0.002 s.
  state.counters["por_nota"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void Completar(benchmark::State& state) {
  Cenario& c = cenario(static_cast<int>(state.range(0)));
  ComponenteInfisc componente;
  std::unique_ptr<infisc::TqbkAssinar_ProxyNFSeInfisc> cmd(NovoComando<infisc::TqbkAssinar_ProxyNFSeInfisc>());
  // An untimed run first: if the empty key is still anywhere in the result, the benchmark is
  // reported as an error and its loop does not iterate.
  if (cmd->CompletarNotasLote(&componente, c.lote).find(infisc::kRefNFVazio) != std::string::npos)
    state.SkipWithError("a note was left without its key");
  // Reset after the check, so that a peak reached there is not reported as the loop's.
  benchmemoria::resetHighWater();
  for (auto _ : state) benchmark::DoNotOptimize(cmd->CompletarNotasLote(&componente, c.lote));
  contadores(state);
}

void Resumo(benchmark::State& state) {
  Cenario& c = cenario(static_cast<int>(state.range(0)));
  ComponenteInfisc componente;
  std::unique_ptr<infisc::TqbkConsultarLote_ProxyNFSeInfisc> cmd(
      NovoComando<infisc::TqbkConsultarLote_ProxyNFSeInfisc>());
  // Set once, ahead of both the check and the timed loop, so the two ask for the same summary.
  cmd->Parametros().SetValue("Extras", "Cabecalho=true");
  if (cmd->MontarRetornoConsultaLote(&componente, c.resposta).find("<SituacaoLote>5</SituacaoLote>") == std::string::npos)
    state.SkipWithError("the lot's codes were not seen");
  benchmemoria::resetHighWater();
  for (auto _ : state) benchmark::DoNotOptimize(cmd->MontarRetornoConsultaLote(&componente, c.resposta));
  contadores(state);
}

// The argument is the number of notes, read back as range(0) to pick the scenario and to work out
// por_nota.
BENCHMARK(Completar)->Name("INFISC/completar")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Resumo)->Name("INFISC/resumo")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
