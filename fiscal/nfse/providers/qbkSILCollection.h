// The "SIL" collection: a municipal system with messages of its own on ABRASF 1.x command classes.
// The RPS of a lot are "nfd" elements of a "tbnfd"; the service answers a lot with a receipt
// ("nfd"/"recibo"/"codrecibo", "datahora", "numeronotas", "codmunicipio") that is the lot's
// protocol, and issued notes come back as "nfdok" elements with a "NOTA_FISCAL" part. Every
// request carries the user (CPF or login) and the hash of the password (Base64 of the SHA-1 of the
// password with its ASCII letters upper-cased), both from the Extras; the hashSenha element is masked in every
// log and message. There are no homologation servers: the send, the lot query, the note query and the
// print link refuse to run in homologation.
//
// The messages are those the provider published, in no namespace: the lot a tbnfd of one nfd
// (WSEntradaNfd.xsd), the cancellation order an nfd (WSEntradaCancelar.xsd). Each request is the
// operation of the provider's services (http://webservices.sil.com/, document/literal): nfdEntrada
// and nfdEntradaCancelar carry the user, the hash and the message as escaped text in a part named
// like the operation, nfdSaida the receipt as escaped text in "recibo", urlNfd the note's keys.
// Neither published message has a place for a signature: nothing is signed.
//
// City keys (its section of the city file, through LerChaveCidade):
// - "CancelamentoHabilitado": a number (0 off) or "true"/"false" in any case, default "0"; off,
//   the cancellation is refused before anything is built.
//
// Every SOAP command of the collection waits up to kTimeOutSIL for its answer (its own time-out,
// SetTimeOutEnvio shortens it); the component's settings are never changed.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfAssinatura.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::sil {

inline constexpr int kTimeOutSIL = 600000;
inline constexpr const char* kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kMensagemSincrono = "Envio Síncrono de NFS-e não disponível para este padrão";
// A lot (or a TX2) of more than one RPS: the published lot holds one nfd.
inline constexpr const char* kMensagemLoteSIL =
    "O padrão SIL recebe um nfd (uma RPS) por envio: gere e envie cada RPS em um XML.";
// The completion of a protocol that is a bare receipt code (9 characters).
inline constexpr const char* kComplementoProtocolo = "_00/00/0000 00:00:00_0_0000000";

// The Extras "CpfUsuario", trimmed; when empty, the Extras "Login", trimmed.
std::string ObterCpfUsuarioSIL(const std::string& aExtras);
// The user and the password hash of the Extras: "HashSenha" as given, else the hash of "Senha"
// with its ASCII letters upper-cased. The hashSenha element is a secret of the run. A missing user,
// or neither a password nor a hash, raises EqbkNFSeCheckParams with MensagemCredenciaisSIL.
void ObterCredenciaisSIL(const std::string& aExtras, std::string& aUsuario, std::string& aHash);
std::string MensagemCredenciaisSIL();
// The seven lines (CR LF between them) of the refusal in homologation.
std::string MensagemHomologacaoSIL();
// EqbkNFSeProxyException with that text when the component's Ambiente is homologation.
void RecusarHomologacaoSIL(TqbkCustomNFSe* aComponente);
// "true" when the simplified protocol is asked: the Extras "ProtocoloSimplificado", trimmed, is
// exactly "true" or "True".
bool ProtocoloSimplificadoSIL(const std::string& aExtras);
// The number of a municipal registration from the note's "TimbreContribuinteLinha4": a comma
// list, item 3 when it is a whole number, else item 1; RemoverMascaraNumero of it.
std::string ObterInscricaoTimbreSIL(const std::string& aTimbre);
// The collection's 24 rows ("CorrigirXml" comes twice: the second replaces the first).
TqbkLinhasColecao LinhasSIL();

