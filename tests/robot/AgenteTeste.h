#pragma once

#include "robot/AGENTE_V05.h"

#include "../common/TempDir.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <memory>
#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The application object the windows need, created once for the whole test program.
inline QApplication& aplicacao() {
  static int argc = 1;
  static char nome[] = "robot_tests";
  static char* argv[] = {nome, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A main window in a fresh home folder. Printers and certificate lists come from the test.
class AgenteTeste {
 public:
  explicit AgenteTeste(QStringList argumentos = {}) : home_(std::make_shared<TempDir>()) { criar(argumentos); }
  // A home folder the test prepared (a folder of its own file system, for one).
  explicit AgenteTeste(std::shared_ptr<TempDir> home, QStringList argumentos = {}) : home_(std::move(home)) {
    criar(argumentos);
  }

  // The same home folder, a new window (a restart of the program).
  void reiniciar(QStringList argumentos = {}) {
    agente.reset();
    criar(argumentos);
  }

  robo::TFAgente* operator->() { return agente.get(); }
  robo::TFAgente& operator*() { return *agente; }
  const std::filesystem::path& home() const { return home_->path(); }
  QString tela() const {
    agente->descarregarTela();
    return agente->Memo2->toPlainText();
  }

  std::shared_ptr<TempDir> home_;
  std::unique_ptr<robo::TFAgente> agente;
  QStringList impressoras;

 private:
  void criar(const QStringList& argumentos) {
    aplicacao();
    robo::InicioRobo inicio;
    inicio.home = home_->path();
    inicio.argumentos = argumentos;
    inicio.exe = "fiscobot";
    agente = std::make_unique<robo::TFAgente>(inicio);
    agente->listarImpressoras = [this] { return impressoras; };
  }
};
