// The program itself: started headless with its start-up words and stopped by signals.
#include "ClienteHttp.h"
#include "ProcessoRobo.h"
#include "SistemaPequeno.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "robot/db/Conexao.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The rows of a query on the robot's embedded database, read from outside the robot.
robo::db::Resultado consultar(const fs::path& banco, const QString& sql) {
  robo::db::Conexao c("leitura");
  robo::db::ParametrosConexao p;
  p.banco = QString::fromStdString(banco.string());
  c.configurar(p);
  c.abrir();
  return c.consultar(sql);
}

int contarLinhas(const fs::path& banco, const QString& sql) { return consultar(banco, sql).valor(0, 0).toInt(); }

}  // namespace

TEST(Processo, AutoActivatesOnTheEmbeddedDatabaseAndSigtermStopsIt) {
  TempDir home;
  ProcessoRobo robo(home.path());
  robo.configurar({{"Edit14", std::to_string(portaLivre())}, {"Edit21", std::to_string(portaLivre())}});
  robo.iniciar({"AUTO"});
  ASSERT_TRUE(robo.ativado()) << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("OK-Conectado Banco Dados"));
  EXPECT_TRUE(robo.saida().contains("OK-Gerado XML Parametros"));
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0) << robo.saida().toStdString();
  EXPECT_EQ(contarLinhas(home / "fiscobot.db", "SELECT COUNT(*) FROM NFE_ROBOS_ATIVOS"), 1);
  EXPECT_TRUE(fs::exists(home / "LogParametros_fiscobot.xml"));
  EXPECT_TRUE(fs::exists(home / "DANFE" / "Retrato.rtm"));  // the print layouts, installed at start
  EXPECT_TRUE(fs::exists(home / "NFE" / "Templates" / "cce" / "Impressao" / "ModeloCCe.rtm"));
}

TEST(Processo, StartupConnectionLoopRetriesAMissingDatabaseAndStopsOnSigterm) {
  TempDir home;
  ProcessoRobo robo(home.path());
  robo.configurar({{"Edit11", (home.path() / "nao" / "existe" / "erp.db").string()},
                   {"Edit14", std::to_string(portaLivre())}});
  robo.iniciar({"AUTO", "Y", "INICIALIZAR=AUTO"});
  ASSERT_TRUE(robo.esperar("Serviço Banco SQL Não Iniciado... 1 ", kEsperaCargaMs, 2)) << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("Serviço Banco Dicionario SQL iniciado..."));
  EXPECT_FALSE(robo.saida().contains("Programa Ativado"));
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0) << robo.saida().toStdString();
  EXPECT_FALSE(robo.saida().contains("Programa Ativado"));
}

namespace {

std::string lerLog(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? fb::readFile(p) : std::string();
}

QStringList pendentes(const fs::path& banco) {
  QStringList l;
  for (const auto& r : consultar(banco, "SELECT COMANDO FROM NFE_ROBO_PENDENTES ORDER BY REGISTRO").linhas)
    l << r.value(0).toString();
  return l;
}

// Numbers n of the "COMANDO DE TESTE ACEITO: n" lines of an output, each as often as it ran.
std::map<int, int> execucoes(const QString& saida) {
  std::map<int, int> n;
  static const QRegularExpression re("^COMANDO DE TESTE ACEITO: (\\d+)$", QRegularExpression::MultilineOption);
  for (auto it = re.globalMatch(saida); it.hasNext();) ++n[it.next().captured(1).toInt()];
  return n;
}

struct Portas {
  quint16 rpc = portaLivre(), http = portaLivre();
  std::map<std::string, std::string> config(bool extendidos = true) const {
    return {{"Edit14", std::to_string(rpc)}, {"Edit21", std::to_string(http)},
            {"chbLogsExtendidos", extendidos ? "true" : "false"}};
  }
};

}  // namespace

