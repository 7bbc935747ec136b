// The "Prescon" collection: a municipal system that serves only the synchronous issue of RPS and
// the cancellation, both SOAP calls of its own that carry an access token. The token comes first
// from a third call ("getToken", the company's registration and the Extras "Senha"); the issue
// carries the RPS as a JSON array in element text, the cancellation a JSON-like text of the
// registration, the note, the reason and the token. Replies are XML whose "retorno" holds a plain
// text ("Sucesso | Nota: ... cod.Autenticação: ... | "); the print link is built from the
// verification code in it. Every query and the asynchronous send are refused, nothing is signed.
// The collection stands on the ABRASF 1.x list with the ABRASF 2.x send and cancellation classes.
#pragma once

#include <cstddef>
#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::prescon {

// The provider's support address, shown in the "L002" token refusal.
inline constexpr const char* kSuporte = "suporte@presconinformatica.com.br";
// The default reason of a cancellation whose Extras name none.
inline constexpr const char* kMotivoPadrao = "NFSe cancelada a pedido do prestador.";

// The text padded on the left with "0" up to the width; a text of that width or longer unchanged.
std::string PreencherZerosEsquerda(const std::string& aTexto, std::size_t aLargura);

// The access token for the registration and the password: "GerarToken.xml" (registration and
// password as XML text) sent through the component's EnviarSoap with kind 8, service
// "NFSeObterToken" and the action SoapURI + "#getToken", no request or reply log; the token is the
// text of the reply's "retorno". "L001" and "L002" (any case) raise EqbkNFSeException with their
// texts; a SOAP fault, a reply without "retorno" or an empty one raise EqbkNFSeException "Erro ao
// obter o token. Erro " + what came back. The password and the token are secrets of the run.
std::string ObterTokenAcesso(TqbkCustomNFSe* aComponente, const std::string& aInscricao, const std::string& aSenha);

// The issue body: "{}" without any "Rps" element, else a compact JSON array with one object per
// "Rps" in document order, each member a direct child: its name, and as a JSON string the markup
// between its start and end tags, as it is written (not unescaped), a later child of the same
// name replacing an earlier one. A text that is not well-formed XML raises
// EqbkNFSeXmlInvalidoServico.
std::string TransformarXmlEmJson(const std::string& aXml);

// The issue reply as XML the link reads: CDATA markers taken out, the "retorno" text turned into
// "<status>" and one "<nota>" (NumeroNfse, CodVerificacao) per note.
std::string FormatarRetornoLink(const std::string& aXml);

// The log identifier of a cancellation request: the value of its "numeroNota" field; empty when
// the field or the "motivoCancelamento" after it is missing.
std::string IdentificadorCancelamento(const std::string& aRequisicao);

// The collection's own rows, in order, each replacing the ABRASF 1.x command of its alias
// ("ObterLinkImpressaoNfse" twice: the second replaces the first and goes to the end).
TqbkLinhasColecao LinhasPrescon();

// Registered as "Prescon": the ABRASF 1.x rows, then those of LinhasPrescon.
class TqbkPresconCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono" and "Extras" (its "Senha"); the RPS as JSON with the
// token in "RecepcionarRpsSincrono.xml", inside "envelope_soap.xml".
class TqbkEnviarLoteRPSPrescon : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "NumeroNFSe" (required) and the Extras "Senha" and "MotivoCancelamento";
// "CancelarNfse.xml" (registration, number, reason, token: JSON string texts written as XML text)
// inside "envelope_soap.xml".
class TqbkCancelarNFSePrescon : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// Refused before anything is built: the TX2 generation, the queries and the received notes.
class TqbkGerarXMLPorTX2_Prescon : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarSituacaoLoteRpsPrescon : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLoteRpsPrescon : public TqbkConsultarLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePrescon : public TqbkConsultarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRpsPrescon : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNotasTomadasPrescon : public TqbkConsultarNotasTomadasAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterLinkImpressaoNfse": "XML" (the issue reply, required); the city's "LinkImpressao" with
// "?codigo=", the first verification code percent-encoded, and "&exibir=1".
class TqbkObterLinkImpressaoPrescon : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "GerarRegisterXml": refused, with the RPS message in print mode printRPS.
class TqbkGerarRegisterXmlNFSePrescon : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": "XML" (required) unchanged.
class TqbkAssinar_ProxyNFSePrescon : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Refused before anything is built.
class TqbkGerarXMLPorTX2_ProxyNFSePrescon : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkEnviar_ProxyNFSePrescon : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSePrescon : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSePrescon : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSePrescon : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNotasTomadas_ProxyNFSePrescon : public TqbkConsultarNotasTomadas_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" checked against the sending schema and handed unchanged with
// the "Extras" to "EnviarLoteRPS" (its "EnvioSincrono" left as it is); an error code is "-1;" +
// the reply log. With "Cabecalho" the "retorno" tells the type: "LoteNotas" for a text holding
// "Sucesso", else "ListaErros"; no "retorno": "undefined".
class TqbkEnviarSincrono_ProxyNFSePrescon : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNota_ViaProxy": the ABRASF 2.x flow; cancelled when a "retorno" exists and the reply
// holds "Notas canceladas com sucesso", else "false" with a "retorno", "undefined" without.
class TqbkCancelarNota_ProxyNFSePrescon : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
};

}  // namespace fb::nfse::prescon
