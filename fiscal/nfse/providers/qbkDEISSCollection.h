// The "DEISS" collection: the ABRASF 2.x set for municipal services that issue one RPS
// synchronously only (service "RecepcionarLoteRpsSincrono"), carry every message in nfseDadosMsg
// and answer it escaped or in CDATA sections. It signs through the signing server with its own RPS
// identifiers ("RPS_" + the RPS number), queries an NFS-e by a range of one number and replaces an
// issued NFS-e when the synchronous send carries "NumeroNfseSubstituida". There is no
// asynchronous send and no lot query.
//
// The SOAP actions of its own services ("RecepcionarLoteRpsSincrono", "SubstituirNfse") go with the
// city's SoapURI before them, so a DEISS city names the provider's service namespace there.
//
// DEISS is the root of a family (System, SigIss20, Smarapd, Abase) whose units derive from the
// classes declared here and reuse its routines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"
#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::deiss {

// The XML declaration the family's replies and requests carry in the middle of their text.
inline constexpr const char* kDeclaracaoXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
inline constexpr const char* kDeclaracaoXmlApostrofos = "<?xml version='1.0' encoding='UTF-8'?>";
inline constexpr const char* kServicoSincrono = "RecepcionarLoteRpsSincrono";
inline constexpr const char* kXPathInfDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";

// Every "<![CDATA[" and "]]>" taken out, without regard to case.
std::string RemoverMarcasCData(const std::string& aTexto);
// Every kDeclaracaoXml taken out.
std::string RemoverDeclaracaoXml(const std::string& aTexto);
// The text of the request's nfseDadosMsg (its CDATA content or unescaped text); empty when it has
// none or does not load.
std::string ValorDadosMsg(const std::string& aRequisicao);
// The first node of aXPath in the message of a request's nfseDadosMsg (escaped or not); empty
// when there is no such element.
std::string IdentificadorDadosMsg(const std::string& aRequisicao, const std::string& aXPath);
// The synchronous result of the family: the reply without its XML declaration, treated as the
// proxy treats a synchronous reply (a SOAP fault as it came); an error code
// (MensagemRetorno/Codigo) gives "-1;" and the command's reply log ("-1" for a command without
// one); otherwise the proxy's synchronous result (the reply, or the header document).
std::string MontarRetornoSincronoDEISS(TqbkEnviarSincrono_ProxyNFSeAbrasf& aProxy, TqbkCustomNFSe* aComponente,
                                       const std::string& aResposta, TqbkCollectionItem* aComando);

// The signing server's driver whose automatic RPS identifiers are "RPS_" + the RPS number: every
// InfDeclaracaoPrestacaoServico of a lot or single-RPS message ("EnviarLoteRpsEnvio",
// "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio", "RecepcionarLoteRps"),
// or every InfRPSComplementar of an "EnvioDadosComplementares", gets the IdTag attribute from the
// Numero of its IdentificacaoRps (found by its position). Other messages come back unchanged. An
// RPS without a number, or two RPS that would share one identifier, raise EqbkNFSeException naming
// the RPS's position before anything is signed.
class TqbkQuoinDEISS : public TqbkQuoin {
 public:
  std::string AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// The own rows of the collection, in registration order: the 2.x base's "EnviarLoteRPS",
// "ConsultarNFSePorRPS", "CancelarNFSe" and the proxies replaced, "AssinarXML", "ConsultarNFSe"
// and "SubstituirNFSe" added.
TqbkLinhasColecao LinhasDEISS();

// Registered as "DEISS": the rows of LinhasAbrasf22, then those of LinhasDEISS.
class TqbkDEISSCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": service "RecepcionarLoteRpsSincrono" when "EnvioSincrono" is "true" (any case,
// else the base's, empty); action "RecepcionarLoteRpsSincrono" always; replies without their CDATA
// markers. Pointer files (ABRASF 2.x keys) once the reply, without its XML declaration, holds a
// protocol other than "0" or an NFS-e number.
class TqbkEnviarLoteRPSDEISS : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "AssinarXML" (and the base of "AssinarXML_ViaProxy"): the lot signed through the signing server
// with the options 3 (transforms) and RetornaModoAssinatura (placement), the RPS on
// InfDeclaracaoPrestacaoServico by their "Id" or "id", automatic identifiers by TqbkQuoinDEISS.
class TqbkAssinarXmlEnvioDEISS : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override { return 3; }
  std::string RetornaXPathIdRps() override;
  std::unique_ptr<TqbkQuoin> CriarAssinador() override { return std::make_unique<TqbkQuoinDEISS>(); }
  // Where the signature goes (the signer's first option): 0, right after the signed element.
  virtual int RetornaModoAssinatura() { return 0; }
};

