// The "GeisWeb" collection: the ABRASF 1.x set for a municipal system whose messages are its own
// and published (the lot "EnviaLoteRps" of one RPS in its own namespace; the query "ConsultaNfse"
// and the cancellation "CancelaNfse" in none; query replies "MsgConsultaNota", cancellation replies
// "MsgCancelaNota"), sent asynchronously and unsigned to an RPC/encoded service: each message the
// escaped string part of its operation, the user and password of the Extras beside it. The
// synchronous send, the lot query and the query by RPS are refused; a TX2 of more than one RPS is
// refused.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::geisweb {

extern const char* const kMensagemNaoSuportada;
extern const char* const kMensagemLote;
extern const char* const kSucesso;

// The text with "\n" (a backslash and the letter n) written "|" inside every OutrosImp element;
// the rest of the text, a description holding the same words included, stays as it is.
std::string TrocarQuebrasOutrosImp(const std::string& aXml);

TqbkLinhasColecao LinhasGeisWeb();

// Registered as "GeisWeb": the rows of LinhasAbrasf, then those of LinhasGeisWeb.
class TqbkGeisWebCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "\n" as two characters.
class TqbkRetornaStringQuebraDeLinhaGeisWeb : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": "XML", "Extras", "Login", "Senha" (the values from the Extras); the lot
// numbered by its RPS, in the operation "EnviaLoteRps" with the user and password beside it;
// pointer files "<CnpjCpf>_<NumeroRps>" (the lot's sender, each RPS's number) only after a reply
// that says the lot was processed.
class TqbkEnviarLoteRPSGeisWeb : public TqbkEnviarLoteRPSAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "CancelarNFSe": "NumeroRPS", "Extras", "NumeroNFSe"; "CancelarNfse.xml" (login, password, login
// as the note's provider, number) in the operation "CancelaNfse", unsigned.
class TqbkCancelarNFSeGeisWeb : public TqbkCancelarNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CorrigirCaracteresXml": the CDATA markers taken out; nothing else.
class TqbkCorrigeCaracteresXmlGeisWeb : public TqbkCorrigeCaracteresXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": "NumeroNFSe", "Extras"; "ConsultarNfse.xml" (login, password, login as the
// provider, number filter, empty for a blank number) in the operation "ConsultaNfse".
// The reply unescaped before it is logged, the description's markup kept escaped.
class TqbkConsultarNFSeGeisWeb : public TqbkConsultarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathNumeroNfse() override;
};

// "ExtractEscapedContent": the required "XML" unchanged.
class TqbkExtractEscapedContentGeisWeb : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": one record per MsgConsultaNota note; its RPS the lot of the request log
// whose CnpjCpf is the note's CnpjPrestador (padded to 14) and one of whose RPS has its NumeroNfse
// as NumeroRps.
class TqbkGerarRegisterXmlNFSeGeisWeb : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  // The lot of the log text whose CnpjCpf and an RPS's NumeroRps are the values given; empty when
  // none.
  virtual std::string ProcurarRpsNoLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero);
};

// "GerarXMLPorTX2_ViaProxy": a TX2 (file or text) of more than one "INCLUIRRPS" is refused.
class TqbkGerarXMLPorTX2_ProxyNFSeGeisWeb : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the "XML" unchanged.
class TqbkAssinar_ProxyNFSeGeisWeb : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Refused: "EnviarSincrono_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy".
class TqbkEnviarSincrono_ProxyNFSeGeisWeb : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeGeisWeb : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeGeisWeb : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the ABRASF lot preparation (the call's Extras reach the send); the protocol
// is the whole cleaned reply when it says the lot was processed, else "-1;" and the reply log.
class TqbkEnviar_ProxyNFSeGeisWeb : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string ObterProtocolo(const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and the Extras to "ConsultarNFSe"; its response.
class TqbkConsultarNota_ProxyNFSeGeisWeb : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the key's first part as the number; cancelled by Erro "0", failed by
// Erro "1" (the Status as the reason).
class TqbkCancelarNota_ProxyNFSeGeisWeb : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
};

}  // namespace fb::nfse::geisweb
