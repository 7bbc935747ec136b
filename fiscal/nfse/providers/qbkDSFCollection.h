// The "DSF" collection: a municipal layout of its own (a Lote of RPS with a Cabecalho), each RPS
// carrying the SHA-1 digest of a fixed-width text of its fields, lots and query headers signed
// from the signature template, every message wrapped escaped in a SOAP envelope that carries the
// city's namespace ("NameSpaceCidade"). The endpoints are the servers-file keys named after the
// services ("enviar", "testeEnviar", "consultarLote", "consultarNota", "consultarSequencialRps",
// "cancelar", "consultarNFSeRps"); every message names the city by its SIAFI code.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::dsf {

inline constexpr const char* kMensagemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
    "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";

// The registration left-padded with "0" to the city's "TamanhoInscricaoMunicipal" (a longer one
// stays whole). A missing or non-numeric width raises EConvertError; a width of 0
// EqbkNFSeCollectionException "Cidade DSF não suportada".
std::string AjustarInscricaoMunicipal(const TqbkCustomNFSe* aComponente, const std::string& aCidade,
                                      const std::string& aInscricao);

// The fixed-width text whose SHA-1 digest an RPS carries, from the eleven parameters of
// "GerarAssinaturaAdicional" (blank when unset).
std::string TextoAssinaturaAdicional(const TqbkParams& aParametros);

// The pointer keys of a lot's RPS, in document order: the registration (read as a number) padded
// to the city's width, number, serie and type. A missing key field raises EqbkNFSeException.
std::vector<std::string> ChavesPonteiroRps(const TqbkCustomNFSe* aComponente, const std::string& aCidade,
                                           const std::string& aXml);

// The collection's 28 rows; the ABRASF aliases it leaves out are not registered.
TqbkLinhasColecao LinhasDSF();

// Registered as "DSF".
class TqbkDSFCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2": the ABRASF generation with "CnpjMatriz" as the lot's sender when given, and
// forty "0" in every blank `Assinatura`, so that each RPS carries the element its digest goes in.
class TqbkGerarXMLPorTX2DSF : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void RegisterParams() override;
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};

// "CorrigirXml": the XML unchanged.
class TqbkCorrigeXmlDSF : public TqbkCorrigeXmlAbrasf {};

