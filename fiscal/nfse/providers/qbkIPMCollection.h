// The "IPM" collection: a municipal system reached without SOAP. Every request is an XML document
// of the system's own layout (root "nfse") posted as the file part "f1" of a multipart form with
// the fields "login", "senha" and "cidade". Issuing is synchronous only; a note is queried by
// number and series or by its authenticity code, cancelled (signed when the city's ASSINATURA is
// "1") and printed by the reply's link, its HTML or a PDF rendered from that HTML by the print
// service. The request goes out from memory, byte for byte as logged (the log never holds the
// form's password); the reply is kept as it came.
#pragma once

#include <memory>
#include <string>

#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::ipm {

// The declaration put in front of a lot that is sent; the lot's bytes go out in that encoding.
inline constexpr const char* kDeclaracaoIPM = "<?xml version='1.0' encoding='iso-8859-1'?>";
// The code of a successful exchange, in "mensagem/codigo".
inline constexpr const char* kSucessoIPM = "00001 - Sucesso";
// The reason of a cancellation that names none.
inline constexpr const char* kMotivoPadraoIPM = "NFSe cancelada a pedido do prestador.";
// The refusal of a TX2 that holds more than one RPS.
inline constexpr const char* kMensagemLoteIPM = "Padrão IPM não aceita inclusão em lote.";

// The 26 rows of the collection, in registration order.
TqbkLinhasColecao LinhasIPM();

// Registered as "IPM": its own list (nothing of the ABRASF 1.x registration runs first).
class TqbkIPMCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The credentials and the city code of the form, read from the call's Extras.
class TqbkIPMUtils {
 public:
  // Extras "Login", trimmed; required (EqbkNFSeCheckParams "Parâmetro Login é obrigatório.").
  static std::string ObterLogin(const std::string& aExtras);
  // Extras "Senha", trimmed; required (EqbkNFSeCheckParams "Parâmetro Senha é obrigatório."). A
  // secret of the run.
  static std::string ObterSenha(const std::string& aExtras);
  // Extras "CodMunicipio", trimmed; when empty the city's "CodigoCidade" (default empty).
  static std::string ObterCodigoCidade(TqbkCustomNFSe* aComponente, const std::string& aExtras);
  // "&amp;" to "&", then "&lt;", "&gt;", "&quot;" to their characters, then "<br />" before CR LF
  // removed (case-sensitive, in this order).
  static std::string DesescaparRetorno(const std::string& aTexto);
};

// A text as ISO-8859-1 bytes: every character of that set as its byte, any other as "?".
std::string ParaLatin1(const std::string& aUtf8);

// The base of the three exchange commands: the request posted as the form's file part.
class TqbkIPMItem : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "EnviarLoteRPS": "XML" and "Extras"; the XML behind the ISO-8859-1 declaration, nothing else.
class TqbkEnviarLoteRPSIPM : public TqbkIPMItem {
 public:
  TqbkEnviarLoteRPSIPM();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSe": "NumeroNFSe" (required), "SerieNFSe", "Extras"; by number and series
// ("ConsultarNfse.xml", the municipal registration required), else by authenticity code
// ("ConsultarNfseCodAutenticidade.xml").
class TqbkConsultarNFSeIPM : public TqbkIPMItem {
 public:
  TqbkConsultarNFSeIPM();
  std::string RetornaNomeArquivoTemplate() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "NumeroNFSe" (required) and "Extras" ("MotivoCancelamento"); "CancelarNfse.xml",
// signed over the whole document when the city's ASSINATURA is "1".
class TqbkCancelarNFSeIPM : public TqbkIPMItem {
 public:
  TqbkCancelarNFSeIPM();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML": "XML" (required) and "ElementoXML". In homologation the "nfse_teste" marker goes in
// front of "identificador" or "nf"; only with the city's ASSINATURA "1" the document is signed
// (the RPS as the component says, then the "nfse" element, reference "L1" or none).
class TqbkAssinarXMLIPM : public TqbkAssinarXML {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoLote() override { return 29; }
  std::string RetornaElementoLote() override { return "nfse"; }
};

// "GerarRegisterXml": the NFS-e print register is not built here; it raises with the note's link.
class TqbkGerarRegisterXmlNFSeIPM : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&lt;br /&gt;".
class TqbkRetornaStringQuebraDeLinhaIPM : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentIPM : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterHtmlImpressaoNfse": the note's HTML from "codigo_html" (or "html") of "XML".
class TqbkObterHtmlRetorno : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterLinkImpressaoNfse": "link_nfse", every "imp_notas" made "gera_pdf".
class TqbkObterLinkImpressaoIPM : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "ObterPDF": the note's HTML ("ObterHtmlImpressaoNfse") rendered by the print service.
class TqbkObterPDFImpressaoIPM : public TqbkObterPDFImpressao {
 public:
  std::string RetornaApelidoOrigemPdf() override;
  std::string RetornaParametrosPdf() override;
  std::string MontarCorpoRequisicaoPdf(const std::string& aHtml) override;
};

// "GerarXMLPorTX2_ViaProxy": one "nfse" document of the collection's mapping file (a TX2 of
// more than one RPS is refused, kMensagemLoteIPM, before anything is generated: the document holds
// one note), the Extras' "Delimitador" around the whole trimmed document.
class TqbkGerarXMLPorTX2_ProxyNFSeIPM : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": "XML" (required), every line trimmed, signed by "AssinarXML" on "nfse".
class TqbkAssinar_ProxyNFSeIPM : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Refused: the asynchronous send, the lot query and the query by RPS.
class TqbkEnviar_ProxyNFSeIPM : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeIPM : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeIPM : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": no schema check (refused when asked), the XML escaped when the city
// says, sent by "EnviarLoteRPS"; success when "mensagem/codigo" holds the success code (any
// case), else "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeIPM : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathCodigoErro() override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": production only; "NumeroNota", the Extras' "SerieNFSe" and the Extras
// to "ConsultarNFSe".
class TqbkConsultarNota_ProxyNFSeIPM : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": production only; the key's number and the Extras to "CancelarNFSe";
// cancelled only on the exact success code.
class TqbkCancelarNota_ProxyNFSeIPM : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string ObterMotivoFalhaCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::ipm
