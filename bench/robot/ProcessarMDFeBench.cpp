// PROCESSAR_MDF of road manifests with 1 and 2,000 NF-e keys against the authorities' stand-in on
// loopback, in the program's window on the embedded database. The whole command is timed; its
// phases come from clocks inside the command: the document control's calls (a timing adapter
// around the real one) and the moments the log rows are written (the SQL monitor):
//   leitura_ms     the set-up and the database reads of the header and group tables
//   montagem_ms    the document control's work (fields, groups, the XML)
//   assinatura_ms  signing
//   transporte_ms  send, receipt query and recipient XML
//   gravacao_ms    the final status, its log and SP_FINAL_NFE
// Repetitions report their median.
#include "tests/robot/AmbienteMDFe.h"
#include "MomentosLog.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {


// The real adapter, with the time spent inside its calls until the record is closed.
class AdaptadorCronometrado final : public robo::AdaptadorMDFe {
 public:
  explicit AdaptadorCronometrado(std::unique_ptr<robo::AdaptadorMDFe> real) : r_(std::move(real)) {}
  double antesDoPost = 0;  // ms inside the control before Post
  Relogio::time_point post;
  void zerar() { antesDoPost = 0; }

  void SetVersao(const std::string& v) override { r_->SetVersao(v); }
  void SetMappingFileName(const std::string& v) override { r_->SetMappingFileName(v); }
  std::string GetMappingFileName() override { return r_->GetMappingFileName(); }
  void SetConfigSection(const std::string& v) override { r_->SetConfigSection(v); }
  void SetDiretorioLogErro(const std::string& v) override { r_->SetDiretorioLogErro(v); }
  void CreateDatasets() override { medir([&] { r_->CreateDatasets(); }); }
  void EmptyDatasets() override { medir([&] { r_->EmptyDatasets(); }); }
  void SetIdLote(const std::string& v) override { medir([&] { r_->SetIdLote(v); }); }
  void Include() override { medir([&] { r_->Include(); }); }
  bool FieldExists(const std::string& c) override {
    bool r = false;
    medir([&] { r = r_->FieldExists(c); });
    return r;
  }
  void SetFieldValue(const std::string& c, const std::string& v) override { medir([&] { r_->SetFieldValue(c, v); }); }
  void IncludePart(const std::string& g) override { medir([&] { r_->IncludePart(g); }); }
  void PostPart(const std::string& g) override { medir([&] { r_->PostPart(g); }); }
  void Post() override {
    post = Relogio::now();
    r_->Post();
  }
  std::string GetXML() override { return r_->GetXML(); }

 private:
  template <typename F>
  void medir(F&& f) {
    const auto t = Relogio::now();
    f();
    antesDoPost += ms(Relogio::now() - t);
  }
  std::unique_ptr<robo::AdaptadorMDFe> r_;
};

AmbienteMDFe& ambiente() {
  static AmbienteMDFe* a = new AmbienteMDFe();
  return *a;
}

void BM_ProcessarMDFe(benchmark::State& st) {
  AmbienteMDFe& amb = ambiente();
  static int nMDF = 1000;
  const int chaves = static_cast<int>(st.range(0));
  // Once around the real adapter, for every run.
  static AdaptadorCronometrado* cronometro = nullptr;
  if (!cronometro) {
    auto cron = std::make_unique<AdaptadorCronometrado>(std::move(amb.mdfe->qbkMdfeLattice1));
    cronometro = cron.get();
    amb.mdfe->qbkMdfeLattice1 = std::move(cron);
  }
  AdaptadorCronometrado& c = *cronometro;
  MomentosLog log(amb.a->Servidor, "INSERT INTO MANAGER_EDOC_LOG");
  std::vector<Relogio::time_point>& gravacoes = log.momentos;
  double leitura = 0, montagem = 0, assinatura = 0, transporte = 0, gravacao = 0;
  int n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const qlonglong reg = amb.inserirManifesto(++nMDF, "1", chaves);
    c.zerar();
    gravacoes.clear();
    st.ResumeTiming();
    const auto inicio = Relogio::now();
    amb.a->Processador->ProcessarComando("PROCESSAR_MDF", reg);
    const auto fim = Relogio::now();
    st.PauseTiming();
    // XML GERADO, XML ASSINADO, XML ENVIADO, MDF-e AUTORIZADA, XML DO DESTINATARIO.
    if (gravacoes.size() != 5) {
      st.SkipWithError("o manifesto não foi autorizado");
      break;
    }
    leitura += ms(c.post - inicio) - c.antesDoPost;
    montagem += c.antesDoPost + ms(gravacoes[0] - c.post);
    assinatura += ms(gravacoes[1] - gravacoes[0]);
    transporte += ms(gravacoes[4] - gravacoes[1]);
    gravacao += ms(fim - gravacoes[4]);
    ++n;
    st.ResumeTiming();
  }
  if (n > 0) {
    st.counters["leitura_ms"] = leitura / n;
    st.counters["montagem_ms"] = montagem / n;
    st.counters["assinatura_ms"] = assinatura / n;
    st.counters["transporte_ms"] = transporte / n;
    st.counters["gravacao_ms"] = gravacao / n;
  }
}
BENCHMARK(BM_ProcessarMDFe)
    ->Arg(1)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
