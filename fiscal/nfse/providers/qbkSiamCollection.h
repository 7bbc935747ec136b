// The "Siam" collection: ABRASF 2.x messages sent unsigned and issued synchronously only. The
// municipal service answers inside an "a:xmlString" element whose content is escaped; the
// cancellation and lot query turn that wrapper into an escaped response element of their own when
// the reply reports errors, so the proxies find the error list where they look for it. There is
// no asynchronous send, no query by NFS-e number and no query by RPS through the proxies.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::siam {

// Both forms of the reply's declaration ("<?xml ...?>" and its escaped form) taken out, without
// regard to case; then, when the result holds one of aMarcasErro (case-sensitive), every
// "<a:xmlString>" and "</a:xmlString>" (any case) written as the escaped start and end tags of
// aElemento.
std::string EnvolverRespostaSiam(const std::string& aResposta, const std::vector<std::string>& aMarcasErro,
                                 const std::string& aElemento);

// The collection's own 8 rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasSiam();

// Registered as "Siam": the rows of LinhasAbrasf22, then those of LinhasSiam.
class TqbkSiamCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2": the mapping file's section "ENVIAR" (the whole message).
class TqbkGerarXMLPorTX2_Siam : public TqbkGerarXMLPorTX2_Abrasf22 {
 public:
  std::string RetornaSecaoMapping() override { return "ENVIAR"; }
};

// "EnviarLoteRPS": kind 0 in both modes. The synchronous send keeps the 2.x service name; its
// action is the city's lot action (SoapActionRecepcionarLoteRps, the operation its service
// publishes) when the city gives one, else the 2.x action "GerarNfse" as this call's action.
class TqbkEnviarLoteRPSSiam : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  int RetornaTipoServico() override { return 0; }
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "AssinarXML_ViaProxy": nothing is signed. The required "XML" after the city's "CorrigirXml",
// compacted, its characters treated as the component's RemoverAcentos says.
class TqbkAssinar_ProxyNFSeSiam : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "CancelarNfse.xml" (number, document fragment, registration, municipality,
// code, the trimmed Extras "Motivo"), unsigned. The municipality is "CodigoMunicipioIBGE", else
// the Extras "CodigoMunicipio", else the city's IBGE code; a code "0" goes as "1". An error
// reply comes wrapped in an escaped CancelarNfseResposta.
class TqbkCancelarNFSeSiam : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarLoteRPS": the 2.x request; logs named by the protocol without "/"; an error reply
// comes wrapped in an escaped ConsultarLoteRpsResposta.
class TqbkConsultarLoteRpsSiam : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "Enviar_ViaProxy": EqbkNFSeEnvioAssincronoInexistente before anything is sent.
class TqbkEnviar_ProxyNFSeSiam : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy" and "ConsultarNFSePorRPS_ViaProxy":
// EqbkNFSeOperacaoIndisponivelException before anything is sent.
class TqbkConsultarNota_ProxyNFSeSiam : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeSiam : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::siam