// "AssinarXML": "XML", "ElementoXML", "IdElementoXML" (required) and "CnpjMatriz". Accents are
// removed, every RPS gets its digest (GerarAssinaturasRps) and the element of that name whose
// IdTag attribute is the id is signed from the one-argument signature template, the signature
// the last child of the element's parent. With "CnpjMatriz" the component's CNPJ is that value
// for the run and restored in every outcome. An element that is missing, or a template that does
// not load, raises EqbkNFSeSignatureException: the message is never returned unsigned.
class TqbkAssinarXMLDSF : public TqbkXMLItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // Every RPS with an `Assinatura` element gets the digest of its fields ("GerarAssinaturaAdicional");
  // an empty digest raises EqbkNFSeSignatureException.
  virtual std::string GerarAssinaturasRps(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// "GerarAssinaturaAdicional": the SHA-1 of TextoAssinaturaAdicional, 40 lower-case hexadecimal
// characters.
class TqbkGerarAssinaturaAdicionalDSF : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// The base of the six SOAP commands: kind 8 (the service name is the servers-file key), empty
// action, the message escaped in "envelope_soap.xml" (namespace, service, message, service).
class TqbkBaseDSFItem : public TqbkSOAPItem {
 public:
  explicit TqbkBaseDSFItem(TqbkDadosSoap aDados) : TqbkSOAPItem(std::move(aDados)) {}

  // "XML" and "CnpjMatriz", or the command's own parameters when it names them.
  void RegisterParams() override;
  // The schema check on a copy without the DSF test server's schemaLocation attributes.
  void ValidarEsquema(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  virtual std::string MontarEnvelope(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                     const std::string& aOperacao);
  // One field of the municipality whose key field equals the key value; every failure (an empty
  // key or result included) as EqbkNFSeException "Problema ao buscar informações da cidades no
  // arquivos Cidades.db: ...".
  virtual void ObterInformacaoMunicipio(TqbkCustomNFSe* aComponente, const std::string& aCampoChave,
                                        std::string& aValor, const std::string& aCampoResultado,
                                        const std::string& aChave);
  // The SIAFI code of the component's city.
  std::string CodigoSIAFI(TqbkCustomNFSe* aComponente);

 protected:
  // The template (without line breaks) filled with the values, stored as the request XML.
  std::string PreencherMensagem(TqbkCustomNFSe* aComponente, const std::string& aTemplate,
                                const std::vector<std::string>& aValores, bool aRemoverQuebras);
  // The message signed on the element and id by the collection's "AssinarXML".
  std::string AssinarMensagem(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aElemento,
                              const std::string& aId, const std::string& aCnpjMatriz);
};

// "Enviar" and "EnviarLoteRPS": "XML", "CnpjMatriz", "EnvioSincrono". The lot goes escaped in the
// envelope ("enviar"; "testeEnviar" in homologation for a city without
// "AmbienteHomologacaoHabilitado"), or unescaped in "envelopeSincrono_soap.xml" when
// "EnvioSincrono" is "true" (any case; one RPS only). After a reply with `Sucesso` "true" and a
// `NumeroLote`, one pointer file per RPS (registration padded to the city's width, number, serie,
// type); a failure there is recorded in the exception log, not raised.
class TqbkEnviarDSF : public TqbkBaseDSFItem {
 public:
  TqbkEnviarDSF();
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeServico() override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  virtual void GerarPonteirosRps(const std::string& aRequisicao, const std::string& aResposta);
  virtual void ValidarEnvioSincrono(const std::string& aXml);

 private:
  std::string cidadeEnvio_;
};

// "ConsultaLote": "consultarLoteRequest.xml" (SIAFI, CnpjMatriz else CNPJ, NumeroLote); the reply
// unescaped without its XML declarations.
class TqbkConsultarLoteDSF : public TqbkBaseDSFItem {
 public:
  TqbkConsultarLoteDSF();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota": "consultarNotaRequest.xml" (SIAFI, CNPJ, IM, dtInicio, dtFim, NotaInicial),
// its Cabecalho signed ("Consulta:notas").
class TqbkConsultarNotaDSF : public TqbkBaseDSFItem {
 public:
  TqbkConsultarNotaDSF();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultaSequencialRps": "consultaSeqRps.xml" (SIAFI, IM, CNPJ, SeriePrestacao).
class TqbkConsultaSequencialRps : public TqbkBaseDSFItem {
 public:
  TqbkConsultaSequencialRps();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "Cancelar": "cancelamentoNFSe.xml" (SIAFI, CnpjMatriz else CNPJ, IdLote, "nota:" + number, IM
// padded to 6, number, verification code, reason), its Lote signed on IdLote.
class TqbkCancelarDSF : public TqbkBaseDSFItem {
 public:
  TqbkCancelarDSF();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSeRps": "consultaNFSeRPS.xml" (SIAFI, CnpjMatriz else CNPJ, IdLote, note part, RPS
// part), its Lote signed on IdLote.
class TqbkConsultarNFSeRpsDSF : public TqbkBaseDSFItem {
 public:
  TqbkConsultarNFSeRpsDSF();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "GerarRegisterXml": one record per `Nota` of the reply or, for a city with "ImpressaoDinamica"
// "1", per `RetornoConsultaLote` (else `RetornoEnvioLoteRPS`). The RPS of a note comes from the
// caller's "RpsLogEnvio" or from the request log its pointer file names (the registration padded
// to the city's width first, then unpadded); the `RPS` candidates of the log are compared with the
// note's number and type in code, never through a selection built from them.
class TqbkGerarRegisterXmlNFSeDSF : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string NormalizarInfNfse(const std::string& aXml) override;
  int ContarNfse(fb::engine::TqbkXPath& aSelecao) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  // In the text of every leaf below the root, the escaped and plain BR forms, CR LF and LF as "|".
  std::string SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aXml) override;

  std::string ComandoNodeRetornoConsultaLote();
  std::string ComandoNodeRetornoEnvioLote();
  // The value of the field in note aIndice (a `Nota`, a `RetornoConsultaLote`, or the RPS key of a
  // `RetornoEnvioLoteRPS`); none raises EqbkNFSeImpressaoException.
  virtual std::string ObterValorChaveNota(fb::engine::TqbkXPath& aSelecao, const std::string& aCampo, int aIndice);
  // The RPS XML of the note; empty when no pointer file names a log. Failures as
  // EqbkNFSeImpressaoException.
  virtual std::string ObterRpsDaNota(TqbkCustomNFSe* aComponente, const std::string& aInscricao,
                                     const std::string& aNumero, const std::string& aSerie, const std::string& aTipo,
                                     const std::string& aRpsLogEnvio);
  // The request-log file a pointer file names: the registration padded, then unpadded; empty when
  // neither exists.
  virtual std::string LerArquivoPonteiroDSF(TqbkCustomNFSe* aComponente, const std::string& aNumero,
                                            const std::string& aInscricao, const std::string& aTipo,
                                            const std::string& aSerie);
  // The XML of the log's `RPS` of that number and type; none raises EqbkNFSeImpressaoException.
  virtual std::string SelecionarRpsDoLog(TqbkCustomNFSe* aComponente, const std::string& aLog,
                                         const std::string& aInscricao, const std::string& aNumero,
                                         const std::string& aTipo);
};

// "RetornaCampoComum": the DSF fields of requests and replies.
class TqbkRetornaCampoComumDSF : public TqbkRetornaCampoComumAbrasf {
 public:
  std::string RetornaXPathNumeroRps() override;
  std::string RetornaXPathSerieRps() override;
  std::string RetornaXPathTipoRps() override;
  std::string RetornaXPathNumeroNfseIndice() override;
  std::string RetornaXPathCnpjPrestador() override;
  std::string RetornaXPathDocumentoTomador() override;
  std::string RetornaXPathRazaoSocialTomador() override;
  std::string RetornaXPathQuantidadeRps() override;
  std::string RetornaXPathDataEmissao() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&amp;lt;br /&amp;gt;". Other providers
// whose services mark line breaks the same way reuse it.
class TqbkRetornaStringQuebraDeLinhaDSF : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarXMLPorTX2_ViaProxy": "GerarXMLPorTX2" with the Extras "CnpjMatriz", its response cut by
// the Extras "Delimitador" before each `RPS`.
class TqbkGerarXMLPorTX2_ProxyNFSeDSF : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathRps() override;
};

// "AssinarXML_ViaProxy": "AssinarXML" on the `Lote` by its Id, with the Extras "CnpjMatriz".
class TqbkAssinar_ProxyNFSeDSF : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the lot unchanged to "Enviar"; the protocol is the reply's `NumeroLote`.
class TqbkEnviar_ProxyNFSeDSF : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  TqbkCollectionItem* ObterComandoEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathProtocolo() override;
};

// "EnviarSincrono_ViaProxy": "EnviarLoteRPS" with "EnvioSincrono" "true", set back to "false"
// whatever the outcome.
class TqbkEnviarSincrono_ProxyNFSeDSF : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string RetornaXPathCodigoErro() override;
};

// The refusal of the proxies' queries and cancellation in homologation for a city without
// "AmbienteHomologacaoHabilitado".
void VerificarHomologacao(TqbkCustomNFSe* aComponente);

// "ConsultarLote_ViaProxy": "ConsultaLote" with the protocol; with the Extras "ConsultaCompleta"
// "true" each `ConsultaNFSe` is replaced by the `Nota` its note query returns.
class TqbkConsultarLote_ProxyNFSeDSF : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNfseCancelada() override;
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  virtual std::string CompletarConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta);
};

// One note query of CompletarConsultaLote.
class TqbkConsultaNFSeDSF {
 public:
  virtual ~TqbkConsultaNFSeDSF() = default;
  virtual std::string GetNumeroNota() const { return numeroNota_; }
  virtual void SetNumeroNota(const std::string& v) { numeroNota_ = v; }
  virtual std::string GetRetorno() const { return retorno_; }
  virtual void SetRetorno(const std::string& v) { retorno_ = v; }
  // "ConsultarNota_ViaProxy" for the number, with the Extras given.
  virtual void Executar(TqbkCustomNFSe* aComponente, const std::string& aExtras);

 private:
  std::string numeroNota_, retorno_;
};

// "ConsultarNota_ViaProxy": "ConsultarNFSeRps" for the note.
class TqbkConsultarNota_ProxyNFSeDSF : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "ConsultarNFSeRps" for the RPS number, serie "99".
class TqbkConsultarNFSeRps_ProxyNFSeDSF : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "Cancelar" with the note number of "ChaveNota" and the Extras; done when
// `NotasCanceladas` names a note, refused when `Alertas` or `Erros` carry a code.
class TqbkCancelarNota_ProxyNFSeDSF : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaComandoCancelamento() override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string ObterMotivoFalhaCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::dsf
