// The e-mail of an authorised note: sent by the NF-e component to the layer's SMTP sink one
// after another or through the mail program postwick in parallel, with attempts and statuses;
// written for another system ("Nimbra"); sent through the mail API stand-in over HTTPS
// ("Microsoft"); and the settings page's test button.
#include "AmbienteNFe.h"
#include "CaixaSmtp.h"

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfe/EventosNFe.h"
#include "robot/processor/nfe/uNFeEmailEnvioThread.h"
#include "robot/uCurl.h"
#include "robot/uMicrosoftEmail.h"
#include "tests/platform/TestPki.h"
#include "tests/platform/TestServers.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QThread>

#include <nlohmann/json.hpp>

#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsuario = "robo@empresa.com.br";
constexpr const char* kSenha = "s3nh@ smtp&+";

class EmailNFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFe>();
    caixa = std::make_unique<CaixaSmtp>(amb->a.home() / "caixa");
    TFAgente& f = *amb->a;
    f.chbLogsExtendidos->setChecked(true);
    f.CheckBox2->setChecked(true);
    f.Edit1->setText("127.0.0.1");
    f.Edit2->setText("robo@empresa.com.br");
    f.Edit4->setText(kUsuario);
    f.Edit7->setText(kSenha);
    f.CheckBox3->setChecked(true);
    f.Memo3->setPlainText("Nota <nNF_B08> chave <Chave_NFe> total <vNF_W16>");
    f.EdtAssunto->setText("DANFE E XML DO DESTINATÁRIO");
    // The mail program reads the layer's CA bundle from the home.
    fb::writeFileAtomic(amb->a.home() / "Configuracao.ini",
                        "[Plataforma]\r\nCABundle=" + testpki::sharedPki().caCert().string() + "\r\nTimeOutPadrao=15000\r\n");
    fila().programa = fs::path(FISCO_BINARY_DIR) / "robot" / "postwick";
    f.ValidarEmailThread();
  }
  void TearDown() override {
    fila().Aguardar(60000);
    amb.reset();
  }
  TFAgente& a() { return *amb->a; }
  TEmailNFe& email() { return *amb->fluxo->email; }
  TFilaEmailNFe& fila() { return email().fila(); }

  void caixaSmtp(const std::vector<std::string>& extra = {}) {
    a().Edit3->setText(QString::number(caixa->iniciar(kUsuario, kSenha, extra)));
  }


  qlonglong emitir(int nNF, const QString& email = "cliente@cliente.com.br") {
    const qlonglong reg = amb->inserirNota(nNF);
    a().Servidor.executar("UPDATE NFE_CABECALHO SET IMPRESSORA = 'PDF', XML_email_E19 = ? WHERE REGISTRO_NFE = ?",
                          {email, reg});
    a().Processador->ProcessarComando("PROCESSAR_NFE", reg);
    return reg;
  }
  QVariant coluna(qlonglong reg, const QString& c) {
    return a().Servidor.consultar("SELECT " + c + " FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg}).valor(0, 0);
  }
  QString statusEmail(qlonglong reg) { return db::textoNumero(coluna(reg, "STATUS_EMAIL")); }
  QStringList logs(qlonglong reg) {
    QStringList l;
    for (const auto& r : a().Servidor.consultar("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO",
                                                {reg}).linhas)
      l << r.value(0).toString();
    return l;
  }
  QString logEmail() {
    const fs::path f = a().logs().CaminhoLogLocal("logEnvioEmail.log");
    return fs::exists(f) ? QString::fromStdString(fb::textFileToUtf8(fb::readFile(f))) : QString();
  }
  int recebidas() const { return caixa->recebidas(); }
  nlohmann::json mensagem(int n) { return caixa->mensagem(n); }
  // The note's XML and DANFE attached, the body's placeholders filled.
  void conferirMensagem(int n, qlonglong reg) {
    const nlohmann::json m = mensagem(n);
    const std::string chave = coluna(reg, "CHAVE_NFE").toString().toStdString();
    std::vector<std::string> nomes;
    for (const auto& x : m["anexos"]) nomes.push_back(x["nome"]);
    EXPECT_EQ(nomes.size(), 2u) << m.dump();
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), chave + "-nfe.xml"), nomes.end()) << m.dump();
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), chave + ".pdf"), nomes.end()) << m.dump();
    const std::string corpo = m["body"];
    EXPECT_NE(corpo.find("Nota " + db::textoNumero(coluna(reg, "XML_nNF_B08")).toStdString() + " chave " + chave),
              std::string::npos)
        << corpo;
    EXPECT_EQ(m["rcpt"][0], "<cliente@cliente.com.br>");
  }
  bool esperar(const std::function<bool()>& cond, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
    return cond();
  }

  std::unique_ptr<AmbienteNFe> amb;
  std::unique_ptr<CaixaSmtp> caixa;
};

}  // namespace

