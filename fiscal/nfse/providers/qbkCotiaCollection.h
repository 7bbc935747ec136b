// The "Cotia" collection: a municipal system that takes XML bodies by HTTP POST instead of SOAP and
// answers "notaFiscal" elements judged by their "statusEmissao" ("200": issued). Every call carries
// the credential text "<InscricaoMunicipal>-<Senha>" (the Extras "Senha"); nothing is signed; one
// RPS per synchronous send; queries and cancellations only in production. The request and reply
// logs are written even with the component's logs off.
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfAssinatura.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::cotia {

// Milliseconds each request may take.
inline constexpr int kTimeOutCotia = 600000;

// The pointer key of a sent note: the prestador's document padded with "0" to 14, then the note's
// verification code. Writer and reader both build it here.
fb::engine::PartesChavePonteiro PartesChaveCotia(const std::string& aDocumento, const std::string& aCodigoVerificacao);

// The collection's own 15 rows, each replacing (or adding) the alias.
TqbkLinhasColecao LinhasCotia();

// Registered as "Cotia": the ABRASF 1.x rows, then those of LinhasCotia.
class TqbkCotiaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The base of the web commands: the request POSTed as it is to the kind's address with the
// credential text, 600000 ms for the request; the reply, whatever its status, is the response. An
// empty InscricaoMunicipal raises the TOKEN message before anything is sent.
class TqbkCotiaItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  // The identifier's XPath read in the request with its CDATA sections opened.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;

 protected:
  // The Extras "Senha" of this command (required), trimmed. It goes only in the Basic credential,
  // which EnviarRest masks; a message that names it shows the mask instead.
  std::string LerSenha();
  // A response that is empty or holds no "statusEmissao" raises the token exception.
  void ConferirResposta();
};

// "EnviarLoteRPS": "XML", "Extras" and "CNPJPrestador"; the XML sent unchanged; with a reply holding
// "statusEmissao", one pointer file per note's "codigoVerificacao".
class TqbkEnviarLoteRPSCotia : public TqbkCotiaItem {
 public:
  TqbkEnviarLoteRPSCotia();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "ConsultarNFSe": "NumeroNFSe" (required) and "Extras"; "ConsultarNfse.xml" (registration,
// number). Refused in homologation.
class TqbkConsultarNFSeCotia : public TqbkCotiaItem {
 public:
  TqbkConsultarNFSeCotia();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "ChaveNota" and "Extras" (both required); "CancelarNfseEnvio.xml" (code, the Extras
// "CodigoCancelamento" or "11"; note). Refused in homologation; the reply checked as the send's.
class TqbkCancelarNFSeCotia : public TqbkCotiaItem {
 public:
  TqbkCancelarNFSeCotia();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xD;".
class TqbkRetornaStringQuebraDeLinhaCotia : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CorrigirCaracteresXml": "XML" (required) without its CDATA markers when it has any.
class TqbkCorrigeCaracteresXmlCotia : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterLinkImpressaoNfse": the "link" of a well-formed reply.
class TqbkObterLinkImpressaoCotia : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "GerarRegisterXml": one record per "notaFiscal"; its RPS is the whole request log the pointer
// file of the company's CNPJ and the note's verification code names (or the log text given), its
// escaped markup kept as "###lt###"/"###gt###".
class TqbkGerarRegisterXmlNFSeCotia : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                         const std::string& aTipo, TqbkCustomNFSe* aComponente,
                                         const std::string& aRpsLogEnvio) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "AssinarXML_ViaProxy": "XML" unchanged (nothing is signed).
class TqbkAssinar_ProxyNFSeCotia : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": one "notaFiscal" only; the message prepared as the 2.x send does, sent
// by "EnviarLoteRPS" with the company's CNPJ; "200" (or no status) without the 401 page is the
// answer, anything else "-1;" + the reply log, the credential line in the exception log.
class TqbkEnviarSincrono_ProxyNFSeCotia : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": its "Extras" to "ConsultarNFSe", then the base run.
class TqbkConsultarNota_ProxyNFSeCotia : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" (its first part) and "Extras" to "CancelarNFSe".
class TqbkCancelarNota_ProxyNFSeCotia : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

// Refused: the lot query, the query by RPS and the asynchronous send.
class TqbkConsultarLote_ProxyNFSeCotia : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeCotia : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkEnviar_ProxyNFSeCotia : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::cotia
