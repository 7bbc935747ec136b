#pragma once

#include "robot/AGENTE_V05.h"

#include "../common/TempDir.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>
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

  // `comando` as the robot runs one it received: recorded in NFE_ROBO_PENDENTES, listed, and run
  // by the dispatcher.
  void despacharGravado(const QString& comando) {
    agente->gravarPendente(comando);
    agente->ListBox1->addItem(comando);
    despacharLista();
  }
  // "Processamentos Pendentes" (the full scan) lists what is pending, and the dispatcher runs the
  // list: what a start with REINICIALIZAR does with the recorded commands.
  void varrerEDespachar() {
    agente->Button4Click();
    despacharLista();
  }
  // The commands recorded in NFE_ROBO_PENDENTES, oldest first.
  QStringList gravados() {
    QStringList l;
    for (const auto& r : agente->Servidor.consultar("SELECT COMANDO FROM NFE_ROBO_PENDENTES ORDER BY REGISTRO").linhas)
      l << r.value(0).toString();
    return l;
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
  // The dispatcher's ticks until the list is empty (a bounded number: a command put back for a
  // retry stays), its timer then stopped as the tests keep it.
  void despacharLista() {
    for (int i = 0; i < 20 && agente->ListBox1->count() > 0; ++i) agente->Timer1Timer();
    agente->Timer1->stop();
  }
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
