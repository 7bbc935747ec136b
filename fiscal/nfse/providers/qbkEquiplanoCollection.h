// The "EQUIPLANO" collection: the ABRASF 1.x list with the municipal system's own layout.
//
// - Every query and the cancellation is an inner order ("Pedido....xml") carrying the city's
//   IdEntidade, signed whole by the signing server and placed in an outer operation template.
// - The lot ("enviarLoteRpsEnvio", lower-case element names) is signed by "AssinarXML" and sent
//   by "EnviarLoteRPS" without a further signature; its root leaves with the "es" prefix.
// - The lot query is "ConsultaLote", keyed by the lot number.
// - Pointer files are "<CNPJ>_<nrRps>_<nrEmissorRps>"; the print register inserts the prestador
//   and the environment (tpAmbiente) into each RPS.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::equiplano {

// The namespace of the layout's schema and the lot's schema file, looked up in the folder of the
// city under DiretorioEsquemas.
inline constexpr const char* kNamespaceEquiplano = "http://www.equiplano.com.br/esnfs";
inline constexpr const char* kEsquemaLote = "esRecepcionarLoteRpsEnvio_v01.xsd";

// The collection's own 21 rows, registered after LinhasAbrasf with the replace flag on.
TqbkLinhasColecao LinhasEquiplano();

// Registered as "EQUIPLANO": the rows of LinhasAbrasf, then those of LinhasEquiplano.
class TqbkEquiplanoCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The city's "IdEntidade" (empty when absent), read on every request.
std::string LerIdEntidade(TqbkCustomNFSe* aComponente);
// The order signed whole by a signer made for this call: the component's certificate,
// RemoverAcentos, the element of kind aTipoNo, ModoAssinatura2 1, aNome as the Id attribute's name
// and as the reference.
std::string AssinarPedidoEquiplano(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo,
                                   const std::string& aNome);
// The first "<enviarLoteRpsEnvio xmlns="" and "</enviarLoteRpsEnvio>" (any case) given the "es"
// prefix; the children keep no prefix.
std::string PrefixarLoteEquiplano(const std::string& aXml);

// The five SOAP commands of the layout's own (kind 8). The reply's "&#xd;" (any case) becomes a
// carriage return before it is logged.
class TqbkBaseEquiplanoItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  int RetornaTipoServico() override { return 8; }
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  virtual std::string AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo,
                                    const std::string& aNome);
  // The outer template the signed order goes into.
  virtual std::string RetornaTemplateMensagem() { return GetDados().NomeArquivoTemplate; }

 protected:
  // aModelo filled with aValores and stripped of its line breaks, signed as aTipoNo, in the outer
  // template (its line breaks removed when aSemQuebrasExterno), in the SOAP envelope.
  std::string MontarPedidoAssinado(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                   const std::vector<std::string>& aValores, int aTipoNo, bool aSemQuebrasExterno);
};

// "ConsultarNFSe": "XML", "NumeroNfse", "DtInicial", "DtFinal"; the number and a period together
// are refused; a period needs both dates.
class TqbkConsultaNfseEquiplano : public TqbkBaseEquiplanoItem {
 public:
  TqbkConsultaNfseEquiplano();
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultaLote": "NumeroLote" (required).
class TqbkConsultaLoteEquiplano : public TqbkBaseEquiplanoItem {
 public:
  TqbkConsultaLoteEquiplano();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": "NumeroNfse" (not read), "NumeroRPS" (required), "NrEmissorRps" (blank:
// "1").
class TqbkConsultaNfsePorRpsEquiplano : public TqbkBaseEquiplanoItem {
 public:
  TqbkConsultaNfsePorRpsEquiplano();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "NumeroNfse" (required), "MotivoCancelamento" (blank: "Cancelamento NFse").
class TqbkCancelaNfseEquiplano : public TqbkBaseEquiplanoItem {
 public:
  TqbkCancelaNfseEquiplano();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRPS": "XML" (required) and "CNPJPrestador" (blank: the component's CNPJ for this run
// only). With ValidarEsquemaAntesEnvio the lot is checked against kEsquemaLote; then put, unsigned,
// in "RecepcionarLoteRps.xml". An accepted lot (an nrLote in the reply) writes one pointer file
// per rps; a failure to write them is recorded in the exception log, not raised.
class TqbkEnvioLoteRpsEquiplano : public TqbkBaseEquiplanoItem {
 public:
  TqbkEnvioLoteRpsEquiplano();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  // "<CNPJ>_<nrRps>_<nrEmissorRps>" of every rps of the request; a value missing raises.
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  virtual void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                 const std::string& aResposta);

