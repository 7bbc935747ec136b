// Command intake, the command list and its dispatcher, the scans, the instability monitor and
// the processor frame, driven in the program's own window on the embedded database.
#include "VerificacaoTsql.h"
#include "AgenteTeste.h"
#include "ClienteHttp.h"
#include "ProcessoRobo.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "robot/db/EsquemaScript.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fstream>
#include <atomic>
#include <future>
#include <thread>
#include <map>

using namespace robo;
namespace fs = std::filesystem;

namespace {

// An active robot whose timers the test drives by hand.
struct Robo {
  AgenteTeste a;
  quint16 porta = portaLivre();
  quint16 portaHttp = portaLivre();

  explicit Robo(bool ativar = true) {
    a->Edit14->setText(QString::number(porta));
    a->Edit21->setText(QString::number(portaHttp));
    a->Edit8->setText("10.0.0.5");
    a->Processador->pausaTentativaMs = 1;
    if (ativar) {
      a->Button1Click();
      for (QTimer* t : a->findChildren<QTimer*>()) t->stop();
    }
  }
  TFAgente* operator->() { return a.agente.get(); }

  QStringList lista() {
    QStringList l;
    for (int i = 0; i < a->ListBox1->count(); ++i) l << a->ListBox1->item(i)->text();
    return l;
  }
  QStringList pendentes() {
    QStringList l;
    for (const auto& r : a->Servidor.consultar("SELECT COMANDO FROM NFE_ROBO_PENDENTES ORDER BY REGISTRO").linhas)
      l << r.value(0).toString();
    return l;
  }
  int contar(const QString& sql, const QVariantList& p = {}) { return a->Servidor.consultar(sql, p).valor(0, 0).toInt(); }

  // Requests sent and not yet collected, in the order sent.
  std::vector<std::future<QByteArray>> emCurso;
  // Sends a request and waits until the listener holds it for the intake (or answered it at once).
  void enviar(const QByteArray& caminho, const QByteArray& extras = {}, const QByteArray& metodo = "GET",
              const QByteArray& corpo = {}) {
    const std::size_t antes = a->NFeRTCThread.ComandosAguardando();
    emCurso.push_back(std::async(std::launch::async, [=, this] { return pedidoHttp(portaHttp, metodo, caminho, corpo, extras); }));
    QElapsedTimer t;
    t.start();
    while (a->NFeRTCThread.ComandosAguardando() == antes &&
           emCurso.back().wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && t.elapsed() < kEsperaCargaMs)
      QCoreApplication::processEvents();
  }
  // The whole answers of the requests sent, in order, once each has its answer (the window's
  // events keep moving meanwhile).
  std::vector<QByteArray> respostas() {
    std::vector<QByteArray> r;
    for (auto& f : emCurso) {
      while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) QCoreApplication::processEvents();
      r.push_back(f.get());
    }
    emCurso.clear();
    return r;
  }
  // One intake tick over what was sent; the bodies of the answers, in order.
  std::vector<QByteArray> tick() {
    a->timerComandosHttpsTimer();
    std::vector<QByteArray> corpos;
    for (const QByteArray& r : respostas()) corpos.push_back(corpoHttp(r));
    return corpos;
  }
  // A request answered by an intake tick of its own.
  QByteArray get(const QByteArray& caminho) {
    enviar(caminho);
    return tick().front();
  }
  void despachar(int vezes = 1) {
    for (int i = 0; i < vezes; ++i) a->Timer1Timer();
  }
  // A remote call answered while this thread keeps the window's events moving.
  QString rpc(const QByteArray& corpo) {
    auto f = std::async(std::launch::async, [this, corpo] { return pedidoHttp(porta, "POST", "/TEST", corpo); });
    while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) QCoreApplication::processEvents();
    QByteArray r = corpoHttp(f.get());
    const qsizetype i = r.indexOf("<string>"), j = r.indexOf("</string>");
    return i < 0 || j < 0 ? QString::fromUtf8(r) : QString::fromUtf8(r.mid(i + 8, j - i - 8));
  }
};

QByteArray chamadaNfe(const QString& registro, bool estrutura = true) {
  const QByteArray valor = "<value><string>" + registro.toUtf8() + "</string></value>";
  const QByteArray param = estrutura ? "<value><struct><member><name>REGISTRO</name>" + valor + "</member></struct></value>" : valor;
  return "<?xml version='1.0'?><methodCall><methodName>NFE</methodName><params><param>" + param +
         "</param></params></methodCall>";
}

}  // namespace

bool naFila(const QByteArray& corpo) { return corpo.startsWith("Registro entrou na fila de processamento do Robo NF-e: "); }
bool foraDaFila(const QByteArray& corpo) {
  return corpo.startsWith("Registro não entrou na fila de processamento do Robo NF-e: ");
}

// The journal of finished commands names none (an empty file, or none at all).
bool semConcluidos(Robo& r) {
  std::error_code ec;
  return !fs::exists(r->arquivoConcluidos()) || fs::file_size(r->arquivoConcluidos(), ec) == 0;
}

// How many times a command ran: the test command's own line, or, for a verb whose workflow the
// test does not install, the processor's line for it.
int execucoes(Robo& r, const QString& comando) {
  const QString tela = r.a.tela() + "\n";
  if (comando.startsWith("TESTAR_ROBO=")) return tela.count("COMANDO DE TESTE ACEITO: " + comando.mid(12) + "\n");
  return tela.count("Comando " + comando + " não disponível nesta versão do robô");
}

// One rule says what a command is, for both entries and the dispatcher: a path is queued only
// when it stands for a command that runs; anything else is answered "não entrou" and never
// recorded.
TEST(Intake, OddHttpPathsAreQueuedOnlyWhenTheyStandForACommandThatRuns) {
  struct Caso {
    const char* caminho;
    const char* comando;  // the command it stands for; null: refused
  };
  const Caso casos[] = {
      {"/processar_nfe=5", "PROCESSAR_NFE=5"},
      {"/REENVIAREMAIL_LOTE_NFE=9", "REENVIAREMAIL_LOTE_NFE=9"},
      {"/INCLUSAO_MDF=4", "INCLUSAO_MDF=4"},
      {"/TESTAR_ROBO=7", "TESTAR_ROBO=7"},
      {"/TESTAR_ROBO=7", "TESTAR_ROBO=7"},  // twice: two rows, one line, one run
      {"/A/PROCESSAR_NFE=7", nullptr},
      {"/x/TESTAR_ROBO=71", nullptr},
      {"/../TESTAR_ROBO=72", nullptr},
      {"/TESTAR_ROBO=73/TESTAR_ROBO=74", nullptr},
      {"/TESTAR_ROBO=75%C3%A9", nullptr},
      {"/TESTAR_ROBO=%FF%FE1", nullptr},
      // The command stands right after the one leading "/", whole: a NUL does not end it, and a
      // "/" elsewhere, escaped or not, makes the path no command.
      {"/TESTAR_ROBO=11%00", nullptr},
      {"/TESTAR_ROBO=12%00%00", nullptr},
      {"/TESTAR_ROBO=26/", nullptr},
      {"/TESTAR_ROBO=27%2F", nullptr},
      {"//TESTAR_ROBO=28", nullptr},
      {"/%20TESTAR_ROBO=29%20", "TESTAR_ROBO=29"},
      {"/TESTAR_ROBO=ABC", nullptr},
      // The registro is the key of a numeric(15,0) column, read as an integer: the largest one
      // runs as itself, anything longer or with a fraction is no command.
      {"/TESTAR_ROBO=999999999999999", "TESTAR_ROBO=999999999999999"},
      {"/TESTAR_ROBO=9007199254740993", nullptr},
      {"/TESTAR_ROBO=99999999999999999999999", nullptr},
      {"/TESTAR_ROBO=76.5", nullptr},
      {"/TESTAR_ROBO=1E3", nullptr},
      {"/PROCESSAR_NFS_PADRAO=3", nullptr},
      {"/REENVIAREMAIL_LOTE_NFE", nullptr},
      {"/INCLUSAO_MDF", nullptr},
      {"/PROCESSAR_NFE5", nullptr},
      {"/favicon.ico", nullptr},
      {"/", nullptr},
  };
  Robo r;
  r->chbLogsExtendidos->setChecked(true);
  for (const Caso& c : casos) r.enviar(c.caminho);
  // Nothing is answered as queued before the intake has recorded it.
  EXPECT_TRUE(r.pendentes().isEmpty());
  const std::vector<QByteArray> respostas = r.tick();
  ASSERT_EQ(respostas.size(), std::size(casos));
  QStringList gravados;
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    EXPECT_EQ(naFila(respostas[i]), casos[i].comando != nullptr) << casos[i].caminho << ": " << respostas[i].toStdString();
    EXPECT_EQ(foraDaFila(respostas[i]), casos[i].comando == nullptr) << casos[i].caminho;
    if (casos[i].comando) gravados << casos[i].comando;
  }
  EXPECT_EQ(r.pendentes(), gravados);
  EXPECT_EQ(r.contar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES WHERE IP = '10.0.0.5' AND PORTA = ? AND PORTA_HTTP = ?",
                     {QString::number(r.porta), QString::number(r.portaHttp)}),
            gravados.size());
  gravados.removeDuplicates();
  EXPECT_EQ(r.lista(), gravados);

  r.despachar(static_cast<int>(gravados.size()));
  EXPECT_TRUE(r.lista().isEmpty());
  EXPECT_TRUE(r.pendentes().isEmpty());
  for (const QString& c : gravados) EXPECT_EQ(execucoes(r, c), 1) << c.toStdString();
  for (const char* c : {"TESTAR_ROBO=71", "TESTAR_ROBO=72", "TESTAR_ROBO=73", "TESTAR_ROBO=75", "TESTAR_ROBO=1",
                        "TESTAR_ROBO=9007199254740992", "TESTAR_ROBO=76", "TESTAR_ROBO=1000", "TESTAR_ROBO=11",
                        "TESTAR_ROBO=12", "TESTAR_ROBO=26", "TESTAR_ROBO=27", "TESTAR_ROBO=28"})
    EXPECT_EQ(execucoes(r, c), 0) << c;
  EXPECT_FALSE(r.a.tela().contains("99999999999999991611392"));
  EXPECT_FALSE(r.a.tela().contains("APROCESSAR"));
  EXPECT_TRUE(r->Timer1->isActive());
  r->logs().descarregar();
  const std::string trace = fb::windows1252ToUtf8(fb::readFile(r->logs().CaminhoLogLocal("logComandos.log")));
  EXPECT_NE(trace.find("HTTP | Comando recusado: não é um comando | /FAVICON.ICO"), std::string::npos) << trace;
  EXPECT_NE(trace.find("HTTP | Comando recusado: não é um comando | /TESTAR_ROBO=11%00\r\n"), std::string::npos) << trace;
}

