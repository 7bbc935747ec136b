// The "EddyData" collection: a municipal system that takes flat JSON objects and answers in JSON.
// The provider keeps the component's XML on both sides: the request XML (an "Rps" with one child
// per field and its "itens_servico", or a "consultarNFSe") becomes a JSON object just before the
// POST, and the JSON reply becomes XML (a "Nota" with its services, or a "Resposta" with status,
// message and data) before it is logged and returned. Only the synchronous send and the query by
// note exist; nothing is signed; the access password travels inside every request.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::eddydata {

// Milliseconds of each call (a command's own time-out, SetTimeOutEnvio, wins).
inline constexpr int kTimeOutRest = 60000;

// The request XML as the service's JSON object (compact): the members of a "consultarNFSe", else
// those of the first "Rps" (each child's local name and text; its "itens_servico" as the runs
// "|code|description|base|rate|tax|withheld rate|withheld value|#"). A text that is not
// well-formed XML raises EqbkNFSeXmlInvalidoServico.
std::string XmlParaJson(const std::string& aXml);
// The reply from its first "{" on as XML: with data, "<Nota>" with the note's fields and its
// "itens_servico"; without, "<Resposta>" with status, message and data. Every value escaped. A
// reply that is no answer of the service (nothing, a page, no JSON object, one nested deeper than
// JSON is read, one with none of "success", "message" and "dados") raises
// EqbkNFSeComunicationServerErrorException saying why.
std::string JsonParaXml(const std::string& aResposta);

// The collection's own 14 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasEddyData();

// Registered as "EddyData": the ABRASF 1.x rows, then those of LinhasEddyData.
class TqbkEddyDataCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The base of the web commands: the request as JSON, one POST, the answer as XML.
class TqbkEddyDataItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "EnviarLoteRPS": "XML" and "Extras"; the Extras "Senha" (required) as a "token" after the
// "local_prestacao", "H" documents sent as "N" in production; a reply of Status "true" writes one
// pointer file per RPS.
class TqbkEnviarLoteRPSEddyData : public TqbkEddyDataItem {
 public:
  TqbkEnviarLoteRPSEddyData();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "ConsultarNFSe": "NumeroNFSe" (the verification code) and the Extras "Senha" in
// "ConsultarNfse.xml".
class TqbkConsultarNFSeEddyData : public TqbkEddyDataItem {
 public:
  TqbkConsultarNFSeEddyData();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

class TqbkRetornaStringQuebraDeLinhaEddyData : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentEddyData : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// The pointer key of an RPS, for the send that writes it and the print that reads it: the
// document's digits padded with "0" to 14, then the number as an integer ("0007" is "7"). A number
// that is no integer raises.
std::string ChaveRpsEddyData(const std::string& aDocumento, const std::string& aNumero);

// "GerarRegisterXml": notes in "Nota", RPS in "Rps"; a note's RPS is found by its provider's
// document and its "rps_numero", compared as padded digits and as integers.
class TqbkGerarRegisterXmlNFSeEddyData : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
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
};

// "GerarXMLPorTX2_ViaProxy": the Extras "Delimitador" around the whole XML.
class TqbkGerarXMLPorTX2_ProxyNFSeEddyData : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": "XML" (required) unchanged.
class TqbkAssinar_ProxyNFSe_QuoinEddyData : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as they are; Status "false" is
// "-1;" + the reply log, "true" is "LoteNotas".
class TqbkEnviarSincrono_ProxyNFSeEddyData : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and "Extras" to "ConsultarNFSe"; its response unchanged.
class TqbkConsultarNota_ProxyNFSeEddyData : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Refused: the cancellation (plain and through the proxy), the lot query, the query by RPS and the
// asynchronous send.
class TqbkCancelarNFSeEddyData : public TqbkCancelarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeEddyData : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeEddyData : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeEddyData : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkEnviar_ProxyNFSeEddyData : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::eddydata
