// "Editar Modelo DANFE" of the settings page: opens one of the robot's print layouts in the print
// engine's edit operation (a preview of the layout over a chosen note, and the layout file) for
// the item of "Tipo Alteração". The DANFE (normal and DPEC), the CL-e cover and the correction
// letter are built here; the DACTE and the DAMDFE through the hooks the CT-e and MDF-e printing
// install.
#pragma once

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

class TEditorModelos {
 public:
  explicit TEditorModelos(TFAgente& form);
  // Raises what the user must be told (a file that cannot be opened).
  void Button7Click();
  DialogosEditor dialogos;
  // The DAMDFE item (the chosen XML's text): set by the MDF-e printing's installation; unset, the
  // item says it is not available.
  std::function<void(const std::string& xml)> EditarModeloMDFe;
  // The DACTE item, likewise: set by the CT-e printing's installation.
  std::function<void(const std::string& xml)> EditarModeloDACTE;

 private:
  TFAgente& form_;
};

}  // namespace robo
