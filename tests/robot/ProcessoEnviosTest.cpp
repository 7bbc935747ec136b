// The program killed without warning while a GNRE lot waits for its result, and while the mail
// program waits for the SMTP server's answer to a parallel e-mail: started headless on its
// embedded database against the authorities' stand-in, killed, and started again with
// REINICIALIZAR.
#include "CaixaSmtp.h"
#include "ClienteHttp.h"
#include "NotaDemo.h"
#include "ProcessoRobo.h"

#include "common/Paths.h"
#include "platform/server/CertificateStore.h"
#include "robot/db/Conexao.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The robot's home laid out as an installation against the stand-in: two free ports, the
// stand-in's CA bundle and GNRE addresses, the company's certificate in the store; and the
// stand-in itself.
class ProcessoEnvios : public ::testing::Test {
 protected:
  void SetUp() override {
    testpki::prepararPastaSimulador(home.path() / "sim");
    authsim::SimOptions o;
    o.dir = home.path() / "sim";
    o.schemasDir = FISCO_SCHEMAS_DIR;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();
    fb::platform::CertificateStore(home.path() / "certificados")
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    std::ofstream(home.path() / "Configuracao.ini")
        << "[Plataforma]\nCABundle=" << sim->caCertFile().string() << "\nTimeOutPadrao=30000\n\n"
        << fb::readFile(sim->serversDir() / "gnre.ini");
  }
  void TearDown() override {
    robo.reset();
    if (sim) sim->stop();
  }

  // Starts the program with the word given and waits until it takes commands.
  void iniciar(const QString& palavra) {
    robo = std::make_unique<ProcessoRobo>(home.path());
    std::map<std::string, std::string> valores = {{"Edit14", std::to_string(rpc)}, {"Edit21", std::to_string(http)}};
    valores.insert(ajustes.begin(), ajustes.end());
    robo->configurar(valores);
    robo->iniciar({palavra});
    ASSERT_TRUE(robo->ativado()) << robo->saida().toStdString();
  }
  void comando(const QString& c) {
    ASSERT_TRUE(corpoHttp(pedidoHttp(http, "GET", "/" + c.toUtf8())).startsWith("Registro entrou")) << c.toStdString();
  }
  void matar() {
    robo->sinal(SIGKILL);
    EXPECT_EQ(robo->terminar(), -2);
  }

  robo::db::Conexao& banco() {
    if (!banco_) {
      banco_ = std::make_unique<robo::db::Conexao>("teste-processo-envios");
      robo::db::ParametrosConexao p;
      p.banco = QString::fromStdString((home.path() / "fiscobot.db").string());
      banco_->configurar(p);
      banco_->abrir();
    }
    return *banco_;
  }
  QString valor(const QString& sql, qlonglong reg) {
    const robo::db::Resultado r = banco().consultar(sql, {reg});
    return r.vazio() ? QString() : robo::db::textoNumero(r.valor(0, 0));
  }
  QStringList coluna(const QString& sql, qlonglong reg) {
    QStringList l;
    for (const auto& r : banco().consultar(sql, {reg}).linhas) l << r.value(0).toString();
    return l;
  }
  // Waits (reading the program's output) until `feito` holds; false after the bound.
  bool esperar(const std::function<bool()>& feito) {
    QElapsedTimer t;
    t.start();
    while (!feito() && t.elapsed() < kEsperaCargaMs) robo->ler(200);
    return feito();
  }

