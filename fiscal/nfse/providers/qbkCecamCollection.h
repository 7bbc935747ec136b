// The "Cecam" collection: a message layout of its own on the ABRASF 2.x frame. Every request
// carries the prestador's CNPJ and, in a `<Chave>` element, the password of the Extras "Senha";
// notes come back as `DadosNotaFiscal` with a `NumeroNF`, errors as nested `Erro` elements.
// Issuing is synchronous only and unsigned; a cancellation needs the note's validation key, the
// second part of the note key ("<number>_<validation key>"); the service description (`TextoItem`)
// of a reply stays escaped when the reply is unescaped.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::cecam {

inline constexpr const char* kMotivoPadrao = "NFSe cancelada a pedido do prestador.";
inline constexpr const char* kMensagemImpressao =
    "Para esse padrão utilize um XML de retorno de uma consulta de NFSe para realizar a impressão de uma nota.";

class TqbkUtilsCecam {
 public:
  // Every "</Header>" of aXml preceded by "<Chave>" + the password as XML text + "</Chave>".
  static std::string InserirSenha(const std::string& aXml, const std::string& aSenha);
  // The Extras "Senha" (required; trimmed when aAparar); the Chave element it goes in is a
  // secret of the run.
  static std::string LerSenha(const std::string& aExtras, bool aAparar);
};

// The collection's own 14 rows, each replacing the ABRASF 2.x command of its alias ("ConsultarNFSe"
// added).
TqbkLinhasColecao LinhasCecam();

// Registered as "Cecam": the rows of LinhasAbrasf22, then those of LinhasCecam.
class TqbkCecamCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono" and "Extras". The request is the given text, its
// characters treated with accents removed, in the SOAP envelope; logs named by its `ID`.
class TqbkEnviarLoteRPSCecam : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": "ConsultarNfse.xml" (CNPJ, CNPJ, password, number, number); every failure,
// a missing parameter included, as EqbkNFSeException. Logs named by `NumeroNFInicial`.
class TqbkConsultarNFSeCecam : public TqbkConsultarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "NumeroNFSe" and "ChaveValidacao" required; "CancelarNfse.xml" (CNPJ, CNPJ,
// password, number, validation key, reason: the Extras "MotivoCancelamento" trimmed, blank:
// kMotivoPadrao); unsigned. Logs named by `NumeroNF`.
class TqbkCancelarNFSeCecam : public TqbkCancelarNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarRegisterXml": the NFS-e are the `DadosNotaFiscal` of a query reply (an escaped one is
// unescaped first; a text without them is refused with kMensagemImpressao). The RPS of a note is
// read only from the caller's "RpsLogEnvio": the `NFEEletronica` whose header's prestador CNPJ is
// the reply's first `CNPJCPFPrestador`, compared in code; without a log the record's `Rps` is
// empty (the send writes no pointer files).
class TqbkGerarRegisterXmlNFSeCecam : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string NormalizarInfNfse(const std::string& aXml) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "ExtractEscapedContent": the escaped content extracted, the text of `TextoItem` kept escaped.
class TqbkExtractEscapedContentCecam : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CorrigirCaracteresXml": the CDATA markers of "XML" taken out.
class TqbkCorrigeCaracteresXmlCecam : public TqbkCorrigeCaracteresXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": "&#xD;" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaCecam : public TqbkRetornaStringQuebraDeLinhaAbrasf22 {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&#xD;"; }
};

// "EnviarSincrono_ViaProxy": the password in every header, the message checked and escaped as in
// 2.x, inside "RecepcionarRpsSincrono.xml" (CNPJ, message), sent by "EnviarLoteRPS" with this
// command's Extras; "EnvioSincrono" of "EnviarLoteRPS" is left as it is. An error
// (`Erro/Erro`) gives "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeCecam : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "AssinarXML_ViaProxy": nothing is signed; the required "XML" is the response.
class TqbkAssinarXMLCecam : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": "ConsultarNFSe" with "NumeroNota" and this command's Extras.
class TqbkConsultarNota_ProxyNFSeCecam : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" is "<number>_<validation key>"; success by
// `NotaFiscal/NumeroNF`, the reason of a failure by `Erro/Erro`.
class TqbkCancelarNota_ProxyNFSeCecam : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

// The refused operations, before anything is built or sent.
class TqbkEnviar_ProxyNFSeCecam : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeCecam : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeCecam : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::cecam
