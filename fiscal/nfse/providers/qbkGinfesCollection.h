// The "GINFES" collection: the ABRASF 1.x set with the municipal system's own ways.
//
// - Every query and the cancellation is signed whole (the message's root element, reference
//   "vazio", through the signing server) before it is sent, and every request, the lot included,
//   goes inside an outer template of the environment: "<name>Hom.xml" in homologation,
//   "<name>Prod.xml" in production. The outer templates make the SOAP envelope themselves.
// - The lot is prepared before it is signed: e-mail addresses reduced to the bare address, and
//   "&", "<", ">" and CR taken out of its texts, so that no "&" is left in the signed lot.
// - The queries and the cancellation need the municipal registration; the cancellation is the
//   system's own message (prestador and NFS-e number).
// - Replies are unescaped and their e-mail addresses normalised; the lot query's code "A02" is a
//   lot still being processed; the print link is built from the NFS-e.
//
// Every class of the collection is declared here: other providers derive from them.
#pragma once

#include <string>
#include <utility>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::ginfes {

// The print viewer's address is the city's "LinkImpressao" (e.g. "https://<host>/report/consultarNota?
// __report=nfs_ver4"): nothing published gives the viewer's host, so a city without it gets this
// message and no link.
// (kMensagemLinkImpressaoCidade).
inline constexpr const char* kChaveLinkImpressao = "LinkImpressao";
// The lot's schema file (as GINFES published it), its target namespace and its folder under
// DiretorioEsquemas.
inline constexpr const char* kEsquemaLote = "servico_enviar_lote_rps_envio_v03.xsd";
inline constexpr const char* kNamespaceLote = "http://www.ginfes.com.br/servico_enviar_lote_rps_envio_v03.xsd";
inline constexpr const char* kPastaEsquemas = "GINFES";

// The collection's own 16 rows, registered after LinhasAbrasf: each replaces the base's command of
// its alias, but "ObterLinkImpressaoNfse", which is new.
TqbkLinhasColecao LinhasGinfes();

// Registered as "GINFES": the rows of LinhasAbrasf, then those of LinhasGinfes.
class TqbkGinfesCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The message signed whole by the signing server: the component's certificate, the element of
// the kind given (ElementosTipoNo), ModoAssinatura2 3 and ModoAssinatura 0, reference "vazio".
// One signer per call. Failures as EqbkNFSeSignatureException.
std::string AssinarXmlGinfes(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo);
// Every Email element's text unescaped once more and reduced to the address: the part up to the
// first "<" and the part from the first ">" on taken out (every occurrence of each). A text that is
// no XML comes back unchanged; otherwise the document serialised again.
std::string AjustarEmailsGinfes(const std::string& aXml);
// The lot's texts and attribute values without "&", "<", ">" and CR (a line feed stays), its
// attribute values also without quotes, line feeds and tabs; the document serialised again, so no
// character reference or entity is left in it. A text that is no XML raises.
std::string RemoverCaracteresReservadosGinfes(const std::string& aXml);
// The message in the outer template of the component's environment: aRadical + "Hom.xml" in
// homologation, aRadical + "Prod.xml" otherwise (FormatarTemplate: escaped first when the city's
// EscaparXml is set).
std::string FormatarModeloAmbienteGinfes(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aXml,
                                         const std::string& aRadical);
// EqbkNFSeException "Para essa operação é obrigatório informar a Inscrição Municipal." when the
// component has no municipal registration.
void ExigirInscricaoMunicipal(TqbkCustomNFSe* aComponente);

// "GerarXMLPorTX2": the CPF prestador written in the CNPJ elements (TqbkNFSeDataSet::
// MoverCpfParaCnpj) before the XML is generated.
class TqbkGerarXMLPorTx2Ginfes : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
};

// "AssinarXML": parameters "XML" (required, the whole lot) and "Extras". The e-mails and the
// reserved characters of the lot adjusted, then the RPS and the lot signed (AssinarXmlLote). Every
// failure after the parameter's read is EqbkNFSeSignatureException.
class TqbkAssinarXmlEnvioGinfes : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The base's settings, then ModoAssinatura2 3 and ModoAssinatura 0.
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the same command.
class TqbkAssinar_ProxyNFSe_Quoin_Ginfes : public TqbkAssinarXmlEnvioGinfes {};

// "EnviarLoteRPS": with ValidarEsquemaAntesEnvio the lot is checked against kEsquemaLote in the
// folder kPastaEsquemas of DiretorioEsquemas (in kNamespaceLote) and a lot in error is not
// sent; then the base's request, the lot in the outer template "RecepcionarLoteRps".
class TqbkEnviarLoteRpsGinfes : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// What the four queries and the cancellation share, over the ABRASF 1.x command TBase: the message
// signed whole (its root's kind) and put in its outer template, and the reply unescaped (and, for
// the queries that return NFS-e, its e-mails normalised).
template <typename TBase>
class TqbkMensagemAssinadaGinfes : public TBase {
 public:
  TqbkMensagemAssinadaGinfes(int aTipoNo, std::string aModeloExterno, bool aAjustarEmails)
      : tipoNo_(aTipoNo), modeloExterno_(std::move(aModeloExterno)), ajustarEmails_(aAjustarEmails) {}

  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override {
    return FormatarModeloAmbienteGinfes(*this, aComponente, AssinarXmlGinfes(aComponente, aXml, tipoNo_), modeloExterno_);
  }
  std::string TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) override {
    const std::string xml = TqbkCustomNFSe::ExtrairConteudoXml(aResposta);
    return ajustarEmails_ ? AjustarEmailsGinfes(xml) : xml;
  }

  int RetornaTipoNoAssinatura() const { return tipoNo_; }
  const std::string& RetornaModeloExterno() const { return modeloExterno_; }

 protected:
  // The required parameter read (its own message when blank), then the municipal registration
  // required, before the base builds the request.
  std::string MontarExigindo(TqbkCustomNFSe* aComponente, const char* aObrigatorio) {
    if (aObrigatorio) {
      std::string valor;
      this->Parametros().GetValueChecked(aObrigatorio, true, valor, std::string());
    }
    ExigirInscricaoMunicipal(aComponente);
    return TBase::MontarXMLEnvio(aComponente);
  }

 private:
  int tipoNo_;
  std::string modeloExterno_;
  bool ajustarEmails_;
};

