// The window as the command processor reaches it: the ERP connection, the screen log and the
// command's status label, the XML view, the command list, the settings view and the robot's logs.
// The main window provides it; the processor knows the window through nothing else.
#pragma once

#include "robot/ParametrosPagina.h"

#include <QString>

namespace robo {

namespace db {
class Conexao;
}
class TLogsRobo;

class IJanelaComandos {
 public:
  virtual ~IJanelaComandos() = default;

  // The ERP connection, and opening it again from the page.
  virtual db::Conexao& servidor() = 0;
  virtual void conectarServidor() = 0;
  virtual TLogsRobo& logs() = 0;
  // The page's settings (filled from its controls at each call).
  virtual ParametrosPagina parametros() const = 0;
  // Adds "<date time> <texto>" to the screen log; adds a line as it is.
  virtual void adicionarTela(const QString& texto) = 0;
  virtual void adicionarLinhaTela(const QString& linha) = 0;
  // "Processamentos Pendentes": the full scan.
  virtual void Button4Click() = 0;
  // The start of a command: the process's free memory given back (when the page asks for it),
  // the XML view cleared and the NF-e data dictionary back to the plain one.
  virtual void IniciarComando() = 0;
  // The status label of the command in progress (painted at the next pass of the event loop).
  virtual void MostrarStatusComando(const QString& texto) = 0;
  // The XML view: a caption line, an empty line and the text. The view shows at most
  // kMaiorXmlMostrado characters of a text, then a line saying how long it is.
  // A text laid out there costs the view some 36 bytes a character: 65,536 of them (about 2 MB)
  // are more than is read in the view, and the whole text is in the logs.
  static constexpr int kMaiorXmlMostrado = 64 * 1024;
  virtual void MostrarXml(const QString& titulo, const QString& xml) = 0;
  // The same for a text of `tamanho` characters given by its first kMaiorXmlMostrado (all of it
  // when it is no longer), so that a reply of many MB need not be made a QString whole to be shown.
  virtual void MostrarInicioXml(const QString& titulo, const QString& inicio, qsizetype tamanho) = 0;
  // Adds the command list's first line again at its end; false when the list is empty.
  virtual bool DevolverPrimeiroComando() = 0;
  // The folder of the partners' logos.
  virtual QString pastaLogosParceiro() const = 0;
};

}  // namespace robo
