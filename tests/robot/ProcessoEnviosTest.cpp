// The program killed without warning while a GNRE lot waits for its result, and while the mail
// program waits for the SMTP server's answer to a parallel e-mail: started headless on its
// embedded database against the authorities' stand-in, killed, and started again with
// REINICIALIZAR.
#include "CaixaSmtp.h"
#include "NotaDemo.h"
#include "ProcessoSimulador.h"

namespace fs = std::filesystem;

namespace {

// The robot against the stand-in, its GNRE addresses and a longer network time-out in the
// platform's settings.
class ProcessoEnvios : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override {
    prepararInstalacao({});
    ASSERT_TRUE(fb::appendFile(home.path() / "Configuracao.ini",
                               "TimeOutPadrao=30000\n\n" + fb::readFile(sim->serversDir() / "gnre.ini")));
  }
  void TearDown() override { encerrarInstalacao(); }
};

}  // namespace

// A lot the GNRE service received, the program killed while it asks for the lot's result: the
// next start queries that receipt instead of sending a second lot, and the guide ends as an
// undisturbed run ends it (STATUS 4, the receipt, the lot's two log rows, PROCESSAR_GNRE).
TEST_F(ProcessoEnvios, AGnreLotReceivedBeforeAKillIsQueriedNotSentAgain) {
  iniciar("AUTO");
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO_GNRE = ? WHERE EMPRESA_USUARIA = 1",
                   {QString(testpki::kNomeEmpresa)});
  const qlonglong g =
      banco()
          .inserir("INSERT INTO NFE_GNRE (STATUS, EMPRESA, XML_ENVIO, XML_CONSULTA_SCRIPT) VALUES (2, 1, ?, ?)",
                   {"<TLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\" versao=\"2.00\"><guias><TDadosGNRE versao=\"2.00\">"
                    "<ufFavorecida>RJ</ufFavorecida><tipoGnre>0</tipoGnre></TDadosGNRE></guias></TLote_GNRE>",
                    "<TConsLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\"><ambiente>@ambiente</ambiente>"
                    "<numeroRecibo>@numeroRecibo</numeroRecibo></TConsLote_GNRE>"})
          .toLongLong();
  fb::writeFileAtomic(sim->scenarioFile(), "[gnre:resultado]\natraso=60000\nvezes=1\n");
  const QString logs = "SELECT STATUS FROM NFE_GNRE_LOG WHERE REGISTRO_NFE_GNRE = ? ORDER BY REGISTRO_GNRE_ERRO";
  comando("PROCESSAR_GNRE=" + QString::number(g));
  // The lot's receipt is logged and its result asked for (the answer held back) when the program dies.
  const auto pedidos = [&] { return QString::fromStdString(fb::readFile(home.path() / "sim" / "log" / "requisicoes.log")); };
  ASSERT_TRUE(esperar([&] { return coluna(logs, {g}).contains("GNRE Enviada") && pedidos().contains("GNRE resultado"); }))
      << robo->saida().toStdString();
  matar();
  EXPECT_EQ(valor("SELECT STATUS FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g), "2");

  iniciar("REINICIALIZAR");
  ASSERT_TRUE(esperar([&] { return valor("SELECT STATUS FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g) != "2"; }))
      << robo->saida().toStdString();
  // Read once the command made its closing call, the last thing it does (after the guide's STATUS).
  const QString finais = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO";
  esperar([&] { return !coluna(finais, {g}).isEmpty(); });
  EXPECT_EQ(valor("SELECT STATUS FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g), "4");
  EXPECT_EQ(sim->gnreLotes(), 1u) << "one lot for the guide";
  const QString reciboGuia = valor("SELECT RECIBO FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g);
  EXPECT_TRUE(pedidos().contains("GNRE recepção -> recibo " + reciboGuia)) << reciboGuia.toStdString();
  EXPECT_EQ(coluna(logs, {g}).join(", ").toStdString(), "GNRE Enviada, GNRE AUTORIZADA");
  EXPECT_EQ(coluna(finais, {g}).join(", ").toStdString(), "PROCESSAR_GNRE");
  parar();
}

// A note's parallel e-mail, the program killed while the mail program waits for the SMTP server's
// answer to the message, which the server then refuses in words that hold "sucesso": the next
// start records the refusal on the note (STATUS_EMAIL 8 and an ERRO row naming the server's
// answer), and the note was never told "sent", meanwhile or after.
TEST_F(ProcessoEnvios, AParallelMailRefusedAfterAKillEndsFailedOnTheNote) {
  CaixaSmtp caixa(home.path() / "caixa");
  const int porta = caixa.iniciar("robo@empresa.com.br", "s3nh@ smtp", {"--refuse-data-after", "15", "--refuse-data-text",
                                  "554 5.7.1 Mensagem nao foi entregue com sucesso: destinatario recusado"});
  copiarServidores("NFE", "");
  ajustes = {{"CheckBox2", "true"},           {"CheckBox3", "true"},           {"chbEmailThread", "true"},
             {"Edit1", "127.0.0.1"},          {"Edit2", "robo@empresa.com.br"}, {"Edit3", std::to_string(porta)},
             {"Edit4", "robo@empresa.com.br"}, {"Edit7", "s3nh@ smtp"}};
  fb::writeFileAtomic(home.path() / "Mensagemcorpo.inf", "Nota <nNF_B08>");
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const qlonglong reg = inserirNotaDemo(banco(), 501);
  banco().executar("UPDATE NFE_CABECALHO SET IMPRESSORA = 'PDF', XML_email_E19 = 'cliente@cliente.com.br' WHERE REGISTRO_NFE = ?",
                   {reg});
  const QString statusEmail = "SELECT STATUS_EMAIL FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?";
  const QString finais = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ?";
  comando("PROCESSAR_NFE=" + QString::number(reg));
  // The note is closed and its message is with the server, whose answer is held back.
  ASSERT_TRUE(esperar([&] { return coluna(finais, {reg}).contains("PROCESSAR_NFE") && fs::exists(caixa.pasta() / "retida"); }))
      << robo->saida().toStdString();
  matar();
  EXPECT_EQ(valor("SELECT STATUS FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", reg), "4");
  EXPECT_NE(valor(statusEmail, reg).toStdString(), "10") << "told sent before the server answered";

  iniciar("REINICIALIZAR");
  ASSERT_TRUE(esperar([&] { return valor(statusEmail, reg) == "8"; })) << robo->saida().toStdString();
  const QString logs = "SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO";
  EXPECT_FALSE(coluna(logs, {reg}).contains("E-MAIL ENVIADO")) << coluna(logs, {reg}).join(", ").toStdString();
  EXPECT_EQ(coluna(logs, {reg}).value(coluna(logs, {reg}).size() - 1).toStdString(), "ERRO");
  const QString erro = coluna("SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO DESC", {reg}).value(0);
  EXPECT_TRUE(erro.contains("recusou o e-mail (código 554): 554 5.7.1 Mensagem nao foi entregue com sucesso: "
                            "destinatario recusado"))
      << erro.toStdString();
  EXPECT_FALSE(robo->saida().contains("Enviado E-Mail com XML e DANFE")) << robo->saida().toStdString();
  EXPECT_EQ(caixa.recebidas(), 0);
  EXPECT_EQ(coluna(finais, {reg}).join(", ").toStdString(), "PROCESSAR_NFE") << "the note is not issued again";
  parar();
}
