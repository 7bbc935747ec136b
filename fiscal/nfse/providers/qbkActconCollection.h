// The "Actcon" collection: the ABRASF 2.x set for municipal systems where every city has its own
// service namespace and WSDL address (keys of its section of the city file, written into each
// request), the synchronous lot goes in an envelope shaped by the city's "Versao", the replies
// arrive inside an escaped CDATA section, and the city "IPATINGAMG" keeps the 1.x RPS layout
// (InfRps) in its request logs. There is no asynchronous send and no lot query.
//
// City keys (section of the component's city, read through LerChaveCidade):
// - "NameSpaceCidadeProducao"/"NameSpaceCidadeHomologacao" (by Ambiente): the service namespace,
//   default "nfe" + the city stem; "WsdlCidadeProducao"/"WsdlCidadeHomologacao": the message
//   namespace, default "nfe" + the stem (the synchronous envelope: "nfe" + the city key in lower
//   case, state kept);
// - "NameSpaceCidade": default "nfe" + stem for the NFS-e query, the stem for the RPS query and the
//   cancellation;
// - "Versao": "2.01" or "2.02", the shape of the synchronous envelope (anything else is refused);
// - "GerarAssinaturaXml": exactly "0" also replaces the schema declaration of the lot sent;
// - "SoapActionHomologacao": exactly "1" sends the queries and the cancellation with their action
//   rewritten for the environment ("nfseserv" <-> "homologacao"), for that call only.
//
// Every class of the collection is declared here: other providers derive from them.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"

namespace fb::nfse::actcon {

// The reference declarations the provider's templates and generated lots carry; replaced as text
// by the city's own (SubstituirNamespaces). The schema's is the namespace of the published 2.01
// schema the collection generates its lots by (Esquemas/Actcon/nfse_v201.xsd); the service's is
// the same city's service namespace, shaped as the published service descriptions' are.
inline constexpr const char* kWsdlReferencia = "http://nfevaladares.portalfacil.com.br/homologacao/webservice/nfse.wsdl";
inline constexpr const char* kEsquemaReferencia = "http://nfevaladares.portalfacil.com.br/homologacao/schema/nfse_v201.xsd";
// The header block the 2.02 synchronous envelope goes without.
inline constexpr const char* kCabecalhoSincrono201 =
    "<nfseCabecMsg><![CDATA[<cabecalho versao=\"1.00\" xmlns=\"%s\"><versaoDados>2.00</versaoDados></cabecalho>]]>"
    "</nfseCabecMsg>";
// The city whose request logs keep the 1.x RPS layout.
inline constexpr const char* kCidadeInfRps = "IPATINGAMG";

// The component's city key without its state, in lower case ("IPATINGAMG" -> "ipatinga").
std::string RadicalCidade(const TqbkCustomNFSe* aComponente);
// "homologacao" in homologation, "nfseserv" in production.
std::string PalavraAmbiente(const TqbkCustomNFSe* aComponente);
// The environment's service namespace and message namespace (defaults "nfe" + stem).
std::string NameSpaceAmbiente(const TqbkCustomNFSe* aComponente);
std::string WsdlAmbiente(const TqbkCustomNFSe* aComponente);
// The reference WSDL declaration replaced by the service namespace of the environment and, when
// aEsquema, the reference schema declaration replaced by its message namespace (every occurrence).
std::string SubstituirNamespaces(const TqbkCustomNFSe* aComponente, const std::string& aXml, bool aEsquema);
// The SOAP action of this call for a query or the cancellation: with "SoapActionHomologacao"
// exactly "1", the configured action with "nfseserv" written "homologacao" in homologation (the
// other way round in production); otherwise empty (the city's action as configured). Nothing is
// written anywhere.
std::string SoapActionAmbiente(const TqbkCustomNFSe* aComponente, const std::string& aAcaoConfigurada);
// Every "&lt;![CDATA[" and "]]&gt;" of a reply taken out, without regard to case.
std::string RemoverCDataEscapado(const std::string& aResposta);
// The pointer key parts of an RPS: the document as found (Cnpj or Cpf, unpadded), Numero, Tipo.
fb::engine::PartesChavePonteiro PartesChaveActcon(const std::string& aDocumento, const std::string& aNumero,
                                                  const std::string& aTipo);

// The collection's own 11 rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasActcon();

// Registered as "Actcon": the rows of LinhasAbrasf22, then those of LinhasActcon.
class TqbkActconCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "RecepcionarLoteRpsSincrono" as service and action when "EnvioSincrono" is
// "true" (any case). The request: the base's, its characters treated with accents removed
// whatever the component says, "<LoteRps xmlns=\"\" " cleaned, the WSDL declaration replaced and,
// only when the city's "GerarAssinaturaXml" is exactly "0", the schema declaration too. Keys of the
// pointer files: PartesChaveActcon of each Rps of the ListaRps. Replies without the escaped CDATA
// markers.
class TqbkEnviarLoteRPSActcon : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSeServicoPrestado": "consultarNfseServicoPrestado.xml" filled with the service
// namespace, "NameSpaceCidade", the environment word, the message namespace, the prestador (empty
// for an empty CNPJ), "NumeroNFSe" twice and "Pagina" (empty: "1"). Logs named by "NumeroNFSe".
class TqbkConsultarNFSeActcon : public TqbkConsultarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" filled with the service namespace,
// "NameSpaceCidade", the environment word, the message namespace, number, series, type, the
// document fragment and the registration.
class TqbkConsultarNFSePorRpsActcon : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override;
};

// "CancelarNFSe": "CancelarNfseEnvio.xml" (message namespace, "C1", number, document fragment,
// registration, municipality, code) signed on InfPedidoCancelamento, inside "CancelarNfse.xml"
// (service namespace, "NameSpaceCidade", environment word, the signed request).
class TqbkCancelarNFSeActcon : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override;
  std::string RetornaCodigoCancelamentoPadrao() override { return "1"; }
};

// "AssinarXML_ViaProxy": both declarations replaced, then the lot signed as in 2.x; every failure
// as EqbkNFSeSignatureException.
class TqbkAssinarXMLActcon : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": no asynchronous send.
class TqbkEnviar_ProxyNFSeActcon : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the 1.x synchronous proxy with the envelope of the city's "Versao"
// ("2.01": "RecepcionarLoteRps.xml" with the message namespace and the message; "2.02": the same
// without its header block, with the message alone). Any other "Versao", or none, is refused
// before anything is sent. "EnvioSincrono" of "EnviarLoteRPS" is left as it is.
class TqbkEnviarSincrono_ProxyNFSeActcon : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "GerarXMLPorTX2_ViaProxy": only with "EnvioSincrono=true" in the Extras (case-blind), with
// "MappingEnvioSincrono.txt" for the run unless a caller set another file for it.
class TqbkGerarXMLPorTX2_ProxyNFSeActcon : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the reply unescaped first and the cancellation elements renamed afterwards
// as in 2.1. The RPS is found for every city by its document (Cnpj or Cpf), Numero and Tipo, the
// key of the pointer files the send wrote; "IPATINGAMG" looks for 1.x Rps (with InfRps).
class TqbkGerarRegisterXmlNFSeActcon : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                         const std::string& aTipo, TqbkCustomNFSe* aComponente,
                                         const std::string& aRpsLogEnvio) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;

 private:
  bool CidadeInfRps() const;
};

// "RetornaStringQuebraDeLinha": "&amp;lt;br /&amp;gt;" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaActcon : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

}  // namespace fb::nfse::actcon
