// The "TECSYSTEM" collection: the METROPOLIS collection with the lot signed whole and a
// cancellation of its own.
//
// - "AssinarXML_ViaProxy" signs EnviarLoteRpsEnvio whole (reference "vazio": URI "").
// - The cancellation order of "CancelarNfse.xml" is signed whole as CancelarNfseEnvio and placed in
//   "CabecalhoCancelamentoNFSe.xml" (its line breaks kept); "0" is sent as "1".
// - The lot query's reply is repaired ("&amp;lt;" as "&lt;") and its header takes SituacaoLote from
//   the situation query; the synchronous send, the RPS query and the note query are not offered.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkMetropolisCollection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::tecsystem {

// The collection's own 8 rows, registered after the METROPOLIS rows.
TqbkLinhasColecao LinhasTecSystem();

// Registered as "TECSYSTEM": the METROPOLIS rows, then those of LinhasTecSystem.
class TqbkTecSystemCollection : public metropolis::TqbkMetropolisCollection {
 public:
  void RegisterItems() override;
};

// Signs aXml through a signer of its own: the component's certificate and RemoverAcentos, the
// element of kind aTipoNo, ModoAssinatura2 1 and ModoAssinatura 0, reference "vazio" (URI "").
std::string AssinarXmlTecSystem(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo);

// The lot query's reply as the city's answers need it: outside a SOAP fault, without its envelope,
// unescaped, then each "&" that begins no XML reference escaped (its texts' "&quot;" or "&#233;"
// kept) and "&amp;lt;"/"&amp;gt;" read as "&lt;"/"&gt;".
std::string RepararRetornoLoteTecSystem(const std::string& aResposta);

// "RetornaStringQuebraDeLinha": the city's marker, else "&lt;BR&gt;".
class TqbkRetornaStringQuebraDeLinhaTecSystem : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CancelarNFSe": the ABRASF 2.x parameters; "CancelarNfse.xml" (number, document block,
// registration, municipality (empty: the city's), code ("0": "1")) signed as CancelarNfseEnvio,
// then "CabecalhoCancelamentoNFSe.xml", TratarXmlEntrada and the envelope.
class TqbkCancelarNFSeTecSystem : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaCodigoCancelamentoPadrao() override;
};

// "AssinarXML_ViaProxy": "XML" signed whole as EnviarLoteRpsEnvio; any failure as
// EqbkNFSeSignatureException with its message.
class TqbkAssinar_ProxyNFSe_QuoinTecSystem : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Not offered: EqbkNFSeOperacaoIndisponivelException before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeTecSystem : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeTecSystem : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeTecSystem : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the repaired reply; with Cabecalho its header, SituacaoLote from the
// situation query (ObterSituacaoLote).
class TqbkConsultarLote_ProxyNFSeTecSystem : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::tecsystem
