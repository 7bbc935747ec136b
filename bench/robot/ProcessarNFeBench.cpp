// PROCESSAR_NFE of notes of 1, 50 and 500 items against the authorities' stand-in on loopback,
// in the program's window on the embedded database. The whole command is timed; the phases come
// from the times the command's own log rows were opened: reading the rows and setting the
// components up with the model fill (up to "XML GERADO"), the XML (Salvar), signing, transport
// (send, receipt query, recipient XML) and the write-back (protocol, log rows, final status and
// SP_FINAL_NFE). Repetitions report their median.
#include "tests/robot/AmbienteNFe.h"

#include <benchmark/benchmark.h>

namespace {

AmbienteNFe& ambiente() {
  static AmbienteNFe* a = new AmbienteNFe();
  return *a;
}

void BM_ProcessarNFe(benchmark::State& st) {
  AmbienteNFe& amb = ambiente();
  static int nNF = 1000;
  const int itens = static_cast<int>(st.range(0));
  double montagem = 0, xml = 0, assinatura = 0, transporte = 0, gravacao = 0;
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const qlonglong reg = amb.inserirNota(++nNF, "1", itens);
    st.ResumeTiming();
    const QDateTime inicio = QDateTime::currentDateTime();
    amb.a->Processador->ProcessarComando("PROCESSAR_NFE", static_cast<double>(reg));
    const QDateTime fim = QDateTime::currentDateTime();
    st.PauseTiming();
    QMap<QString, QDateTime> t;
    for (const auto& r : amb.a->Servidor
                             .consultar("SELECT STATUS, DATA_HORA FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO",
                                        {reg})
                             .linhas)
      if (!t.contains(r.value(0).toString())) t[r.value(0).toString()] = r.value(1).toDateTime();
    if (!t.contains("XML DO DESTINATARIO")) {
      st.SkipWithError("a nota não foi autorizada");
      break;
    }
    montagem += inicio.msecsTo(t["XML GERADO"]);
    xml += t["XML GERADO"].msecsTo(t["XML ASSINADO"]);
    assinatura += t["XML ASSINADO"].msecsTo(t["XML ENVIADO"]);
    transporte += t["XML ENVIADO"].msecsTo(t["XML DO DESTINATARIO"]);
    gravacao += t["XML DO DESTINATARIO"].msecsTo(fim);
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
