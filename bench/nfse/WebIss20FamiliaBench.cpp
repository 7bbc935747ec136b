// The WebIss20 family on replies of 50 and 500 NFS-e, each beside the ABRASF 2.x command doing the
// same work (runs interleaved by PairedMain, medians reported, the resident peak of each run as
// "pico_MB"):
//   WebIss20/resumo    the lot-query summary with its header ("Cabecalho=true") of a lot reply in a
//   ABRASF22/resumo    SOAP envelope
//   JoinvilleSC/registro  the print register, each note's RPS found in the request log given
//   ABRASF22/registro     ("RpsLogEnvio") holding every RPS of the lot
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/MemoriaPico.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkJoinvilleCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

using namespace fb::nfse;

// Written into both the RPS and the note, so that the provider is the same on the two sides of the
// lookup.
const std::string kCnpj = "11222333000181";
const std::string kAbrasf = "http://www.abrasf.org.br/nfse.xsd";

// The Id prefix rps is what the register check counts. Notes use the prefix nfse and their inner
// declaration has no Id, so each hit must come from an RPS of the log.
std::string rps(int n) {
  const std::string s = std::to_string(n);
  return "<Rps><InfDeclaracaoPrestacaoServico Id=\"rps" + s + "\"><Rps><IdentificacaoRps><Numero>" + s +
         "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2024-01-15</DataEmissao></Rps>"
         "<Servico><Discriminacao>SERVICO DE TESTE NUMERO " + s + "</Discriminacao></Servico><Prestador><CpfCnpj><Cnpj>" +
         kCnpj + "</Cnpj></CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico></Rps>";
}

// Number, series, type and CNPJ repeat those of rps(n), while the note's own number is 1000 + n:
// note 7 is NFS-e 1007 for RPS 7. It has no Discriminacao, so the description exists only in the
// log.
std::string nota(int n) {
  const std::string s = std::to_string(n);
  return "<CompNfse><Nfse versao=\"2.02\"><InfNfse Id=\"nfse" + s + "\"><Numero>" + std::to_string(1000 + n) +
         "</Numero><CodigoVerificacao>AB" + s + "</CodigoVerificacao><PrestadorServico><IdentificacaoPrestador><CpfCnpj>"
         "<Cnpj>" + kCnpj + "</Cnpj></CpfCnpj></IdentificacaoPrestador></PrestadorServico><DeclaracaoPrestacaoServico>"
         "<InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>" + s + "</Numero><Serie>A</Serie><Tipo>1</Tipo>"
         "</IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>";
}

// Holds the three texts of one size; the benchmarks only read them. The notes are identical in
// both replies, so the summary and the register work on the same data.
struct Cenario {
  std::string log, notas, lote;
  explicit Cenario(int aNotas) {
    std::string lista, compNfse;
    for (int i = 1; i <= aNotas; ++i) {
      lista += rps(i);
      compNfse += nota(i);
    }
    log = "<EnviarLoteRpsEnvio xmlns=\"" + kAbrasf + "\"><LoteRps Id=\"l1\"><ListaRps>" + lista +
          "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
    notas = "<ConsultarNfseServicoPrestadoResposta xmlns=\"" + kAbrasf + "\"><ListaNfse>" + compNfse +
            "</ListaNfse></ConsultarNfseServicoPrestadoResposta>";
    // The reply lies inside outputXML as real elements, neither escaped nor in CDATA, so one parse
    // of the envelope reaches the notes.
    lote = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><ConsultarLoteRpsResponse>"
           "<outputXML><ConsultarLoteRpsResposta xmlns=\"" + kAbrasf + "\"><Situacao>4</Situacao><ListaNfse>" + compNfse +
           "</ListaNfse></ConsultarLoteRpsResposta></outputXML></ConsultarLoteRpsResponse></soap:Body></soap:Envelope>";
  }
};

// Built on first use and kept until exit, so both commands of a pair read the very same strings.
// The texts stay in memory, and a resident peak therefore includes them.
Cenario& cenario(int aNotas) {
  static std::map<int, std::unique_ptr<Cenario>> cenarios;
  auto& c = cenarios[aNotas];
  if (!c) c = std::make_unique<Cenario>(aNotas);
  return *c;
}

// Must be called after the timed loop: the peak is read at the moment of the call. por_nota is the
// inverted rate without a scale factor, so it is in seconds per note: 50 notes, 10 iterations and
// 0.5 s give 0.001.
void contadores(benchmark::State& state) {
  state.counters["pico_MB"] = benchmemoria::highWaterMb();
  state.counters["por_nota"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Both commands get the same parameter and the same reply, so only the command type differs within
// a pair.
template <typename TResumo>
void resumir(benchmark::State& state) {
  Cenario& c = cenario(static_cast<int>(state.range(0)));
  nfsetest::Componente componente;
  std::unique_ptr<TResumo> cmd(NovoComando<TResumo>());
  cmd->Parametros().SetValue("Extras", "Cabecalho=true");
  // An untimed call first makes sure the summary recognised the lot as one with notes; otherwise
  // the time would be that of a shorter path. On failure the loop is skipped.
  if (cmd->MontarRetornoConsultaLote(&componente, c.lote).find("<TipoRetorno>LoteNotas</TipoRetorno>") == std::string::npos)
    state.SkipWithError("the lot's notes were not seen");
  // Reset after the check, so that the peak reported belongs to the timed calls and not to the
  // preparation.
  benchmemoria::resetHighWater();
  for (auto _ : state) benchmark::DoNotOptimize(cmd->MontarRetornoConsultaLote(&componente, c.lote));
  contadores(state);
}

// The log is always passed in, so no pointer files or print folder are prepared here.
template <typename TRegistro>
void registrar(benchmark::State& state) {
  Cenario& c = cenario(static_cast<int>(state.range(0)));
  nfsetest::Componente componente;
  TRegistro cmd;
  // One RPS is expected for each note, so 50 notes must give exactly 50 hits. A missing RPS and
  // one copied twice both fail the check.
  if (fb::engine::ContarOcorrencias("Id=\"rps", cmd.GerarRegisterXmlNFSe(&componente, c.notas, c.log)) != state.range(0))
    state.SkipWithError("an RPS was not found");
  benchmemoria::resetHighWater();
  for (auto _ : state) benchmark::DoNotOptimize(cmd.GerarRegisterXmlNFSe(&componente, c.notas, c.log));
  contadores(state);
}

void WebIss20_resumo(benchmark::State& s) { resumir<webiss20::TqbkConsultarLote_ProxyNFSeWebIss20>(s); }
void Abrasf22_resumo(benchmark::State& s) { resumir<TqbkConsultarLote_ProxyNFSeAbrasf22>(s); }
void JoinvilleSC_registro(benchmark::State& s) { registrar<joinvillesc::TqbkGerarRegisterXmlNFSeJoinvilleSC>(s); }
void Abrasf22_registro(benchmark::State& s) { registrar<TqbkGerarRegisterXmlNFSeAbrasf22>(s); }

// The part after the slash names the work and is the same for both commands of a pair, as are the
// sizes, so each result has a direct counterpart.
BENCHMARK(WebIss20_resumo)->Name("WebIss20/resumo")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Abrasf22_resumo)->Name("ABRASF22/resumo")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(JoinvilleSC_registro)->Name("JoinvilleSC/registro")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Abrasf22_registro)->Name("ABRASF22/registro")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
