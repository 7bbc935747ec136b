// The "ISSONLINE" collection: a municipal system with its own upper-case layout ("NFSE", "NOTAS",
// "NOTA" with "LOTE", "SEQUENCIA", "COD"; errors as "INCONSISTENCIA", "ERRO" and "STATUS"). Every
// request is wrapped in an operation message ("operacao.xml": the operation code, the login, the
// MD5 of the password in lower-case hexadecimal and the message) instead of being signed. The
// batch number the sender puts in LOTE is the protocol of later queries; the pointer key of a
// sent note is "<LOTE>_<SEQUENCIA>". The collection registers its own 22 commands only.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::issonline {

inline constexpr const char* kMensagemSincrono = "Envio Síncrono de NFS-e não disponível para este padrão";
inline constexpr const char* kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kMensagemValidarEsquema =
    "A opção de validar esquema antes do envio não está disponível para esta cidade.";
inline constexpr const char* kMensagemLote = "Parâmetros Extras para cancelamento: Lote=1234";
inline constexpr const char* kAjudaCredenciais = "Parâmetros Extras para o método: Login=12345678901;Senha=1234";
inline constexpr const char* kTextoCancelada = "Nota Cancelada Com Sucesso";

// The operation codes of the operation message.
enum TqbkOperacaoIssOnLine { opEnvio = 1, opCancelamento = 2, opConsultaLote = 3, opConsultaSequencia = 4 };

class TqbkIssOnLineUtils {
 public:
  // "operacao.xml" of the city filled with the code, the login (as XML text), the MD5 of the
  // password and the message as given. The digest, the Senha element, is a secret of the run.
  static std::string MontarOperacao(int aCodigo, const std::string& aLogin, TqbkCustomNFSe* aComponente,
                                    const std::string& aMensagem, const std::string& aSenha);
};

// The Extras "Login" and "Senha", trimmed; either empty raises EqbkNFSeCollectionException with
// the help text.
void ObterCredenciaisIssOnLine(const std::string& aExtras, const std::string& aAjuda, std::string& aLogin,
                               std::string& aSenha);
// In homologation, the city's section of the homologation servers file must name an "NFSe"
// server; otherwise EqbkNFSeProxyException tells how to test in production.
void VerificarServidorHomologacaoIssOnLine(TqbkCustomNFSe* aComponente);
// Whether a reply to a batch send accepts the batch: not empty, no SOAP fault, no ERRO text and no
// INCONSISTENCIA or STATUS element.
bool LoteAceitoIssOnLine(const std::string& aResposta);

TqbkLinhasColecao LinhasIssOnLine();

// Registered as "ISSONLINE": the rows of LinhasIssOnLine on an empty list.
class TqbkIssOnLineCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML" and "Extras"; the batch with its characters treated, inside the operation
// of code 1. The reply gets "<Protocolo>" + the sent LOTE after its first "</Mensagem>"; the
// pointer files of the batch's notes are written when the reply accepts a batch whose LOTE is
// neither empty nor "0".
class TqbkEnviarLoteRPSIssOnLine : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSIssOnLine();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  // One key "<LOTE>_<SEQUENCIA>" per NOTA; its DATAEMISSAO and HORAEMISSAO must exist too.
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  std::string RetornaXPathProtocolo() override;

 private:
  // The request of the run, held for the reply's treatment (logs on or off alike).
  std::string requisicao_;
};

// "ConsultarLoteRPS": "Protocolo" (the LOTE) and "Extras"; with an Extras "Sequencia" the query by
// sequence (code 4), else the batch query (code 3).
class TqbkConsultarLoteRpsIssOnLine : public TqbkConsultarLoteRpsAbrasf {
 public:
  TqbkConsultarLoteRpsIssOnLine();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": "Extras" (Login, Senha, Lote required; InscricaoMunicipal, SeqFinal,
// Justificativa) and "NumeroNFSe"; one note, or a range with SeqFinal and Justificativa (code 2).
class TqbkCancelarNFSeIssOnline : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeIssOnline();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": the NOTA of "NumeroNota" out of the batch query of the Extras "Lote"
// (else of the newest pointer file written for the same login), escaped inside "&lt;NFSE&gt;".
class TqbkConsultarNFSeIssOnline : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeIssOnline();
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The batch of the newest pointer file whose request log was sent with this login; empty when
  // there is none.
  static std::string ObterLoteRecente(TqbkCustomNFSe* aComponente, const std::string& aLogin);
  static std::string ExtrairNotaConsulta(const std::string& aResposta, const std::string& aNumeroNota);
};

class TqbkEnviar_ProxyNFSeIssOnLine : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  TqbkCollectionItem* ObterComandoEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathProtocolo() override;
  // The sent batch's LOTE when the reply accepts it (LoteAceitoIssOnLine); else "-1;" and the
  // reply log.
  std::string MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) override;

 private:
  std::string xmlEnviado_;
};

// "ConsultarLote_ViaProxy": the server checked, then the 1.x proxy ("ConsultarLoteRPS" with
// "Protocolo" and "Extras"); the reply's escaped "<BR />" marks become CR LF before the answer is
// built.
class TqbkConsultarLote_ProxyNFSeIssOnLine : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" "<number>_..." and the Extras; cancelled when the reply's
// NOTA says exactly "Nota Cancelada Com Sucesso".
class TqbkCancelarNota_ProxyNFSeIssOnline : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
};

class TqbkEnviarSincrono_ProxyNFSeIssOnLine : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNFSePorRPS_ProxyNFSeIssOnLine : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML" and "AssinarXML_ViaProxy": nothing is signed; the required "XML" through the
// city's "CorrigirXml" and the character treatment.
class TqbkAssinar_ProxyNFSeIssOnline : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkRetornaStringQuebraDeLinhaIssOnLine : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

class TqbkGerarXMLPorTX2_ProxyNFSeIssOnLine : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathRps() override;
};

// "GerarRegisterXml": notes and RPS are NOTA elements; the RPS of note i is the NOTA of the sent
// batch with the same LOTE and SEQUENCIA (compared in code), found in "RpsLogEnvio" or through
// the pointer file "<LOTE>_<SEQUENCIA>".
class TqbkGerarRegisterXmlNFSeIssOnLine : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  int ContarRps(fb::engine::TqbkXPath& aSelecao) override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
};

}  // namespace fb::nfse::issonline
