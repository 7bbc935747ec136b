// The "Centi" collection: ABRASF 2.x-shaped messages POSTed as XML (no SOAP), the provider's
// "Login" and "Senha" beside the message, one RPS per synchronous send. Replies may lead with a
// declaration whose first byte is 0xFF, and carry their errors escaped. There are no homologation
// servers: the send, the query by RPS and the cancellation refuse to run there. The print link is
// the city's address followed by the note's Id.
//
// City keys (the component's city section, through LerChaveCidade): "ModoEnvioCent" (default "1"),
// "SerieRpsDefault" and "TipoRpsDefault" (default "1" each), "LinkImpressao" (required by the print
// link: nothing published gives the portal's address).
//
// Every request is wrapped in the city's "envelope_soap.xml", whose opening tag is 12 characters
// long ("<Requisicao>"): the ABRASF message of a request is the text from its 13th character
// through the message's closing tag (JanelaRequisicao).
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::centi {

// Milliseconds each request may take.
inline constexpr int kTimeOutCenti = 600000;

// The request from its 13th character through the end of the first aFechamento ("</GerarNfseEnvio>"
// and the like); empty when the tag is not there.
std::string JanelaRequisicao(const std::string& aRequisicao, const std::string& aFechamento);
// The reply without any declaration led by the byte 0xFF (or by "ÿ", that byte read in Windows-1252).
std::string RemoverDeclaracaoFF(const std::string& aResposta);

// The collection's own 17 rows, each replacing (or adding) the alias; the asynchronous send, the
// lot query and the note query are refused by ISSSIMPLES's commands of those aliases.
TqbkLinhasColecao LinhasCenti();

// Registered as "Centi": the ABRASF 1.x rows, then those of LinhasCenti.
class TqbkCentiCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The base of the web commands: the request POSTed as it is to the kind's address, 600000 ms for
// the request (a command's own time-out wins); the 0xFF-led declarations removed from the reply.
// "ModoEnvioCent" "1" (or absent) declares the body "application/xml", any other value
// "text/xml". Any failure is EqbkNFSeComunicationServerErrorException.
class TqbkCentiItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  // The identifier's XPath read in the message window of the request (RetornaFechamento).
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // The closing tag of the command's ABRASF message.
  virtual std::string RetornaFechamento() = 0;
};

// "EnviarLoteRPS": the "XML" given, in the envelope.
class TqbkEnviarLoteRPSCenti : public TqbkCentiItem {
 public:
  TqbkEnviarLoteRPSCenti();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaFechamento() override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" (number, series and type (the city's defaults
// when blank), CNPJ, registration, login, password).
class TqbkConsultarNFSePorRPSCenti : public TqbkCentiItem {
 public:
  TqbkConsultarNFSePorRPSCenti();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // "%s-%s-%s" of Numero, Serie and Tipo; empty without a Numero.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaFechamento() override;
};

// "CancelarNfse.xml" (number, the prestador's "Cnpj.xml" or "Cpf.xml", registration, IBGE code,
// verification code, description, IdNota, code ("0" as "2"), login, password): the note's Id goes
// after the description, where the city's schema has it. Code "6" carries the reason (escaped as
// XML text) or a fixed description. The CancelarNfseEnvio is signed whole (URI "") with the
// component's certificate, the signature the last child of its Pedido, before the login and
// password are put beside it.
class TqbkCancelarNFSeCenti : public TqbkCentiItem {
 public:
  TqbkCancelarNFSeCenti();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaFechamento() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "|".
class TqbkRetornaStringQuebraDeLinhaCenti : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarRegisterXml": the RPS is the InfDeclaracaoPrestacaoServico of an Rps; each record's "Rps"
// is the caller's RpsLogEnvio (its root, without namespaces), never looked up by pointer files.
class TqbkGerarRegisterXmlNFSeCenti : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
};

// "GerarXMLPorTX2_ViaProxy": one RPS (a TX2 file or text holding "INCLUIRRPS" more than once is
// refused), only with the Extras "EnvioSincrono" "true", generated with "MappingEnvioSincrono.txt"
// for this run (the component's MappingFileName stays); the print line delimiter becomes the
// city's marker.
class TqbkGerarXMLPorTX2_ProxyNFSeCenti : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "AssinarXML_ViaProxy": the 2.x signer with ModoAssinatura2 3 and ModoAssinatura 0, on the
// inner Rps of the declaration (the element the city's schema gives the Id), the signature the
// last child of the outer Rps, after InfDeclaracaoPrestacaoServico.
class TqbkAssinarXMLCenti : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override { return 0; }
  std::string RetornaXPathIdRps() override;
};

// "ObterLinkImpressaoNfse": the city's "LinkImpressao" and the InfNfse Id (percent-encoded), read
// from well-formed XML or, failing that, from the text after the first "<InfNfse".
class TqbkObterLinkImpressaoCenti : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "CorrigirCaracteresXml": the "</GerarNfseEnvio>" window of "XML" (required).
class TqbkCorrigeCaracteresXmlCenti : public TqbkCorrigeCaracteresXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaChave": "IdNota_NumeroNFSe_CodigoVerificacao" (all three required).
class TqbkRetornaChaveCenti : public TqbkRetornaChaveAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": refused in homologation; the batch (double quotes made single) with
// the login and password in "RecepcionarRpsSincrono.xml"; an error message in the reply (escaped
// ones included) gives "-1;" + the reply log.
class TqbkEnviarSincrono_ProxyNFSeCenti : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeArquivoTemplate() override;
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSePorRPS_ViaProxy": refused in homologation; "ConsultarNFSePorRPS" with this
// command's number, series, type and Extras, its reply without 0xFF-led declarations.
class TqbkConsultarNFSePorRPS_ProxyNFSeCenti : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": refused in homologation; the key "IdNota_NumeroNFSe_CodigoVerificacao"
// and the Extras "CodigoCancelamento" and "MotivoCancelamento" to "CancelarNFSe"; with Cabecalho,
// Cancelada "true" when the reply has a DescricaoCancelamento, "false" with its Mensagem when it
// has a MensagemRetorno, else "undefined".
class TqbkCancelarNota_ProxyNFSeCenti : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::centi
