// The families of the command processor put together as the program runs them: where one
// family's workflow hands a document over to another's, the two are joined here, so that neither
// family's folder includes the other's headers.
#pragma once

#include <memory>

namespace robo {

class TFAgente;
class TFluxoNFe;

// The NF-e workflow (InstalarFluxoNFeSemGnre) with the GNRE guides its notes hand over to: the
// PROCESSAR_GNRE and CONSULTAR_GNRE sections installed, the GNRE workflow kept in the NF-e
// workflow's `gnre`, and an authorised note that asks for its guide going on as the guide's command.
// Returns the NF-e workflow so that the program and the tests may adjust it.
std::shared_ptr<TFluxoNFe> InstalarFluxoNFe(TFAgente& form);

}  // namespace robo