// A body refused for its size and a malformed chunked body get their HTTP error, and nothing is
// recorded or run.
TEST(Intake, RequestsNotAnsweredAsQueuedHandOverNothing) {
  Robo r;
  r.enviar("/TESTAR_ROBO=21", {}, "POST", QByteArray(2 << 20, 'x'));
  EXPECT_TRUE(r.respostas().front().contains(" 413 "));
  const QByteArray chunked =
      "POST /TESTAR_ROBO=22 HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "ZZ\r\nabc\r\n0\r\n\r\n";
  const QByteArray resposta = pedidoBruto(r.portaHttp, chunked);
  EXPECT_TRUE(resposta.startsWith("HTTP/1.1 400")) << resposta.toStdString();
  r.tick();
  EXPECT_EQ(r->NFeRTCThread.ComandosAguardando(), 0u);
  EXPECT_TRUE(r.lista().isEmpty());
  EXPECT_TRUE(r.pendentes().isEmpty());
}

// The remote function takes the text as sent (no case folding): "OK" only for a command that
// runs, the not-queued answer for any other text, and a fault for a call that is not one.
TEST(Intake, RemoteFunctionOverXmlRpc) {
  struct Caso {
    const char* texto;
    bool aceito;
  };
  const Caso casos[] = {
      {"TESTAR_ROBO=1", true},       {"INCLUSAO_MDF=3", true},          {"processar_nfe=5", false},
      {"FOO=1", false},              {"XTESTAR_ROBO=2", false},         {"TESTAR_ROBO=2x", false},
      {"TESTAR_ROBO=", false},       {"PROCESSAR_NFS_PADRAO=4", false}, {"sem sinal de igual", false},
      {"TESTAR_ROBO=9007199254740993", false}, {"TESTAR_ROBO=0.5", false},
  };
  Robo r;
  QStringList gravados;
  for (const Caso& c : casos) {
    EXPECT_EQ(r.rpc(chamadaNfe(c.texto, (&c - casos) % 2 == 0)),
              c.aceito ? "OK" : "Chegou no Robo mais nao entrou na fila.")
        << c.texto;
    if (c.aceito) gravados << c.texto;
  }
  EXPECT_TRUE(r.rpc("<methodCall><methodName>OUTRA</methodName></methodCall>").contains("Função desconhecida: OUTRA"));
  EXPECT_TRUE(r.rpc("<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'b'>]><methodCall/>").contains("DTD"));
  EXPECT_TRUE(pedidoHttp(r.porta, "GET", "/TEST").startsWith("HTTP/1.0 405") ||
              pedidoHttp(r.porta, "GET", "/TEST").startsWith("HTTP/1.1 405"));

  // Recorded at once, listed at the intake tick.
  EXPECT_EQ(r.pendentes(), gravados);
  EXPECT_TRUE(r.lista().isEmpty());
  r.tick();
  EXPECT_EQ(r.lista(), gravados);
  r.despachar(2);
  for (const QString& c : gravados) EXPECT_EQ(execucoes(r, c), 1) << c.toStdString();
  EXPECT_EQ(execucoes(r, "TESTAR_ROBO=2"), 0);
  EXPECT_TRUE(r.pendentes().isEmpty());
}

// A text that is no command keeps the answer of its intake, and the screen and the main log name
// it with its sender; a line break in it cannot start a line of its own, and a long text is cut.
TEST(Intake, UnknownCommandsAreNamedWithTheirSender) {
  Robo r;
  EXPECT_TRUE(foraDaFila(r.get("/PROCESAR_NFE=1")));
  EXPECT_TRUE(foraDaFila(r.get("/X%0AFORJADA%0D%0AFORJADA2")));
  const QString naoEntrou = "Chegou no Robo mais nao entrou na fila.";
  EXPECT_EQ(r.rpc(chamadaNfe("PROCESAR_NFE=1")), naoEntrou);
  EXPECT_EQ(r.rpc(chamadaNfe("sem igual")), naoEntrou);
  EXPECT_EQ(r.rpc(chamadaNfe("X=1\nFORJADA\u2028FORJADA3")), naoEntrou);
  EXPECT_EQ(r.rpc(chamadaNfe(QString(3000, 'A') + "=1")), naoEntrou);
  EXPECT_TRUE(r.pendentes().isEmpty());
  r->logs().descarregar();
  const QString log = QString::fromStdString(fb::windows1252ToUtf8(fb::readFile(r->logs().arquivoPrincipal())));
  for (const QString& texto : {r.a.tela(), log}) {
    for (const char* linha :
         {"Comando não reconhecido recebido de 127.0.0.1 pela porta HTTP: \"/PROCESAR_NFE=1\"",
          "Comando não reconhecido recebido de 127.0.0.1 pela porta HTTP: \"/X?FORJADA??FORJADA2\"",
          "Comando não reconhecido recebido de 127.0.0.1 pela função remota NFE: \"PROCESAR_NFE=1\"",
          "Comando não reconhecido recebido de 127.0.0.1 pela função remota NFE: \"sem igual\"",
          "Comando não reconhecido recebido de 127.0.0.1 pela função remota NFE: \"X=1?FORJADA?FORJADA3\""})
      EXPECT_TRUE(texto.contains(QString::fromUtf8(linha))) << linha << "\n" << texto.toStdString();
    const QString longo = "pela função remota NFE: \"" + QString(120, 'A') + "…\" (3002 caracteres)";
    EXPECT_TRUE(texto.contains(longo)) << texto.toStdString();
    EXPECT_FALSE(texto.contains(QString(121, 'A')));
    for (const QString& l : texto.split('\n')) EXPECT_FALSE(l.startsWith("FORJADA")) << l.toStdString();
  }
}

