// The debug window: the code trace and the SQL trace of the robot, with "Salvar Debug" (to
// debug.txt in the home folder) and "Limpar Debug". Closing it switches the SQL trace off.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>

class QPlainTextEdit;
class QTableWidget;

namespace robo {

class TFDebug : public QWidget {
  Q_OBJECT
 public:
  TFDebug(std::filesystem::path home, QWidget* pai);
  void adicionar(const QString& cabecalho, const QString& texto);
  QString texto() const;
  void salvar();
  void limpar();
  // Runs when the window closes (the main window switches its SQL monitor off).
  std::function<void()> aoFechar;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  std::filesystem::path home_;
  QPlainTextEdit* memo_;
};

// "Analise Base Dicionario": a grid with the columns "Tabela" and "Status", created beside the
// schema-upkeep module and shown by no operation of the robot.
class TFDicionario_Status : public QWidget {
  Q_OBJECT
 public:
  explicit TFDicionario_Status(QWidget* pai);

 private:
  QTableWidget* grade_;
};

}  // namespace robo