TEST(Processo, HttpAndXmlRpcCommandsFromStandardClients) {
  TempDir home;
  Portas portas;
  ProcessoRobo robo(home.path());
  robo.configurar(portas.config());
  robo.iniciar({"AUTO"});
  ASSERT_TRUE(robo.ativado()) << robo.saida().toStdString();

  QProcess curl;
  curl.start("curl", {"-s", QString("http://127.0.0.1:%1/reimprimir_nfs=5").arg(portas.http)});
  ASSERT_TRUE(curl.waitForFinished(kEsperaCargaMs));
  EXPECT_TRUE(curl.readAllStandardOutput().startsWith("Registro entrou na fila de processamento do Robo NF-e: "));
  // The command is logged as taken from HTTP (the reprint then finds no such note).
  bool registrado = false;
  QElapsedTimer t;
  t.start();
  while (!registrado && t.elapsed() < kEsperaCargaMs) {
    registrado = fs::exists(home / "logComandos.log") &&
                 lerLog(home / "logComandos.log").find("HTTP | Comando: /REIMPRIMIR_NFS=5") != std::string::npos;
    if (!registrado) QThread::msleep(100);
  }
  EXPECT_TRUE(registrado) << robo.saida().toStdString();

  QProcess python;
  python.start("python3", {"-c", QString("import xmlrpc.client as x; p = x.ServerProxy('http://127.0.0.1:%1/TEST'); "
                                         "print(p.NFE({'REGISTRO': 'TESTAR_ROBO=2'})); print(p.NFE('TESTAR_ROBO=3'))")
                                     .arg(portas.rpc)});
  ASSERT_TRUE(python.waitForFinished(kEsperaCargaMs));
  EXPECT_EQ(python.readAllStandardOutput(), "OK\nOK\n") << python.readAllStandardError().toStdString();
  ASSERT_TRUE(robo.esperar("COMANDO DE TESTE ACEITO: 3")) << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("COMANDO DE TESTE ACEITO: 2"));

  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0);
  EXPECT_TRUE(pendentes(home / "fiscobot.db").isEmpty());
}

namespace {

// Runs the robot of `home` with REINICIALIZAR until no command is recorded; its output.
QString reiniciarAteEsvaziar(const fs::path& home) {
  ProcessoRobo novo(home);
  novo.iniciar({"REINICIALIZAR"});
  EXPECT_TRUE(novo.ativado()) << novo.saida().toStdString();
  QElapsedTimer t;
  t.start();
  while (!pendentes(home / "fiscobot.db").isEmpty() && t.elapsed() < kEsperaCargaMs) novo.ler(100);
  novo.ler(200);
  novo.sinal(SIGTERM);
  EXPECT_EQ(novo.terminar(), 0);
  return novo.saida();
}

}  // namespace

// Commands recorded by a robot killed without warning are run by its next start; one that was
// running at the kill may run again, nothing more.
TEST(Processo, ARestartRunsEveryCommandLeftByAKilledRobot) {
  TempDir home;
  Portas portas;
  {
    ProcessoRobo robo(home.path());
    robo.configurar(portas.config());
    robo.iniciar({"AUTO"});
    ASSERT_TRUE(robo.ativado()) << robo.saida().toStdString();
    for (int i = 1; i <= 100; ++i)
      ASSERT_TRUE(corpoHttp(pedidoHttp(portas.http, "GET", "/TESTAR_ROBO=" + QByteArray::number(i))).startsWith("Registro entrou"));
    // Wait until all 100 are recorded, then kill at once.
    QElapsedTimer t;
    t.start();
    while (QString::fromStdString(lerLog(home / "logComandos.log")).count("HTTP | Comando: /TESTAR_ROBO=") < 100 && t.elapsed() < kEsperaCargaMs)
      QThread::msleep(5);
    robo.sinal(SIGKILL);
    robo.terminar();
    std::map<int, int> antes = execucoes(robo.saida());
    const QStringList restantes = pendentes(home / "fiscobot.db");
    std::cout << antes.size() << " commands ran before the kill, " << restantes.size() << " rows left\n";

    std::map<int, int> depois = execucoes(reiniciarAteEsvaziar(home.path()));
    int repetidas = 0;
    for (int i = 1; i <= 100; ++i) {
      const int vezes = antes[i] + depois[i];
      EXPECT_GE(vezes, 1) << i;
      if (vezes > 1) ++repetidas;
    }
    EXPECT_LE(repetidas, 1);
  }
}

// Every command answered as queued is either run or recorded when a stop signal comes in the
// middle of a burst.
TEST(Processo, SigtermDuringABurstLosesNoCommand) {
  TempDir home;
  Portas portas;
  ProcessoRobo robo(home.path());
  robo.configurar(portas.config(false));
  robo.iniciar({"AUTO"});
  ASSERT_TRUE(robo.ativado()) << robo.saida().toStdString();
  std::atomic<int> enviados{0};
  std::atomic<bool> parado{false};
  std::vector<int> aceitos, recusados;
  constexpr int kMaximo = 20000;
  std::thread rajada([&] {
    // A steady stream of requests until the robot has stopped, so that the stop falls in the
    // middle of it however long the robot takes to run its first commands.
    for (int i = 1; i <= kMaximo && !parado; ++i) {
      const QByteArray corpo = corpoHttp(pedidoHttp(portas.http, "GET", "/TESTAR_ROBO=" + QByteArray::number(i)));
      if (corpo.startsWith("Registro entrou")) aceitos.push_back(i);
      else if (corpo.startsWith("Registro não entrou")) recusados.push_back(i);
      ++enviados;
      QThread::usleep(500);
    }
  });
  // Stop once commands are both running and still arriving.
  while (enviados < 300) QThread::msleep(1);
  robo.esperar("COMANDO DE TESTE ACEITO", kEsperaCargaMs, 20);
  robo.sinal(SIGTERM);
  const int codigo = robo.terminar();
  parado = true;
  rajada.join();
  EXPECT_EQ(codigo, 0);
  ASSERT_GE(aceitos.size(), 300u);
  EXPECT_LT(enviados, kMaximo);  // the stop came before the end of the stream
  std::map<int, int> rodaram = execucoes(robo.saida());
  const QStringList gravados = pendentes(home / "fiscobot.db");
  int perdidos = 0;
  for (int n : aceitos)
    if (!rodaram.count(n) && !gravados.contains("TESTAR_ROBO=" + QString::number(n))) ++perdidos;
  EXPECT_EQ(perdidos, 0);
  for (int n : recusados) EXPECT_FALSE(rodaram.count(n) || gravados.contains("TESTAR_ROBO=" + QString::number(n))) << n;
  std::cout << aceitos.size() << " accepted, " << rodaram.size() << " ran, " << gravados.size() << " recorded for later\n";
}

