// The "SEMFAZONLINE" collection: the ABRASF 1.x list with the ABRASF 2.x classes in place of most
// commands. The municipal service generates, signs, sends and is queried in the 2.x layout, names
// its synchronous lot service "RecepcionarLoteRpsSincrono" and cancels no note through the web
// service (the 1.x "CancelarNFSe" stays, to be run directly).
#pragma once

#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::semfazonline {

// The refusal of "CancelarNota_ViaProxy".
inline constexpr const char* kCancelamentoIndisponivel =
    "Cancelamento se NFSe não disponível via WEBSERVICE.\rUse o serviço de cancelamento de NFSe disponível no portal.";

// The collection's own 15 rows, each with the replace flag on ("ConsultarNFSeServicoPrestado" is
// new to the 1.x list and goes to its end like the others).
TqbkLinhasColecao LinhasSemfazOnline();

// Registered as "SEMFAZONLINE": the ABRASF 1.x rows, then those of LinhasSemfazOnline.
class TqbkSemfazOnlineCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the 2.x send; with "EnvioSincrono" "true" (any case) the service and the
// action are both "RecepcionarLoteRpsSincrono" (kind 8), as in 2.1.
class TqbkEnviarLoteRPSSemFazOnline : public TqbkEnviarLoteRPSAbrasf21 {};

// "CancelarNota_ViaProxy": refused before anything is built or sent.
class TqbkCancelarNota_ProxyNFSeSemfazOnline : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::semfazonline
