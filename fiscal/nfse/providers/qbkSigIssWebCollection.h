// The "SigIssWeb" collection: a municipal system spoken over REST. Every call first obtains an
// authorization ("Bearer ...") from the https address of the city's section
// ("LinkApiAutenticacao<environment>") for the Extras "Login" and "Senha"; the RPS is POSTed, the
// query by RPS and the cancellation are GETs whose addresses carry markers (":numerorps",
// ":serierps", ":numeronf", ":serie", ":motivo") filled with encoded values. An answer that is no
// XML becomes an error element of code 999; the cancellation's answer becomes a small result of
// its own. Only the synchronous send, the query by RPS, the cancellation and the print link exist.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::sigissweb {

// Milliseconds of each REST call (a command's own time-out, SetTimeOutEnvio, wins).
inline constexpr int kTimeOutRest = 60000;

// The answer that is no well-formed XML, escaped into the error element of code 999.
std::string EnvolverErro(const std::string& aResposta);
// The template with every marker replaced by the value encoded for an address.
std::string PreencherMarcador(const std::string& aUrl, const std::string& aMarcador, const std::string& aValor,
                              bool aSoPrimeiro = false);

// The collection's own 14 rows, each replacing (or adding) the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasSigIssWeb();

// Registered as "SigIssWeb": the ABRASF 1.x rows, then those of LinhasSigIssWeb.
class TqbkSigIssWebCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The base of the REST commands: the authorization, then the request. The Extras of the current
// call are kept for the authorization.
class TqbkSigIssWebItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;

  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  // The send: POST of the request with the authorization; an answer that is no XML wrapped.
  virtual void EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl, std::string& aResposta,
                                    const std::string& aRequisicao);
  // "Bearer ..." for the Extras' "Login" and "Senha" from the city's authentication address
  // (https only); refused before any request when the address is missing or not https, and after
  // it when the answer holds no "Bearer". The password and the authorization are masked.
  virtual std::string ObterAutorizacaoSigIssWeb(TqbkCustomNFSe* aComponente);

  const std::string& GetExtras() const { return extras_; }
  void SetExtras(const std::string& v) { extras_ = v; }

 protected:
  int TimeOutRest();
  // GET of the address with the authorization; an answer that is no XML wrapped. A failure of the
  // transport raises EqbkNFSeComunicationServerErrorException with aSufixo after its message.
  std::string Consultar(TqbkCustomNFSe* aComponente, const std::string& aUrl, const std::string& aSufixo,
                        bool aEnvolver);

 private:
  std::string extras_;
};

// "EnviarLoteRPS": "XML" and "Extras"; the XML POSTed as it is (kind 0).
class TqbkEnviarLoteRPSSigIssWeb : public TqbkSigIssWebItem {
 public:
  TqbkEnviarLoteRPSSigIssWeb();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS" and "SerieRPS" (both required) in "ConsultarNfsePorRps.xml";
// GET of the address with ":numerorps" and ":serierps" filled (kind 3).
class TqbkConsultarNFSePorRpsSigIssWeb : public TqbkSigIssWebItem {
 public:
  TqbkConsultarNFSePorRpsSigIssWeb();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl, std::string& aResposta,
                            const std::string& aRequisicao) override;
};

// "CancelarNFSe": "NumeroNFSe", "SerieNFSe" and the Extras "MotivoCancelamento" in
// "CancelarNfse.xml"; GET of the address with ":numeronf", ":serie" and ":motivo" filled (kind 5);
// the answer made the cancellation result ("True" with the clock's time for "com sucesso").
class TqbkCancelarNFSeSigIssWeb : public TqbkSigIssWebItem {
 public:
  TqbkCancelarNFSeSigIssWeb();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl, std::string& aResposta,
                            const std::string& aRequisicao) override;
};

// "RetornaStringQuebraDeLinha": "&#xD;".
class TqbkRetornaStringQuebraDeLinhaSigIssWeb : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentSigIssWeb : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": notes and RPS in "notafiscal"; every index writes the first note.
class TqbkGerarRegisterXmlNFSeSigIssWeb : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
};

// "ObterLinkImpressaoNfse": the city's print template ("LinkApiImpressao<environment>") with its
// first ":numeronf" and then its first ":serie" filled from the note's "numero_nf" and "serie".
class TqbkObterLinkImpressaoSigIssWeb : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "AssinarXML_ViaProxy": the ABRASF 1.x signing with the accents kept; the component's own
// RemoverAcentos is left as it is.
class TqbkAssinar_ProxyNFSeSigIssWeb : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  std::string TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) override;
};

// "Enviar_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy": refused.
class TqbkEnviar_ProxyNFSeSigIssWeb : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeSigIssWeb : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeSigIssWeb : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as they are; an error element
// is "-1;" + the reply log; a "numero_nf" is "LoteNotas".
class TqbkEnviarSincrono_ProxyNFSeSigIssWeb : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "ConsultarNFSePorRPS_ViaProxy": "NumeroRPS", "SerieRPS", "TipoRPS" and "Extras" to
// "ConsultarNFSePorRPS"; its response unchanged.
class TqbkConsultarNFSePorRPS_ProxyNFSeSigIssWeb : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" "<number>_<series>" and "Extras" to "CancelarNFSe"; with
// Cabecalho the cancellation document.
class TqbkCancelarNota_ProxyNFSeSigIssWeb : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::sigissweb