namespace {

// The bytes waiting in the send and receive queues of the established connection from port `de`
// to port `para` of 127.0.0.1, as the kernel's socket table gives them; nothing while there is
// no such connection.
std::optional<std::pair<unsigned long, unsigned long>> filasTcp(quint16 de, quint16 para) {
  std::ifstream tabela("/proc/net/tcp");
  std::string linha;
  std::getline(tabela, linha);  // the column names
  const auto porta = [](const std::string& endereco) {
    return endereco.starts_with("0100007F:") ? std::stoul(endereco.substr(9), nullptr, 16) : 0ul;
  };
  while (std::getline(tabela, linha)) {
    std::istringstream campos(linha);
    std::string ordem, local, remoto, estado, filas;
    campos >> ordem >> local >> remoto >> estado >> filas;
    if (estado != "01" || porta(local) != de || porta(remoto) != para) continue;  // 01: established
    const auto dois = filas.find(':');
    return std::pair{std::stoul(filas.substr(0, dois), nullptr, 16), std::stoul(filas.substr(dois + 1), nullptr, 16)};
  }
  return std::nullopt;
}

// A GET of `caminho` to the robot's HTTP port on a connection of its own, left open for the answer.
class PedidoAberto {
 public:
  PedidoAberto(quint16 porta, const QByteArray& caminho) : porta_(porta) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{kEsperaCargaMs / 1000, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    const QByteArray pedido = "GET " + caminho + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    enviado_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::send(fd_, pedido.constData(), static_cast<size_t>(pedido.size()), MSG_NOSIGNAL) == pedido.size();
    sockaddr_in local{};
    socklen_t tamanho = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &tamanho);
    portaLocal_ = ntohs(local.sin_port);
  }
  ~PedidoAberto() { ::close(fd_); }
  PedidoAberto(const PedidoAberto&) = delete;
  PedidoAberto& operator=(const PedidoAberto&) = delete;

  // Whether the robot has read the request off its socket within `ms`: the peer acknowledged
  // every byte sent, and nothing waits unread on the robot's end of the connection. The robot
  // writes nothing of its own for a request its intake has not taken yet.
  bool lidoPeloRobo(int ms) const {
    QElapsedTimer t;
    t.start();
    while (enviado_ && t.elapsed() < ms) {
      const auto cliente = filasTcp(portaLocal_, porta_), robo = filasTcp(porta_, portaLocal_);
      if (cliente && robo && cliente->first == 0 && robo->second == 0) return true;
      QThread::msleep(2);
    }
    return false;
  }

  // The body of the answer, read until the robot closes the connection.
  QByteArray corpo() {
    QByteArray resposta;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) resposta.append(buf, static_cast<qsizetype>(n));
    return corpoHttp(resposta);
  }

 private:
  quint16 porta_;
  int fd_ = -1;
  quint16 portaLocal_ = 0;
  bool enviado_ = false;
};

}  // namespace

