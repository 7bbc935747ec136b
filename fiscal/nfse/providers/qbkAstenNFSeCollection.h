// The "AstenNFSe" collection: the ABRASF 2.x set with the WebIss20 family's send and query by RPS,
// an unsigned substitution of an issued NFS-e as the way to cancel one, and no asynchronous send,
// lot query, note query or cancellation through the proxy.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"

namespace fb::nfse::astennfse {

// The collection's own 10 rows.
TqbkLinhasColecao LinhasAstenNFSe();

// Registered as "AstenNFSe": the rows of LinhasAbrasf22, then those of LinhasAstenNFSe.
class TqbkAstenNFSeCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the family's send ("RecepcionarLoteRpsSincrono" when synchronous, that action
// always).
class TqbkEnviarLoteRPSAstenNFSe : public webiss20::TqbkEnviarLoteRPSWebIss20 {};

// "ConsultarNFSePorRPS": the family's query by RPS under the action "ConsultarNfsePorRps" (the
// city's SoapURI in front); logs named by the message in nfseDadosMsg.
class TqbkConsultarNFSePorRpsAstenNFSe : public webiss20::TqbkConsultarNFSePorRpsWebIss20 {
 public:
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override;
};

// "SubstituirNFSe": the 2.1 parameters ("CodigoCancelamento" "1", "CodigoMunicipioIBGE" the city's
// IBGE code); the one Rps around an InfDeclaracaoPrestacaoServico of "XML" goes unsigned into
// "SubstituirNfseEnvio.xml" (number, document block, registration, municipality, code, RPS), then
// "SubstituirNfse.xml". Logs named by the RPS's number.
class TqbkSubstituirNFSeAstenNFSe : public TqbkSubstituirNFSeAbrasf21 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&lt;br /&gt;".
class TqbkRetornaStringQuebraDeLinhaAstenNFSe : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&lt;br /&gt;"; }
};

// "GerarRegisterXml": the 1.x register on the 2.x RPS; a note's RPS is the log's RPS of the same
// prestador, number and type (the series is not compared); candidates by local names, compared in
// code.
class TqbkGerarRegisterXmlNFSeAstenNfse : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "AssinarXML_ViaProxy": the 2.x signer with both transforms, each signature the last child of the
// signed element's parent.
class TqbkAssinarXMLAstenNFSe : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// Refused before anything is built: the asynchronous send, the lot query, the note query and the
// cancellation through the proxy (this unit's class of that name, on the 1.x cancellation proxy).
class TqbkEnviar_ProxyNFSeAstenNFSe : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeAstenNFSe : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeAstenNFSe : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeAbrasf22 : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::astennfse
