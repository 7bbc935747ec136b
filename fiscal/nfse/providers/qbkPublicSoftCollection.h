// The "PublicSoft" collection: the ABRASF 2.x set for a municipal system that hands out an access
// token. Before every lot, query by RPS or cancellation the token service ("NFSeObterToken",
// "GerarToken.xml" with the Extras "Login" and "Senha") gives a token, and the ABRASF message goes
// inside "envelope_soap.xml" with the operation name, the production flag, the token and the
// password. A token service that answers no token stops the command before its request is built.
// Only the asynchronous lot is offered (two declarations of the same text refused); the RPS
// number of a query goes with the year in front. The cancellation is signed and carries no code;
// a reply that tells of an unknown note is a failed cancellation. Password and token are secrets
// of the run.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkJoinvilleCollection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::publicsoft {

// The start of the refusal of an RPS number the query cannot send (then " Exemplo: " and Extras).
inline constexpr const char* kMensagemNumeroRps =
    "O número do RPS deve possuir até 11 carácteres, e deverá ser informado o ANO/EXERCICIO por parâmetro extra caso "
    "seja diferente do atual.";
// A cancellation reply holding this text (any case) names a note the municipal system does not know.
inline constexpr const char* kErroTipoNota = "must be an instance of Domain\\Model\\NotaFiscal\\NotaFiscal or null";
inline constexpr const char* kObsNotaNaoEncontrada = "NFSe não encontrada na base de dados.";

// The whole refusal of an RPS number: kMensagemNumeroRps, " Exemplo: " and an Extras text.
std::string MensagemNumeroRps();
// The RPS number the query sends: the year followed by the number padded to 11 digits, or a
// 15-digit number that already begins with the year. Anything else (a number of 12 to 14
// characters, 15 not beginning with the year, any character other than a digit, nothing at all)
// raises EqbkNFSeCheckParams with MensagemNumeroRps().
std::string NumeroRpsComAno(const std::string& aNumero, const std::string& aAno);
// "<producao xsi:type=\"xsd:boolean\">true</producao>" in production, empty in homologation.
std::string ElementoProducao(TqbkCustomNFSe* aComponente);

// The Extras' "Login" and "Senha" (required, as written) and a token from the token service; the
// password and the token are registered as secrets of the run. The token call is sent with kind 8,
// action "urn:index.GerarToken#GerarToken" and service "NFSeObterToken"; the token is the text
// of the reply's "return" element. A failed call, a SOAP fault or a reply without a token raises
// EqbkNFSeException naming the token call.
struct TqbkAcessoPublicSoft {
  std::string Login, Senha, Token;
};
TqbkAcessoPublicSoft ObterAcesso(TqbkCustomNFSe* aComponente, const std::string& aExtras);
// "envelope_soap.xml" (line breaks removed) with the operation name, the production element, the
// token, the password and the request.
std::string EnvelopePublicSoft(TqbkCustomNFSe* aComponente, const std::string& aOperacao,
                               const TqbkAcessoPublicSoft& aAcesso, const std::string& aRequisicao);

// The collection's own 14 rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasPublicSoft();

// Registered as "PublicSoft": the rows of LinhasAbrasf22, then those of LinhasPublicSoft.
class TqbkPublicSoftCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono", "Extras"; the lot inside "RecepcionarRpsSincrono.xml",
// inside the envelope of "EnviarLoteRpsSincronoEnvio".
class TqbkEnviarLoteRPSPublicSoft : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaSoapActionName() override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "SerieRPS", "TipoRPS", "Extras" (its "Ano"); the number by
// NumeroRpsComAno, inside the envelope of "ConsultarNfseRpsEnvio".
class TqbkConsultarNFSePorRpsPublicSoft : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "CancelarNfseEnvio.xml" without a code, signed on "C1", inside "CancelarNfse.xml",
// inside the envelope of "CancelarNfseEnvio".
class TqbkCancelarNFSePublicSoft : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "|".
class TqbkRetornaStringQuebraDeLinhaPublicSoft : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CorrigirCaracteresXml": "XML" (required) out of its CDATA, every "&amp;" made "&" and then
// every "&" made "&amp;".
class TqbkCorrigeCaracteresXmlPublicSoft : public joinvillesc::TqbkCorrigeCaracteresXmlJoinvilleSC {};

// "AssinarXML_ViaProxy": the 2.x lot signer, signature mode 3, accents kept.
class TqbkAssinarXMLPublicSoft : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the 2.x register whose candidates are the Rps around each declaration.
class TqbkGerarRegisterXmlNFSePublicSoft : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoSelecaoRpsChave() override;
};

// "Enviar_ViaProxy": the lot checked, two declarations of the same text refused, escaped when the
// city asks; the base hands it with this call's "Extras" to "EnviarLoteRPS" (no envelope of its
// own).
class TqbkEnviar_ProxyNFSePublicSoft : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the query with this command's "Extras".
class TqbkConsultarNFSePorRPS_ProxyNFSePublicSoft : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the failure reasons of the ListaMensagemRetorno; a reply telling of an
// unknown note is "false" with kObsNotaNaoEncontrada.
class TqbkCancelarNota_ProxyNFSePublicSoft : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  bool CancelamentoFalha(const std::string& aResposta) override;
  std::string ObterMotivoFalhaCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "GerarXMLPorTX2_ViaProxy": refused with "EnvioSincrono=true"; the Extras "Delimitador" before each
// RPS of the list and before its end.
class TqbkGerarXMLPorTX2_ProxyNFSePublicSoft : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy", "ConsultarNota_ViaProxy", "ConsultarLote_ViaProxy": refused.
class TqbkEnviarSincrono_ProxyNFSePublicSoft : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSePublicSoft : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSePublicSoft : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::publicsoft