  TempDir home;
  quint16 rpc = portaLivre(), http = portaLivre();
  std::map<std::string, std::string> ajustes;  // further settings of the page
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<ProcessoRobo> robo;
  std::unique_ptr<robo::db::Conexao> banco_;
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
  ASSERT_TRUE(esperar([&] { return coluna(logs, g).contains("GNRE Enviada") && pedidos().contains("GNRE resultado"); }))
      << robo->saida().toStdString();
  matar();
  EXPECT_EQ(valor("SELECT STATUS FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g), "2");

  iniciar("REINICIALIZAR");
  ASSERT_TRUE(esperar([&] { return valor("SELECT STATUS FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g) != "2"; }))
      << robo->saida().toStdString();
  EXPECT_EQ(valor("SELECT STATUS FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g), "4");
  EXPECT_EQ(sim->gnreLotes(), 1u) << "one lot for the guide";
  const QString reciboGuia = valor("SELECT RECIBO FROM NFE_GNRE WHERE REGISTRO_NFE_GNRE = ?", g);
  EXPECT_TRUE(pedidos().contains("GNRE recepção -> recibo " + reciboGuia)) << reciboGuia.toStdString();
  EXPECT_EQ(coluna(logs, g).join(", ").toStdString(), "GNRE Enviada, GNRE AUTORIZADA");
  EXPECT_EQ(coluna("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO", g).join(", ").toStdString(),
            "PROCESSAR_GNRE");
  robo->sinal(SIGTERM);
  EXPECT_EQ(robo->terminar(), 0);
}

// A note's parallel e-mail, the program killed while the mail program waits for the SMTP server's
// answer to the message, which the server then refuses: the next start records the refusal on the
// note (STATUS_EMAIL 8 and an ERRO row naming the server's answer), and the note was never told
// "sent" meanwhile.
TEST_F(ProcessoEnvios, AParallelMailRefusedAfterAKillEndsFailedOnTheNote) {
  CaixaSmtp caixa(home.path() / "caixa");
  const int porta = caixa.iniciar("robo@empresa.com.br", "s3nh@ smtp", {"--refuse-data-after", "15"});
  fs::create_directories(home.path() / "NFE");
  for (const auto& e : fs::directory_iterator(sim->serversDir()))
    fs::copy_file(e.path(), home.path() / "NFE" / e.path().filename(), fs::copy_options::overwrite_existing);
  ajustes = {{"CheckBox2", "true"},           {"CheckBox3", "true"},           {"chbEmailThread", "true"},
             {"Edit1", "127.0.0.1"},          {"Edit2", "robo@empresa.com.br"}, {"Edit3", std::to_string(porta)},
             {"Edit4", "robo@empresa.com.br"}, {"Edit7", "s3nh@ smtp"}};
  fb::writeFileAtomic(home.path() / "Mensagemcorpo.inf", "Nota <nNF_B08>");
  iniciar("AUTO");
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1", {QString(testpki::kNomeEmpresa)});
  const qlonglong reg = inserirNotaDemo(banco(), 501);
  banco().executar("UPDATE NFE_CABECALHO SET IMPRESSORA = 'PDF', XML_email_E19 = 'cliente@cliente.com.br' WHERE REGISTRO_NFE = ?",
                   {reg});
  const QString statusEmail = "SELECT STATUS_EMAIL FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?";
  const QString finais = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ?";
  comando("PROCESSAR_NFE=" + QString::number(reg));
  // The note is closed and its message is with the server, whose answer is held back.
  ASSERT_TRUE(esperar([&] { return coluna(finais, reg).contains("PROCESSAR_NFE") && fs::exists(caixa.pasta() / "retida"); }))
      << robo->saida().toStdString();
  matar();
  EXPECT_EQ(valor("SELECT STATUS FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", reg), "4");
  EXPECT_NE(valor(statusEmail, reg).toStdString(), "10") << "told sent before the server answered";

  iniciar("REINICIALIZAR");
  ASSERT_TRUE(esperar([&] { return valor(statusEmail, reg) == "8"; })) << robo->saida().toStdString();
  const QString logs = "SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO";
  EXPECT_FALSE(coluna(logs, reg).contains("E-MAIL ENVIADO")) << coluna(logs, reg).join(", ").toStdString();
  EXPECT_EQ(coluna(logs, reg).value(coluna(logs, reg).size() - 1).toStdString(), "ERRO");
  const QString erro = coluna("SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO DESC", reg).value(0);
  EXPECT_TRUE(erro.contains("recusou o e-mail (código 554): 554 5.7.1 Mensagem recusada pela politica do servidor"))
      << erro.toStdString();
  EXPECT_EQ(caixa.recebidas(), 0);
  EXPECT_EQ(coluna(finais, reg).join(", ").toStdString(), "PROCESSAR_NFE") << "the note is not issued again";
  robo->sinal(SIGTERM);
  EXPECT_EQ(robo->terminar(), 0);
}
