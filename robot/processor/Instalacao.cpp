/*
 * Builds the NF-e and GNRE workflows on one form and links them through two NF-e fields.
 */
#include "robot/processor/Instalacao.h"

#include "robot/processor/gnre/ProcessarGNRE.h"
#include "robot/processor/nfe/ProcessarNFe.h"

namespace robo {

// Callers get the workflow with both fields already assigned.
std::shared_ptr<TFluxoNFe> InstalarFluxoNFe(TFAgente& form) {
  auto nfe = InstalarFluxoNFeSemGnre(form);
  nfe->gnre = InstalarFluxoGNRE(form);
  nfe->EntregarGuia = &TFluxoGNRE::ReceberGuiaDaNota;
  return nfe;
}

}  // namespace robo