// A stop that comes while activation still waits (here for the external address, from a
// service that never answers) finds the HTTP listener already answering: what it answered as
// queued is recorded before the program ends, and the robot does not go on to activate.
TEST(Processo, StopDuringActivationRecordsWhatTheListenerAccepted) {
  TempDir home;
  Portas portas;
  QTcpServer mudo;  // accepts connections (the kernel does) and never answers
  ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost, 0));
  std::map<std::string, std::string> config = portas.config(false);
  config["edtServicoIPExterno"] = "http://127.0.0.1:" + std::to_string(mudo.serverPort()) + "/";
  ProcessoRobo robo(home.path());
  robo.configurar(config);
  robo.iniciar({"AUTO"});
  ASSERT_TRUE(robo.esperar("OK-Validando Dicionario de Tabelas")) << robo.saida().toStdString();
  // The intake is not armed yet: the requests wait for their answer. The stop comes once the
  // robot has read every request off its socket, and a moment more for its listener to hand the
  // last one read to the intake's list.
  std::vector<std::unique_ptr<PedidoAberto>> pedidos;
  for (int i = 1; i <= 5; ++i)
    pedidos.push_back(std::make_unique<PedidoAberto>(portas.http, "/TESTAR_ROBO=" + QByteArray::number(i)));
  for (std::size_t i = 0; i < pedidos.size(); ++i)
    ASSERT_TRUE(pedidos[i]->lidoPeloRobo(kEsperaCargaMs)) << "request " << i + 1 << "\n" << robo.saida().toStdString();
  QThread::msleep(300);
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0) << robo.saida().toStdString();
  for (auto& p : pedidos) {
    const QByteArray corpo = p->corpo();
    EXPECT_TRUE(corpo.startsWith("Registro entrou")) << corpo.toStdString();
  }
  EXPECT_FALSE(robo.saida().contains("Programa Ativado"));
  // The listener may take requests sent together in any order, so the recorded commands are
  // compared as a set.
  QStringList gravados = pendentes(home / "fiscobot.db");
  gravados.sort();
  EXPECT_EQ(gravados.join(",").toStdString(), "TESTAR_ROBO=1,TESTAR_ROBO=2,TESTAR_ROBO=3,TESTAR_ROBO=4,TESTAR_ROBO=5");
}

namespace {

// A burst of the commands TESTAR_ROBO=1..total from several clients at once. Each number's
// answer: 1 queued, 0 not queued, -1 none (the robot went away).
struct Rajada {
  quint16 porta;
  int total;
  std::vector<int> resposta;
  std::atomic<int> respondidos{0};
  std::atomic<bool> parar{false};
  std::vector<std::thread> clientes;
  std::atomic<int> proximo{1};

  Rajada(quint16 p, int n, int nClientes = 8) : porta(p), total(n), resposta(static_cast<std::size_t>(n) + 1, -1) {
    for (int c = 0; c < nClientes; ++c)
      clientes.emplace_back([this] {
        for (int i; !parar && (i = proximo++) <= total;) {
          const QByteArray corpo = corpoHttp(pedidoHttp(porta, "GET", "/TESTAR_ROBO=" + QByteArray::number(i)));
          resposta[static_cast<std::size_t>(i)] = corpo.startsWith("Registro entrou")       ? 1
                                                  : corpo.startsWith("Registro não entrou") ? 0
                                                                                            : -1;
          ++respondidos;
        }
      });
  }
  // Waits until `n` requests are answered; `enquanto` runs between looks (a robot's output is read
  // there, so that its pipe never fills up and holds the robot back).
  void esperarRespostas(int n, const std::function<void()>& enquanto = {}, int ms = kEsperaCargaMs) {
    QElapsedTimer t;
    t.start();
    while (respondidos < n && t.elapsed() < ms) {
      if (enquanto) enquanto();
      else QThread::msleep(1);
    }
  }
  void fim() {
    for (auto& c : clientes) c.join();
    clientes.clear();
  }
  ~Rajada() {
    parar = true;
    fim();
  }
  // How many numbers were sent (each number taken is sent): 1..enviados().
  int enviados() const { return std::min(proximo.load() - 1, total); }
  // How many of the numbers sent got this answer.
  int contar(int valor) const {
    return static_cast<int>(std::count(resposta.begin() + 1, resposta.begin() + 1 + enviados(), valor));
  }
};

}  // namespace

// A robot killed without warning in the middle of a burst: every command it answered as queued
// runs after the restart (the one running at the kill may run twice), and none it answered
// otherwise runs.
TEST(Processo, ABurstKilledMidwayRunsEveryCommandAnsweredAsQueued) {
  TempDir home;
  Portas portas;
  ProcessoRobo robo(home.path());
  robo.configurar(portas.config(false));
  robo.iniciar({"AUTO"});
  ASSERT_TRUE(robo.ativado()) << robo.saida().toStdString();
  Rajada rajada(portas.http, 2000);
  rajada.esperarRespostas(1000);
  robo.sinal(SIGKILL);
  robo.terminar();
  rajada.parar = true;
  rajada.fim();
  const std::map<int, int> antes = execucoes(robo.saida());
  const std::map<int, int> depois = execucoes(reiniciarAteEsvaziar(home.path()));
  int repetidas = 0, naoRodaram = 0, recusadosQueRodaram = 0;
  for (int i = 1; i <= 2000; ++i) {
    const int vezes = (antes.count(i) ? antes.at(i) : 0) + (depois.count(i) ? depois.at(i) : 0);
    const int r = rajada.resposta[static_cast<std::size_t>(i)];
    if (r == 1 && vezes == 0) ++naoRodaram;
    if (r == 0 && vezes > 0) ++recusadosQueRodaram;
    if (vezes > 1) ++repetidas;
  }
  std::cout << rajada.contar(1) << " queued, " << rajada.contar(0) << " not queued, " << rajada.contar(-1)
            << " unanswered; " << antes.size() << " ran before the kill, " << depois.size() << " after\n";
  EXPECT_GE(rajada.contar(1), 1000);
  EXPECT_EQ(naoRodaram, 0);
  EXPECT_EQ(recusadosQueRodaram, 0);
  EXPECT_LE(repetidas, 1);
}

