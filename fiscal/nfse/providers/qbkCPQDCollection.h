// The "CPQD" collection: the ABRASF 2.x set with the WebIss20 family's shapes
// (qbkWebIss20Collection.h) and the lot signer that gives every RPS the Id "RPS_" and its number
// (qbkDesenvolveCollection.h), here treating the characters before the lot is signed. Every reply
// of the send, the queries and the cancellation loses its CDATA markers; every request built here
// goes out with "xmlns:ws=" renamed "xmlns:nfse="; the cancellation carries a reason; the lot query
// tells a code holding "L0" with "Situacao" in the reply as a lot still processing. COPLAN
// (qbkCOPLANCollection.h) derives from these classes.
#pragma once

#include <string>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkDesenvolveCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::cpqd {

// The request with every "xmlns:ws=" written "xmlns:nfse=".
std::string RenomearPrefixoWs(const std::string& aXml);
// The text without any "<![CDATA[" or "]]>", in any case.
std::string SemMarcasCData(const std::string& aTexto);

// The collection's own 12 rows.
TqbkLinhasColecao LinhasCPQD();

// Registered as "CPQD": the rows of LinhasAbrasf22, then those of LinhasCPQD.
class TqbkCPQDCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// The server's reply of a SOAP command without its CDATA markers.
template <class TBase>
class TqbkRespostaSemCData : public TBase {
 public:
  using TBase::TBase;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override {
    return SemMarcasCData(TBase::TratarRespostaServidor(aComponente, aResposta));
  }
};

// "EnviarLoteRPS": the service "RecepcionarLoteRpsSincrono" when "EnvioSincrono" is "true" (any
// case), else the lot's; the action "RecepcionarLoteRpsSincrono" (under the city's SoapURI).
class TqbkEnviarLoteRPSCPQD : public TqbkRespostaSemCData<TqbkEnviarLoteRPSAbrasf22> {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
};

// "AssinarXML" and "AssinarXML_ViaProxy": the family's signer, the component's RemoverAcentos
// handed to the signing server and the characters treated before the lot is signed.
class TqbkAssinarXmlEnvioCPQD : public desenvolve::TqbkAssinarXmlIdsRpsAutomaticos {
 public:
  bool RemoverAcentosAssinador(TqbkCustomNFSe* aComponente) override;
  bool TratarAntesDoLote() override { return true; }
};
class TqbkAssinar_ProxyNFSe_Quoin_CamacariBA : public TqbkAssinarXmlEnvioCPQD {};

// "ConsultarLoteRPS": "PROTOCOLO" (required); the prestador block and the protocol.
class TqbkConsultarLoteRpsCPQD : public TqbkRespostaSemCData<TqbkConsultarLoteRpsAbrasf22> {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  virtual std::string TratarRequisicao(const std::string& aXml) { return RenomearPrefixoWs(aXml); }
};

// "ConsultarNFSePorRPS": the 2.x query.
class TqbkConsultarNFSePorRpsCPQD : public TqbkRespostaSemCData<TqbkConsultarNFSePorRpsAbrasf22> {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  virtual std::string TratarRequisicao(const std::string& aXml) { return RenomearPrefixoWs(aXml); }
};

// "ConsultarNFSe": the family's query by number; logs named by the number of the message in
// NfseDadosMsg.
class TqbkConsultarNFSeCPQD : public TqbkRespostaSemCData<webiss20::TqbkConsultarNFSeWebIss20> {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaElementoDadosMsg() override { return "NfseDadosMsg"; }
  virtual std::string TratarRequisicao(const std::string& aXml) { return RenomearPrefixoWs(aXml); }
};

// "CancelarNFSe": "CancelarNfseEnvio.xml" ("C1", number, document, registration, municipality,
// code, reason) signed, inside "CancelarNfse.xml". The reason is the Extras "MotivoCancelamento"
// (blanks trimmed, written as XML text), else "NFSe cancelada a pedido do prestador."; a code "0"
// goes as "1". Logs named by the number of the message in nfseDadosMsg.
class TqbkCancelarNFSeCPQD : public TqbkRespostaSemCData<TqbkCancelarNFSeAbrasf22> {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  virtual std::string TratarRequisicao(const std::string& aXml) { return RenomearPrefixoWs(aXml); }
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentCPQD : public TqbkExtractEscapedContentAbrasf22 {};

// "GerarXMLPorTX2_ViaProxy" (ABRASF 1.x): "MappingEnvioSincrono.txt" with "EnvioSincrono=true" in
// the Extras, else "Mapping.txt", for this run only.
class TqbkGerarXMLPorTX2_ProxyNFSeCPQD : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the family's summary on the reply without its envelope, its escaped
// texts kept escaped ("&lt;" and "&gt;" written "&amp;lt;" and "&amp;gt;"), its escaped content
// taken out and its bare "&" escaped. A note: "LoteNotas"/"4"; a code holding "L0" with "Situacao"
// in the reply (both in any case): "ListaErros"/"2"; another code "ListaErros"/"3"; else
// "undefined"/"1".
class TqbkConsultarLote_ProxyNFSeCPQD : public webiss20::TqbkConsultarLote_ProxyNFSeWebIss20 {
 public:
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
  std::string RetornaXPathCodigoErro() override;
  // The reply without its envelope (before its escaped texts are kept escaped).
  virtual std::string SemEnvelope(const std::string& aResposta);
  // Whether a reply's error code says the lot is still processing.
  virtual bool LoteEmProcessamento(const std::string& aCodigo, const std::string& aXml);
};

// "ConsultarNFSePorRPS_ViaProxy": "ConsultarNFSePorRPS" with "NumeroRPS", "SerieRPS", "TipoRPS";
// its response with "&lt;" and "&gt;" written "&amp;lt;" and "&amp;gt;".
class TqbkConsultarNFSePorRPS_ProxyNFSeCPQD : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::cpqd
