// The São Paulo municipal layout ("SaoPaulo"): its own request messages ("pedidos") signed whole,
// and, inside them, signatures of fixed-width texts made of an RPS's fields or of a cancelled
// note's key. This unit holds what the layout's RPS notes and its service-taker notes share.
//
// The signature texts: "GerarAssinaturaAdicional" builds the RPS text (86 characters, 102 with an
// intermediary) and "GerarAssinaturaAdicionalCancelamento" the cancellation text (20 characters),
// each signed RSA-SHA1 with the component's certificate and answered in Base64. The texts are
// ASCII by construction (digits, the listed codes and the upper-case series aside, which the
// caller gives), so the signed bytes do not depend on an encoding.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCollectionUtils.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::saopaulo {

// The namespace of the layout's messages as the city published them (the pedidos and the lot, the
// root only: everything under it is unqualified; Esquemas/SaoPaulo/). The web service's request
// elements are written in it too: the city published no service description, and this is the only
// namespace it published (the cities set it as TargetNamespace, so each action goes as it is named).
inline constexpr const char* kNamespaceSaoPaulo = "http://www.prefeitura.sp.gov.br/nfe";
// The portal the print link points to: nothing published gives it, so the city's section names it
// (e.g. "HostPortalNFe=https://<host>"); a city without it gets no link but this message.
inline constexpr const char* kChaveHostPortalSaoPaulo = "HostPortalNFe";
inline constexpr const char* kMensagemHostPortalSaoPaulo =
    "Informe o endereço do portal da NFS-e (HostPortalNFe) na seção da cidade.";
// The note-image page of the portal.
inline constexpr const char* kPaginaImpressaoSaoPaulo = "/contribuinte/notaprintimg.aspx";

// The collection's 32 rows, in order.
TqbkLinhasColecao LinhasSaoPaulo();

// Registered as "SaoPaulo": LinhasSaoPaulo only (none of the ABRASF aliases).
class TqbkSaoPauloCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// The refusal of every query and of the cancellation in homologation:
// EqbkNFSeCollectionException "Esta operação não está mais disponível para o ambiente de
// homologação.".
void RecusarHomologacaoSaoPaulo(TqbkCustomNFSe* aComponente);

// The first element named aNome below aNo, in document order (a null node when there is none).
fb::xml::Node PrimeiroDescendenteSaoPaulo(const fb::xml::Node& aNo, const std::string& aNome);

// The registration of a pointer key and of a key comparison: "0" on the left to 8.
std::string InscricaoChaveSaoPaulo(const std::string& aInscricao);

// The print link of the portal's note image on the portal aHost (the city's HostPortalNFe; blank:
// EqbkNFSeCheckParams kMensagemHostPortalSaoPaulo) from the note's NumeroNFe, InscricaoPrestador and
// CodigoVerificacao (read under ChaveNFe from well-formed XML, else between the first tags of
// those names), each encoded for the query (CodificarUrl); EqbkNFSeCheckParams "Erro ao obter o
// link da nfse. Verifique o parâmetro Xml." when one of them is empty.
std::string LinkImpressaoSaoPaulo(const std::string& aHost, const std::string& aXml);

// The text's bytes signed RSA-SHA1 with the component's certificate, in Base64 (one signer per
// call; failures as EqbkNFSeSignatureException).
std::string AssinarTextoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aTexto);

// A pedido signed whole by the signing server: the element of kind aTipoNo (ElementosTipoNo: 14
// PedidoConsultaNFe to 19 PedidoConsultaCNPJ, 30 to 32 the service-taker pedidos), transforms
// "enveloped", the Id attribute and reference aId (empty: the element signed without a reference
// Id), the component's certificate and RemoverAcentos. One signer per call; failures as
// EqbkNFSeSignatureException.
// aModo is the signer's ModoAssinatura2 (1 for the RPS notes' pedidos, 3 for the service-taker
// notes' requests).
std::string AssinarPedidoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aId,
                                  int aTipoNo, int aModo = 1);