// The pending table cannot be written for a while in the middle of a burst: each command is
// either answered as not queued (and never runs) or recorded and run.
TEST(Processo, ABurstWhileRecordingFailsAnswersEachCommandTruly) {
  TempDir home;
  Portas portas;
  ProcessoRobo robo(home.path());
  robo.configurar(portas.config(false));
  robo.iniciar({"AUTO"});
  ASSERT_TRUE(robo.ativado()) << robo.saida().toStdString();
  {
    // The clients send until they are told to stop: however late the rename comes (it waits for
    // the robot's writes to let go of the database, and a busy machine may hold the test back),
    // commands still arrive while the table is away and after it is back.
    constexpr int kMaximo = 20000;
    Rajada rajada(portas.http, kMaximo);
    const auto lerSaida = [&] { robo.ler(1); };
    rajada.esperarRespostas(500, lerSaida);
    robo::db::Conexao c("indisponivel");
    robo::db::ParametrosConexao p;
    p.banco = QString::fromStdString((home / "fiscobot.db").string());
    c.configurar(p);
    c.abrir();
    c.executar("ALTER TABLE NFE_ROBO_PENDENTES RENAME TO NFE_ROBO_PENDENTES_FORA");
    rajada.esperarRespostas(rajada.respondidos + 200, lerSaida);
    c.executar("ALTER TABLE NFE_ROBO_PENDENTES_FORA RENAME TO NFE_ROBO_PENDENTES");
    rajada.esperarRespostas(rajada.respondidos + 200, lerSaida);
    rajada.parar = true;
    rajada.fim();
    const int enviados = rajada.enviados();
    ASSERT_LT(enviados, kMaximo) << "the stream ended before the table came back";
    // Everything recorded runs: wait until the robot has run every queued command, within one
    // bound for them all. The clients answer out of order, so the highest number queued is not
    // the last one listed.
    QElapsedTimer espera;
    espera.start();
    for (int i = 1; i <= enviados; ++i)
      if (rajada.resposta[static_cast<std::size_t>(i)] == 1)
        robo.esperar("COMANDO DE TESTE ACEITO: " + QString::number(i) + "\n",
                     static_cast<int>(std::max<qint64>(1, kEsperaCargaMs - espera.elapsed())));
    const qint64 esperou = espera.elapsed();
    robo.ler(300);
    robo.sinal(SIGTERM);
    EXPECT_EQ(robo.terminar(), 0);
    const std::map<int, int> rodaram = execucoes(robo.saida());
    const QStringList gravados = pendentes(home / "fiscobot.db");
    QStringList naoRodaram, recusadosQueRodaram;
    for (int i = 1; i <= enviados; ++i) {
      const int r = rajada.resposta[static_cast<std::size_t>(i)];
      const QString n = QString::number(i);
      if (r == 1 && !rodaram.count(i))
        naoRodaram << n + (gravados.contains("TESTAR_ROBO=" + n) ? " (still recorded)" : " (not recorded)");
      if (r != 1 && rodaram.count(i)) recusadosQueRodaram << n;
    }
    std::cout << rajada.contar(1) << " queued, " << rajada.contar(0) << " not queued, " << esperou
              << " ms until the last queued command ran\n";
    EXPECT_GT(rajada.contar(0), 0);
    EXPECT_GT(rajada.contar(1), 0);
    EXPECT_EQ(rajada.contar(-1), 0);
    EXPECT_TRUE(naoRodaram.isEmpty()) << "queued and not run: " << naoRodaram.join(", ").toStdString() << "\n"
                                      << robo.saida().right(3000).toStdString();
    EXPECT_TRUE(recusadosQueRodaram.isEmpty()) << "answered as not queued and run: "
                                               << recusadosQueRodaram.join(", ").toStdString();
  }
}

