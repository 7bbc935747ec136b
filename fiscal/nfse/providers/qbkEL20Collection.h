// The "EL20" collection: the version 2.0 municipal system of the El family, on the ABRASF 2.x
// registration. It sends only synchronously (a lot, "EnviarLoteRpsSincronoEnvio", to the operation
// "RecepcionarLoteRpsSincrono"), refuses a lot holding two RPS of the same number before sending
// it, signs nothing itself (the cancellation goes unsigned too) and offers neither the lot query
// nor the note query.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/providers/qbkJoinvilleCollection.h"

namespace fb::nfse::el20 {

// The operation of every send of the collection.
inline constexpr const char* kRecepcionarLoteRpsSincrono = "RecepcionarLoteRpsSincrono";

// Raises EqbkNFSeException "O XML de Envio possui mais de um RPS com o mesmo número informado." at
// the first RPS of the lot whose number an earlier RPS of the lot carries; a lot of one RPS or
// none is not compared.
void RecusarRpsRepetidos(const std::string& aXml);

// The collection's own 12 rows, all after the ABRASF 2.x ones.
TqbkLinhasColecao LinhasEL20();

// Registered as "EL20": the rows of LinhasAbrasf22, then those of LinhasEL20.
class TqbkEL20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML" with its accents removed; the action "RecepcionarLoteRpsSincrono" in
// both modes (for the lot kind as the per-call action, under the city's SoapURI).
class TqbkEnviarLoteRPSEL20 : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaSoapActionName() override;
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override;
};

// "CancelarNFSe": the 2.x cancellation with "CancelarNfseEnvio.xml" of five places (number,
// document block, registration, municipality, code: no Id) and no signature.
class TqbkCancelarNFSeEL20 : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xd;".
class TqbkRetornaStringQuebraDeLinhaEL20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&#xd;"; }
};

// "GerarRegisterXml" on the ABRASF 1.x register: doubled CompNfse made single; the RPS of a lot
// are its ListaRps/Rps (else the Rps around an InfDeclaracaoPrestacaoServico); a note's RPS is
// keyed by the component's CNPJ and the note's IdentificacaoRps, and found in the request log
// without its CDATA markers (candidates by local names, compared in code).
class TqbkGerarRegisterXmlNFSeEL20 : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  int ContarRps(fb::engine::TqbkXPath& aSelecao) override;
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "CorrigirCaracteresXml": the text of "XML" (its CDATA or escaped content) with every "&amp;"
// made "&" and then every "&" "&amp;", as JoinvilleSC's.
class TqbkCorrigeCaracteresXmlEL20 : public joinvillesc::TqbkCorrigeCaracteresXmlJoinvilleSC {};

// "AssinarXML_ViaProxy": nothing is signed; "XML" (required) comes back unchanged.
class TqbkAssinarXMLEL20 : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": only with "EnvioSincrono=true" in the Extras (any case), which
// generates with "MappingEnvioSincrono.txt"; the Extras "Delimitador" before each RPS of the list
// and before its end.
class TqbkGerarXMLPorTX2_ProxyNFSeEL20 : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": the lot checked against its schema and for repeated RPS numbers
// before it is wrapped in "RecepcionarRpsSincrono.xml".
class TqbkEnviarSincrono_ProxyNFSeEL20 : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "CancelarNota_ViaProxy": the reasons of a refusal are the ListaMensagemRetorno's messages.
class TqbkCancelarNota_ProxyNFSeEL20 : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

// Refused: the asynchronous send, the lot query and the note query.
class TqbkEnviar_ProxyNFSeEL20 : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeEL20 : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeEL20 : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::el20
