// The command processor's time per note for the e-mail of an authorised note, sent to the SMTP
// sink: in sequence (the NF-e component draws the DANFE and sends inside the command) and in
// parallel (the command writes the job and starts postwick, which sends on its own). Each of the
// 50 notes is sent once each way, the two modes interleaved; a parallel job is waited for, untimed,
// before the next note, so both modes meet the same idle machine. Medians per mode.
#include "tests/robot/AmbienteNFe.h"

#include "common/Paths.h"
#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfe/uNFeEmailEnvioThread.h"
#include "tests/platform/TestPki.h"
#include "tests/platform/TestServers.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr const char* kUsuario = "robo@empresa.com.br";
constexpr const char* kSenha = "s3nh@-smtp";

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_EmailNFePorNota(benchmark::State& st) {
  AmbienteNFe amb;
  robo::TFAgente& a = *amb.a;
  const std::filesystem::path caixa = amb.a.home() / "caixa";
  std::filesystem::create_directories(caixa);
  TestServer smtp("tests/platform/servers/smtp_sink.py",
                  {"--mode", "starttls", "--out", caixa.string(), "--cert", testpki::sharedPki().serverCert().string(),
                   "--key", testpki::sharedPki().serverKey().string(), "--auth", "--user", kUsuario, "--password",
                   kSenha});
  fb::writeFileAtomic(amb.a.home() / "Configuracao.ini", "[Plataforma]\r\nCABundle=" +
                                                            testpki::sharedPki().caCert().string() +
                                                            "\r\nTimeOutPadrao=15000\r\n");
  a.CheckBox2->setChecked(true);
  a.Edit1->setText("127.0.0.1");
  a.Edit2->setText(kUsuario);
  a.Edit3->setText(QString::number(smtp.port()));
  a.Edit4->setText(kUsuario);
  a.Edit7->setText(kSenha);
  a.CheckBox3->setChecked(true);
  a.EdtAssunto->setText("DANFE E XML DO DESTINATÁRIO");
  a.Memo3->setPlainText("Segue a nota <nNF_B08>.");
  const qlonglong reg = amb.inserirNota(601);
  a.Servidor.executar("UPDATE NFE_CABECALHO SET IMPRESSORA = 'PDF' WHERE REGISTRO_NFE = ?", {reg});
  a.CheckBox10->setChecked(true);
  a.CheckBox2->setChecked(false);  // the issue itself sends nothing
  a.Processador->ProcessarComando("PROCESSAR_NFE", reg);
  a.CheckBox2->setChecked(true);
  const QString chave =
      a.Servidor.consultar("SELECT CHAVE_NFE FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg}).valor(0, 0).toString();
  if (chave.size() != 44) {
    st.SkipWithError("a nota não foi autorizada");
    return;
  }
  const QString xml = QString::fromStdString(fb::readFile(amb.a.home() / "XmlDestinatario" / (chave.toStdString() + "-nfe.xml")));
  const QString pdf = QString::fromStdString((amb.a.home() / "PDF" / (chave.toStdString() + "-nfe.PDF")).string());
  robo::TEmailNFe& email = *amb.fluxo->email;
  email.fila().programa = std::filesystem::path(FISCO_BINARY_DIR) / "robot" / "postwick";
  email.fila().ValidarEmailThread();

  std::vector<double> sequencial, paralelo;
  int falhas = 0;
  auto enviar = [&](bool emParalelo) {
    a.chbEmailThread->setChecked(emParalelo);
    robo::ContextoComando c;
    c.registro = static_cast<double>(reg);
    c.ChaveAcesso = chave;
    c.TipoEmissao = 1;
    c.ArquivoPDF = pdf;
    QElapsedTimer t;
    t.start();
    email.EnviarEmailNFe(c, "cliente@cliente.com.br", QString(), QString(), QString(), xml, {}, reg);
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    // A parallel mail is handed over here; the mail program's outcome is counted in the box.
    if (emParalelo ? !c.EmailParalelo : c.StatusEmail != robo::situacao::EmailEnviado) ++falhas;
    return ms;
  };
  for (auto _ : st) {
    sequencial.push_back(enviar(false));
    paralelo.push_back(enviar(true));
    st.PauseTiming();
    email.fila().Aguardar(120000);
    st.ResumeTiming();
  }
  int recebidas = 0;
  for (const auto& e : std::filesystem::directory_iterator(caixa)) recebidas += e.path().extension() == ".json";
  if (falhas > 0 || recebidas != 2 * static_cast<int>(sequencial.size()))
    st.SkipWithError(("envios falharam: " + std::to_string(falhas) + ", recebidas " + std::to_string(recebidas)).c_str());
  st.counters["sequencial_ms"] = mediana(sequencial);
  st.counters["paralelo_ms"] = mediana(paralelo);
}
BENCHMARK(BM_EmailNFePorNota)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(1);

}  // namespace