// The robot run by a user who may only read its embedded database (the file is root's, the home
// folder the user's): the activation says it is active with a failure, naming the file, the cause
// and the fix, and a command sent to it is refused with a line saying why.
TEST(Processo, ADatabaseTheRobotsUserCannotWriteIsSaidAndEachRefusedCommandSaysWhy) {
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  if (::geteuid() != 0 || setpriv.isEmpty()) GTEST_SKIP() << "needs root and setpriv to run the robot as another user";
  TempDir home;
  Portas portas;
  {
    ProcessoRobo criador(home.path());
    criador.configurar(portas.config(false));
    criador.iniciar({"AUTO"});
    ASSERT_TRUE(criador.ativado()) << criador.saida().toStdString();
    criador.sinal(SIGTERM);
    ASSERT_EQ(criador.terminar(), 0);
  }
  const uid_t nobody = 65534;
  for (const auto& e : fs::recursive_directory_iterator(home.path())) ASSERT_EQ(::chown(e.path().c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
  const fs::path banco = home.path() / "fiscobot.db";
  ASSERT_EQ(::chown(banco.c_str(), 0, 0), 0);
  fs::permissions(banco, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  ProcessoRobo robo(home.path());
  robo.lancador = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                   "HOME=" + QString::fromStdString(home.path().string())};
  robo.iniciar({"AUTO"});
  const QString semGravacao = "o banco de dados " + QString::fromStdString(banco.string()) +
                              " não pode ser gravado: somente leitura (attempt to write a readonly database); dê ao "
                              "usuário do robô (nobody) direito de gravação no arquivo e na sua pasta " +
                              QString::fromStdString(home.path().string());
  ASSERT_TRUE(robo.esperar("Programa Ativado com falhas (Gravação Banco Dados): os comandos recebidos não entram na "
                           "fila: " + semGravacao))
      << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("Erro ao Gravar Banco Dados: " + semGravacao)) << robo.saida().toStdString();
  EXPECT_FALSE(robo.saida().contains("Programa Ativado aguardando chamada"));
  EXPECT_TRUE(corpoHttp(pedidoHttp(portas.http, "GET", "/TESTAR_ROBO=1"))
                  .startsWith("Registro não entrou na fila de processamento do Robo NF-e: "));
  EXPECT_TRUE(robo.esperar("Comando recebido pela porta HTTP não entrou na fila: \"TESTAR_ROBO=1\": " + semGravacao))
      << robo.saida().toStdString();
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0);
}

// Two robots cannot share ports or a home: a second robot on the same ports fails to listen and
// its activation says it does not take calls; a second robot on the same home is refused.
TEST(Processo, ASecondRobotOnTheSamePortsOrHomeIsRefused) {
  TempDir home, outra;
  Portas portas;
  ProcessoRobo primeiro(home.path());
  primeiro.configurar(portas.config(false));
  primeiro.iniciar({"AUTO"});
  ASSERT_TRUE(primeiro.ativado()) << primeiro.saida().toStdString();

  ProcessoRobo mesmasPortas(outra.path());
  mesmasPortas.configurar(portas.config(false));
  mesmasPortas.iniciar({"AUTO"});
  const QString rpc = QString::number(portas.rpc), http = QString::number(portas.http);
  ASSERT_TRUE(mesmasPortas.esperar("Programa Ativado com falhas (Listen Data Server, Listen Data Server HTTP): "
                                   "a função remota (porta " + rpc + ", Edit14) não está aguardando chamadas; "
                                   "a porta HTTP " + http + " (Edit21) não está aguardando chamadas"))
      << mesmasPortas.saida().toStdString();
  const QString saida = mesmasPortas.saida();
  const QString emUso = "a porta já está em uso por outro programa (encerre-o ou escolha outra porta)";
  EXPECT_TRUE(saida.contains("Erro ao Listen Data Server: não foi possível escutar na porta " + rpc +
                             " (Edit14, \"Porta do Robo\"): " + emUso))
      << saida.toStdString();
  EXPECT_TRUE(saida.contains("Erro ao Listen Data Server HTTP: não foi possível escutar na porta " + http +
                             " (Edit21, \"Porta do Robo HTTP\"): " + emUso))
      << saida.toStdString();
  EXPECT_FALSE(saida.contains("Programa Ativado aguardando chamada"));
  mesmasPortas.sinal(SIGTERM);
  EXPECT_EQ(mesmasPortas.terminar(), 0);

  ProcessoRobo mesmaPasta(home.path());
  mesmaPasta.iniciar({"AUTO"});
  EXPECT_EQ(mesmaPasta.terminar(), 1);
  EXPECT_TRUE(mesmaPasta.saida().contains("outro robô")) << mesmaPasta.saida().toStdString();

  // The first robot still takes every command.
  EXPECT_TRUE(corpoHttp(pedidoHttp(portas.http, "GET", "/TESTAR_ROBO=1")).startsWith("Registro entrou"));
  EXPECT_TRUE(primeiro.esperar("COMANDO DE TESTE ACEITO: 1"));
  primeiro.sinal(SIGTERM);
  EXPECT_EQ(primeiro.terminar(), 0);
}

