// PROCESSAR_NFE of notes of 1, 50 and 500 items against the authorities' stand-in on loopback,
// in the program's window on the embedded database. The whole command is timed; the phases come
// from the moments the command's own log rows were written (the SQL monitor, on a steady clock;
// the rows' DATA_HORA holds whole seconds only): reading the rows and setting the components up
// with the model fill (up to "XML GERADO"), the XML (Salvar), signing, transport (send, receipt
// query, recipient XML) and the write-back (protocol, log rows, final status and SP_FINAL_NFE).
// Repetitions report their median.
#include "tests/robot/AmbienteNFe.h"
#include "MomentosLog.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {


AmbienteNFe& ambiente() {
  static AmbienteNFe* a = new AmbienteNFe();
  return *a;
}

void BM_ProcessarNFe(benchmark::State& st) {
  AmbienteNFe& amb = ambiente();
  static int nNF = 1000;
  const int itens = static_cast<int>(st.range(0));
  MomentosLog log(amb.a->Servidor, "INSERT INTO NFE_LOG (");
  std::vector<Relogio::time_point>& gravacoes = log.momentos;
  double montagem = 0, xml = 0, assinatura = 0, transporte = 0, gravacao = 0;
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const qlonglong reg = amb.inserirNota(++nNF, "1", itens);
    gravacoes.clear();
    st.ResumeTiming();
    const auto inicio = Relogio::now();
    amb.a->Processador->ProcessarComando("PROCESSAR_NFE", reg);
    const auto fim = Relogio::now();
    st.PauseTiming();
    // The rows in the order they were inserted, each with the moment of its INSERT.
    const auto linhas = amb.a->Servidor
                            .consultar("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO",
                                       {reg})
                            .linhas;
    if (linhas.size() != gravacoes.size()) {
      st.SkipWithError("as linhas do log não correspondem às gravações vistas");
      break;
    }
    QMap<QString, Relogio::time_point> t;
    for (std::size_t i = 0; i < linhas.size(); ++i)
      if (!t.contains(linhas[i].value(0).toString())) t[linhas[i].value(0).toString()] = gravacoes[i];
    if (!t.contains("XML DO DESTINATARIO")) {
      st.SkipWithError("a nota não foi autorizada");
      break;
    }
    montagem += ms(t["XML GERADO"] - inicio);
    xml += ms(t["XML ASSINADO"] - t["XML GERADO"]);
    assinatura += ms(t["XML ENVIADO"] - t["XML ASSINADO"]);
    transporte += ms(t["XML DO DESTINATARIO"] - t["XML ENVIADO"]);
    gravacao += ms(fim - t["XML DO DESTINATARIO"]);
    ++n;
    st.ResumeTiming();
  }
  if (n > 0) {
    st.counters["leitura_montagem_ms"] = montagem / n;
    st.counters["xml_ms"] = xml / n;
    st.counters["assinatura_ms"] = assinatura / n;
    st.counters["transporte_ms"] = transporte / n;
    st.counters["gravacao_ms"] = gravacao / n;
  }
}
BENCHMARK(BM_ProcessarNFe)
    ->Arg(1)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
