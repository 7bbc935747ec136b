/*
 * Shows trace entries in a read-only text window and can save or clear them; a second window holds
 * an empty two-column grid. Entries arrive through adicionar and live only in the text widget,
 * which is also what texto and salvar read.
 */
#include "robot/uDebug.h"

#include "robot/uUtilitarios.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace robo {

TFDebug::TFDebug(std::filesystem::path home, QWidget* pai) : QWidget(pai, Qt::Window), home_(std::move(home)) {
  setObjectName("FDebug");
  setWindowTitle("Debug");
  resize(700, 500);
  auto* l = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  // Beyond this many lines the oldest are dropped. An entry takes at least three lines, so at most
  // about 66,666 remain, and salvar writes only what is left.
  memo_->setMaximumBlockCount(200000);
  l->addWidget(memo_);
  auto* botoes = new QHBoxLayout;
  auto* salvarBt = new QPushButton("Salvar Debug", this);
  auto* limparBt = new QPushButton("Limpar Debug", this);
  botoes->addWidget(salvarBt);
  botoes->addWidget(limparBt);
  botoes->addStretch();
  l->addLayout(botoes);
  connect(salvarBt, &QPushButton::clicked, this, [this] { salvar(); });
  connect(limparBt, &QPushButton::clicked, this, [this] { limpar(); });
}

void TFDebug::adicionar(const QString& cabecalho, const QString& texto) {
  memo_->appendPlainText(cabecalho);
  memo_->appendPlainText(texto);
  memo_->appendPlainText(QString());
}

QString TFDebug::texto() const { return memo_->toPlainText(); }

void TFDebug::salvar() {
  gravarTextoArquivo(home_ / "debug.txt", memo_->toPlainText());
}

void TFDebug::limpar() { memo_->clear(); }

void TFDebug::closeEvent(QCloseEvent* e) {
  // The callback is optional, and calling an empty std::function would throw.
  if (aoFechar) aoFechar();
  e->accept();
}

TFDicionario_Status::TFDicionario_Status(QWidget* pai) : QWidget(pai, Qt::Window) {
  setObjectName("FDicionario_Status");
  setWindowTitle("Analise Base Dicionario");
  auto* l = new QVBoxLayout(this);
  grade_ = new QTableWidget(0, 2, this);
  grade_->setHorizontalHeaderLabels({"Tabela", "Status"});
  l->addWidget(grade_);
}

}  // namespace robo