// An embedded database that takes no write (here made so by PRAGMA query_only, which gives
// SQLite's refusal of a read-only file while the file and its folder take writes): the activation
// says it is active with a failure, naming the file, the cause and the fix (not the rights, which
// the user has), and every command refused for it says why, on the screen and in the main log.
TEST(Intake, ADatabaseThatTakesNoWriteIsSaidAtActivationAndForEachRefusedCommand) {
  Robo r;
  r->Button3Click();
  r.a.tela();  // the screen's pending lines shown, then cleared
  r->Memo2->clear();
  const auto conectado = r->Servidor.aposConectar;
  r->Servidor.aposConectar = [&r, conectado] {
    conectado();
    r->Servidor.executar("PRAGMA query_only = 1");
  };
  r->Button1Click();
  for (QTimer* t : r->findChildren<QTimer*>()) t->stop();
  ASSERT_TRUE(r->RoboAtivo);

  EXPECT_TRUE(foraDaFila(r.get("/TESTAR_ROBO=1")));
  EXPECT_TRUE(r.rpc(chamadaNfe("TESTAR_ROBO=2")).startsWith("ERRO."));

  const QString arquivo = QString::fromStdString((r.a.home() / "fiscobot.db").string());
  const QString semGravacao = "o banco de dados " + arquivo +
                              " não pode ser gravado: somente leitura (attempt to write a readonly database); ";
  const QString correcao =
      "o arquivo e a sua pasta aceitam gravação agora: reative o robô (Cancelar e Ativar) para abrir o banco de novo";
  const QString status = "Programa Ativado com falhas (Gravação Banco Dados): os comandos recebidos não entram na fila: " +
                         semGravacao;
  EXPECT_TRUE(r->StatusPanel1->text().startsWith(status)) << r->StatusPanel1->text().toStdString();
  EXPECT_TRUE(r->StatusPanel1->text().endsWith(correcao)) << r->StatusPanel1->text().toStdString();
  r->logs().descarregar();
  const QString log = QString::fromStdString(fb::windows1252ToUtf8(fb::readFile(r->logs().arquivoPrincipal())));
  EXPECT_FALSE(r.a.tela().contains("Programa Ativado aguardando chamada"));
  for (const QString& texto : {r.a.tela(), log}) {
    const QStringList inicios{"Erro ao Gravar Banco Dados: ", "Erro ao Gerar XML Parametros ", status,
                              "Comando recebido pela porta HTTP não entrou na fila: \"TESTAR_ROBO=1\": ",
                              "Comando recebido pela função remota NFE não entrou na fila: \"TESTAR_ROBO=2\": "};
    for (const QString& inicio : inicios) {
      const QString linha = inicio.endsWith(semGravacao) ? inicio : inicio + semGravacao;
      const qsizetype i = texto.indexOf(linha);
      EXPECT_GE(i, 0) << linha.toStdString() << "\n" << texto.toStdString();
      if (i >= 0) {
        EXPECT_TRUE(texto.mid(i).section('\n', 0, 0).trimmed().endsWith(correcao)) << linha.toStdString();
      }
    }
  }
  r->Button3Click();
}

// A port another program holds: the line names the setting that holds it and the cause in
// Portuguese, and the status says which entry takes calls and which does not; the other one
// serves commands.
TEST(Intake, APortInUseIsNamedWithItsSettingAndTheOtherEntryStillTakesCalls) {
  for (const bool remotaOcupada : {true, false}) {
    SCOPED_TRACE(remotaOcupada ? "remote-function port taken" : "HTTP port taken");
    Robo r(false);
    const quint16 ocupada = remotaOcupada ? r.porta : r.portaHttp;
    const int outro = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(ocupada);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(outro, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(outro, 1), 0);
    r->Button1Click();
    for (QTimer* t : r->findChildren<QTimer*>()) t->stop();
    ::close(outro);

    const QString porta = QString::number(ocupada);
    const QString erro = remotaOcupada ? "Erro ao Listen Data Server: não foi possível escutar na porta " + porta +
                                             " (Edit14, \"Porta do Robo\"): "
                                       : "Erro ao Listen Data Server HTTP: não foi possível escutar na porta " + porta +
                                             " (Edit21, \"Porta do Robo HTTP\"): ";
    const QString remota = "a função remota (porta " + QString::number(r.porta) + ", Edit14) ";
    const QString http = "a porta HTTP " + QString::number(r.portaHttp) + " (Edit21) ";
    const QString status =
        remotaOcupada
            ? "Programa Ativado com falhas (Listen Data Server): " + remota + "não está aguardando chamadas; " + http +
                  "está aguardando chamadas"
            : "Programa Ativado com falhas (Listen Data Server HTTP): " + remota + "está aguardando chamadas; " + http +
                  "não está aguardando chamadas";
    EXPECT_EQ(r->StatusPanel1->text(), status);
    r->logs().descarregar();
    const QString log = QString::fromStdString(fb::windows1252ToUtf8(fb::readFile(r->logs().arquivoPrincipal())));
    for (const QString& texto : {r.a.tela(), log}) {
      EXPECT_TRUE(texto.contains(erro + "a porta já está em uso por outro programa (encerre-o ou escolha outra porta)"))
          << texto.toStdString();
      EXPECT_TRUE(texto.contains(status)) << texto.toStdString();
    }
    // The entry that listens records what it is sent.
    if (remotaOcupada)
      EXPECT_TRUE(naFila(r.get("/TESTAR_ROBO=1")));
    else
      EXPECT_EQ(r.rpc(chamadaNfe("TESTAR_ROBO=1")), "OK");
    EXPECT_EQ(r.pendentes(), QStringList{"TESTAR_ROBO=1"});
    r->Button3Click();
  }
}

TEST(Intake, RequestHeadsAboveTheLimitAndCallersNotAllowedAreRefused) {
  Robo r;
  const QByteArray grande = "X-Enchimento: " + QByteArray(1700, 'a') + "\r\n";
  r.enviar("/TESTAR_ROBO=1", grande);
  EXPECT_TRUE(r.respostas().front().contains(" 431 "));
  const QByteArray medio = "X-Enchimento: " + QByteArray(1500, 'a') + "\r\n";
  r.enviar("/TESTAR_ROBO=2", medio);
  EXPECT_TRUE(naFila(r.tick().front()));
  const QByteArray muitoGrande = "X-Enchimento: " + QByteArray(17000, 'a') + "\r\n";
  EXPECT_FALSE(pedidoHttp(r.porta, "POST", "/TEST", chamadaNfe("TESTAR_ROBO=3"), muitoGrande).contains(" 200 "));
  r.tick();
  EXPECT_EQ(r.lista(), QStringList{"TESTAR_ROBO=2"});

  // A command too long for its column is answered as not queued and never recorded.
  const QByteArray longo = "/TESTAR_ROBO=" + QByteArray(120, '1');
  EXPECT_TRUE(foraDaFila(r.get(longo)));
  EXPECT_EQ(r.pendentes(), QStringList{"TESTAR_ROBO=2"});

  // Only the listed client addresses may call.
  r->Button3Click();
  r->edtClientesPermitidos->setText("10.9.9.9");
  r->Button1Click();
  EXPECT_TRUE(pedidoHttp(r.portaHttp, "GET", "/TESTAR_ROBO=4").isEmpty());
  EXPECT_EQ(r.a.tela().count("Comandos aceitos de qualquer endereço"), 1);  // the first activation only
  r->Button3Click();
}

TEST(Intake, ACommandThatCannotBeRecordedIsAnsweredSoAndAStopRecordsWhatWaits) {
  Robo r;
  r->chbLogsExtendidos->setChecked(true);
  r->Servidor.executar("ALTER TABLE NFE_ROBO_PENDENTES RENAME TO PENDENTES_FORA");
  EXPECT_TRUE(foraDaFila(r.get("/TESTAR_ROBO=11")));
  EXPECT_TRUE(r.lista().isEmpty());
  r->Servidor.executar("ALTER TABLE PENDENTES_FORA RENAME TO NFE_ROBO_PENDENTES");
  r.tick();
  EXPECT_TRUE(r.lista().isEmpty());  // not kept for a later tick
  EXPECT_TRUE(r.pendentes().isEmpty());

  // Without a connection at all: the transaction cannot begin, nor can any single write.
  r->Servidor.fechar();
  EXPECT_TRUE(foraDaFila(r.get("/TESTAR_ROBO=13")));
  r->logs().descarregar();
  const std::string trace = fb::windows1252ToUtf8(fb::readFile(r->logs().CaminhoLogLocal("logComandos.log")));
  EXPECT_NE(trace.find("HTTP | Erro! "), std::string::npos) << trace;
  r->Servidor.abrir();
  EXPECT_TRUE(r.pendentes().isEmpty());

  // Received but not yet taken by the intake: "Cancelar" records it, lists it (it runs at the
  // next activation) and only then answers it as queued.
  r.enviar("/TESTAR_ROBO=12");
  r->Button3Click();
  EXPECT_TRUE(naFila(corpoHttp(r.respostas().front())));
  EXPECT_EQ(r.pendentes(), QStringList{"TESTAR_ROBO=12"});
  EXPECT_EQ(r.lista(), QStringList{"TESTAR_ROBO=12"});
  // Stopped, the listener takes nothing.
  EXPECT_TRUE(pedidoHttp(r.portaHttp, "GET", "/TESTAR_ROBO=14").isEmpty());
}

