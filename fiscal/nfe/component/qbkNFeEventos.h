// The NF-e events unit: the correction-letter print settings.
#pragma once

#include <string>

namespace fb::nfe {

// How a correction letter is printed. Plain values.
class TqbkImpressaoCCeSettings {
 public:
  std::string ModeloRTM;
  int QtdeCopias = 1;
  std::string Impressora;
  std::string LogotipoEmitente;
  std::string SalvarComo;
  std::string LineDelimiter;
};

}  // namespace fb::nfe