// The command line: --help and -h print the usage and end with 0 before the windowing layer is
// created (no display here) and before any home is made; an unknown option, or --home without its
// folder, is refused with the usage on standard error.
TEST(Processo, HelpPrintsTheUsageAndAnUnknownOptionIsRefused) {
  TempDir base;
  const fs::path home = base / "nao-criada";
  struct Caso {
    QStringList argumentos;
    int saida;
    const char* erro;  // what standard error says before the usage; null: nothing
  };
  const Caso casos[] = {
      {{"--help"}, 0, nullptr},
      {{"-h", "AUTO"}, 0, nullptr},
      {{"AUTO", "--home", QString::fromStdString(home.string()), "--help"}, 0, nullptr},
      {{"--ajuda"}, 2, "fiscobot: opção desconhecida: --ajuda"},
      {{"AUTO", "-x"}, 2, "fiscobot: opção desconhecida: -x"},
      {{"AUTO", "--home"}, 2, "fiscobot: a opção --home precisa de uma pasta"},
      {{"--home=", "AUTO"}, 2, "fiscobot: a opção --home precisa de uma pasta"},
  };
  aplicacaoProcesso();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.argumentos.join(' ').toStdString());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
    env.insert("FISCOBOT_HOME", QString::fromStdString(home.string()));
    p.setProcessEnvironment(env);
    p.start(QString(FISCO_BINARY_DIR) + "/robot/fiscobot", c.argumentos);
    ASSERT_TRUE(p.waitForFinished(kEsperaCargaMs));
    const QString saida = QString::fromUtf8(p.readAllStandardOutput()), erro = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.saida) << erro.toStdString();
    const QString uso = c.erro ? erro : saida;
    EXPECT_TRUE(uso.startsWith(c.erro ? QString(c.erro) + "\n\nUso: fiscobot" : QString("Uso: fiscobot"))) << uso.toStdString();
    for (const char* parte : {"--home PASTA", "FISCOBOT_HOME", "QT_QPA_PLATFORM=offscreen", "INICIALIZAR=AUTO",
                              "REINICIALIZAR", "fiscobot.ini", "Log_fiscobot.txt"})
      EXPECT_TRUE(uso.contains(parte)) << parte;
    EXPECT_TRUE(uso.endsWith("\n"));
    EXPECT_TRUE((c.erro ? saida : erro).isEmpty()) << (c.erro ? saida : erro).toStdString();
    EXPECT_FALSE(fs::exists(home));
  }
}

// A home folder that does not exist (a mistyped --home or FISCOBOT_HOME) is made, and the start
// says so on the screen and in the main log, with the settings file it did not find, before the
// activation fails on the port that has no value.
TEST(Processo, AHomeMadeAtTheStartIsSaidWithTheMissingSettingsFile) {
  TempDir base;
  const fs::path home = base / "fiscobto" / "robo";
  ProcessoRobo robo(home);
  robo.iniciar({"AUTO"});
  EXPECT_FALSE(robo.ativado()) << robo.saida().toStdString();
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0) << robo.saida().toStdString();
  const QString criada = "Pasta do robô " + QString::fromStdString(home.string()) +
                         " criada agora: não existia. Se não é a primeira partida, confira --home ou FISCOBOT_HOME";
  const QString semArquivo = "Arquivo de configurações " + QString::fromStdString((home / "fiscobot.ini").string()) +
                             " não encontrado: a página fica com os valores padrão, sem as portas do robô";
  const QString log = QString::fromStdString(fb::textFileToUtf8(fb::readFile(home / "Log_fiscobot.txt")));
  for (const QString& linha : {criada, semArquivo}) {
    EXPECT_TRUE(robo.saida().contains(linha)) << linha.toStdString() << "\n" << robo.saida().toStdString();
    EXPECT_TRUE(log.contains(linha)) << linha.toStdString() << "\n" << log.toStdString();
  }
  EXPECT_LT(robo.saida().indexOf(criada), robo.saida().indexOf("Porta inválida"));

  // The close made the settings file, without ports, and said so; the next start (a service
  // restart) reads it and says which file holds no port, rather than only that a port is invalid.
  const QString arquivo = QString::fromStdString((home / "fiscobot.ini").string());
  EXPECT_TRUE(log.contains("Arquivo de configurações " + arquivo + " criado agora com os valores da página, sem as "
                           "portas do robô (Edit14 vazio)"))
      << log.toStdString();
  ProcessoRobo outra(home);
  outra.iniciar({"AUTO"});
  EXPECT_FALSE(outra.ativado()) << outra.saida().toStdString();
  outra.sinal(SIGTERM);
  EXPECT_EQ(outra.terminar(), 0) << outra.saida().toStdString();
  const QString semPortas = "Arquivo de configurações " + arquivo +
                            " sem valor para Edit14 (\"Porta do Robo\"): as portas do robô não têm valor padrão";
  EXPECT_TRUE(outra.saida().contains(semPortas)) << outra.saida().toStdString();
  EXPECT_LT(outra.saida().indexOf(semPortas), outra.saida().indexOf("Porta inválida"));
  EXPECT_FALSE(outra.saida().contains("criada agora")) << outra.saida().toStdString();
}