TEST(Intake, AStatementThatUndoesTheTicksTransactionLeavesNoListedCommandWithoutItsRow) {
  Robo r;
  // The server undoes the whole transaction when this command is written (as SQL Server does to a
  // deadlock victim): the rows written before it in the same tick are gone too.
  r->Servidor.executar(
      "CREATE TRIGGER VITIMA BEFORE INSERT ON NFE_ROBO_PENDENTES WHEN NEW.COMANDO = 'TESTAR_ROBO=66' "
      "BEGIN SELECT RAISE(ROLLBACK, 'escolhido como vitima'); END");
  r.enviar("/TESTAR_ROBO=64");
  r.enviar("/TESTAR_ROBO=66");
  r.enviar("/TESTAR_ROBO=65");
  const std::vector<QByteArray> corpos = r.tick();
  ASSERT_EQ(corpos.size(), 3u);
  EXPECT_TRUE(naFila(corpos[0]));
  EXPECT_TRUE(foraDaFila(corpos[1]));
  EXPECT_TRUE(naFila(corpos[2]));
  // Every listed command has its row; the one that could not be written is neither.
  EXPECT_EQ(r.lista(), (QStringList{"TESTAR_ROBO=64", "TESTAR_ROBO=65"}));
  EXPECT_EQ(r.pendentes(), (QStringList{"TESTAR_ROBO=64", "TESTAR_ROBO=65"}));
  r->Servidor.executar("DROP TRIGGER VITIMA");
  EXPECT_TRUE(naFila(r.get("/TESTAR_ROBO=66")));
  EXPECT_EQ(r.pendentes(), (QStringList{"TESTAR_ROBO=64", "TESTAR_ROBO=65", "TESTAR_ROBO=66"}));
}

// Armed, the intake is woken by each arrival: a request is answered within a moment, long before
// the fallback tick of a second.
TEST(Intake, AnArrivalWakesTheIntake) {
  Robo r;
  r->timerComandosHttps->start(60000);  // armed, but its own tick comes after the request's wait
  r.enviar("/TESTAR_ROBO=70");
  EXPECT_TRUE(naFila(corpoHttp(r.respostas().front())));
  EXPECT_EQ(r.pendentes(), QStringList{"TESTAR_ROBO=70"});
  EXPECT_EQ(r.lista(), QStringList{"TESTAR_ROBO=70"});
}

