// The "Consist" collection: a municipal web service of its own on the ABRASF 2.x registration.
// Every request carries the provider's municipal registration and the password of the Extras
// ("Senha"); nothing is signed; the send is synchronous only and a rejected send is explained by a
// call to the validation service; replies carry their status in "retorno" ("0": accepted); the
// NFS-e is printed from the link the service returns.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfAssinatura.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::consist {

// The password of the Extras ("Senha", trimmed), its senha element masked in every log and
// message of the run. None: EqbkNFSeCheckParams "Parâmetro Senha é obrigatório.".
std::string ObterSenhaConsist(const std::string& aExtras);

// The message with the password (as XML text) after every "</InsMunicipal>". A message without
// one would go without a password: EqbkNFSeException, nothing is sent.
std::string InserirSenhaConsist(const std::string& aXml, const std::string& aSenha);

// The status of a reply: the text of "ax21:retorno", else of the first element named "retorno".
std::string RetornoConsist(const std::string& aResposta);

// The collection's own rows, all after the ABRASF 2.x ones.
TqbkLinhasColecao LinhasConsist();

// Registered as "Consist": the rows of LinhasAbrasf22, then those of LinhasConsist.
class TqbkConsistCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the message of "XML" with the password, accents removed, in the SOAP body.
class TqbkEnviarLoteRPSConsist : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ValidarNFSe": the same message (its root "ValidaNFe") to the validation service, which lists
// the errors of a rejected send.
class TqbkValidarNFSeConsist : public TqbkSOAPItem {
 public:
  TqbkValidarNFSeConsist();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": "ConsultarNfse.xml" with the registration, the password and "NumeroNFSe"
// (required); every failure as EqbkNFSeException.
class TqbkConsultarNFSeConsist : public TqbkConsultarNFSeAbrasf22 {
 public:
  TqbkConsultarNFSeConsist();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "CancelarNfse.xml" with the registration, the password, "NumeroNFSe" (required)
// and the reason ("NFSe cancelada a pedido do prestador." when blank), accents removed; the reply
// is kept whole.
class TqbkCancelarNFSeConsist : public TqbkCancelarNFSeAbrasf22 {
 public:
  TqbkCancelarNFSeConsist();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ObterLinkImpressaoNfse": the link of "urlNota" in the reply given.
class TqbkObterLinkImpressaoConsist : public TqbkObterLinkImpressao {
 public:
  std::string RetornaModeloLink() override { return "//*[local-name()=\"urlNota\"]"; }
  std::string RetornaXPathLink() override { return "ax21:urlNota"; }
};

// "GerarRegisterXml": refused; the NFS-e is printed from its link.
class TqbkGerarRegisterXmlNFSeConsist : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as received. Accepted: the
// reply (with "Cabecalho" the synchronous document). A SOAP fault comes back as it came. Any other
// answer runs "ValidarNFSe" on the message ("EmiteNFe" made "ValidaNFe") and gives "-1;" and the
// validation's reply log, whatever the validation says.
class TqbkEnviarSincrono_ProxyNFSeConsist : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string RetornaXPathCodigoErro() override { return "//*[local-name()=\"retorno\"]"; }
  std::string RetornaXPathNumeroNfseSincrono() override { return "//*[local-name()=\"retorno\"]"; }
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" (required) and "Extras" to "ConsultarNFSe"; its response.
class TqbkConsultarNota_ProxyNFSeConsist : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" (required) as the number and the Extras'
// "MotivoCancelamento" as the reason (its own parameter of that name is not read).
class TqbkCancelarNota_ProxyNFSeConsist : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": nothing is signed; "XML" comes back unchanged.
class TqbkAssinar_ProxyNFSeConsist : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Refused: the asynchronous send, the lot query and the query by RPS.
class TqbkEnviar_ProxyNFSeConsist : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeConsist : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeConsist : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::consist
