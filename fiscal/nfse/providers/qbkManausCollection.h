// The "Manaus" collection: the ABRASF 1.x set with every message placed in a wrapper of its own.
//
// - Every SOAP command puts the ABRASF 1.x message it builds into its command's wrapper template
//   ("<command>Env.xml", the message in its Nfsedadosmsg element) before the SOAP envelope, and
//   hands the reply back unescaped as a whole ("ConsultarNFSePorRPS" keeps it as it came,
//   serialised again when it loads).
// - The cancellation order is signed by the signing server (InfPedidoCancelamento, the city's
//   IdTag, the NFS-e number as reference), with the code "MC01" when none is given.
// - The lot query asks for the lot's situation first and queries the lot only when it is 4.
// - There is no synchronous send; the line break is "#BR#".
//
// What these steps have in common with other providers of the same shape (ABACO) is declared here
// once: those providers include this header and derive from these classes.
#pragma once

#include <string>
#include <utility>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::manaus {

// The cancellation code when the caller gives none ("0" or blank).
inline constexpr const char* kCodigoCancelamentoPadrao = "MC01";
// The kind of ElementosTipoNo the cancellation order is signed as (InfPedidoCancelamento).
inline constexpr int kTipoNoPedidoCancelamento = 5;

// The collection's own 17 rows, registered after LinhasAbrasf, each replacing the base's command
// of its alias; "AssinarXML_ViaProxy" comes twice and ends bound to the last one.
TqbkLinhasColecao LinhasManaus();

// Registered as "Manaus": the rows of LinhasAbrasf, then those of LinhasManaus.
class TqbkManausCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The cancellation code that goes into the order: aCodigo as given, unless it is blank or "0"
// once trimmed, which gives aPadrao.
std::string CodigoCancelamentoManaus(const std::string& aCodigo, const std::string& aPadrao);
// The cancellation order signed by the signing server: the component's certificate,
// RemoverAcentos and IdTag, the element InfPedidoCancelamento whose Id is aNumero. One signer per
// call; failures as EqbkNFSeSignatureException.
std::string AssinarPedidoCancelamentoManaus(TqbkCustomNFSe* aComponente, const std::string& aPedido,
                                            const std::string& aNumero);

// What every SOAP command of the collection shares, over the ABRASF 1.x command TBase: the message
// in the command's wrapper template (FormatarTemplate: escaped first when the city's EscaparXml is
// set) and, unless told otherwise, the reply unescaped whole (TqbkCustomNFSe::DesescaparXml).
template <typename TBase>
class TqbkMensagemEnvManaus : public TBase {
 public:
  TqbkMensagemEnvManaus(std::string aModeloEnv, bool aDesescapar)
      : modeloEnv_(std::move(aModeloEnv)), desescapar_(aDesescapar) {}

  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override {
    // Manaus's published service descriptions type Nfsedadosmsg as a string: the message goes as
    // its text, escaped once, whether or not the city's EscaparXml escapes it already.
    const bool escapar = mensagemComoTexto_ && !aComponente->GetConfiguracoesWebService().EscaparXml;
    std::string texto;
    this->FormatarTemplate(aComponente, escapar ? TqbkCustomNFSe::EscaparXml(aXml) : aXml, texto, modeloEnv_);
    return texto;
  }
  std::string TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) override {
    return desescapar_ ? TqbkCustomNFSe::DesescaparXml(aResposta) : aResposta;
  }

  const std::string& RetornaModeloEnv() const { return modeloEnv_; }

 private:
  std::string modeloEnv_;
  bool desescapar_;

 protected:
  // Whether the message always goes as text (Manaus); a provider on these commands whose service
  // published nothing keeps the city's EscaparXml alone.
  bool mensagemComoTexto_ = true;
};

// "EnviarLoteRPS": the signed lot in "EnviarLoteRpsEnvioEnv.xml". The base finds the lot's RPS
// inside the wrapper for the pointer files.
class TqbkEnviarLoteRPS : public TqbkMensagemEnvManaus<TqbkEnviarLoteRPSAbrasf> {
 public:
  TqbkEnviarLoteRPS() : TqbkMensagemEnvManaus("EnviarLoteRpsEnvioEnv.xml", true) {}
};

