// "Editar Modelo DANFE" of the settings page: opens one of the robot's print layouts in the print
// engine's edit operation (a preview of the layout over a chosen note, and the layout file) for
// the item of "Tipo Alteração". The DANFE (normal and DPEC), the CL-e cover and the correction
// letter are built here; the DACTE and the DAMDFE through the hooks the CT-e and MDF-e printing
// install.
#pragma once

#include "robot/processor/shared/RecursosImpressao.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace robo {

class TFAgente;

struct DialogosEditor {
  // An information box (title, text).
  std::function<void(const QString&, const QString&)> avisar;
  // An open-file dialog (start folder, filter "Text (*.ext)", title); empty when cancelled.
  std::function<QString(const QString&, const QString&, const QString&)> abrirArquivo;
  // A choice among buttons (title, text, buttons); the index chosen, -1 when cancelled.
  std::function<int(const QString&, const QString&, const QStringList&)> escolher;
};

class TEditorModelos : public ItensEditorModelos {
 public:
  explicit TEditorModelos(TFAgente& form);
  // Raises what the user must be told (a file that cannot be opened).
  void Button7Click();
  DialogosEditor dialogos;
  // The DAMDFE and DACTE items (EditarModeloMDFe, EditarModeloDACTE) are set by the MDF-e and
  // CT-e printing's installation.

 private:
  TFAgente& form_;
};

}  // namespace robo