// "GerarAssinaturaAdicional": parameters "InscricaoPrestador", "SerieRPS", "NumeroRPS",
// "DataEmissao", "TributacaoRPS", "StatusRPS", "ISSRetido", "ValorServicos", "ValorDeducoes",
// "CodigoServico", "CPFCNPJTomador", "CPFCNPJIntermediario", "ISSRetidoIntermediario"; Response:
// the signature of MontarTextoAssinatura.
class TqbkGerarAssinaturaAdicionalSaoPaulo : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The RPS text: registration (8, "0" on the left), series (5, blanks on the right, upper case),
  // number (12), issue date "yyyyMMdd", taxation, status, ISS retained ("S"/"N"), services and
  // deductions values (15 each) and service code (5) without ".,-/", the taker's kind by the
  // length of its document ("3" none, "1" 11, "2" 14) and its document (14); with an
  // intermediary, its kind, its document (14) and its ISS flag. EqbkNFSeCollectionException for
  // a value outside its list or a document of another length. Filling never shortens a value.
  virtual std::string MontarTextoAssinatura();
  // Its first twelve parts (to the taker's document): what the service-taker notes sign too, whose
  // series keeps its case.
  std::string MontarTextoRps(bool aSerieMaiuscula);
  // The parameter without ".", ",", "-" and "/", "0" on the left to aLargura.
  std::string ObterValorNumerico(const std::string& aNome, int aLargura);
  // The parameter's value (required), which must be one of aLista (case respected):
  // EqbkNFSeCollectionException "Valor inválido para o parâmetro <name>" otherwise. Its position
  // in the list plus one.
  int ValidarValorLista(const std::string& aNome, const std::vector<std::string>& aLista, std::string& aValor);
  // A required parameter's value.
  std::string Obrigatorio(const std::string& aNome);
};

// "GerarAssinaturaAdicionalCancelamento": "InscricaoPrestador" (8) and "NumeroNFe" (12), both
// required, "0" on the left; Response: the signature of the 20-character text.
class TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo : public TqbkGerarAssinaturaAdicionalSaoPaulo {
 public:
  void RegisterParams() override;
  std::string MontarTextoAssinatura() override;
};

// ---- the SOAP commands ------------------------------------------------------------------------------

// The base of the layout's eight SOAP commands: kind 8 (the service name is the action and names
// the servers-file key of the address), the pedido signed whole (AssinarPedido) and put into the
// command's outer template (RetornaTemplateMensagem).
class TqbkBaseSaoPauloItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  int RetornaTipoServico() override { return 8; }
  virtual std::string AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aId,
                                    int aTipoNo);
  virtual std::string RetornaTemplateMensagem() { return GetDados().NomeArquivoTemplate; }

 protected:
  // The pedido (aModelo filled with aValores, stripped of its line breaks) signed as aTipoNo with an
  // empty Id, in the outer template (stripped before it is filled when aSemQuebras), in the SOAP
  // envelope.
  std::string MontarPedidoAssinado(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                   const std::vector<std::string>& aValores, int aTipoNo, bool aSemQuebras);
};

// "EnvioLoteRPS": "XML" (required, signed before by "AssinarXML"), escaped when the city's
// EscaparXml is set, in "EnvioLoteRPSRequest.xml". In homologation the service is "testeenvio",
// its log prefix "teste_envio_lote_rps_" and its template "TesteEnvioLoteRPSRequest.xml": the
// component's Ambiente is noted when the request is built and when it is sent. An accepted lot
// (Sucesso "true" with a NumeroLote) writes one pointer file per RPS; a failure to write them is
// recorded in the exception log, not raised.
class TqbkEnvioLoteRPSSaoPaulo : public TqbkBaseSaoPauloItem {
 public:
  TqbkEnvioLoteRPSSaoPaulo();
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override { return RetornaNomeServico(); }
  std::string RetornaPrefixoArquivoLog() override;
  std::string RetornaTemplateMensagem() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // The pointer key of every RPS of the request: registration (8), number, series and type; a
  // value missing raises EqbkNFSeException.
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  virtual void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                 const std::string& aResposta);

 protected:
  virtual bool Homologacao() const { return homologacao_; }

 private:
  bool homologacao_ = false;
};