// Registered as "SIL": the rows of LinhasSIL on an empty list.
class TqbkSILCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML" (the tbnfd) and "Extras"; "RecepcionarLoteRps.xml" (user, hash, the
// city's IBGE code, the lot), refused in homologation; logs without an identifier. A reply with a
// "codrecibo" writes one pointer file per nfd, keyed "<registration>_<numerort>".
class TqbkEnviarLoteRPSSIL : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSSIL();
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "ConsultarLoteRPS": "Protocolo" (the receipt XML, or the simplified protocol with the Extras
// "ProtocoloSimplificado") and "Extras"; "NfdSaida.xml" (user, hash, registration, the receipt).
class TqbkConsultarLoteRpsSIL : public TqbkConsultarLoteRpsAbrasf {
 public:
  TqbkConsultarLoteRpsSIL();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe" and "ConsultarNota_ViaProxy": "NumeroNota" and "Extras" ("CodigoMunicipio",
// "Serie" default "7", "InscricaoMunicipal"); "UrlNfd.xml". Every failure as EqbkNFSeException.
class TqbkConsultarNFSeSIL : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeSIL();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "PedidoCancelamento.xml" (registration, number, reason and date as XML text)
// signed on "nfd" through the collection's "AssinarXML_ViaProxy", inside "CancelarNfse.xml" (user,
// hash, the signed order).
class TqbkCancelarNfseSIL : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNfseSIL();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
};

// The order signed by "AssinarXML_ViaProxy" with "ElementoAssinar" "nfd"; that parameter is empty
// again afterwards, whatever the outcome.
std::string AssinarPedidoCancelamentoSIL(TqbkCustomNFSe* aComponente, const std::string& aPedido);

class TqbkRetornaCampoComumSIL : public TqbkRetornaCampoComumAbrasf {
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

// "GerarRegisterXml": per nfdok, the nfd of its registration (by containment) and RPS number from
// "RpsLogEnvio" or the request log its pointer file names, alone inside a "tbnfd" (no "<Rps>"
// wrapper), then the note.
class TqbkGerarRegisterXmlNFSeSIL : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string ComandoNodeNfsePorIndice() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                         const std::string& aTipo, TqbkCustomNFSe* aComponente,
                                         const std::string& aRpsLogEnvio) override;
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaSIL : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "CorrigirXml": the XML unchanged. The provider's long time-out is each SOAP command's own.
class TqbkCorrigeXmlSIL : public TqbkCorrigeXmlAbrasf {};

// "GerarXMLPorTX2_ViaProxy": the first RPS is the first nfd.
class TqbkGerarXMLPorTX2_ProxyNFSeSIL : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathRps() override;
  // A TX2 of more than one RPS, given as a file or as text, is refused before anything is
  // generated (kMensagemLoteSIL).
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": "XML" (required), "Extras", "ElementoAssinar" (default "tbnfd"): the
// element signed whole (reference URI ""), the enveloped transform, the signature its last child.
// Every failure as EqbkNFSeSignatureException "Erro ao assinar o xml: <cause>".
class TqbkAssinar_ProxyNFSeSIL : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": refused in homologation; "EnviarLoteRPS" with "XML" and "Extras" as they are.
// The protocol is the receipt (the nfd holding recibo/codrecibo), or with "ProtocoloSimplificado"
// "<codrecibo>_<datahora>_<numeronotas>_<codmunicipio>"; a receipt without a codrecibo is "-1;"
// and the reply log.
class TqbkEnviar_ProxyNFSeSIL : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterProtocolo(const std::string& aResposta) override;
  // The simplified protocol of a receipt: a part the receipt lacks takes the value of the
  // completion of a bare code ("00/00/0000 00:00:00", "0", "0000000"); empty without a codrecibo.
  virtual std::string MontarProtocoloSimplificado(const std::string& aResposta);
};

class TqbkEnviarSincrono_ProxyNFSeSIL : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": refused in homologation, else the 1.x proxy ("ConsultarLoteRPS" with
// "Protocolo" and "Extras"), answered with the notes of NOTA_FISCAL.
class TqbkConsultarLote_ProxyNFSeSIL : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfseLote() override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNfseCancelada() override;
};

class TqbkConsultarNFSePorRPS_ProxyNFSeSIL : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": only for a city whose "CancelamentoHabilitado" is on; "CancelarNFSe"
// with the number of "ChaveNota", the credentials, the component's registration and the Extras
// "motivocancelamento" and "datacancelamento".
class TqbkCancelarNota_ProxyNFSeSIL : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathSucessoCancelamento() override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

// "ObterLinkImpressaoNfse": a NOTA_FISCAL's link built from the production "NFSe" address, the
// masked CNPJ, its number and key (both URL-encoded); otherwise the note's "urlNfd".
class TqbkObterLinkImpressaoSIL : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
  virtual std::string MontarLinkImpressaoSIL(TqbkCustomNFSe* aComponente, const std::string& aNumeroNota,
                                             const std::string& aChaveValidacao);
};

}  // namespace fb::nfse::sil
