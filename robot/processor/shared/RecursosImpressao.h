// What the families' printing and e-mail are given when they are installed, besides the window:
// the e-mail delivery, and the items of the settings page's "Editar Modelo DANFE" that a family's
// printing fills in for its own document (the DAMDFE and the DACTE). The NF-e workflow, which
// creates both, provides them.
#pragma once

#include "robot/processor/shared/EnvioEmail.h"

#include <functional>
#include <string>

namespace robo {

// The model editor's items of other families: each gets the chosen XML's text. Unset, the item
// says it is not available.
struct ItensEditorModelos {
  std::function<void(const std::string& xml)> EditarModeloMDFe;
  std::function<void(const std::string& xml)> EditarModeloDACTE;
};

class IRecursosImpressao {
 public:
  virtual ~IRecursosImpressao() = default;
  virtual IEnvioEmail& EnvioEmail() = 0;
  // Null when the program has no model editor.
  virtual ItensEditorModelos* EditorModelos() = 0;
};

}  // namespace robo