TEST_F(EmailNFeTest, SequencialEntregaXmlEPdfComOCorpoPreenchido) {
  caixaSmtp();
  const qlonglong reg = emitir(401);
  ASSERT_EQ(db::textoNumero(coluna(reg, "STATUS")), "4") << amb->a.tela().toStdString();
  EXPECT_EQ(statusEmail(reg), "10") << amb->a.tela().toStdString();
  EXPECT_EQ(logs(reg).last(), "E-MAIL ENVIADO");
  ASSERT_EQ(recebidas(), 1);
  conferirMensagem(1, reg);
  EXPECT_TRUE(logEmail().contains(QString("%1 | Envio iniciado | Tipo : Sequencial").arg(reg)));
  EXPECT_FALSE(logEmail().contains(kSenha));
}

TEST_F(EmailNFeTest, TentativasEStatusDoEnvioSequencial) {
  // Two passing failures, then the third attempt goes through: "10".
  caixaSmtp({"--fail-first", "2"});
  a().chbRetryEmail->setChecked(true);
  a().cxsRetryEmail->setValue(3);
  const qlonglong reg = emitir(402);
  EXPECT_EQ(statusEmail(reg), "10") << amb->a.tela().toStdString();
  EXPECT_EQ(recebidas(), 1);
  EXPECT_EQ(logEmail().count(QString("%1 | Erro : ").arg(reg)), 2) << logEmail().toStdString();

  // A refused recipient with one attempt: "8", the error in the note's log.
  caixa->parar();
  caixaSmtp({"--refuse-rcpt", "recusado"});
  a().chbRetryEmail->setChecked(false);
  const qlonglong recusada = emitir(403, "recusado@cliente.com.br");
  EXPECT_EQ(statusEmail(recusada), "8");
  EXPECT_EQ(logs(recusada).last(), "ERRO");

  // With the setting off nothing is handed over and no "E-MAIL ENVIADO" row is written.
  a().CheckBox2->setChecked(false);
  const qlonglong desligado = emitir(404);
  EXPECT_EQ(statusEmail(desligado), "7");
  EXPECT_FALSE(logs(desligado).contains("E-MAIL ENVIADO"));
}

// Handed to the mail program, a note is told neither "sent" nor "failed" before the server has
// answered: then "10" with "E-MAIL ENVIADO", or "8" with an "ERRO" row holding the server's answer.
TEST_F(EmailNFeTest, ParaleloPeloProgramaDeEmail) {
  caixaSmtp({"--refuse-rcpt", "recusado"});
  a().chbEmailThread->setChecked(true);
  const qlonglong reg = emitir(405);
  const qlonglong recusada = emitir(406, "recusado@cliente.com.br");
  EXPECT_TRUE(amb->a.tela().contains("Iniciado processo envio de e-mail paralelo"));
  for (qlonglong r : {reg, recusada}) {
    EXPECT_EQ(statusEmail(r), "7") << r;
    EXPECT_FALSE(logs(r).contains("E-MAIL ENVIADO")) << r;
  }
  ASSERT_TRUE(fila().Aguardar(90000));
  ASSERT_EQ(recebidas(), 1) << amb->a.tela().toStdString();
  conferirMensagem(1, reg);
  // The job files are gone and every slot is free.
  EXPECT_TRUE(fs::is_empty(fila().pastaJobs()));
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(fila().slot(i).ocupado) << i;
  EXPECT_EQ(statusEmail(reg), "10");
  EXPECT_EQ(logs(reg).count("E-MAIL ENVIADO"), 1) << logs(reg).join(", ").toStdString();
  EXPECT_EQ(statusEmail(recusada), "8");
  EXPECT_FALSE(logs(recusada).contains("E-MAIL ENVIADO")) << logs(recusada).join(", ").toStdString();
  const db::Resultado erro = a().Servidor.consultar(
      "SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'ERRO'", {recusada});
  ASSERT_EQ(erro.tamanho(), 1);
  EXPECT_TRUE(erro.valor(0, 0).toString().contains("recusou o e-mail (código 550): 550 mailbox unavailable")) << erro.valor(0, 0).toString().toStdString();
  EXPECT_TRUE(logEmail().contains(QString("%1 | Email enviado com sucesso").arg(reg))) << logEmail().toStdString();
  EXPECT_TRUE(logEmail().contains(QString("%1 | Erro no envio de email ").arg(recusada)));
}

