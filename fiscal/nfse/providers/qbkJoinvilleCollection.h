// The "JoinvilleSC" collection: the ABRASF 2.x set for a city that takes lots only (a synchronous
// generation or send and the note query are refused), whose service address inside the signed
// lot changes with the environment, whose lot query reports lot errors apart ("A999" a lot still
// processing) and whose print register takes each note's RPS from the request log the caller gives.
// Its messages are those of its published 2.04 schema, in no namespace (colecao.ini SemNamespace=1),
// signed so, each sent as the operation of the service Joinville published that takes it
// (OperacaoPublicadaJoinvilleSC), under its service's actions (<SoapURI>/EnviarLoteRpsEnvio,
// ConsultarLoteRpsEnvio, ConsultarNfseRpsEnvio, CancelarNfseEnvio).
//
// City keys (section of the component's city, read through LerChaveCidade):
// - "EnderecoWebServiceHomologacao" and "EnderecoWebServiceProducao": the base addresses of the
//   city's web service; in production every occurrence of the first in a lot is replaced by the
//   second before signing. The production address must be https; with either key missing nothing
//   is replaced.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"

namespace fb::nfse::joinvillesc {

// The collection's own 13 rows.
TqbkLinhasColecao LinhasJoinvilleSC();

// Registered as "JoinvilleSC": the rows of LinhasAbrasf22, then those of LinhasJoinvilleSC.
class TqbkJoinvilleSCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": "\n" (backslash, n).
class TqbkRetornaStringQuebraDeLinhaJoinvilleSC : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\\n"; }
};

// "ConsultarLote_ViaProxy": the WebIss20 family's summary; a code under MensagemRetornoLote is
// "ListaErros"/"3"; else no code under MensagemRetorno "undefined"/"1", "A999" "ListaErros"/"2",
// another code "ListaErros"/"3".
class TqbkConsultarLote_ProxyNFSeJoinvilleSCSC : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathCodigoErro() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "GerarRegisterXml": doubled CompNfse wrappers made single; each note printed with the RPS of the
// log given ("RpsLogEnvio") whose number, series and type are the note's; a note without RPS
// identification takes the RPS of a one-RPS log; no match: an empty Rps part. No pointer file is
// read.
class TqbkGerarRegisterXmlNFSeJoinvilleSC : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  // Number, series and type of the candidate's IdentificacaoRps (the document is no part of it).
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "CorrigirCaracteresXml": the text of "XML" (its CDATA or escaped content) with every "&amp;"
// made "&" and then every "&" "&amp;": an escaped ampersand stays escaped once, a bare one is
// escaped.
class TqbkCorrigeCaracteresXmlJoinvilleSC : public TqbkXMLItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// The message as the operation of Joinville's published service that takes it, in the city's
// service namespace aNamespace (its servers file's SoapURI). The lot and the cancellation are
// parameters the service reads as XML nodes: each child of the message (the lot, its signature,
// the order) goes whole, in no namespace as signed, inside an element of the operation of its own
// name ("<EnviarLoteRpsEnvio xmlns=ns><LoteRps><LoteRps xmlns="" Id=...>...</LoteRps></LoteRps>
// <Signature><Signature xmlns=dsig>...</Signature></Signature></EnviarLoteRpsEnvio>"). The queries
// are typed by the service: the whole message goes in its namespace. A text whose root already has
// a namespace (an envelope) goes as it is.
std::string OperacaoPublicadaJoinvilleSC(const std::string& aMensagem, const std::string& aNamespace);

// A send as the operation Joinville's service publishes (OperacaoPublicadaJoinvilleSC, the city's
// SoapURICidade), under the action it names for it: the city's service namespace (SoapURI), "/"
// and aAcao, whatever action keys the city gives.
template <class TBase, const char* aAcao>
class TqbkAcaoPublicadaJoinvilleSC : public TBase {
 public:
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override {
    TqbkOpcoesEnvioSoap opcoes = TBase::RetornaOpcoesEnvio();
    opcoes.SoapAction = aAcao;
    return opcoes;
  }
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override {
    return TBase::EnveloparSoap(aComponente, OperacaoPublicadaJoinvilleSC(aXml, aComponente->SoapURICidade()));
  }
};

inline constexpr char kAcaoEnviarLote[] = "EnviarLoteRpsEnvio";
inline constexpr char kAcaoConsultarLote[] = "ConsultarLoteRpsEnvio";
inline constexpr char kAcaoConsultarNfseRps[] = "ConsultarNfseRpsEnvio";
inline constexpr char kAcaoCancelarNfse[] = "CancelarNfseEnvio";

// "EnviarLoteRPS", "ConsultarLoteRPS", "ConsultarNFSePorRPS": the 2.x commands under the actions
// Joinville published for them.
class TqbkEnviarLoteRPSJoinvilleSC : public TqbkAcaoPublicadaJoinvilleSC<TqbkEnviarLoteRPSAbrasf22, kAcaoEnviarLote> {};
class TqbkConsultarLoteRpsJoinvilleSC
    : public TqbkAcaoPublicadaJoinvilleSC<TqbkConsultarLoteRpsAbrasf22, kAcaoConsultarLote> {};
class TqbkConsultarNFSePorRpsJoinvilleSC
    : public TqbkAcaoPublicadaJoinvilleSC<TqbkConsultarNFSePorRpsAbrasf22, kAcaoConsultarNfseRps> {};

// "CancelarNFSe": the 2.x cancellation, code "2" when "0" is given.
class TqbkCancelarNFSeJoinvilleSC : public TqbkAcaoPublicadaJoinvilleSC<TqbkCancelarNFSeAbrasf22, kAcaoCancelarNfse> {
 public:
  std::string RetornaCodigoCancelamentoPadrao() override { return "2"; }
};

// "AssinarXML_ViaProxy": in production the city's homologation address replaced by its production
// address, then the lot signed; every failure as EqbkNFSeSignatureException.
class TqbkAssinarXMLJoinville : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": an Extras text holding "EnvioSincrono=true" (any case) refused.
class TqbkGerarXMLPorTX2_ProxyNFSeJoinvilleSC : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// The refused operations.
class TqbkEnviarSincrono_ProxyNFSeJoinvilleSC : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeJoinvilleSC : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the 1.x proxy; a failure is told by ListaMensagemRetorno, its reason the
// Mensagem inside.
class TqbkCancelarNota_ProxyNFSeJoinvilleSC : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::joinvillesc
