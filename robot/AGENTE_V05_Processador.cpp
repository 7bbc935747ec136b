// The window as the command processor reaches it (IJanelaComandos): what the processor shows and
// changes on the window at each command.
#include "robot/AGENTE_V05.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace robo {

void TFAgente::IniciarComando() {
  TrimAppMemorySize();
  // Emptying an empty document still costs a layout pass on every command.
  if (!Memo1->document()->isEmpty()) Memo1->clear();
  DicionarioNFe = "NFeDataSets.xml";
}

void TFAgente::MostrarStatusComando(const QString& texto) {
  Label17->setText(texto);
  Label17->update();
}

void TFAgente::MostrarXml(const QString& titulo, const QString& xml) {
  Memo1->appendPlainText(titulo);
  Memo1->appendPlainText(QString());
  Memo1->appendPlainText(xml);
}

bool TFAgente::DevolverPrimeiroComando() {
  if (ListBox1->count() == 0) return false;
  ListBox1->addItem(ListBox1->item(0)->text());
  return true;
}

}  // namespace robo