// "TesteEnvioLoteRPS": the lot to the test service, whatever the environment.
class TqbkTesteEnvioLoteRPSSaoPaulo : public TqbkEnvioLoteRPSSaoPaulo {
 protected:
  bool Homologacao() const override { return true; }
};

// "ConsultaNFe": "NumeroNFe", "NumeroRPS", "SerieRPS" (all three together refused); the note part
// when a number is given, the RPS part when number and series are.
class TqbkConsultaNFeSaoPaulo : public TqbkBaseSaoPauloItem {
 public:
  TqbkConsultaNFeSaoPaulo();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultaNFeRecebidas": "CPFCNPJTomador" (11 or 14 characters), "InscricaoTomador" (optional),
// "DtInicio", "DtFim", "NumeroPagina" ("1" when blank).
class TqbkConsultaNFeRecebidasSaoPaulo : public TqbkBaseSaoPauloItem {
 public:
  TqbkConsultaNFeRecebidasSaoPaulo();
  explicit TqbkConsultaNFeRecebidasSaoPaulo(TqbkDadosSoap aDados) : TqbkBaseSaoPauloItem(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  virtual std::string RetornaNomeParametroDocumento() { return "CPFCNPJTomador"; }
  virtual std::string RetornaNomeParametroInscricao() { return "InscricaoTomador"; }
  virtual std::string ObterInscricao();
};

// "ConsultaNFeEmitidas": "CNPJEmissor", "InscricaoPrestador" (required), the period and the page.
class TqbkConsultaNFeEmitidasSaoPaulo : public TqbkConsultaNFeRecebidasSaoPaulo {
 public:
  TqbkConsultaNFeEmitidasSaoPaulo();
  std::string RetornaNomeParametroDocumento() override { return "CNPJEmissor"; }
  std::string RetornaNomeParametroInscricao() override { return "InscricaoPrestador"; }
  std::string ObterInscricao() override;
};

// "ConsultaLote": "NumeroLote" (required).
class TqbkConsultaLoteSaoPaulo : public TqbkBaseSaoPauloItem {
 public:
  TqbkConsultaLoteSaoPaulo();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultaInformacoesLote": "NumeroLote" (optional: the last lot when blank).
class TqbkConsultaInformacoesLoteSaoPaulo : public TqbkBaseSaoPauloItem {
 public:
  TqbkConsultaInformacoesLoteSaoPaulo();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelamentoNFe": "NumeroNFe" (required); the note's cancellation signature (the collection's
// "GerarAssinaturaAdicionalCancelamento" with the component's registration) in the detail.
class TqbkCancelamentoNFeSaoPaulo : public TqbkBaseSaoPauloItem {
 public:
  TqbkCancelamentoNFeSaoPaulo();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultaCNPJ": "CNPJContribuinte" (required).
class TqbkConsultaCNPJSaoPaulo : public TqbkBaseSaoPauloItem {
 public:
  TqbkConsultaCNPJSaoPaulo();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// ---- signing and TX2 --------------------------------------------------------------------------------

// "AssinarXML": "XML" (required) and "ElementoXML" (not read). Every RPS with an Assinatura element
// gets its text's signature (GerarAssinaturasRps), then the lot is signed as the city says
// (AssinarXmlLote: PedidoEnvioLoteRPS, option 1). Failures as EqbkNFSeSignatureException.
class TqbkAssinarXMLSaoPaulo : public TqbkAssinarXML {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoLote() override { return 13; }
  // The lot with the Assinatura of each RPS that has one filled by the collection's
  // "GerarAssinaturaAdicional" from that RPS's elements.
  virtual std::string GerarAssinaturasRps(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the RPS are "RPS"; an RPS whose Assinatura is
// blank gets forty "0", so that the generated RPS carry the element "AssinarXML" fills.
class TqbkGerarXMLPorTX2SaoPaulo : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathRps() override;
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};

// ---- small commands, register and link --------------------------------------------------------------

// "RetornaStringQuebraDeLinha": "|" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaSaoPaulo : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "|"; }
};

// "RetornaCampoComum": the layout's element names (RPS, NFe, Detalhe, ChaveNFeRPS).
class TqbkRetornaCampoComumSaoPaulo : public TqbkRetornaCampoComumAbrasf {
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

// "GerarRegisterXml": notes "NFe", RPS "RPS". A note's RPS is the RPS of the sent lot whose
// ChaveRPS (registration padded to 8, number, series) and TipoRPS equal the note's, compared in
// code; from "RpsLogEnvio" or the log the pointer file names. It goes into the record without a
// wrapper; a log without it raises "Não foi possível encontrar o RPS no arquivo de log".
class TqbkGerarRegisterXmlNFSeSaoPaulo : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aInscricao, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string LerArquivoPonteiro(const std::string& aInscricao, const std::string& aNumero, const std::string& aSerie,
                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aInscricao, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;

  // The value of the field inside the note's element (empty when absent).
  std::string ObterValorChaveNota(fb::engine::TqbkXPath& aSelecao, const std::string& aCampo, int aIndice);
  // The note's RPS: from "RpsLogEnvio" when given, else from the pointer file's log; empty without
  // either. Failures as EqbkNFSeImpressaoException.
  std::string ObterRpsDaNota(TqbkCustomNFSe* aComponente, const std::string& aInscricao, const std::string& aNumero,
                             const std::string& aSerie, const std::string& aTipo, const std::string& aRpsLogEnvio);
};

// "ObterLinkImpressaoNfse": the portal's note image (LinkImpressaoSaoPaulo).
class TqbkObterLinkImpressaoSaoPaulo : public TqbkObterLinkImpressao {
 public:
  // Reads the city's portal (kChaveHostPortalSaoPaulo), then runs the base.
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override { return {}; }
  std::string RetornaXPathLink() override { return {}; }

