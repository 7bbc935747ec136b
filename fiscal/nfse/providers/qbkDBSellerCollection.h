// The "DBSeller" collection: the ABRASF 1.x messages with the SOAP operation element of every
// request prefixed by environment ("hom:" with the city's NamespaceCidadeHomologacao, "prod:" with
// its NamespaceCidadeProducao, declared where the templates hold "##NAMESPACE##"), the lot and the
// queries signed by the generic commands, the cancellation order signed on its InfPedidoCancelamento,
// RPS keyed by CNPJ, number and type, and the asynchronous send only.
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::dbseller {

inline constexpr const char* kMarcaNamespace = "##NAMESPACE##";
inline constexpr const char* kSemNamespaceHomologacao = "Namespace de Homologação não informado no arquivo nfseLocais.ini";
inline constexpr const char* kSemNamespaceProducao = "Namespace de Produção não informado no arquivo nfseLocais.ini";
inline constexpr const char* kChaveCancelamento =
    "Chave de cancelamento deve conter 15 caracteres no formato:\rAno + Número da nota preenchido com 0's à "
    "esquerda\rEx: 201700000000001";
inline constexpr const char* kEnvioSincronoIndisponivel = "Envio Síncrono de NFS-e não disponível para o padrão DBSeller";
inline constexpr const char* kXmlSincronoIndisponivel = "Geração de XML Síncrono não disponível para o padrão DBSeller.";
inline constexpr const char* kOperacaoNaoSuportada = "Essa operação não é suportada para esta cidade.";

// The declaration of the city's namespace of the component's environment: xmlns:hom="..." in
// homologation, xmlns:prod="..." otherwise; a city without it raises EqbkNFSeLocaisIniException.
std::string MontarNamespaceCidade(TqbkCustomNFSe* aComponente);
// "hom:" in homologation, "prod:" otherwise.
std::string PrefixoAmbiente(TqbkCustomNFSe* aComponente);
// The request with "##NAMESPACE##" declared and every one of aTags prefixed.
std::string AplicarNamespace(TqbkCustomNFSe* aComponente, std::string aXml, const std::vector<std::string>& aTags);
// The pointer key of an RPS: "<CNPJ padded to 14>_<Numero>_<Tipo>" (the series is no part of it).
std::string ChaveRpsDBSeller(const std::string& aCnpj, const std::string& aNumero, const std::string& aTipo);

// The collection's own 13 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasDBSeller();

// Registered as "DBSeller": the ABRASF 1.x rows, then LinhasDBSeller.
class TqbkDBSellerCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the lot enveloped, its namespace declared and "RecepcionarLoteRps" prefixed;
// the pointer keys by ChaveRpsDBSeller. A pointer that named another lot's request log is replaced
// and the change recorded in the exception log.
class TqbkEnviarLoteRPSDBSeller : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  void GerarArquivosPonteiro(const std::string& aTexto, const std::vector<std::string>& aChaves) override;
};

// "ConsultarSituacaoLoteRPS": (CNPJ, IM, Protocolo) with the operation prefixed.
class TqbkConsultarSituacaoLoteRpsDBSeller : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLoteRPS": (CNPJ, IM, Protocolo) with the operation prefixed; the reply's escaped
// ampersands and inner declarations taken away and its entities decoded before it is logged.
class TqbkConsultarLoteRpsDBSeller : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSePorRPS": (NumeroRPS, SerieRPS, TipoRPS, CNPJ, IM) with the operation prefixed.
class TqbkConsultarNFSePorRpsDBSeller : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": a 15-character key; "PedidoCancelamento.xml" signed on its InfPedidoCancelamento
// ("C1"; no character treatment) inside "CancelarNfse.xml", the operation prefixed. An empty IBGE
// code is the city's, a code "0" is "2".
class TqbkCancelarNFSeDBSeller : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaCodigoCancelamentoPadrao() override { return "2"; }
};

// "RetornaStringQuebraDeLinha": "&#xD;" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaDBSeller : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&#xD;"; }
};

// "GerarRegisterXml": the RPS of a note found by CNPJ, number and type through the pointer
// "<CNPJ>_<Numero>_<Tipo>"; when the note carries a series the RPS found must carry the same, so
// that an RPS of another series that took the pointer over is never printed in its place.
class TqbkGerarRegisterXmlNFSeDBSeller : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) override;
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                         const std::string& aTipo, TqbkCustomNFSe* aComponente,
                                         const std::string& aRpsLogEnvio) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
  // The XML of the RPS of the key in a request log (plain when it holds "<Discriminacao>", else
  // its CDATA content); empty when there is none.
  virtual std::string LocalizarRpsNoLog(const std::string& aLog, const std::string& aNumero, const std::string& aSerie,
                                        const std::string& aTipo, const std::string& aCnpj);
  // The candidate RPS elements of a log, by local names only (the values are compared in code).
  virtual std::string ComandoSelecaoRpsNumeroTipo();
};

// "GerarXMLPorTX2_ViaProxy": refused for the Extras' EnvioSincrono "true".
class TqbkGerarXMLPorTX2_ProxyNFSeDBSeller : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": no protocol when the reply also holds an error code.
class TqbkEnviar_ProxyNFSeDBSeller : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string ObterProtocolo(const std::string& aResposta) override;
};

// "EnviarSincrono_ViaProxy": refused before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeDBSeller : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": refused.
class TqbkConsultarNota_ProxyNFSeDBSeller : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::dbseller
