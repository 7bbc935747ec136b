// The "Softplan" collection: a municipal system spoken over REST instead of SOAP. The RPS batch
// ("xmlProcessamentoNfpse") and the cancellation ("xmlCancelamentoNfpse") are POSTed signed by the
// command's own signer; the queries are GETs whose values go as encoded path segments; every call
// but the query by id first fetches an access token with the provider's registration, the Extras
// "Senha" and the client's id and secret (Extras "client_id"/"client_secret", else the city's
// section). The identification query answers in JSON; the RPS query through the proxy takes the
// note's id from it and asks for the note by id. Asynchronous sends and lot queries are refused.
// The request and reply logs are written even with the component's logs off.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::softplan {

// Milliseconds of each REST call (a command's own time-out, SetTimeOutEnvio, wins).
inline constexpr int kTimeOutRest = 60000;
// Attempts of the token fetch and the pause before each attempt after the first.
inline constexpr int kTentativasToken = 3;
inline constexpr int kPausaTokenMs = 10000;

// The pause between token attempts; the default sleeps. Tests set their own (an empty function
// puts the default back).
void DefinirPausaToken(std::function<void(int)> aPausa);

// The registration without ".", "-" and "/".
std::string InscricaoSoftplan(const std::string& aInscricaoMunicipal);

// The date of "ConsultarNFSePorData": every "/" made "-", then read as "yyyy-mm-dd" (a year of four
// digits, a month and a day that exist) and written back "yyyy-mm-dd"; false when it is no such date.
bool NormalizarDataSoftplan(const std::string& aTexto, std::string& aData);

// The message of a reply made one text node again: with "/message" in the text, "&gt;" and "&lt;"
// are unescaped, then the text between the first "<message>" and the next "</message>" is escaped
// back ("<" and ">").
std::string NormalizarMensagem(const std::string& aTexto);

// The collection's own 16 rows.
TqbkLinhasColecao LinhasSoftplan();

// Registered as "Softplan": the ABRASF 1.x rows, then those of LinhasSoftplan.
class TqbkSoftplanCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The base of the REST commands. The request text is POSTed when it is a well-formed XML document;
// otherwise the command's path segments (and query) are asked with GET, the request text being
// what the logs show. The Extras of the current call are kept for the token fetch.
class TqbkSoftplanItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;

  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  // The request text with "/" and "?" made "_".
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // One REST call to aUrl (the token fetched first with aComToken); the reply in aResposta. Any
  // failure inside it (the transport's, a missing "Senha", a token refused) raises
  // EqbkNFSeComunicationServerErrorException "Ocorreu um erro durante a comunicação com o
  // servidor: " and its message.
  virtual void EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl, std::string& aResposta,
                                    bool aComToken, const std::string& aRequisicao);
  // The call itself, its failures as they are raised.
  void EnviarRequisicaoRestSemTratar(TqbkCustomNFSe* aComponente, const std::string& aUrl, std::string& aResposta,
                                     bool aComToken, const std::string& aRequisicao);
  // Whether the call carries a token (all but the query by id).
  virtual bool ComToken() { return true; }
  // The access token for the Extras of the call (three attempts); EqbkNFSeCheckParams after the
  // third without "access_token", its password, secret and token masked.
  virtual std::string ObterToken(TqbkCustomNFSe* aComponente, const std::string& aExtras);

  const std::string& GetExtras() const { return extras_; }
  void SetExtras(const std::string& v) { extras_ = v; }

 protected:
  // The GET's path segments and query of the current call (each value encoded on its own).
  void DefinirCaminho(std::vector<std::string> aSegmentos, std::vector<std::pair<std::string, std::string>> aConsulta = {});
  int TimeOutRest();

 private:
  std::string extras_;
  std::vector<std::string> segmentos_;
  std::vector<std::pair<std::string, std::string>> consulta_;
};

