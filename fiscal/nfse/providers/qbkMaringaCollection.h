// The "Maringa" collection: one city whose service takes ABRASF 2.01 messages on the ABRASF 1.x
// command list. The RPS is Rps/InfDeclaracaoPrestacaoServico, the lot goes as
// "EnviarLoteRpsSincronoEnvio", the message of every query and of the cancellation is escaped
// into an outer message of its own, and the SOAP envelope is the environment's
// ("envelope_soap.xml" in homologation, "envelope_soap_prod.xml" in production; always wrapped).
// Its outer messages are the operations of the RPC/encoded service Maringá published, each holding
// the message as the text of its one part "xml", in the city's service namespace (SoapURI of the
// servers file); the city names TargetNamespace and each action as published
// ("<namespace>#<operation>").
// The collection adds "SubstituirNFSe" (the replacement of an issued note by a new RPS) and
// refuses the asynchronous send. The service serves one municipality, so its IBGE code is fixed
// in every cancellation.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::maringa {

// The municipality's IBGE code written into every cancellation order, and the order's Id.
inline constexpr const char* kCodigoMunicipio = "4115200";
inline constexpr const char* kIdCancelamento = "C1";

// The provider's message blocks, each from the city's template without line breaks:
// "Cnpj.xml" (a document of exactly 14 characters) or "Cpf.xml" filled with the component's CNPJ.
std::string MontarCpfCnpjMaringa(TqbkCustomNFSe* aComponente);
// "InscricaoMunicipal.xml" filled with the component's registration.
std::string MontarInscricaoMunicipalMaringa(TqbkCustomNFSe* aComponente);
// "CpfCnpj.xml" filled with MontarCpfCnpjMaringa.
std::string MontarBlocoCpfCnpjMaringa(TqbkCustomNFSe* aComponente);
// "Prestador.xml" filled once with the CpfCnpj block and the registration block: values go in as
// they are, so a "%" in a document or registration reaches the request unchanged.
std::string MontarPrestadorMaringa(TqbkCustomNFSe* aComponente);
// The request inside the environment's envelope (homologation "envelope_soap.xml", production
// "envelope_soap_prod.xml"), whatever the request already is.
std::string EnvelopeMaringa(TqbkCustomNFSe* aComponente, const std::string& aXml);

// The collection's 16 rows, in registration order (all replacing but "SubstituirNFSe").
TqbkLinhasColecao LinhasMaringa();

// Registered as "Maringa": the ABRASF 1.x registration, then LinhasMaringa.
class TqbkMaringaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": CR LF.
class TqbkRetornaStringQuebraDeLinhaMaringa : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CorrigirXml": every ABRASF default namespace declaration closing its start tag gets the
// signature and schema-instance prefixes and the schema location beside it; a substitution message
// ("SubstituirNfseEnvio", any case) is left as it is.
class TqbkCorrigeXmlMaringa : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML" and "AssinarXML_ViaProxy": the lot renamed "EnviarLoteRpsSincronoEnvio", then the
// RPS (InfDeclaracaoPrestacaoServico) and lot signatures the city asks for; a substitution message
// gets no lot signature.
class TqbkAssinar_Maringa_Quoin : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the 2.x register; a note of a synchronous-send reply carries the reply's
// Protocolo as the first child of its InfNfse.
class TqbkGerarRegisterXmlNFSeMaringa : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;

 private:
  // The reply's EnviarLoteRpsSincronoResposta Protocolo, without namespaces (empty when none).
  std::string protocolo_;
};

// "EnviarLoteRPS": the lot as given, in the environment's envelope; one pointer key per
// Rps/InfDeclaracaoPrestacaoServico (the prestador's Cnpj, the RPS's number, series and type).
class TqbkEnviarLoteRPSMaringa : public TqbkEnviarLoteRPSAbrasf {
 public:
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  // The inherited pointer files, the RPS read from the request with its CDATA markers taken out
  // (the lot follows the header's CDATA section).
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "ConsultarLoteRPS" and "ConsultarSituacaoLoteRPS": "consultarloterpsEnvio.xml" (prestador,
// protocol) escaped into "ConsultarLoteRPS.xml".
class TqbkConsultarLoteRpsMaringa : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRpsEnvio.xml" (number, series, type, CpfCnpj block,
// registration block) escaped into "ConsultarNfsePorRps.xml".
class TqbkConsultarNFSePorRpsMaringa : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSe": the range query "ConsultarNfseFaixaEnvio.xml" (CpfCnpj block, registration
// block, the number as first and last of the range, page "1") escaped into
// "ConsultarNfseFaixa.xml", on the service "ConsultarNfseFaixa".
class TqbkConsultarNFSeMaringa : public TqbkConsultarNFSeAbrasf {
 public:
  std::string RetornaNomeServico() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathNumeroNfse() override;
};

// "CancelarNFSe": "CancelamentoEnvio.xml" ("C1", number, document block, registration block, the
// municipality's code, "CodigoCancelamento.xml" filled with the code) signed on
// InfPedidoCancelamento, then escaped into "CancelarNfse.xml".
class TqbkCancelarNFSeMaringa : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  // The order signed by a signer of its own with the component's certificate.
  virtual std::string AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// The InfPedidoCancelamento of Id kIdCancelamento signed, its signature in the Pedido (the
// cancellation's order, and the one inside a substitution).
std::string AssinarPedidoCancelamentoMaringa(TqbkCustomNFSe* aComponente, const std::string& aXml);

// "SubstituirNFSe": the one RPS of "XML" (its NumeroNfseSubstituida cut out) in
// "SubstituirNfseEnvio.xml", its order signed as a cancellation's, then the whole signed on
// SubstituicaoNfse, inside "SubstituirNfse.xml". Sent under the action of the city's
// "SoapActionSubstituirNfse" when it names one (Maringá publishes "<namespace>#SubstituirNfse",
// beside the standard SoapAction... keys of the other operations), else "SubstituirNfse", as any
// service of a provider's own.
class TqbkSubstituirNFSeMaringa : public TqbkSubstituirNFSeAbrasf21 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  virtual std::string AssinarSubstituicaoMaringa(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                 const std::string& aId);
};

// "Enviar_ViaProxy": the city has no asynchronous send.
class TqbkEnviar_ProxyNFSeMaringa : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": an RPS that replaces a note ("NumeroNfseSubstituida") goes through
// "SubstituirNFSe" with both codes left to their defaults; any other lot through the inherited
// synchronous send.
class TqbkEnviarSincrono_ProxyNFSeMaringa : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the Extras code as given, "1" when empty.
class TqbkCancelarNota_ProxyNFSeMaringa : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoCancelamento() override;
};

// "ConsultarLote_ViaProxy": the inherited lot query proxy.
class TqbkConsultarLote_ProxyNFSeMaringa : public TqbkConsultarLote_ProxyNFSeAbrasf {};

}  // namespace fb::nfse::maringa