// "ConsultarSituacaoLoteRPS": "Protocolo" required; signed as ConsultarSituacaoLoteRpsEnvio (8),
// outer template "ConsultarSituacaoLoteRpsEnv".
class TqbkConsultarSituacaoLoteRpsGinfes : public TqbkMensagemAssinadaGinfes<TqbkConsultarSituacaoLoteRpsAbrasf> {
 public:
  TqbkConsultarSituacaoLoteRpsGinfes();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": signed as ConsultarNfseRpsEnvio (10), outer template
// "ConsultarNfsePorRpsEnv"; the reply's e-mails normalised.
class TqbkConsultarNFSePorRpsGinfes : public TqbkMensagemAssinadaGinfes<TqbkConsultarNFSePorRpsAbrasf> {
 public:
  TqbkConsultarNFSePorRpsGinfes();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLoteRPS": "PROTOCOLO" required; signed as ConsultarLoteRpsEnvio (9), outer template
// "ConsultarLoteRpsEnv"; the reply's e-mails normalised.
class TqbkConsultarLoteRpsGinfes : public TqbkMensagemAssinadaGinfes<TqbkConsultarLoteRpsAbrasf> {
 public:
  TqbkConsultarLoteRpsGinfes();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": signed as ConsultarNfseEnvio (11), outer template "ConsultarNfseEnv"; the
// reply's e-mails normalised. The period's dates are written "yyyy-mm-dd" from "DD-MM-YYYY",
// "DD/MM/YYYY" or the XML Schema form; an unreadable date stops the query naming the forms.
class TqbkConsultarNFSeGinfes : public TqbkMensagemAssinadaGinfes<TqbkConsultarNFSeAbrasf> {
 public:
  TqbkConsultarNFSeGinfes();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string MontarFiltroPeriodoEmissao(TqbkCustomNFSe* aComponente, const std::string& aDataInicial,
                                         const std::string& aDataFinal) override;
};

// "CancelarNFSe": parameters "NumeroNFSe" (required), "CodigoMunicipioIBGE", "CodigoCancelamento"
// and "Extras"; only the number enters the request: "CancelarNfse.xml" (the document, IM, number),
// signed as CancelarNfseEnvio (12), outer template "CancelarNfseEnv". The logs are named by the
// request's NumeroNfse.
class TqbkCancelarNFSeGinfes : public TqbkMensagemAssinadaGinfes<TqbkCancelarNFSeAbrasf> {
 public:
  TqbkCancelarNFSeGinfes();
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaGinfes : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarRegisterXml": a reply whose NFS-e are "<ns4:InfNfse>" elements has each one wrapped as
// "<CompNfse><Nfse><InfNfse>" (tags compared without regard to case); any other reply unchanged.
class TqbkGerarRegisterXmlGinfes : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string NormalizarInfNfse(const std::string& aXml) override;
};

// "ObterLinkImpressaoNfse": "XML" (required), an NFS-e reply (plain, escaped or in CDATA). The link
// is the city's "LinkImpressao" (blank or absent: EqbkNFSeCheckParams kMensagemLinkImpressaoCidade) as it is, followed by
// "&cdVerificacao=", "&numNota=" and "&cnpjPrestador=" with the NFS-e's verification code, number
// and prestador CNPJ, each URL-encoded. A value missing: EqbkNFSeCheckParams "Erro ao obter o link
// da nfse. Verifique o parâmetro Xml.".
class TqbkObterLinkImpressaoGinfes : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The link is not read from one node: the base's two selections are not used.
  std::string RetornaModeloLink() override { return {}; }
  std::string RetornaXPathLink() override { return {}; }
};

// "Enviar_ViaProxy": the signed lot goes to "EnviarLoteRPS" as it is (that command places it).
class TqbkEnviar_ProxyNFSe_Ginfes : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": the system has no synchronous send (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSe_Ginfes : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the header says "LoteNotas"/"4" for a reply with NFS-e numbers,
// "undefined"/"1" for one without an error code, "ListaErros"/"2" for the code "A02" (the lot still
// being processed) and "ListaErros"/"3" for any other code.
class TqbkConsultarLote_ProxyNFSe_Ginfes : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "CancelarNota_ViaProxy": the reply's Sucesso "true" is a cancellation, "false" a refusal.
class TqbkCancelarNota_ProxyNFSe_Ginfes : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
};

}  // namespace fb::nfse::ginfes
