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
  MostrarInicioXml(titulo, xml, xml.size());
}

void TFAgente::MostrarInicioXml(const QString& titulo, const QString& inicio, qsizetype tamanho) {
  Memo1->appendPlainText(titulo);
  Memo1->appendPlainText(QString());
  // The memo lays a line out at some 36 bytes a character: a reply of many MB shown whole would
  // cost the window dozens of times its size. Its beginning is shown; the whole text is in the logs.
  Memo1->appendPlainText(inicio.left(kMaiorXmlMostrado));
  if (tamanho > kMaiorXmlMostrado)
    Memo1->appendPlainText(QString("[XML de %1 caracteres: mostrados os primeiros %2; o texto inteiro está no log]")
                               .arg(tamanho)
                               .arg(kMaiorXmlMostrado));
}

bool TFAgente::DevolverPrimeiroComando() {
  if (ListBox1->count() == 0) return false;
  ListBox1->addItem(ListBox1->item(0)->text());
  return true;
}

}  // namespace robo
