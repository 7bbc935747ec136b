// The "GovDigital" collection: the ABRASF 2.x set for cities that issue their notes one at a time.
// The synchronous send and the queries stay the base's; the asynchronous lot send, the lot query
// and the cancellation are refused before anything is sent; the line-break marker is the
// six-character text "#$D#$A".
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::govdigital {

// What the three refused operations raise (EqbkNFSeCollectionException).
inline constexpr const char* kOperacaoNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The collection's own 4 rows, registered after the ABRASF 2.x set with the replace flag on.
TqbkLinhasColecao LinhasGovDigital();

// Registered as "GovDigital": the ABRASF 2.x rows, then LinhasGovDigital.
class TqbkGovDigitalCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": "#$D#$A" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaGovDigital : public TqbkRetornaStringQuebraDeLinhaAbrasf22 {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "#$D#$A"; }
};

// "CancelarNota_ViaProxy": refused.
class TqbkCancelarNota_ProxyNFSeGovDigital : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": refused.
class TqbkConsultarLote_ProxyNFSeGovDigital : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": refused (the synchronous send is the city's only send).
class TqbkEnviar_ProxyNFSeGovDigital : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::govdigital