// "EnviarLoteRPS": "XML" and "Extras"; the XML POSTed as it is (kind 0); identifier "identificacao".
class TqbkEnviarLoteRPSSoftplan : public TqbkSoftplanItem {
 public:
  TqbkEnviarLoteRPSSoftplan();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": "NumeroNFSe" and "Extras" (both required); GET <address>/<number> (kind 4).
class TqbkConsultarNFSeSoftplan : public TqbkSoftplanItem {
 public:
  TqbkConsultarNFSeSoftplan();
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNfsePorIdentificacao": "identificacao" and "Extras" (required); GET <address>/<id>.
class TqbkConsultarNFSePorIdentificacaoSoftPlan : public TqbkSoftplanItem {
 public:
  TqbkConsultarNFSePorIdentificacaoSoftPlan();
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNfsePorId": "id" (required) and "IMPrestador"; GET <address>/<id>/<registration>,
// without a token.
class TqbkConsultarNFSeXmlPorIdSoftPlan : public TqbkSoftplanItem {
 public:
  TqbkConsultarNFSeXmlPorIdSoftPlan();
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  bool ComToken() override { return false; }
};

// "ConsultarNFSePorData": "DataInicial", "DataFinal" (required, "yyyy-mm-dd"), "Pagina" (digits)
// and "Extras"; GET <address>/<initial>/<final>[?pagina=<page>].
class TqbkConsultarNFSePorDataSoftplan : public TqbkSoftplanItem {
 public:
  TqbkConsultarNFSePorDataSoftplan();
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "NumeroNFSe", "NumeroAEDF", "CodigoVerificacao", "Extras" (reason "MotivoCancelamento");
// "CancelarNfse.xml" filled, accents removed, signed on "xmlCancelamentoNfpse" ("canc_" + number)
// and POSTed (kind 5); identifier "nuNotaFiscal".
class TqbkCancelarNFSeSoftPlan : public TqbkSoftplanItem {
 public:
  TqbkCancelarNFSeSoftPlan();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": no marker of its own.
class TqbkRetornaStringQuebraDeLinhaSoftplan : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ExtractEscapedContent": "XML" unchanged.
class TqbkExtractEscapedContentSoftPlan : public TqbkExtractEscapedContentAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": RPS in "xmlProcessamentoNfpse", notes in "xmlNfpse".
class TqbkGerarRegisterXmlNFSeSoftPlan : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
};

// "AssinarXML_ViaProxy": the batch signed whole on "xmlProcessamentoNfpse"; in production the
// Extras "numeroAEDF" (required) replaces the batch's AEDF number first.
class TqbkAssinar_ProxyNFSe_QuoinSoftplan : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy" and "ConsultarLote_ViaProxy": refused.
class TqbkEnviar_ProxyNFSeSoftPlan : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeSoftPlan : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as they are; a reply with a
// "message" in "xmlNfpse" is "-1;" + the reply log; with Cabecalho the synchronous document
// ("LoteNotas" for a "numeroSerie", "ListaErros" for a message).
class TqbkEnviarSincrono_ProxyNFSeSoftplan : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and "Extras" to "ConsultarNFSe"; its response unchanged.
class TqbkConsultarNota_ProxyNFSeSoftPlan : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the identification "<number>_<series>" asked first; the first
// note of its JSON "notas" asked by its "id" and "cmcPrestador"; no note: the empty text.
class TqbkConsultarNFSePorRPS_ProxyNFSeSoftPlan : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The member's text; missing or empty raises EqbkNFSeUnknownException.
  virtual std::string LerCampoNota(const std::string& aNota, const std::string& aCampo);
};

// "CancelarNota_ViaProxy": "ChaveNota" "<AEDF>_<number>_<code>" and "Extras" to "CancelarNFSe";
// with Cabecalho the cancellation document ("dataCancelamento" or the already-cancelled message
// is "true"); the note's "descricaoServico" text left out.
class TqbkCancelarNota_ProxyNFSeSoftPlan : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  virtual bool NotaJaCancelada(const std::string& aResposta);
};

}  // namespace fb::nfse::softplan