// Start-up words the robot does not know, or that stand where they do not act, are said on the
// screen and in the main log with the words it knows; without a display and without AUTO, that
// the robot will wait for "Ativar", which nobody can press.
TEST(Processo, StartWordsTheRobotDoesNotKnowAreSaid) {
  TempDir home;
  ProcessoRobo robo(home.path());
  robo.configurar({{"Edit14", std::to_string(portaLivre())}});
  robo.iniciar({"auto", "REINICIALIZAR"});
  const QString semAtivar = "Sem tela e sem AUTO como a primeira palavra, o robô não se ativa: ele espera o botão "
                            "\"Ativar\", que ninguém pode pressionar; inicie-o com AUTO (fiscobot --home " +
                            QString::fromStdString(home.path().string()) + " AUTO)";
  ASSERT_TRUE(robo.esperar(semAtivar)) << robo.saida().toStdString();
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0) << robo.saida().toStdString();
  const QString log = QString::fromStdString(fb::textFileToUtf8(fb::readFile(home / "Log_fiscobot.txt")));
  for (const QString& linha :
       {QString("Palavra de partida desconhecida: \"auto\" (não vale): o robô conhece AUTO e REINICIALIZAR (como a "
                "primeira palavra) e INICIALIZAR=AUTO (entre as cinco primeiras), em maiúsculas"),
        QString("Palavra de partida REINICIALIZAR na posição 2: não vale, ela só vale como a primeira palavra"), semAtivar}) {
    EXPECT_TRUE(robo.saida().contains(linha)) << linha.toStdString();
    EXPECT_TRUE(log.contains(linha)) << linha.toStdString() << "\n" << log.toStdString();
  }
  EXPECT_FALSE(robo.saida().contains("Programa Ativado"));
}

// A home the robot's user may not write (a service user's robot on a folder of another user) is
// said as such, naming the user and the folder's owner, and not as a home another robot uses.
TEST(Processo, AHomeTheRobotsUserCannotWriteIsNotCalledAnotherRobot) {
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  if (::geteuid() != 0 || setpriv.isEmpty()) GTEST_SKIP() << "needs root and setpriv to run the robot as another user";
  TempDir home;
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ProcessoRobo robo(home.path());
  robo.configurar({{"Edit14", std::to_string(portaLivre())}});
  robo.lancador = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                   "HOME=" + QString::fromStdString(home.path().string())};
  robo.iniciar({"AUTO"});
  EXPECT_EQ(robo.terminar(), 1) << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("fiscobot: o usuário do robô (nobody) não tem direito de gravação na pasta " +
                                    QString::fromStdString(home.path().string()) +
                                    " (dona: root), onde ficam a trava fiscobot.lock, os logs e o banco; dê a ele esse "
                                    "direito (chown ou chmod) ou inicie o robô com o usuário dono da pasta; este não "
                                    "foi iniciado"))
      << robo.saida().toStdString();
  EXPECT_FALSE(robo.saida().contains("outro robô"));
}

// A home on a file system mounted read-only is said as such, with the fix (the disk or the mount).
TEST(Processo, AHomeOnAReadOnlyFileSystemIsSaidAsSuch) {
  SistemaPequeno disco("1m");
  if (!disco.montado()) GTEST_SKIP() << "sem permissão para montar um tmpfs: " << disco.erro();
  const fs::path home = disco.pasta()->path();
  ProcessoRobo robo(home);
  robo.configurar({{"Edit14", std::to_string(portaLivre())}});
  ASSERT_TRUE(disco.somenteLeitura()) << disco.erro();
  robo.iniciar({"AUTO"});
  EXPECT_EQ(robo.terminar(), 1) << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("fiscobot: a pasta " + QString::fromStdString(home.string()) +
                                    " está num sistema de arquivos somente leitura: o robô não pode criar nela a trava "
                                    "fiscobot.lock, nem os seus logs e o seu banco; confira o disco e monte-o de novo "
                                    "para gravação; este não foi iniciado"))
      << robo.saida().toStdString();
  EXPECT_FALSE(robo.saida().contains("outro robô"));
}