// A resend from the ERP's queue handed to the mail program: the outcome reaches the queued note
// (not the row whose number is the queue's).
TEST_F(EmailNFeTest, ReenvioParaleloDaFilaTerminaNaNota) {
  const auto filas = InstalarEventosNFe(a(), amb->fluxo);
  caixaSmtp({"--refuse-rcpt", "recusado"});
  const qlonglong reg = emitir(407);
  const qlonglong outra = emitir(408);
  ASSERT_EQ(statusEmail(outra), "10");
  a().chbEmailThread->setChecked(true);
  a().Servidor.executar("INSERT INTO NFE_REENVIO_EMAIL (REENVIO_EMAIL, REGISTRO_NFE, EMPRESA, EMAIL, OBSERVACAO) "
                        "VALUES (?, ?, 1, 'recusado@cliente.com.br', '')",
                        {outra, reg});
  a().Processador->ProcessarComando("REENVIAREMAIL_NFE", outra);
  ASSERT_TRUE(fila().Aguardar(90000));
  EXPECT_EQ(statusEmail(reg), "8");
  EXPECT_EQ(logs(reg).last(), "ERRO");
  EXPECT_EQ(statusEmail(outra), "10");
  EXPECT_EQ(logs(outra).last(), "E-MAIL ENVIADO");
}

