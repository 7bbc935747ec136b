// PROCESSAR_CTE of road CT-e with 1, 50 and 500 NF-e (infNFe) against the authorities' stand-in on
// loopback, in the program's window on the embedded database. The whole command is timed; its
// phases come from clocks inside the command: the document dataset's calls (a timing dataset in
// place of the real one) and the moments the log rows are written (the SQL monitor):
//   leitura_ms       the set-up and the header's read, up to the dataset's first row
//   preenchimento_ms the dataset filled: header fields, group tables read and their rows
//   xml_ms           the enviCTe XML written by the dataset
//   assinatura_ms    signing
//   transporte_ms    send, receipt query and the taker's XML
//   gravacao_ms      the final status, its log and SP_FINAL_NFE
// Repetitions report their median.
#include "tests/robot/AmbienteCTe.h"
#include "MomentosLog.h"

#include "fiscal/cte/qbkCTeDataSet.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {


// The real dataset, with the moments its row is opened and saved and the time its XML takes.
class DataSetCronometrado final : public fb::cte::TqbkCTeDataSet {
 public:
  Relogio::time_point incluir, salvo;
  double xml = 0;
  void Incluir() override {
    incluir = Relogio::now();
    TqbkCTeDataSet::Incluir();
  }
  void Salvar() override {
    TqbkCTeDataSet::Salvar();
    salvo = Relogio::now();
  }
  void GerarXML(std::string& x) override {
    const auto t = Relogio::now();
    TqbkCTeDataSet::GerarXML(x);
    xml = ms(Relogio::now() - t);
  }
};

AmbienteCTe& ambiente() {
  static AmbienteCTe* a = new AmbienteCTe();
  return *a;
}

void BM_ProcessarCTe(benchmark::State& st) {
  AmbienteCTe& amb = ambiente();
  static int nCT = 1000;
  const int notas = static_cast<int>(st.range(0));
  static std::shared_ptr<DataSetCronometrado> cronometro;
  if (!cronometro) {
    cronometro = std::make_shared<DataSetCronometrado>();
    amb.a->qbkCTeDataSet1 = cronometro;
  }
  DataSetCronometrado& c = *cronometro;
  MomentosLog log(amb.a->Servidor, "INSERT INTO CTE_LOG");
  std::vector<Relogio::time_point>& gravacoes = log.momentos;
  double leitura = 0, preenchimento = 0, xml = 0, assinatura = 0, transporte = 0, gravacao = 0;
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const qlonglong reg = amb.inserirCTe(++nCT, "1", notas);
    gravacoes.clear();
    st.ResumeTiming();
    const auto inicio = Relogio::now();
    amb.a->Processador->ProcessarComando("PROCESSAR_CTE", reg);
    const auto fim = Relogio::now();
    st.PauseTiming();
    // XML GERADO, XML ASSINADO, XML ENVIADO, CT-e AUTORIZADA, XML DO DESTINATARIO.
    if (gravacoes.size() != 5) {
      st.SkipWithError("o CT-e não foi autorizado");
      break;
    }
    leitura += ms(c.incluir - inicio);
    preenchimento += ms(c.salvo - c.incluir);
    xml += c.xml;
    assinatura += ms(gravacoes[1] - gravacoes[0]);
    transporte += ms(gravacoes[4] - gravacoes[1]);
    gravacao += ms(fim - gravacoes[4]);
    ++n;
    st.ResumeTiming();
  }
  if (n > 0) {
    st.counters["leitura_ms"] = leitura / n;
    st.counters["preenchimento_ms"] = preenchimento / n;
    st.counters["xml_ms"] = xml / n;
    st.counters["assinatura_ms"] = assinatura / n;
    st.counters["transporte_ms"] = transporte / n;
    st.counters["gravacao_ms"] = gravacao / n;
  }
}
BENCHMARK(BM_ProcessarCTe)
    ->Arg(1)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