// "ConsultarSituacaoLoteRPS": "ConsultarSituacaoLoteRpsEnv.xml".
class TqbkConsultarSituacaoLoteRps : public TqbkMensagemEnvManaus<TqbkConsultarSituacaoLoteRpsAbrasf> {
 public:
  TqbkConsultarSituacaoLoteRps() : TqbkMensagemEnvManaus("ConsultarSituacaoLoteRpsEnv.xml", true) {}
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRpsEnv.xml"; the reply is not unescaped, but one that
// loads is serialised again before it is logged (a reply that does not load stays as it came).
class TqbkConsultarNFSePorRps : public TqbkMensagemEnvManaus<TqbkConsultarNFSePorRpsAbrasf> {
 public:
  TqbkConsultarNFSePorRps() : TqbkMensagemEnvManaus("ConsultarNfsePorRpsEnv.xml", false) {}
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarLoteRPS": "ConsultarLoteRPSEnv.xml".
class TqbkConsultarLoteRps : public TqbkMensagemEnvManaus<TqbkConsultarLoteRpsAbrasf> {
 public:
  TqbkConsultarLoteRps() : TqbkMensagemEnvManaus("ConsultarLoteRPSEnv.xml", true) {}
};

// "ConsultarNFSe": "ConsultarNFSeEnv.xml".
class TqbkConsultarNFSe : public TqbkMensagemEnvManaus<TqbkConsultarNFSeAbrasf> {
 public:
  TqbkConsultarNFSe() : TqbkMensagemEnvManaus("ConsultarNFSeEnv.xml", true) {}
};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoMunicipioIBGE" ("0" when empty) and
// "CodigoCancelamento" (RetornaCodigoCancelamentoPadrao when blank or "0"). "PedidoCancelamento.xml"
// gets number, number, CNPJ, IM, municipality, code and an empty text, is signed
// (AssinarPedidoCancelamentoManaus) and goes into "CancelarNfse.xml", then "CancelarNfseEnv.xml"
// and the envelope. Failures after the parameter's read are EqbkNFSeException with their message.
class TqbkCancelarNFSe : public TqbkMensagemEnvManaus<TqbkCancelarNFSeAbrasf> {
 public:
  TqbkCancelarNFSe() : TqbkMensagemEnvManaus("CancelarNfseEnv.xml", true) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // Here kCodigoCancelamentoPadrao.
  virtual std::string RetornaCodigoCancelamentoPadrao(TqbkCustomNFSe* aComponente);
};

// "GerarRegisterXml": the base's register, which finds the RPS inside the wrapper of a request log
// (as an element, escaped or in CDATA) with its candidates and comparison.
class TqbkGerarRegisterXmlNFSe : public TqbkGerarRegisterXmlNFSeAbrasf {};

// "RetornaStringQuebraDeLinha": "#BR#" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaManaus : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ExtractEscapedContent": "XML" (required) unchanged: the replies are unescaped already.
class TqbkExtractEscapedContentManaus : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CorrigirCaracteresXml": "XML" (required) is always the text itself, never a file's name. The
// fixed header element taken out, CDATA markers removed when some remain, the text loaded and
// serialised again (a text that does not load fails with the reader's message), the escaped
// "Discriminacao" tags made elements again; a result that is no valid XML gives an empty Response
// and an EqbkNFSeXmlInvalidoServico line in the exception log.
class TqbkCorrigeCaracteresXmlManaus : public TqbkCorrigeCaracteresXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the base's signer settings, then ModoAssinatura2 1 and ModoAssinatura 2.
class TqbkAssinar_ProxyNFSe_QuoinManaus : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the signed lot goes to "EnviarLoteRPS" as it is (that command wraps it).
class TqbkEnviar_ProxyNFSeManaus : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": the system has no synchronous send (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeManaus : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": when ConsultarSituacaoPrimeiro, "ConsultarSituacaoLoteRPS" runs first
// and, unless ExtrairCData of its reply holds "4</Situacao>" (in any case), its reply is the
// Response as received; otherwise "ConsultarLoteRPS" runs and MontarRetornoConsultaLote gives the
// Response. The cancelled notes are those whose OutrasInformacoes says "NOTA CANCELADA EM:".
class TqbkConsultarLote_ProxyNFSeManaus : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNfseCancelada() override;
  // The base's answer, but its first step: the reply (unless a SOAP fault) without its envelope
  // and with every "&" written "&amp;", without extracting escaped content.
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  // Here always.
  virtual bool ConsultarSituacaoPrimeiro(TqbkCustomNFSe* aComponente);
};

// "CancelarNota_ViaProxy": the municipality is the city's IBGE code.
class TqbkCancelarNota_ProxyNFSe : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::manaus