 private:
  std::string cnpjEnvio_;
};

// "ConsultarSituacaoLoteRps": "Protocolo" (required), an inner order signed as kind 25 in
// "ConsultarSituacaoLoteRps.xml"; every failure as EqbkNFSeException; the reply's exact "&#xd;"
// removed.
class TqbkConsultarSituacaoLoteRpsEquiplano : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  TqbkConsultarSituacaoLoteRpsEquiplano();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo, const std::string& aNome);
};

// "AssinarXML": "XML" (required) and "ElementoXML"; the lot's lines trimmed, then signed whole
// (enviarLoteRpsEnvio, ModoAssinatura2 3). Failures as EqbkNFSeSignatureException.
class TqbkAssinarXMLEquiplano : public TqbkAssinarXML {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoLote() override { return 20; }
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the lot's root given the "es" prefix after the
// inherited steps; the RPS are "rps".
class TqbkGerarXMLPorTX2Equiplano : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
  std::string RetornaXPathRps() override;
};

// "CorrigirXml": the "es" prefix on the lot's root ("XML" not required).
class TqbkCorrigeXmlEquiplano : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CorrigirCaracteresXml": "XML" (required) without its CDATA marks.
class TqbkCorrigeCaracteresXmlEquiplano : public TqbkCorrigeCaracteresXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaEquiplano : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "RetornaCampoComum": the layout's element names.
class TqbkRetornaCampoComumEquiplano : public TqbkRetornaCampoComumAbrasf {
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

// "GerarRegisterXml": notes are "nfse", RPS "rps". The RPS of a note is the rps of the sent lot with
// the note's nrRps (compared in code), from "RpsLogEnvio" or the pointer file, with the lot's
// prestador and the tpAmbiente element inserted.
class TqbkGerarRegisterXmlNFSeEquiplano : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;

  // The trimmed text of the pointer file of the key; empty when there is none.
  std::string LerPonteiroRps(TqbkCustomNFSe* aComponente, const std::string& aCnpj, const std::string& aNrRps,
                             const std::string& aNrEmissorRps);
  std::string ObterRps(TqbkCustomNFSe* aComponente, const std::string& aNrRps, const std::string& aNrEmissorRps,
                       const std::string& aRpsLogEnvio);
  std::string ObterValorCampoNfse(fb::engine::TqbkXPath& aSelecao, int aIndice, const std::string& aCampo);
  // The rps of the log with that nrRps, the log's prestador and the tpAmbiente element inserted.
  std::string ExtrairRpsDoLog(TqbkCustomNFSe* aComponente, const std::string& aLog, const std::string& aNrRps);
};

// "AssinarXML_ViaProxy": "AssinarXML" with ElementoXML "enviarLoteRpsEnvio".
class TqbkAssinar_ProxyNFSeEquiplano : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the lot goes to "EnviarLoteRPS" as it is; the protocol is the reply's nrLote.
class TqbkEnvioLoteRps_ProxyNFSeEquiplano : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathProtocolo() override;
};

// "EnviarSincrono_ViaProxy": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeEquiplano : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": "ConsultaLote" with the protocol as NumeroLote; the header says
// "LoteNotas"/"4" for notes, "ListaErros"/"2" for the code 1604, "ListaErros"/"3" for another code,
// "undefined"/"1" otherwise.
class TqbkConsultarLote_ProxyNFSeEquiplano : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNfseCancelada() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "ConsultarNota_ViaProxy": "ConsultarNFSe" by number alone.
class TqbkConsultarNota_ProxyNFSeEquiplano : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "ConsultarNFSePorRPS" with the RPS number.
class TqbkConsultarNFSePorRPS_ProxyNFSeEquiplano : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the number of ChaveNota and the Extras "MotivoCancelamento"; cancelled
// by "sucesso", refused by "mensagemRetorno" (its dsMensagem as the reason).
class TqbkCancelarNFSe_ProxyNFSeEquiplano : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::equiplano