 private:
  std::string host_;
};

// ---- proxy commands ---------------------------------------------------------------------------------

// "AssinarXML_ViaProxy": "AssinarXML" with ElementoXML "PedidoEnvioLoteRPS".
class TqbkAssinar_ProxyNFSeSaoPaulo : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the signed lot as it is to "EnvioLoteRPS"; the protocol is the accepted
// NumeroLote, any non-empty one in homologation; a reply with an error or the codes 223 or 224
// gives "-1;" and the reply log.
class TqbkEnviar_ProxyNFSeSaoPaulo : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  TqbkCollectionItem* ObterComandoEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathProtocolo() override;
  bool ProtocoloValido(const std::string& aProtocolo) override;
  std::string MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) override;

 protected:
  bool homologacao_ = false;
};

// "EnviarSincrono_ViaProxy": refused (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeSaoPaulo : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": "ConsultaLote" with the protocol; the header by the reply's Sucesso.
class TqbkConsultarLote_ProxyNFSeSaoPaulo : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNfseCancelada() override;
};

// "ConsultarNota_ViaProxy": "ConsultaNFe" by the note's number alone.
class TqbkConsultarNota_ProxyNFSeSaoPaulo : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "ConsultaNFe" by the RPS's number and series.
class TqbkConsultarNFSePorRPS_ProxyNFSeSaoPaulo : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "CancelamentoNFe" with the key's number; cancelled only when the reply's
// RetornoCancelamentoNFe holds nothing but its Cabecalho with Sucesso "true".
class TqbkCancelarNota_ProxyNFSeSaoPaulo : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string RetornaComandoCancelamento() override { return "CancelamentoNFe"; }
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

}  // namespace fb::nfse::saopaulo
