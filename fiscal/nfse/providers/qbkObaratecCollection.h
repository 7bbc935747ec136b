// The "Obaratec" collection: the ABRASF 1.x set for a municipal system with a layout of its own
// over SOAP. Each RPS is an EmissaoNota identified by its attributes InscricaoMunicipal, NumeroRps
// and IdBloco, a lot is an Nfse of them; issued notes come back as nfse elements, a cancellation's
// answer as the Answer attribute of a Header. The password of the Extras ("Senha", a secret of the
// run) goes in the envelope the provider builds ("envelope_soap.xml": password, message, type
// "5" for the send and "4" for the cancellation). Only synchronous issuing; nothing is signed.
// The "Giap" collection derives from it, keyed by IdBloco.
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::obaratec {

// The Extras' "Senha" (required), trimmed, its Senha element registered as a secret of the
// run.
std::string LerSenha(const std::string& aExtras);
// "envelope_soap.xml" (line breaks removed) with the password, the message and the type character.
std::string EnvelopeObaratec(TqbkCustomNFSe* aComponente, const std::string& aSenha, const std::string& aXml,
                             const std::string& aTipo);
// The parts of a pointer key: the registration and the RPS's identifying attribute, as they are.
fb::engine::PartesChavePonteiro PartesChaveObaratec(const std::string& aInscricao, const std::string& aIdentificador);

// The collection's own 13 rows, each replacing the ABRASF 1.x command of its alias.
TqbkLinhasColecao LinhasObaratec();

// Registered as "Obaratec": the ABRASF 1.x rows, then those of LinhasObaratec.
class TqbkObaratecCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xD;".
class TqbkRetornaStringQuebraDeLinhaOBaratec : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono", "Extras"; accents removed, inside the envelope with
// type "5". Pointer files once the reply has a NumeroNfse element (even empty): one per
// EmissaoNota, keyed by its registration and its RetornaAtributoChave ("NumeroRps").
class TqbkEnviarLoteRPSOBaratec : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  std::string NormalizarRetornoEnvio(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathNumeroNfseEnvio() override;
  // The EmissaoNota attribute that identifies an RPS: "NumeroRps".
  virtual std::string RetornaAtributoChave();
};

// "CancelarNFSe": "NumeroNFSe", "NumeroRPS" (required), "CodigoCancelamento" ("0" as "1012", empty
// kept); "CancelarNfse.xml" (RPS, registration, NFS-e, code) inside the envelope with type "4".
class TqbkCancelarNFSeOBaratec : public TqbkCancelarNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ComandoIdentificadorCancelamento() override;
  std::string RetornaCodigoCancelamentoPadrao() override;
};

// "CorrigirCaracteresXml": "XML" without its CDATA markers when it has any.
class TqbkCorrigeCaracteresXmlOBaratec : public TqbkCorrigeCaracteresXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": only with "EnvioSincrono=true" (the 2.x generation); the Extras
// "Delimitador" (else "DelimitadorRps") before each EmissaoNota of the Nfse and before its end.
class TqbkGerarXMLPorTX2_ProxyNFSeOBaratec : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": "XML" unchanged.
class TqbkAssinar_ProxyNFSeOBaratec : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as given; the reply unescaped
// when it has a NumeroNfse (with "Cabecalho" the synchronous summary), else "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeOBaratec : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "CancelarNota_ViaProxy": "ChaveNota" as NFS-e and RPS numbers; done when the Header's Answer
// holds "Cancelada(s) com Sucesso!", else failed with the Answer (or "Erro").
class TqbkCancelarNota_ProxyNFSeOBaratec : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
  std::string ObterMotivoFalhaCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "GerarRegisterXml": one record per nfse; its RPS is the EmissaoNota of the component's
// registration whose RetornaAtributoRps equals the nfse's IdBloco, found in the log given or
// through the pointer file (candidates by local name, attributes compared in code).
class TqbkGerarRegisterXmlNFSeOBaratec : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  std::string ComandoSelecaoRpsChave() override;
  std::string ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai, int aIndice,
                           const std::string& aFilho) override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  std::string TratarXmlRegistro(const std::string& aXml) override;
  // The EmissaoNota attribute the nfse's IdBloco is matched with: "NumeroRps".
  virtual std::string RetornaAtributoRps();
};

// Refused: "Enviar_ViaProxy" (asynchronous), "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy",
// "ConsultarNota_ViaProxy".
class TqbkEnviar_ProxyNFSeOBaratec : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeOBaratec : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeOBaratec : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeOBaratec : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::obaratec
