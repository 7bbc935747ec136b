#pragma once

#include "../common/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <fstream>
#include <map>
#include <string>

#include <signal.h>

// A free TCP port on the loopback interface.
inline quint16 portaLivre() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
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
    p_.start(QString(FISCO_BINARY_DIR) + "/robot/fiscobot",
             argumentos + QStringList{"--home", QString::fromStdString(home_.string())});
    p_.waitForStarted(10000);
  }

  // Waits until the output holds `texto` `vezes` times; false after `ms`.
  bool esperar(const QString& texto, int ms = 20000, int vezes = 1) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (saida().count(texto) >= vezes) return true;
      if (p_.state() == QProcess::NotRunning) return saida().count(texto) >= vezes;
      p_.waitForReadyRead(100);
    }
    return saida().count(texto) >= vezes;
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
  int terminar(int ms = 15000) {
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
