#pragma once

#include "../common/TempDir.h"
#include "EsperaCarga.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// A free TCP port for a server of a test, on every interface as the robot listens. It is drawn at
// random below the kernel's range of ephemeral ports, so an outgoing connection (tests side by side
// make thousands) never takes it. The port is free only until the server binds it, which may be
// seconds later on a loaded machine; so that no other test draws it in that interval, the port is
// reserved by an exclusive lock on a file named after it in a folder every test shares, held until
// this test's process ends (the lock goes with the process, whatever ends it).
inline quint16 portaLivre() {
  int efemerasDe = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> efemerasDe;
  const int de = 10000, ate = std::max(efemerasDe, de + 1000) - 1;
  static std::mt19937 sorteio{std::random_device{}()};
  std::uniform_int_distribution<int> porta(de, ate);
  std::error_code erro;
  const std::filesystem::path reservas = std::filesystem::temp_directory_path(erro) / "fisco-portas-testes";
  std::filesystem::create_directories(reservas, erro);
  ::chmod(reservas.c_str(), 01777);
  // Another test holding the lock, or the port taken by a server already, sends the draw on.
  const auto reservar = [&reservas](int p) -> bool {
    const int fd = ::open((reservas / (std::to_string(p) + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // no reservation folder: the draw alone keeps tests apart
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    return true;  // the descriptor stays open, and the lock held, until the process ends
  };
  for (int i = 0; i < 200; ++i) {
    const int p = porta(sorteio);
    if (!reservar(p)) continue;
    QTcpServer s;
    if (s.listen(QHostAddress::AnyIPv4, static_cast<quint16>(p))) return s.serverPort();
  }
  QTcpServer s;
  s.listen(QHostAddress::AnyIPv4, 0);
  return s.serverPort();
}

// The application object QProcess needs, created once for the test program.
inline QCoreApplication& aplicacaoProcesso() {
  static int argc = 1;
  static char nome[] = "robot_process_tests";
  static char* argv[] = {nome, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return *app;
}

// The fiscobot program run by a test, headless, in a home folder of the test.
class ProcessoRobo {
 public:
  explicit ProcessoRobo(const std::filesystem::path& home) : home_(home) { aplicacaoProcesso(); }
  ~ProcessoRobo() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }

  // A program and its words that start the robot (setpriv, to run it as another user); none: the
  // robot is started itself.
  QStringList lancador;

  // Writes the settings file the robot reads at start ([TFAgente] keys).
  void configurar(const std::map<std::string, std::string>& valores) {
    std::ofstream f(home_ / "fiscobot.ini");
    f << "[TFAgente]\n";
    for (const auto& [k, v] : valores) f << k << "=" << v << "\n";
  }

  void iniciar(const QStringList& argumentos) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("FISCOBOT_HOME");
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList linha = lancador + QStringList{QString(FISCO_BINARY_DIR) + "/robot/fiscobot"} + argumentos +
                              QStringList{"--home", QString::fromStdString(home_.string())};
    p_.start(linha.first(), linha.mid(1));
    p_.waitForStarted(10000);
  }

  // Waits until the output holds `texto` `vezes` times; false after `ms`, or once the program
  // ended without it.
  bool esperar(const QString& texto, int ms = kEsperaCargaMs, int vezes = 1) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (saida().count(texto) >= vezes) return true;
      if (p_.state() == QProcess::NotRunning) return saida().count(texto) >= vezes;
      p_.waitForReadyRead(100);
    }
    return saida().count(texto) >= vezes;
  }

  // Waits for the end of the activation, whatever its outcome: true when the robot says it waits
  // for calls, false when it says it was activated with failures (or ended, or never said).
  bool ativado(int ms = kEsperaCargaMs) {
    static const QRegularExpression linha("Programa Ativado[^\n]*\n");
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !saida().contains(linha) && p_.state() != QProcess::NotRunning) p_.waitForReadyRead(100);
    return saida().contains("Programa Ativado aguardando chamada para processamento");
  }

  QString saida() {
    saida_ += QString::fromUtf8(p_.readAll());
    return saida_;
  }

  // Takes what the program wrote within `ms` (its output pipe never fills up).
  void ler(int ms) {
    p_.waitForReadyRead(ms);
    saida();
  }

  void sinal(int s) { ::kill(static_cast<pid_t>(p_.processId()), s); }

  // Waits for the end; the exit code, or -1 when it did not end in time.
  int terminar(int ms = kEsperaCargaMs) {
    if (!p_.waitForFinished(ms)) return -1;
    saida();
    return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -2;
  }

  QProcess& processo() { return p_; }

 private:
  std::filesystem::path home_;
  QProcess p_;
  QString saida_;
};