// "AssinarXML_ViaProxy": the signer above.
class TqbkAssinar_ProxyNFSe_Quoin_CamacariBA : public TqbkAssinarXmlEnvioDEISS {};

// "ConsultarNFSePorRPS": the 2.x request; the reply without its CDATA markers and XML declaration.
class TqbkConsultarNFSePorRpsDEISS : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe": "NumeroNFSe" (required) as a range of one: "ConsultarNfse.xml" (document
// fragment, IM, the number, the number); logs named by NumeroNfseInicial of the message; the reply
// without its CDATA markers.
class TqbkConsultarNFSeDEISS : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaXPathNumeroNfse() override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNFSe": the 2.x request (municipality from "CodigoMunicipioIBGE", the Extras
// "CodigoMunicipio", else the city's IBGE code); a code "0" goes as "2"; the reply without its
// CDATA markers, XML declaration and SOAP envelope; logs named by the first Numero of nfseDadosMsg.
class TqbkCancelarNFSeDEISS : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string RetornaCodigoCancelamentoPadrao() override { return "2"; }
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentDEISS : public TqbkExtractEscapedContentAbrasf22 {};

// "SubstituirNFSe": the 2.1 replacement of the RPS in "XML" (its NumeroNfseSubstituida element cut
// out first) for "NumeroNFSe", municipality the city's IBGE code; the cancellation part signed
// "C1", the RPS signed on its identification ("RPS_" + Numero_Serie_Tipo, or the Id it carries) and
// then the SubstituicaoNfse signed "S1". Logs named by the Numero of IdentificacaoNfse.
class TqbkSubstituirNFSeDEISS : public TqbkSubstituirNFSeAbrasf21 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string AssinarSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// The text with its first "<NumeroNfseSubstituida ...</NumeroNfseSubstituida>" (exact case) cut
// out and trimmed; unchanged when it has no such element.
std::string CortarNumeroNfseSubstituida(const std::string& aXml);

// "GerarXMLPorTX2_ViaProxy": the 1.x generation with "MappingEnvioSincrono.txt" for the run when
// the trimmed Extras "EnvioSincrono" is "true" (any case), else "Mapping.txt"; the component's
// MappingFileName is never changed.
class TqbkGerarXMLPorTX2_ProxyNFSeDEISS : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": no lot query.
class TqbkConsultarLote_ProxyNFSeDEISS : public isssimples::TqbkConsultarLote_ProxyNFSeIssSimples {};

// "ConsultarNFSePorRPS_ViaProxy": "NumeroRPS", "SerieRPS", "TipoRPS" to "ConsultarNFSePorRPS".
class TqbkConsultarNFSePorRPS_ProxyNFSeDEISS : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {};

// "Enviar_ViaProxy": no asynchronous send (EqbkNFSeOperacaoIndisponivelException).
class TqbkEnviar_ProxyNFSeDEISS : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": an "XML" holding "NumeroNfseSubstituida" (any case) runs
// "SubstituirNFSe" with that number instead ("EnvioSincrono" of "EnviarLoteRPS" untouched);
// otherwise the 2.x synchronous send. Both results by MontarRetornoSincronoDEISS.
class TqbkEnviarSincrono_ProxyNFSeDEISS : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// The family's synchronous send without the replacement branch (System, SigIss20, Smarapd): the
// 2.x synchronous send with MontarRetornoSincronoDEISS.
class TqbkEnviarSincrono_ProxyNFSeFamiliaDEISS : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "CancelarNota_ViaProxy": the 1.x flow; failure when the reply has a ListaMensagemRetorno, its
// reason the Mensagem of a MensagemRetorno.
class TqbkCancelarNota_ProxyNFSeDEISS : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::deiss