TEST_F(EmailNFeTest, ProgramaQueNaoTerminaEEncerradoNoTempoLimite) {
  const fs::path preso = amb->a.home() / "preso.sh";
  fb::writeFileAtomic(preso, "#!/bin/sh\necho inicio\nexec sleep 60\n");
  ::chmod(preso.c_str(), 0755);
  fila().programa = preso;
  fila().tempoLimiteMs = 1000;
  RNFeEmailSettings job;
  job.Senha = kSenha;
  job.EmailDestinatario = "cliente@cliente.com.br";
  const QString chave = "35240511222333000181550010000004071123456780";
  QElapsedTimer t;
  t.start();
  fila().IniciarJob(chave, job, 2, "7", "Retrato.rtm");
  EXPECT_EQ(fila().slot(1).ocupado, true);
  // The job file is the robot user's alone (it holds the password).
  struct stat st {};
  ASSERT_EQ(::stat((fila().pastaJobs() / (chave.toStdString() + ".cfg")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string cfg = fb::readFile(fila().pastaJobs() / (chave.toStdString() + ".cfg"));
  EXPECT_EQ(fb::split(cfg, '\n').size(), 12u);
  EXPECT_NE(cfg.find(std::string("\r\n") + kSenha + "\r\n"), std::string::npos);
  ASSERT_TRUE(fila().Aguardar(20000));
  EXPECT_LT(t.elapsed(), 15000);
  EXPECT_FALSE(fila().slot(1).ocupado);
  EXPECT_TRUE(amb->a.tela().contains("Tempo limite de 1 s esgotado")) << amb->a.tela().toStdString();
  // The job files of the killed runs do not stay behind.
  EXPECT_TRUE(fs::is_empty(fila().pastaJobs()));
}

// A fake mail program printing what a test puts in its file ("saida-do-programa" in the home),
// optionally after a pause; it fails (exit code 1) whatever it prints.
void programaQueImprime(TFilaEmailNFe& fila, const fs::path& home, int pausa = 0) {
  const fs::path programa = home / "imprime.sh";
  fb::writeFileAtomic(programa, "#!/bin/sh\nsleep " + std::to_string(pausa) +
                                    "\ncat \"$FISCOBOT_HOME/saida-do-programa\"\nexit 1\n");
  ::chmod(programa.c_str(), 0755);
  fila.programa = programa;
}

// Only the mail program's success line makes a job "sent"; any other output (its error line with
// a server's answer that says "sucesso", line breaks that would forge screen lines, a NUL, a
// megabyte) is a failure whose text reaches the note's ERRO row, the e-mail log and the screen as
// one clean line of at most 300 characters.
TEST_F(EmailNFeTest, SoALinhaDeSucessoDoProgramaEnviaEASaidaChegaLimpaANota) {
  a().CheckBox2->setChecked(false);
  const qlonglong reg = emitir(409);
  const QString chave = coluna(reg, "CHAVE_NFE").toString();
  ASSERT_EQ(chave.size(), 44);
  programaQueImprime(fila(), amb->a.home());
  const std::string recusa =
      "Erro durante envio | O servidor SMTP 127.0.0.1:2525 recusou o e-mail (código 554): 554 5.7.1 Mensagem nao foi "
      "entregue com sucesso: destinatario recusado | EqbkNFeException";
  struct Caso {
    const char* nome;
    std::string saida;
    const char* status;  // STATUS_EMAIL
    QString conteudo;    // the row's CONTEUDO (empty: only checked to be one clean line)
  };
  const Caso casos[] = {
      {"recusa com sucesso", recusa + "\n", "8", QString::fromStdString(recusa)},
      {"sucesso", "Email enviado com sucesso\n", "10", "cliente@cliente.com.br"},
      {"linhas forjadas", "Erro durante envio | x\r\n- 7 Enviado E-Mail com XML e DANFE para o Destinatário\r\nE-MAIL ENVIADO\n",
       "8", "Erro durante envio | x  - 7 Enviado E-Mail com XML e DANFE para o Destinatário  E-MAIL ENVIADO"},
      {"NUL", std::string("Erro durante envio | a") + '\0' + "b | Email enviado com sucesso\n", "8",
       "Erro durante envio | a?b | Email enviado com sucesso"},
      {"um mega", "Erro durante envio | " + std::string(1 << 20, 'x') + "\n", "8", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    fb::writeFileAtomic(amb->a.home() / "saida-do-programa", c.saida);
    const int telaAntes = static_cast<int>(amb->a.tela().size());
    const QStringList linhasAntes = amb->a.tela().split('\n');
    fila().IniciarJob(chave, RNFeEmailSettings{}, 1, "7", "Retrato.rtm", {reg, "cliente@cliente.com.br"});
    ASSERT_TRUE(fila().Aguardar(20000));
    EXPECT_EQ(statusEmail(reg), c.status);
    const db::Resultado r = a().Servidor.consultar(
        "SELECT STATUS, CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO DESC", {reg});
    ASSERT_FALSE(r.vazio());
    EXPECT_EQ(r.valor(0, 0).toString(), c.status == QString("10") ? "E-MAIL ENVIADO" : "ERRO");
    const QString conteudo = r.valor(0, 1).toString();
    if (!c.conteudo.isEmpty()) {
      EXPECT_EQ(conteudo.toStdString(), c.conteudo.toStdString());
    }
    EXPECT_LE(conteudo.size(), 301);
    for (const QChar ch : conteudo) EXPECT_GE(ch.unicode(), 0x20) << conteudo.toStdString();
    // The screen got no line the outcome forged, nothing glued by a NUL, and no megabyte.
    const QString nova = amb->a.tela().mid(telaAntes);
    EXPECT_LT(nova.size(), 2000);
    EXPECT_FALSE(nova.contains(QChar(0)));
    const QStringList linhas = amb->a.tela().split('\n');
    // A line of its own saying "sent" (after the screen's time, or without one when forged).
    static const QRegularExpression enviado("^(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d )?(- 7 Enviado E-Mail|E-MAIL ENVIADO$)");
    const auto forjadas = [](const QStringList& l) {
      return std::count_if(l.begin(), l.end(), [](const QString& x) { return enviado.match(x.trimmed()).hasMatch(); });
    };
    EXPECT_EQ(forjadas(linhas) - forjadas(linhasAntes), c.status == QString("10") ? 1 : 0) << nova.toStdString();
  }
  EXPECT_FALSE(logEmail().contains(QChar(0)));
  EXPECT_EQ(logs(reg).count("E-MAIL ENVIADO"), 1);
}

// A job is written only on the note it was made for, holding its key: one for a note that does not
// exist or whose note holds another key is set aside with a screen line and writes nothing.
TEST_F(EmailNFeTest, UmEnvioSemSuaNotaOuComOutraChaveFicaDeLado) {
  a().CheckBox2->setChecked(false);
  const qlonglong reg = emitir(410);
  const qlonglong outra = emitir(411);
  const QString chaveOutra = coluna(outra, "CHAVE_NFE").toString();
  programaQueImprime(fila(), amb->a.home());
  fb::writeFileAtomic(amb->a.home() / "saida-do-programa", "Email enviado com sucesso\n");
  struct Caso {
    qlonglong registro;
    QString chave;
    const char* motivo;
  };
  const Caso casos[] = {
      {999999, coluna(reg, "CHAVE_NFE").toString(), "a nota 999999 não existe"},
      {reg, chaveOutra, "e não a chave \"" },
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.motivo);
    fila().IniciarJob(c.chave, RNFeEmailSettings{}, 1, "7", "Retrato.rtm", {c.registro, "cliente@cliente.com.br"});
    ASSERT_TRUE(fila().Aguardar(20000));
    EXPECT_TRUE(amb->a.tela().contains("posto de lado, nada gravado: ")) << amb->a.tela().toStdString();
    EXPECT_TRUE(amb->a.tela().contains(c.motivo)) << amb->a.tela().toStdString();
  }
  for (qlonglong r : {reg, outra}) {
    EXPECT_EQ(statusEmail(r), "7") << r;
    EXPECT_FALSE(logs(r).contains("E-MAIL ENVIADO")) << r;
  }
  EXPECT_TRUE(logs(999999).isEmpty());
  // Set aside: kept in the folder under another name, and never taken up again.
  int separados = 0, registros = 0;
  for (const auto& e : fs::directory_iterator(fila().pastaJobs())) {
    separados += e.path().extension() == ".separado";
    registros += e.path().extension() == ".envio";
  }
  EXPECT_EQ(separados, 2);
  EXPECT_EQ(registros, 0);
  fila().RetomarEnvios();
  EXPECT_EQ(a().Servidor.consultar("SELECT COUNT(*) FROM NFE_LOG WHERE STATUS = 'E-MAIL ENVIADO'").valor(0, 0).toInt(), 0);
}

// A job record found at a start that cannot be tied to an issued note is set aside with a screen
// line and writes nothing, whatever the program answered: one for a note that has no key yet (never
// issued; the record's key empty as well), one that is not JSON, one that is JSON but no object, one
// without the note's number.
TEST_F(EmailNFeTest, UmRegistroDeNotaSemChaveOuQueNaoEJsonFicaDeLado) {
  const qlonglong semChave = amb->inserirNota(414);
  ASSERT_TRUE(coluna(semChave, "CHAVE_NFE").toString().trimmed().isEmpty());
  const QString statusAntes = statusEmail(semChave);
  const fs::path pasta = fila().pastaJobs();
  const std::string reg = std::to_string(semChave);
  const struct {
    std::string id, registro;
    QString motivo;
  } casos[] = {
      {"-1700000000000-1",
       R"({"chave": "", "descricao": "7", "registroNfe": ")" + reg + R"(", "email": "cliente@cliente.com.br"})",
       "a nota " + QString::number(semChave) + " não tem chave de acesso (CHAVE_NFE vazia)"},
      {"x-1700000000000-2", "Email enviado com sucesso",
       "o registro Postwick/x-1700000000000-2.envio não é um objeto JSON ("},
      {"x-1700000000000-3", "[1, 2]", "o registro Postwick/x-1700000000000-3.envio não é um objeto JSON (outro valor JSON)"},
      {"x-1700000000000-4", R"({"chave": "x", "descricao": "9", "email": "cliente@cliente.com.br"})",
       "o registro Postwick/x-1700000000000-4.envio não traz o número da nota (registroNfe)"},
  };
  for (const auto& c : casos) {
    fb::writeFileAtomic(pasta / (c.id + ".envio"), c.registro);
    fb::writeFileAtomic(pasta / (c.id + ".saida"), "Email enviado com sucesso\n");
  }
  const int telaAntes = static_cast<int>(amb->a.tela().size());
  fila().RetomarEnvios();
  const QString tela = amb->a.tela().mid(telaAntes);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(tela.contains("(" + QString::fromStdString(c.id) + ") posto de lado, nada gravado: " + c.motivo))
        << tela.toStdString();
    EXPECT_TRUE(fs::exists(pasta / (c.id + ".separado")));
    EXPECT_FALSE(fs::exists(pasta / (c.id + ".envio")));
  }
  EXPECT_FALSE(tela.contains("Enviado E-Mail")) << tela.toStdString();
  EXPECT_EQ(statusEmail(semChave), statusAntes);
  EXPECT_TRUE(logs(semChave).isEmpty()) << logs(semChave).join(", ").toStdString();
  EXPECT_EQ(a().Servidor.consultar("SELECT COUNT(*) FROM NFE_LOG WHERE STATUS = 'E-MAIL ENVIADO'").valor(0, 0).toInt(), 0);
}

// The job folder turned read-only while the program ran: the outcome reaches the note, its record
// stays, and it is written once, neither when the next job ends nor at the next start (the note's
// log already holds it); once the folder takes changes again the record goes.
TEST_F(EmailNFeTest, UmResultadoCujoRegistroNaoSaiEGravadoUmaVez) {
  a().CheckBox2->setChecked(false);
  const qlonglong reg = emitir(412);
  programaQueImprime(fila(), amb->a.home(), 2);
  fb::writeFileAtomic(amb->a.home() / "saida-do-programa", "Email enviado com sucesso\n");
  fila().IniciarJob(coluna(reg, "CHAVE_NFE").toString(), RNFeEmailSettings{}, 1, "7", "Retrato.rtm",
                    {reg, "cliente@cliente.com.br"});
  // The run's output file is open when the folder becomes read-only (a bind mount of itself).
  const fs::path pasta = fila().pastaJobs();
  ASSERT_TRUE(esperar([&] {
    for (const auto& e : fs::directory_iterator(pasta))
      if (e.path().extension() == ".saida") return true;
    return false;
  }));
  if (::mount(pasta.c_str(), pasta.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    fila().Aguardar(20000);
    GTEST_SKIP() << "sem permissão para montar: " << std::strerror(errno);
  }
  struct Desmontar {
    fs::path p;
    ~Desmontar() { ::umount2(p.c_str(), MNT_DETACH); }
  } desmontar{pasta};
  ASSERT_EQ(::mount(nullptr, pasta.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  ASSERT_TRUE(fila().Aguardar(20000));
  EXPECT_TRUE(amb->a.tela().contains("não pôde ser removido")) << amb->a.tela().toStdString();
  EXPECT_EQ(statusEmail(reg), "10");
  // The next job's end, and a robot started anew while the folder is still read-only.
  fila().RetomarEnvios();
  TFilaEmailNFe outroInicio(a());
  outroInicio.RetomarEnvios();
  EXPECT_TRUE(amb->a.tela().contains("já gravado na nota: não gravado de novo")) << amb->a.tela().toStdString();
  EXPECT_EQ(logs(reg).count("E-MAIL ENVIADO"), 1) << logs(reg).join(", ").toStdString();
  ::umount2(pasta.c_str(), MNT_DETACH);
  outroInicio.RetomarEnvios();
  fila().RetomarEnvios();
  EXPECT_EQ(logs(reg).count("E-MAIL ENVIADO"), 1) << logs(reg).join(", ").toStdString();
  for (const auto& e : fs::directory_iterator(pasta)) EXPECT_NE(e.path().extension(), ".envio") << e.path();
}

// The component sends no e-mail without a body: the failure names the setting and its file.
TEST_F(EmailNFeTest, UmaMensagemVaziaNomeiaOArquivo) {
  caixaSmtp();
  a().Memo3->setPlainText("");
  const qlonglong reg = emitir(413);
  EXPECT_EQ(statusEmail(reg), "8");
  const QString erro =
      a().Servidor.consultar("SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = 'ERRO'", {reg}).valor(0, 0).toString();
  EXPECT_TRUE(erro.contains("\"Mensagem no E-Mail\"") && erro.contains("Mensagemcorpo.inf")) << erro.toStdString();
  EXPECT_EQ(recebidas(), 0);
}

// A field holding a line break would shift the job's twelve lines: the job is not written, and
// the error names the field.
TEST(PostwickIO, UmCampoComQuebraDeLinhaNaoEGravado) {
  TempDir pasta;
  struct Caso {
    const char* campo;
    std::function<void(RNFeEmailSettings&)> ajustar;
  };
  const Caso casos[] = {
      {"Assunto", [](RNFeEmailSettings& c) { c.Assunto = "Nota 1\nBcc: x@y.com"; }},
      {"EmailDestinatario", [](RNFeEmailSettings& c) { c.EmailDestinatario = "a@b.com\r\nc@d.com"; }},
      {"Senha", [](RNFeEmailSettings& c) { c.Senha = "senha\r"; }},
      {"CC", [](RNFeEmailSettings& c) { c.CC = "a@b.com\rc@d.com"; }},
  };
  for (const Caso& c : casos) {
    RNFeEmailSettings job;
    c.ajustar(job);
    try {
      TPostwickIO::Gravar(pasta.path(), "k", job);
      ADD_FAILURE() << c.campo;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("O campo ") + c.campo +
                                           " do e-mail contém uma quebra de linha: o envio pelo programa de e-mail não "
                                           "foi gravado");
    }
    EXPECT_FALSE(fs::exists(pasta.path() / "k.cfg")) << c.campo;
  }
  // Breaks around a trimmed field go with the trimming.
  RNFeEmailSettings job;
  job.Assunto = "Nota 1\r\n";
  TPostwickIO::Gravar(pasta.path(), "k", job);
  EXPECT_EQ(fb::split(fb::readFile(pasta.path() / "k.cfg"), '\n').size(), 12u);
}

TEST_F(EmailNFeTest, OnzeJobsOcupamNoveSlotsEODecimoDuasVezes) {
  const fs::path lento = amb->a.home() / "lento.sh";
  fb::writeFileAtomic(lento, "#!/bin/sh\nsleep 1\necho Email enviado com sucesso\n");
  ::chmod(lento.c_str(), 0755);
  fila().programa = lento;
  RNFeEmailSettings job;
  std::vector<int> usados;
  for (int i = 0; i < 11; ++i) {
    usados.push_back(fila().ObterSlotEmail());
    fila().IniciarJob(QString("352405112223330001815500100000040%1").arg(i, 11, 10, QChar('0')), job, 1,
                      QString::number(900 + i), "Retrato.rtm");
  }
  EXPECT_EQ(usados, std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
  EXPECT_EQ(fila().emExecucao(), 11);
  ASSERT_TRUE(fila().Aguardar(30000));
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(fila().slot(i).ocupado) << i;
}

TEST_F(EmailNFeTest, NimbraGravaALinhaParaOutroSistemaETestarEmailChegaACaixa) {
  a().rdbNimbra->setChecked(true);
  a().Edit19->setText("copia@empresa.com.br");
  const qlonglong reg = emitir(408);
  const QString chave = coluna(reg, "CHAVE_NFE").toString();
  const db::Resultado r = a().Servidor.consultar("SELECT EMAIL, NOME_ARQUIVO, XML, PDF, CONVERTIDO_BASE64_XML FROM ENVIO_XML_PDF");
  ASSERT_EQ(r.tamanho(), 1) << amb->a.tela().toStdString();
  EXPECT_EQ(r.valor(0, "EMAIL").toString(), "cliente@cliente.com.br;copia@empresa.com.br");
  EXPECT_EQ(r.valor(0, "NOME_ARQUIVO").toString(), "Nota Fiscal " + chave);
  EXPECT_EQ(r.valor(0, "CONVERTIDO_BASE64_XML").toString(), "S");
  EXPECT_EQ(fb::base64Decode(r.valor(0, "XML").toString().toStdString()),
            fb::readFile(amb->a.home() / "XmlDestinatario" / (chave.toStdString() + "-nfe.xml")));
  EXPECT_EQ(fb::base64Decode(r.valor(0, "PDF").toString().toStdString()).rfind("%PDF", 0), 0u);
  EXPECT_EQ(logs(reg).last(), "E-MAIL ENVIADO");
  EXPECT_TRUE(logEmail().contains("PDF e XML gravado no banco. Arquivo: Nota Fiscal " + chave));

  // "Testar E-Mail" on the default type: a port that is no number is named and nothing is sent;
  // then a test message, and the chosen XML file.
  a().rdbPadrao->setChecked(true);
  caixaSmtp();
  const QString porta = a().Edit3->text();
  a().Edit3->setText("vinte e cinco");
  QStringList respostas = {"teste@cliente.com.br"};
  a().perguntarTexto = [&](const QString&, const QString&, const QString&) { return respostas.takeFirst(); };
  a().Button8->click();
  EXPECT_TRUE(amb->a.tela().contains("Porta SMTP (Edit3): 'vinte e cinco' is not a valid integer value"))
      << amb->a.tela().toStdString();
  EXPECT_EQ(recebidas(), 0);
  a().Edit3->setText(porta);
  respostas = {"teste@cliente.com.br", chave + "-nfe.xml"};
  a().Button8->click();
  ASSERT_EQ(recebidas(), 2) << amb->a.tela().toStdString();
  EXPECT_EQ(mensagem(1)["rcpt"][0], "<teste@cliente.com.br>");
  EXPECT_EQ(mensagem(2)["anexos"][0]["nome"], chave.toStdString() + "-nfe.xml");
  EXPECT_TRUE(amb->a.tela().contains("Testa Email Validado."));
}

// ----------------------------------------------------------------------------- Graph

namespace {

class GraphTest : public EmailNFeTest {
 protected:
  void SetUp() override {
    EmailNFeTest::SetUp();
    pedidos = amb->a.home() / "pedidos";
    fs::create_directories(pedidos);
    https = std::make_unique<TestServer>(
        "tests/platform/servers/https_server.py",
        std::vector<std::string>{"--cert", testpki::sharedPki().serverCert().string(), "--key",
                                 testpki::sharedPki().serverKey().string(), "--record-dir", pedidos.string()});
    auto s = fb::platform::currentPlatformSettings();
    s.caBundle = testpki::sharedPki().caCert().string();
    fb::platform::setPlatformSettings(s);
    a().rdbMicrosoft->setChecked(true);
    a().edtLocatario->setText("inquilino-1");
    a().edtClient_ID->setText("cliente-app");
    a().edtClient_Secret->setText(kSegredo);
    a().edtScope->setText("https://graph.example/.default");
    a().edtURL_Token->setText(QString::fromStdString(https->url("https", "/graph/token")));
    a().edtURL_Email->setText(QString::fromStdString(https->url("https", "/graph/users")));
  }
  std::vector<nlohmann::json> registrados() const {
    std::vector<nlohmann::json> r;
    for (int n = 1; fs::exists(pedidos / (std::to_string(n) + ".json")); ++n)
      r.push_back(nlohmann::json::parse(fb::readFile(pedidos / (std::to_string(n) + ".json"))));
    return r;
  }
  static constexpr const char* kSegredo = "s&gr=do+1 #x";
  std::unique_ptr<TestServer> https;
  fs::path pedidos;
};

}  // namespace

TEST_F(GraphTest, TokenEmFormularioESendMailComOsDoisAnexos) {
  a().Edit19->setText("copia@empresa.com.br");
  const qlonglong reg = emitir(410);
  EXPECT_EQ(statusEmail(reg), "10") << amb->a.tela().toStdString() << logEmail().toStdString();
  const qlonglong outra = emitir(411);
  EXPECT_EQ(statusEmail(outra), "10");
  const auto r = registrados();
  // One token for both notes (reused until it expires), then one sendMail per note.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["path"], "/graph/token/inquilino-1/oauth2/v2.0/token");
  EXPECT_EQ(r[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  const std::string form = r[0]["body"];
  EXPECT_NE(form.find("client_secret=s%26gr%3Ddo%2B1+%23x"), std::string::npos) << form;
  EXPECT_NE(form.find("grant_type=client_credentials"), std::string::npos) << form;
  EXPECT_EQ(r[1]["path"], "/graph/users/robo@empresa.com.br/sendMail");
  EXPECT_EQ(r[1]["headers"]["authorization"], "Bearer tok-graph-1");
  const nlohmann::json m = nlohmann::json::parse(std::string(r[1]["body"]))["Message"];
  const QString chave = coluna(reg, "CHAVE_NFE").toString();
  ASSERT_EQ(m["attachments"].size(), 2u);
  EXPECT_EQ(m["attachments"][0]["name"], "Nota Fiscal " + chave.toStdString() + ".xml");
  EXPECT_EQ(fb::base64Decode(std::string(m["attachments"][0]["contentBytes"])),
            fb::readFile(amb->a.home() / "XmlDestinatario" / (chave.toStdString() + "-nfe.xml")));
  EXPECT_EQ(m["attachments"][1]["name"], "Nota Fiscal " + chave.toStdString() + ".pdf");
  EXPECT_EQ(m["toRecipients"].size(), 2u);
  EXPECT_EQ(m["toRecipients"][1]["emailAddress"]["address"], "copia@empresa.com.br");
  // One success line per address; neither the secret nor the token in the log.
  EXPECT_EQ(logEmail().count("Email enviado com sucesso para copia@empresa.com.br"), 2);
  EXPECT_FALSE(logEmail().contains(kSegredo));
  EXPECT_FALSE(logEmail().contains("tok-graph-1"));
  EXPECT_FALSE(amb->a.tela().contains("tok-graph-1"));
}

TEST_F(GraphTest, RecusasDoTokenEDoSendMail) {
  // The wrong secret: the error on screen and in the e-mail log, the note "8".
  a().edtClient_Secret->setText("segredo-errado");
  const qlonglong reg = emitir(412);
  EXPECT_EQ(statusEmail(reg), "8");
  EXPECT_TRUE(logEmail().contains("Token Erro: invalid_client - Invalid client secret provided.")) << logEmail().toStdString();

  // A token the API refuses: 401 with its error object, "8".
  email().tokenMicrosoft = "tok-vencido";
  email().expiracaoToken = QDateTime::currentDateTime().addSecs(600);
  const qlonglong recusada = emitir(413);
  EXPECT_EQ(statusEmail(recusada), "8");
  EXPECT_TRUE(logEmail().contains("Erro: Access token validation failure.")) << logEmail().toStdString();

  // No secret, no token on curl's command line.
  TMicrosoftTokenRequest pedido;
  pedido.Executar(a().edtURL_Token->text(), "s", kSegredo, "c", "t");
  EXPECT_FALSE(pedido.ultimoComando.join(' ').contains("gr=do"));
  TMicrosoftEmailRequest envio;
  envio.Executar(a().edtURL_Email->text(), "tok-secreto", false, {}, TMicrosoftListaEmails().Adicionar("a@b.c"), "x",
                 "y", "robo@empresa.com.br");
  EXPECT_FALSE(envio.ultimoComando.join(' ').contains("tok-secreto"));
  EXPECT_FALSE(envio.ultimoComando.contains("-k"));
}

TEST(GraphJson, CorpoComEspacosEMaisEAnexosNaOrdem) {
  TMicrosoftListaArquivos anexos;
  anexos.Adicionar("a.xml", "QUJD").Adicionar("b.pdf", "REVG");
  const QString json = TMicrosoftEmailRequest::GerarJSON("Assunto = #1", "um + dois \\u002B", true, anexos,
                                                         TMicrosoftListaEmails().Adicionar("x@y.z"));
  EXPECT_TRUE(json.contains("\"content\":\"um + dois \\\\u002B\"")) << json.toStdString();
  EXPECT_TRUE(json.contains("\"subject\":\"Assunto = #1\""));
  const auto j = nlohmann::json::parse(json.toStdString());
  EXPECT_EQ(j["Message"]["body"]["content"], "um + dois \\u002B");
  EXPECT_EQ(j["Message"]["attachments"][1]["name"], "b.pdf");
  EXPECT_EQ(j["Message"]["body"]["contentType"], "html");
  EXPECT_EQ(TMicrosoftEmailRequest::GerarJSON("s", "c", false, {}, {}).count("\"attachments\":[]"), 1);

  struct Caso {
    QString resposta;
    int expira;
    QString token, erro;
  };
  for (const Caso& c : std::vector<Caso>{
           {"", 0, "", ""},
           {"{\"access_token\":\"t\"}", 0, "t", ""},
           {"{\"expires_in\":3599,\"access_token\":\"t\",\"error\":null}", 3599, "t", ""},
           {"{\"error\":\"{\\\"message\\\":\\\"negado\\\"}\"}", 0, "", "Token Erro: negado"},
       }) {
    const auto r = TMicrosoftTokenResponse::Ler(c.resposta);
    EXPECT_EQ(r.ExpiraEm, c.expira) << c.resposta.toStdString();
    EXPECT_EQ(r.Token, c.token);
    EXPECT_EQ(r.Erro, c.erro);
  }
  EXPECT_TRUE(TMicrosoftTokenResponse::Ler("<html>").Erro.startsWith("Erro na leitura da Resposta do Token.\nErro: "));
  const auto e = TMicrosoftEmailResponse::Ler(401, "{\"error\":{\"code\":\"X\",\"message\":\"sem acesso\"}}");
  EXPECT_EQ(e.CodigoHttp, 0);
  EXPECT_EQ(e.Erro, "Erro: sem acesso");
  // The display form of a command line masks the password and the bearer header.
  EXPECT_EQ(Curl::Exibir({"curl", "-u", "ana:s3nha", "--header", "Authorization: Bearer x"}),
            "curl -u ana:***** --header \"Authorization: *****\"");
}
