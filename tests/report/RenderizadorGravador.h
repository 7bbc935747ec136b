// A report renderer that keeps what the outside server hands over to the print engine (the
// operation's name and a copy of the print settings), for tests of the print-data builders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/server/KarstX.h"

namespace printtest {

class RenderizadorGravador : public fb::platform::IReportRenderer {
 public:
  void Imprimir(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Imprimir", s}); }
  void Visualizar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Visualizar", s}); }
  void Editar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Editar", s}); }
  void Exportar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Exportar", s}); }
  std::vector<std::pair<std::string, fb::platform::TPrintSettings>> chamadas;
};

}  // namespace printtest
