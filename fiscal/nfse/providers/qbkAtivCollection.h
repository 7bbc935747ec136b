// The "Ativ" collection: a municipal system that issues one note at a time, synchronously, in a
// layout of its own ("NFSE", "LOTE", "NOTAS", "NOTA", "RPS"). Every request is wrapped in an
// operation message ("operacao.xml": the operation code, the user, the MD5 of the password in
// lower-case hexadecimal and the message) instead of being signed. An issued note is told by the
// text "Registrada nota com número:" in the reply's NOTA, a cancelled one by "Nota Cancelada".
// The collection registers its own 22 commands only: the ABRASF 1.x list is not run, so its other
// aliases ("AssinarXML", "ConsultarLoteRPS", "ConsultarNFSe", "RetornaCampoComum") do not exist.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"

namespace fb::nfse::ativ {

inline constexpr const char* kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kMensagemAssincrono = "Envio Assíncrono de NFS-e não disponível para este padrão.";
inline constexpr const char* kMensagemLote = "Geração de XML em lote não é suportado para o padrão Ativ.";
inline constexpr const char* kTextoEmitida = "Registrada nota com número:";
inline constexpr const char* kTextoCancelada = "Nota Cancelada";

// The operation codes of the operation message.
enum TqbkOperacaoAtiv { opEmissao = 1, opCancelamento = 2, opConsultaRps = 3 };

class TqbkAtivUtils {
 public:
  // "operacao.xml" of the city filled with the code, the user (as XML text), the MD5 of the
  // password and the message (inside a CDATA section, a "]]>" of its own split so that the
  // section cannot end early). The digest, the SENHA element, is a secret of the run.
  static std::string MontarOperacao(int aCodigo, const std::string& aUsuario, TqbkCustomNFSe* aComponente,
                                    const std::string& aMensagem, const std::string& aSenha);
  // The RPS number as the service writes it: a whole number of at most 12 digits (or already in
  // the service's form), zeros on the left, "0000-0000-0000". Anything else raises
  // EqbkNFSeException.
  static std::string FormatarNumeroRps(const std::string& aNumero);
  // The number of such a text ("0000-0000-0123" → "123"): hyphens and left zeros gone ("0" for
  // zero); empty for an empty text.
  static std::string NumeroRpsSimples(const std::string& aTexto);
};

// The collection's 22 rows.
TqbkLinhasColecao LinhasAtiv();

// Registered as "Ativ": the rows of LinhasAtiv on an empty list.
class TqbkAtivCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML", "Extras", "Login", "Senha"; the message's characters treated, inside the
// operation message of code 1. Logs named by the message's LOTE.
class TqbkEnviarLoteRPSAtiv : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSAtiv();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "NumeroRPS", "Login", "Senha", "Lote", "NumeroNFSe"; "CancelarNfse.xml" (the
// component's municipal registration, the batch, the RPS number formed) inside the operation of
// code 2. Logs named by "NumeroNFSe", else by the request's RPS number.
class TqbkCancelarNFSeAtiv : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeAtiv();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": the base's parameters, then "Login", "Senha", "Lote";
// "ConsultarNfsePorRps.xml" (registration, batch, RPS number formed) inside the operation of code
// 3. Logs named "<number>-1-1".
class TqbkConsultarNFSePorRpsAtiv : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRpsAtiv();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else none.
class TqbkRetornaStringQuebraDeLinhaAtiv : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CorrigirCaracteresXml": the required "XML" without its CDATA markers.
class TqbkCorrigeCaracteresXmlAtiv : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarSituacaoLoteRpsAtiv : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and the Extras "Login" and "Senha" (required) to
// "EnviarLoteRPS" as they are. A reply saying "Registrada nota com número:" is the result (with
// "Cabecalho" the synchronous document); any other "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeAtiv : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkEnviar_ProxyNFSeAtiv : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarLote_ProxyNFSeAtiv : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNota_ProxyNFSeAtiv : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" is "<RPS number>_<batch>" (an empty part taken from the
// Extras "NumeroRPS" or "Lote"), the Extras "Login" and "Senha" required, "NumeroNFSe" optional.
// Cancelled when the reply's NOTA says "Nota Cancelada" (letter case as written), failed with that
// text as the reason otherwise, "undefined" without a NOTA.
class TqbkCancelarNota_ProxyNFSeAtiv : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the RPS of the parameters, the Extras "Login", "Senha" and "Lote"
// (required).
class TqbkConsultarNFSePorRPS_ProxyNFSeAtiv : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": nothing is signed; the required "XML" unchanged.
class TqbkAssinar_ProxyNFSeAtiv : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": one RPS per generation (a TX2 file or text with more than one
// "INCLUIRRPS" is refused); the RPS element is NOTA.
class TqbkGerarXMLPorTX2_ProxyNFSeAtiv : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathRps() override;
};

// "GerarRegisterXml": the NFS-e and the RPS are NOTA elements. Note i of the reply is its i-th
// NOTA, and its RPS the NOTA of "RpsLogEnvio" whose RPS number equals the note's own (numbers
// compared without hyphens and left zeros).
class TqbkGerarRegisterXmlNFSeAtiv : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  int ContarRps(fb::engine::TqbkXPath& aSelecao) override;
};

}  // namespace fb::nfse::ativ