namespace {

// Connections from 127.0.0.2, another client than the ERP's 127.0.0.1, each sending its request
// a piece at a time from a thread of its own; the test sees which of them the robot closed.
class Gotejador {
 public:
  ~Gotejador() {
    parar();
    for (const Conexao& c : conexoes_) ::close(c.fd);
  }
  // Opens `n` connections to `porta`, each sending `inicio` at once.
  void abrir(quint16 porta, int n, const QByteArray& inicio) {
    for (int i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // The client ports taken here must not keep a server started meanwhile (by a test running
      // beside this one) from the port it was given: a server that reuses addresses may share it.
      const int um = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
      a.sin_port = htons(porta);
      ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      std::lock_guard lock(mutex_);
      conexoes_.push_back({fd, std::chrono::steady_clock::now(), std::nullopt});
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        ::send(fd, inicio.constData(), static_cast<size_t>(inicio.size()), MSG_NOSIGNAL);
    }
  }
  // From now on sends `pedaco` on every connection every `intervalo`, until `parar`.
  void gotejar(const QByteArray& pedaco, std::chrono::milliseconds intervalo) {
    thread_ = std::thread([this, pedaco, intervalo] {
      std::unique_lock lock(mutex_);
      while (!cv_.wait_for(lock, intervalo, [this] { return parado_; }))
        for (const Conexao& c : conexoes_)
          ::send(c.fd, pedaco.constData(), static_cast<size_t>(pedaco.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
  }
  void parar() {
    {
      std::lock_guard lock(mutex_);
      parado_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // How many connections the robot has not closed (it sends nothing else on them).
  int abertas() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (Conexao& c : conexoes_) {
      if (!c.fechada) {
        pollfd p{c.fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 0) {
          ++n;
          continue;
        }
        c.fechada = std::chrono::steady_clock::now();
      }
    }
    return n;
  }
  // Waits until at most `n` connections are open, for `limite` at most; how many are.
  int esperarAbertas(int n, std::chrono::seconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    int abertasAgora = abertas();
    while (abertasAgora > n && std::chrono::steady_clock::now() < fim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      abertasAgora = abertas();
    }
    return abertasAgora;
  }
  // The shortest time a connection was held open, from its opening to its closing seen.
  std::chrono::milliseconds menorDuracao() {
    std::lock_guard lock(mutex_);
    auto menor = std::chrono::milliseconds::max();
    for (const Conexao& c : conexoes_)
      if (c.fechada) menor = std::min(menor, std::chrono::duration_cast<std::chrono::milliseconds>(*c.fechada - c.abertura));
    return menor;
  }
  // Reads one answer of `Content-Length` on the last connection opened, for 40 s at most.
  QByteArray lerResposta() {
    const int fd = conexoes_.back().fd;
    QByteArray r;
    for (;;) {
      const qsizetype fimCabecalho = r.indexOf("\r\n\r\n");
      if (fimCabecalho >= 0) {
        const QRegularExpressionMatch m =
            QRegularExpression("\r\nContent-Length: *(\\d+)", QRegularExpression::CaseInsensitiveOption).match(r);
        if (m.hasMatch() && r.size() >= fimCabecalho + 4 + m.captured(1).toLongLong()) return r;
      }
      pollfd p{fd, POLLIN, 0};
      char buf[4096];
      if (::poll(&p, 1, 40000) <= 0) return r;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return r;
      r.append(buf, static_cast<qsizetype>(n));
    }
  }
  // The connection whose answer was read opened now: its next request is timed from here.
  void reiniciarUltima() { conexoes_.back().abertura = std::chrono::steady_clock::now(); }

 private:
  struct Conexao {
    int fd;
    std::chrono::steady_clock::time_point abertura;
    std::optional<std::chrono::steady_clock::time_point> fechada;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  bool parado_ = false;
  std::vector<Conexao> conexoes_;
  std::thread thread_;
};

}  // namespace

// One client opens more connections than an address may hold on each port and trickles its
// request heads a line at a time: the connections past the limit are closed as they come, the
// ones held do not keep the ERP out (its command and its remote call are answered at once), and a request not whole by the deadline, its head or its body, on a new connection or
// one kept open after an answer, is closed then. A complete request waiting for the intake is
// not hurried.
TEST(Intake, SlowClientsOfOneAddressDoNotShutOutTheErp) {
  const int limite = static_cast<int>(ServidorHttp::kConexoesPorEnderecoPadrao);
  const int muitas = limite + 100;
  {
    Robo r(false);
    r->cxsPrazoPedido->setValue(600);  // none is closed for its deadline meanwhile
    r->Button1Click();
    for (QTimer* t : r->findChildren<QTimer*>()) t->stop();
    ASSERT_TRUE(r->NFeRTCThread.Ativo() && r->RtcDataServer1.ativo()) << r.a.tela().toStdString();
    Gotejador http, rpc;
    http.abrir(r.portaHttp, muitas, "GET /TESTAR_ROBO=30 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    rpc.abrir(r.porta, muitas, "POST /TEST HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // A line a second: well within the idle time-out, far from the limit of a head's size.
    http.gotejar("X-Gota: 1\r\n", std::chrono::seconds(1));
    rpc.gotejar("X-Gota: 1\r\n", std::chrono::seconds(1));
    EXPECT_EQ(http.esperarAbertas(limite, std::chrono::seconds(30)), limite);
    EXPECT_EQ(rpc.esperarAbertas(limite, std::chrono::seconds(30)), limite);

    QElapsedTimer t;
    t.start();
    r.enviar("/TESTAR_ROBO=31");
    EXPECT_TRUE(naFila(r.tick().front()));
    EXPECT_EQ(r.rpc(chamadaNfe("TESTAR_ROBO=32")), "OK");
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_EQ(r.pendentes(), (QStringList{"TESTAR_ROBO=31", "TESTAR_ROBO=32"}));
    // The connections held are still held: they were not closed to make room.
    EXPECT_EQ(http.abertas(), limite);
    EXPECT_EQ(rpc.abertas(), limite);
  }

  Robo r(false);
  r->cxsPrazoPedido->setValue(2);
  r->Button1Click();
  for (QTimer* t : r->findChildren<QTimer*>()) t->stop();
  ASSERT_TRUE(r->NFeRTCThread.Ativo() && r->RtcDataServer1.ativo()) << r.a.tela().toStdString();
  r.enviar("/TESTAR_ROBO=33");  // complete, waits for the intake
  Gotejador gotas;
  gotas.abrir(r.portaHttp, 2, "GET /TESTAR_ROBO=34 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  gotas.abrir(r.porta, 2, "POST /TEST HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  gotas.abrir(r.portaHttp, 1, "POST /TESTAR_ROBO=35 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n");
  gotas.abrir(r.porta, 1, "POST /TEST HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n");
  // A connection kept open after its answer must send its next request within the deadline too.
  gotas.abrir(r.portaHttp, 1, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(foraDaFila(corpoHttp(gotas.lerResposta())));
  gotas.reiniciarUltima();
  gotas.gotejar("X", std::chrono::milliseconds(200));
  EXPECT_EQ(gotas.esperarAbertas(0, std::chrono::seconds(60)), 0);
  EXPECT_GE(gotas.menorDuracao().count(), 1900);
  EXPECT_TRUE(naFila(r.tick().front()));
  EXPECT_EQ(r.pendentes(), QStringList{"TESTAR_ROBO=33"});
}

// Calls nested far deeper than any call of the function (20,000 structs or arrays, 100,000
// elements inside a string) are refused with a fault before they can exhaust the connection
// thread's stack, and the next call is served.
TEST(Intake, DeeplyNestedRemoteCallsAreFaults) {
  auto aninhar = [](int vezes, const QByteArray& abre, const QByteArray& fecha, const QByteArray& meio) {
    return abre.repeated(vezes) + meio + fecha.repeated(vezes);
  };
  const QByteArray valor = "<value><string>TESTAR_ROBO=1</string></value>";
  const QByteArray parametros[] = {
      aninhar(20000, "<value><struct><member>", "</member></struct></value>", valor),
      aninhar(20000, "<value><array><data>", "</data></array></value>", valor),
      "<value><string>" + aninhar(100000, "<a>", "</a>", "TESTAR_ROBO=1") + "</string></value>",
  };
  Robo r;
  for (const QByteArray& p : parametros) {
    const QByteArray chamada =
        "<?xml version='1.0'?><methodCall><methodName>NFE</methodName><params><param>" + p + "</param></params></methodCall>";
    ASSERT_LT(chamada.size(), 1 << 20);
    EXPECT_TRUE(r.rpc(chamada).startsWith("XML-RPC inválido: ")) << p.left(40).toStdString();
  }
  EXPECT_EQ(r.rpc(chamadaNfe("TESTAR_ROBO=2")), "OK");
  EXPECT_EQ(r.pendentes(), QStringList{"TESTAR_ROBO=2"});
}

// 3,000 remote calls from several clients at once while HTTP commands wait in the list: the
// calls are answered and recorded, and the dispatcher keeps running commands between them (every
// HTTP command has run by the time the last call is answered).
TEST(Intake, RemoteCallsDoNotStarveTheDispatcher) {
  Robo r;
  r->chbLogsExtendidos->setChecked(true);
  r->Servidor.executar("PRAGMA synchronous = NORMAL");  // no disk flush per row: not what is measured here
  r->timerComandosHttps->start();
  for (int i = 1; i <= 100; ++i) r.enviar("/TESTAR_ROBO=" + QByteArray::number(i));
  for (const QByteArray& resposta : r.respostas()) ASSERT_TRUE(naFila(corpoHttp(resposta)));
  ASSERT_EQ(r.lista().size(), 100);
  r->Timer1->start(0);

  constexpr int kClientes = 6, kChamadas = 500;
  std::atomic<int> ok{0}, respondidas{0};
  std::vector<std::thread> clientes;
  for (int c = 0; c < kClientes; ++c)
    clientes.emplace_back([&, c] {
      for (int i = 0; i < kChamadas; ++i) {
        const QByteArray r2 = corpoHttp(pedidoHttp(
            r.porta, "POST", "/TEST", chamadaNfe("TESTAR_ROBO=" + QString::number(100000 + c * kChamadas + i))));
        if (r2.contains("<string>OK</string>")) ++ok;
        ++respondidas;
      }
    });
  while (respondidas < kClientes * kChamadas) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  int executadas = 0;
  for (int i = 1; i <= 100; ++i) executadas += execucoes(r, "TESTAR_ROBO=" + QString::number(i));
  for (auto& t : clientes) t.join();
  EXPECT_EQ(ok, kClientes * kChamadas);
  EXPECT_EQ(executadas, 100);
  r->Timer1->stop();
  r->timerComandosHttps->stop();
}

namespace {

// An SQL function that fails as a lost disk or server would (SQLITE_IOERR), for every connection
// opened from now on in this program.
void falhaIo(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_error_code(ctx, SQLITE_IOERR); }
int registrarFalhaIo(sqlite3* db, char**, const sqlite3_api_routines*) {
  return sqlite3_create_function(db, "FALHA_IO", 0, SQLITE_UTF8, nullptr, &falhaIo, nullptr, nullptr);
}

}  // namespace

// The connection is lost while the remote function records its command, and it cannot come
// back: the robot waits in its reconnection loop. A stop signal then ends the loop and releases
// the waiting call with an error, at once; nothing is recorded for it.
TEST(Intake, AStopWhileARemoteCallWaitsForTheDatabaseReleasesTheCall) {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&registrarFalhaIo));
  Robo r(false);
  const fs::path pasta = r.a.home() / "erp", fora = r.a.home() / "fora";
  fs::create_directories(pasta);
  r->Edit11->setText(QString::fromStdString((pasta / "erp.db").string()));
  r->Button1Click();
  for (QTimer* t : r->findChildren<QTimer*>()) t->stop();
  ASSERT_TRUE(r->Servidor.conectado());
  r->Servidor.executar("CREATE TRIGGER PERDIDA BEFORE INSERT ON NFE_ROBO_PENDENTES BEGIN SELECT FALHA_IO(); END");
  fs::rename(pasta, fora);  // no reconnection is possible
  QTimer::singleShot(500, [&] { r->pararPorSinal(); });
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(r.rpc(chamadaNfe("TESTAR_ROBO=31")), "ERRO. exception: o robô está sendo encerrado");
  EXPECT_LT(t.elapsed(), r->esperaReconexaoMs);  // not after the loop's next attempt
  EXPECT_TRUE(r.a.tela().contains("Conexão Perdida. Reconectando....")) << r.a.tela().toStdString();
  EXPECT_FALSE(r->RoboAtivo);
  EXPECT_TRUE(r->ListaComandosRemotos.isEmpty());
  EXPECT_TRUE(r.lista().isEmpty());
  fs::rename(fora, pasta);
  r->Servidor.abrir();
  EXPECT_TRUE(r.pendentes().isEmpty());
}

namespace {

// Another process's write transaction on the robot's database, held until released.
class BancoPreso {
 public:
  explicit BancoPreso(const fs::path& arquivo) {
    sqlite3_open(arquivo.c_str(), &db_);
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  ~BancoPreso() { soltar(); }
  void soltar() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace

// The database held by another process past the busy time-out during a burst: the delete of a
// finished command fails. The dispatcher takes nothing else until the delete goes through, no
// scan lists the command again, and a restart deletes its rows instead of running it: every
// command answered as queued runs exactly once.
TEST(Dispatcher, ADatabaseHeldDuringABurstRunsEveryAcceptedCommandExactlyOnce) {
  Robo r;
  std::map<QString, int> execucoes;
  auto preparar = [&] {
    r->Processador->registrarSecao({"TESTAR_ROBO"}, [&](ContextoComando& c) { ++execucoes[c.registroTexto()]; });
    r->esperaApagarConcluidosMs = 10;
    r->Servidor.consultar("PRAGMA busy_timeout = 100");
  };
  preparar();
  for (int i = 1; i <= 6; ++i) r.enviar("/TESTAR_ROBO=" + QByteArray::number(i));
  for (const QByteArray& corpo : r.tick()) EXPECT_TRUE(naFila(corpo));
  r.despachar();

  BancoPreso preso(r.a.home() / "fiscobot.db");
  r.despachar();  // 2 runs; its rows cannot be deleted
  EXPECT_EQ(r->concluidosPendentes(), QStringList{"TESTAR_ROBO=2"});
  r.despachar(3);  // retried, nothing else taken
  EXPECT_EQ(execucoes["3"], 0);
  EXPECT_EQ(r.a.tela().count("ERRO ao apagar de NFE_ROBO_PENDENTES o comando já executado TESTAR_ROBO=2"), 4);
  EXPECT_TRUE(foraDaFila(r.get("/TESTAR_ROBO=2")));  // not recorded while its old rows wait
  EXPECT_TRUE(foraDaFila(r.get("/TESTAR_ROBO=9")));  // nor anything else: the database is held
  r->Button4Click();  // the scan reads its rows, and lists the finished one no more
  EXPECT_EQ(r.lista(), (QStringList{"TESTAR_ROBO=3", "TESTAR_ROBO=4", "TESTAR_ROBO=5", "TESTAR_ROBO=6"}));
  preso.soltar();
  r.despachar();  // the delete goes through, then 3 runs
  EXPECT_EQ(execucoes["3"], 1);
  EXPECT_TRUE(r->concluidosPendentes().isEmpty());
  EXPECT_TRUE(semConcluidos(r));

  // Held again when 4 ends; the robot then stops without a word (a crash) and is restarted once
  // the database is free.
  BancoPreso denovo(r.a.home() / "fiscobot.db");
  r.despachar();
  EXPECT_FALSE(semConcluidos(r));
  r.a.reiniciar({"REINICIALIZAR"});
  denovo.soltar();
  r->Button1Click();
  for (QTimer* t : r->findChildren<QTimer*>()) t->stop();
  preparar();
  EXPECT_EQ(r.lista(), (QStringList{"TESTAR_ROBO=5", "TESTAR_ROBO=6"}));
  r.despachar(2);
  EXPECT_TRUE(r.pendentes().isEmpty());
  EXPECT_TRUE(semConcluidos(r));
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(execucoes[QString::number(i)], 1) << i;
  EXPECT_EQ(execucoes["9"], 0);
}

TEST(Dispatcher, RetriesKeepRowsAndErrorsNeverStopTheDispatcher) {
  Robo r;
  int vezes = 0;
  r->Processador->registrarSecao({"PROCESSAR_NFE"}, [&](ContextoComando& c) {
    ++vezes;
    r->Processador->ReprocessarComando = vezes == 1 ? 1 : 0;
    c.terminar = true;
  });
  r->Processador->registrarSecao({"CANCELAR_NFE"}, [](ContextoComando&) { throw ERobo("falha inesperada"); });
  for (const char* c : {"PROCESSAR_NFE=1", "PROCESSAR_NFE=ABC", "CANCELAR_NFE=3", "PROCESSAR_NFS_PADRAO=4", "TESTAR_ROBO=5"}) {
    r->gravarPendente(c);
    r->ListBox1->addItem(c);
  }
  r.despachar();
  EXPECT_EQ(r.lista(), (QStringList{"PROCESSAR_NFE=ABC", "CANCELAR_NFE=3", "PROCESSAR_NFS_PADRAO=4", "TESTAR_ROBO=5",
                                    "PROCESSAR_NFE=1"}));
  EXPECT_TRUE(r.pendentes().contains("PROCESSAR_NFE=1"));
  r.despachar();  // not a number: removed, nothing runs
  EXPECT_FALSE(r.pendentes().contains("PROCESSAR_NFE=ABC"));
  r.despachar();  // the error reaches the error line; the command leaves the list and keeps its rows
  EXPECT_TRUE(r.a.tela().contains("falha inesperada"));
  EXPECT_TRUE(r.pendentes().contains("CANCELAR_NFE=3"));
  EXPECT_TRUE(r->Timer1->isActive());
  EXPECT_TRUE(r->Button4->isEnabled());
  EXPECT_TRUE(r->Button6->isEnabled());
  r.despachar(3);
  EXPECT_TRUE(r.lista().isEmpty());
  EXPECT_EQ(vezes, 2);
  EXPECT_EQ(r.pendentes(), QStringList{"CANCELAR_NFE=3"});
}

TEST(Dispatcher, TheFifthAttemptPutsTheCommandBackWithItsRows) {
  Robo r;
  r->Processador->registrarSecao({"PROCESSAR_CTE"}, [&](ContextoComando& c) {
    r->Processador->TentarEtapa(
        c, [] { throw ERobo("sem certificado"); }, "ok", " Erro ao Ler Certificado ", tentativa::LerCertificado, true,
        5, [] { return true; });
    c.terminar = true;
  });
  r->gravarPendente("PROCESSAR_CTE=8");
  r->ListBox1->addItem("PROCESSAR_CTE=8");
  r.despachar();
  const QString tela = r.a.tela();
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(tela.contains(QString(" %1ª Tentativa ao Ler Certificado").arg(i))) << i;
  EXPECT_FALSE(tela.contains("6ª"));
  EXPECT_TRUE(tela.contains("8 Erro ao Ler Certificado sem certificado"));
  EXPECT_EQ(r.lista(), QStringList{"PROCESSAR_CTE=8"});
  EXPECT_EQ(r.pendentes(), QStringList{"PROCESSAR_CTE=8"});
}

// Only a retry keeps a finished command's rows: the same text listed a second time runs again,
// without them. A registro that is no finite number runs nothing.
TEST(Dispatcher, RowsGoAfterARunEvenWhenTheCommandIsListedAgain) {
  Robo r;
  const QStringList comandos{"TESTAR_ROBO=40", "TESTAR_ROBO=nan", "TESTAR_ROBO=INF", "TESTAR_ROBO=-inf", "TESTAR_ROBO=40"};
  for (const QString& c : comandos) {
    r->gravarPendente(c);
    r->ListBox1->addItem(c);
  }
  r.despachar();
  EXPECT_EQ(r.pendentes(), comandos.mid(1, 3));
  r.despachar(4);
  EXPECT_TRUE(r.pendentes().isEmpty());
  EXPECT_TRUE(r.lista().isEmpty());
  const QString tela = r.a.tela();
  EXPECT_EQ(tela.count("COMANDO DE TESTE ACEITO: 40"), 2);
  EXPECT_EQ(tela.count("COMANDO DE TESTE ACEITO"), 2) << tela.toStdString();
}

// The list's lines are found however the list was changed.
TEST(Dispatcher, CommandListLookupFollowsEveryChangeOfTheList) {
  Robo r(false);
  QListWidget* l = r->ListBox1;
  l->addItems({"TESTAR_ROBO=1", "TESTAR_ROBO=1", "Processar_NFE=2"});
  EXPECT_TRUE(r->listaContem("PROCESSAR_NFE=2", Qt::CaseInsensitive));
  EXPECT_FALSE(r->listaContem("PROCESSAR_NFE=2", Qt::CaseSensitive));
  EXPECT_FALSE(r->adicionarComandoSemRepetir("processar_nfe=2", Qt::CaseInsensitive));
  delete l->takeItem(0);
  EXPECT_TRUE(r->listaContem("TESTAR_ROBO=1", Qt::CaseSensitive));  // the second line is still there
  delete l->item(0);
  EXPECT_FALSE(r->listaContem("TESTAR_ROBO=1", Qt::CaseSensitive));
  l->item(0)->setText("TESTAR_ROBO=3");
  EXPECT_FALSE(r->listaContem("Processar_NFE=2", Qt::CaseSensitive));
  EXPECT_TRUE(r->listaContem("TESTAR_ROBO=3", Qt::CaseSensitive));
  l->clear();
  EXPECT_FALSE(r->listaContem("TESTAR_ROBO=3", Qt::CaseSensitive));
  EXPECT_TRUE(r->adicionarComandoSemRepetir("TESTAR_ROBO=3", Qt::CaseSensitive));
}

TEST(Dispatcher, DeletesOnlyThisRobotsRows) {
  Robo r;
  r->Servidor.executar("INSERT INTO NFE_ROBO_PENDENTES (COMANDO, IP, PORTA, PORTA_HTTP) VALUES ('TESTAR_ROBO=9', '10.0.0.6', '1', '2')");
  r->gravarPendente("TESTAR_ROBO=9");
  r->ListBox1->addItem("TESTAR_ROBO=9");
  r.despachar();
  EXPECT_EQ(r.contar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES WHERE IP = '10.0.0.6'"), 1);
  EXPECT_EQ(r.pendentes(), QStringList{"TESTAR_ROBO=9"});
}

TEST(Scans, PendingScanRecordsWhatTheProcedureReturnsEvenTwice) {
  Robo r;
  db::gravarRotinaSqlite(r->Servidor, "USP_NF_PROCESSAR_PENDENTES",
                         "SELECT 'TESTAR_ROBO=' || :PORTA AS NFE_COMANDO UNION ALL SELECT 'TESTAR_ROBO=' || :PORTA; ", true);
  r->CBProcessamento->setChecked(true);
  r->TProcessamentoPendenteTimer();
  const QString c = "TESTAR_ROBO=" + QString::number(r.porta);
  EXPECT_EQ(r.lista(), (QStringList{c, c}));
  EXPECT_EQ(r.pendentes(), (QStringList{c, c}));
  EXPECT_TRUE(r->TProcessamentoPendente->isActive());
  EXPECT_TRUE(r.a.tela().contains("Executando Processamento Pendente."));

  db::gravarRotinaSqlite(r->Servidor, "USP_NF_PROCESSAR_PENDENTES", "SELECT X FROM NAO_EXISTE;", true);
  r->TProcessamentoPendenteTimer();
  EXPECT_TRUE(r.a.tela().contains("ERRO: Executando Processamento Pendente. no such table: NAO_EXISTE"));
}

TEST(Scans, FullScanFollowsTheRoutingRuleAndListsLeftOverRows) {
  Robo r;
  const QString porta = QString::number(r.porta);
  auto& s = r->Servidor;
  s.executar("UPDATE PARAMETROS SET NFE_PORTA = ?", {porta});
  s.executar("INSERT INTO EMPRESAS_USUARIAS (EMPRESA_USUARIA, NOME, NFE_PORTA) VALUES (2, 'OUTRA', 9)");
  s.executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA, STATUS) VALUES (10, 1, 2)");
  s.executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA, STATUS) VALUES (11, 1, 2)");
  s.executar("INSERT INTO NFE_LOG (REGISTRO_NFE, STATUS) VALUES (11, 'ERRO')");
  s.executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA, STATUS) VALUES (12, 2, 2)");
  s.executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA, STATUS, DATA_HORA) VALUES (13, 1, 2, '2020-01-01 10:00:00')");
  s.executar("INSERT INTO NFE_CANCELAMENTOS (NFE_CANCELAMENTO, STATUS, EMPRESA, DATA_HORA) VALUES (20, 2, 1, '2020-01-01')");
  s.executar("INSERT INTO MANAGER_EDOCS (DATA_HORA, STATUS, EMPRESA, NF_ESPECIE, NF_SERIE, NF_NUMERO, EMISSAO, TIPO_EMISSAO)"
             " VALUES (datetime('now', 'localtime'), 2, 1, 'MDF', '1', 1, datetime('now'), 1)");
  s.executar("INSERT INTO MDFE_EVENTOS (REGISTRO_eDOC, EVENTO, STATUS) VALUES (1, '110112', 2)");
  s.executar("INSERT INTO MDFE_EVENTOS (REGISTRO_eDOC, EVENTO, STATUS) VALUES (1, '110115', 2)");
  r->gravarPendente("TESTAR_ROBO=30");
  r->gravarPendente("PROCESSAR_NFE=10");
  s.executar("INSERT INTO NFE_ROBO_PENDENTES (COMANDO, IP, PORTA, PORTA_HTTP) VALUES ('TESTAR_ROBO=31', 'x', '9', '9')");
  // Recorded by this robot under an earlier IP and HTTP port.
  s.executar("INSERT INTO NFE_ROBO_PENDENTES (COMANDO, IP, PORTA, PORTA_HTTP) VALUES ('TESTAR_ROBO=32', '10.0.0.1', ?, '1')",
             {porta});
  r->ListBox1->addItem("CANCELAR_NFE=20");

  r->Button4Click();
  EXPECT_EQ(r.lista(), (QStringList{"CANCELAR_NFE=20", "PROCESSAR_NFE=10", "PROCESSAR_MDF=1", "ENCERRAR_MDF=1",
                                    "INCLUSAO_MDF=1", "TESTAR_ROBO=30", "TESTAR_ROBO=32"}));
  EXPECT_FALSE(r->ProcessandoPendentes);
  // The rows it listed are now this robot's; another port's row is left alone.
  EXPECT_EQ(r.contar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES WHERE IP = '10.0.0.5' AND PORTA_HTTP = ?",
                     {QString::number(r.portaHttp)}),
            3);
  EXPECT_EQ(r.contar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES WHERE IP = 'x'"), 1);

  // A source that fails: what was collected, less what is recorded, and the recorded rows.
  r->Button6Click();
  EXPECT_TRUE(r.lista().isEmpty());
  EXPECT_EQ(r.pendentes().size(), 4);  // "Limpar Lista Pendentes" keeps the rows
  s.executar("DROP TABLE NFS_CANCELAMENTOS");
  s.executar("CREATE TABLE NFS_CANCELAMENTOS (NFS_CANCELAMENTO INTEGER)");  // no company column: its step fails
  r->Button4Click();
  EXPECT_EQ(r.lista(), (QStringList{"CANCELAR_NFE=20", "PROCESSAR_MDF=1", "TESTAR_ROBO=30", "TESTAR_ROBO=32"}));

  // Once run, a command read back from the rows leaves none behind.
  r->Button6Click();
  r->ListBox1->addItem("TESTAR_ROBO=32");
  r.despachar();
  EXPECT_FALSE(r.pendentes().contains("TESTAR_ROBO=32"));
}

// What the scans and the instability monitor send to SQL Server parses as T-SQL (the embedded
// database only sees its own dialect's forms).
TEST(Scans, SqlServerQueriesPassTheSyntaxCheck) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  const auto fontes = TFAgente::fontesVarredura(*d);
  ASSERT_EQ(fontes.size(), 13u);
  EXPECT_TRUE(fontes[1].sql.contains("FROM NFE_CANCELAMENTOS C WITH(NOLOCK) JOIN EMPRESAS_USUARIAS E WITH(NOLOCK)"))
      << fontes[1].sql.toStdString();
  // The sources of the same shape (another table, key and command) are checked once: the parser
  // is slow.
  QStringList consultas;
  QSet<QString> formas;
  for (const TFAgente::FonteVarredura& f : fontes) {
    QString forma = f.sql;
    for (const QString& t : f.tabelas) forma.replace(t, "T");
    forma.replace(QRegularExpression(R"(\b([A-Z])\.\w+)"), "\\1.X").replace(QRegularExpression("'[^']*'"), "'x'");
    if (!formas.contains(forma)) consultas << f.sql;
    formas.insert(forma);
  }
  consultas << TFAgente::consultaComandosGravados(*d) << TDMInstabilidade::consultaInstaveis(*d)
            << d->consultaHoraEvento();
  VerificarTsql(consultas, "'221'");
}

TEST(Scans, ManifestTimerQueuesEveryCompanyThatAsks) {
  Robo r;
  r->Servidor.executar("UPDATE EMPRESAS_USUARIAS SET CONSULTA_MDE = 'S'");
  r->Servidor.executar("INSERT INTO EMPRESAS_USUARIAS (EMPRESA_USUARIA, CONSULTA_MDE) VALUES (7, 'S')");
  r->Timer2Timer();
  r->Timer2Timer();
  EXPECT_EQ(r.lista(), (QStringList{"CONSULTAR_MDE=1", "CONSULTAR_MDE=7", "CONSULTAR_MDE=1", "CONSULTAR_MDE=7"}));
  EXPECT_TRUE(r.pendentes().isEmpty());
  EXPECT_TRUE(r->Timer2->isActive());
}

TEST(Instabilidade, RecordedOnceRequeuedAfterFiveMinutesOnlyForThisRobot) {
  Robo r;
  auto& s = r->Servidor;
  auto& m = r->DMInstabilidade;
  s.executar("UPDATE EMPRESAS_USUARIAS SET NFE_IP = '10.0.0.5', NFE_PORTA = ?, NFE_PORTA_HTTP = ?",
             {QString::number(r.porta), QString::number(r.portaHttp)});
  s.executar("INSERT INTO EMPRESAS_USUARIAS (EMPRESA_USUARIA, NFE_IP, NFE_PORTA, NFE_PORTA_HTTP) VALUES (2, '10.0.0.6', 1, 2)");
  for (int n : {41, 43})
    s.executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA, STATUS) VALUES (?, ?, 3)", {n, n == 43 ? 2 : 1});
  const QString longo = "123456789012345";  // 15 digits, as the document keys
  s.executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA, STATUS) VALUES (?, 1, 3)", {longo.toLongLong()});

  m.GravaInstabilidade("INSTABILIDADE", longo);
  m.GravaInstabilidade("ERRO", longo);  // kept: first time and type
  m.GravaInstabilidade("ERRO", "41");
  m.GravaInstabilidade("ERRO", "43");   // another robot's company
  m.GravaInstabilidade("ERRO", "44");   // no invoice header
  EXPECT_EQ(r.contar("SELECT COUNT(*) FROM NFE_INSTABILIDADE_SEFAZ"), 4);
  s.executar("UPDATE NFE_INSTABILIDADE_SEFAZ SET DATA_HORA = datetime('now', 'localtime', '-6 minutes')");
  s.executar("UPDATE NFE_INSTABILIDADE_SEFAZ SET DATA_HORA = datetime('now', 'localtime', '-4 minutes') WHERE REGISTRO_NFE = 41");

  r->timerConsultaInstabilidadeTimer();
  EXPECT_EQ(r.lista(), QStringList{"PROCESSAR_NFE=" + longo});
  EXPECT_EQ(r.pendentes(), QStringList{"PROCESSAR_NFE=" + longo});
  db::Resultado nota = s.consultar("SELECT STATUS, CONSULTA_NFE_CHAVE, RECUPERA_XML_DESTINATARIO FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?",
                                   {longo.toLongLong()});
  EXPECT_EQ(nota.valor(0, 0).toInt(), 2);
  EXPECT_EQ(nota.valor(0, 1).toInt(), 1);
  EXPECT_EQ(r.contar("SELECT COUNT(*) FROM NFE_INSTABILIDADE_SEFAZ"), 3);  // 41 (recent), 43 (not ours), 44 (no header)
  EXPECT_EQ(r.contar("SELECT STATUS FROM NFE_CABECALHO WHERE REGISTRO_NFE = 43"), 3);
  EXPECT_TRUE(r->timerConsultaInstabilidade->isActive());

  // An empty HTTP port matches a company without one.
  r->timerConsultaInstabilidade->stop();
  r->Edit21->setText("");
  s.executar("UPDATE EMPRESAS_USUARIAS SET NFE_PORTA_HTTP = NULL WHERE EMPRESA_USUARIA = 1");
  s.executar("UPDATE NFE_INSTABILIDADE_SEFAZ SET DATA_HORA = datetime('now', 'localtime', '-6 minutes')");
  r->timerConsultaInstabilidadeTimer();
  EXPECT_EQ(r.lista().last(), "PROCESSAR_NFE=41");
  EXPECT_EQ(r.contar("SELECT STATUS FROM NFE_CABECALHO WHERE REGISTRO_NFE = 41"), 2);
  EXPECT_EQ(r.contar("SELECT CONSULTA_NFE_CHAVE FROM NFE_CABECALHO WHERE REGISTRO_NFE = 41"), 0);  // "ERRO" resets the status only
}

TEST(Processador, StartValuesEventTimesClosingCallAndLogRows) {
  Robo r;
  auto& p = *r->Processador;
  ContextoComando visto;
  p.registrarSecao({"PROCESSAR_NFE"}, [&](ContextoComando& c) {
    c.Situacao = "4";
    p.ChamarSpFinal(c);
    c.Situacao = "3";
    p.ChamarSpFinal(c);
    TLogFamilia log(logs_familia::NFE_Log);
    p.IncluirLog(c, log, c.registroValor(), "Gerando XML");
    log.descartar();  // a step that went well leaves no row
    p.IncluirLog(c, log, c.registroValor(), "Assinando XML");
    p.GravarLogErro(c, log, "certificado vencido");
    p.IncluirLog(c, log, c.registroValor(), "Enviando");  // the earlier pending row is written first
    p.RetornoConvertido = "convertido";  // NFE_LOG has no column for it
    p.GravarLog(c, log, "XML GERADO", "<NFe/>");
    p.PostarLog(log);
    p.IncluirLog(c, log, c.registroValor(), "Validando");
    p.GravarLogInconsistencia(log, c.registroValor(), "Rejeição 225");  // writes the pending row first
    EXPECT_FALSE(log.pendente());
    visto = c;
    c.terminar = true;
  });
  r->Servidor.executar("INSERT INTO NFE_CABECALHO (REGISTRO_NFE, EMPRESA) VALUES (12345, 1)");
  p.ProcessarComando("PROCESSAR_NFE", 12345);
  EXPECT_EQ(p.ComandoErro, "ERRO_PROCESSAR_NFE");
  EXPECT_EQ(p.ReprocessarComando, 0);
  EXPECT_EQ(visto.TipoEmissao, 1);
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)").match(p.DataEvento).hasMatch()) << p.DataEvento.toStdString();
  EXPECT_TRUE(p.DataEventoFuso.startsWith(p.DataEvento));
  EXPECT_TRUE(QRegularExpression(R"(^[+-]\d\d:\d\d$)").match(p.FusoHorario).hasMatch()) << p.FusoHorario.toStdString();
  // The event time is five minutes early.
  const QDateTime evento = QDateTime::fromString(p.DataEvento, "yyyy-MM-dd'T'HH:mm:ss");
  EXPECT_NEAR(evento.secsTo(QDateTime::currentDateTime()), 300, 5);

  db::Resultado sp = r->Servidor.consultar("SELECT COMANDO, REGISTRO_DOCUMENTO FROM DEMO_SP_FINAL_NFE ORDER BY REGISTRO");
  ASSERT_EQ(sp.tamanho(), 2);
  EXPECT_EQ(sp.valor(0, 0).toString(), "PROCESSAR_NFE");
  EXPECT_EQ(sp.valor(1, 0).toString(), "ERRO_PROCESSAR_NFE");
  EXPECT_EQ(db::textoNumero(sp.valor(0, 1)), "12345");
  EXPECT_EQ(r.contar("SELECT COUNT(*) FROM NFE_CABECALHO WHERE FECHADO_ERP = 'E'"), 1);

  db::Resultado log =
      r->Servidor.consultar("SELECT STATUS, MENSAGEM, CONTEUDO, REGISTRO_NFE FROM NFE_LOG ORDER BY REGISTRO_NFE_ERRO");
  ASSERT_EQ(log.tamanho(), 4);
  EXPECT_EQ(log.valor(0, 0).toString(), "ERRO");
  EXPECT_EQ(log.valor(0, 1).toString(), "Assinando XML -> certificado vencido");
  EXPECT_EQ(log.valor(1, 0).toString(), "XML GERADO");
  EXPECT_EQ(log.valor(1, 1).toString(), "Enviando");
  EXPECT_TRUE(log.valor(2, 0).isNull());  // pending when the inconsistency came: key and time only
  EXPECT_EQ(db::textoNumero(log.valor(2, 3)), "12345");
  EXPECT_EQ(log.valor(3, 0).toString(), "MENSAGEM");
  EXPECT_EQ(log.valor(3, 1).toString(), "NF-e inconcistente/erro");
  EXPECT_EQ(log.valor(3, 2).toString(), "Rejeição 225");

  // Without the database the event time is the local time and the offset the page's.
  r->Servidor.fechar();
  p.ProcessarComando("TESTAR_ROBO", 1);
  EXPECT_EQ(p.FusoHorario, "-03:00");
  EXPECT_NEAR(QDateTime::fromString(p.DataEvento, "yyyy-MM-dd'T'HH:mm:ss").secsTo(QDateTime::currentDateTime()), 0, 5);
}
