// The "TIPLAN" collection: the ABRASF 1.x set whose send command comes from the ABRASF 2.x set, so
// that the city "Recife" (any case) can also issue one RPS synchronously (its own GerarNfseEnvio,
// generated with "MappingEnvioSincrono.txt" for that run only). Sending, querying and cancelling
// refuse the homologation environment unless the city declares homologation servers; Recife's
// NFS-e query by number is refused in production. Cancellation keys are "<number>_<code>"; the
// print register reads request logs whose CDATA held bare ampersands; CR LF as the line break.
//
// City key (section of the component's city, read through LerChaveCidade):
// "AmbienteHomologacaoHabilitado", "1" for a city with homologation servers (no default).
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::tiplan {

// Recife's message namespace: that of the municipal schema TIPLAN published
// (nfse_municipal_v01.xsd, its GerarNfseEnvio of one ABRASF/arquivos Rps). No service description
// of Recife is published: the namespace of its services is the city's TargetNamespace (which also
// sends its actions as they are), and the synchronous send's action is that namespace followed by
// "/GerarNfse"; a city without it gets kMensagemNamespaceServicoRecife and nothing is sent.
inline constexpr const char* kNamespaceRecife = "http://www.nfe.com.br/WSNacional/XSD/1/nfse_municipal_v01.xsd";
inline constexpr const char* kMensagemNamespaceServicoRecife =
    "Informe o namespace do serviço da cidade (TargetNamespace) na seção da cidade.";

inline constexpr const char* kSemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
    "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
inline constexpr const char* kConsultaRecifeIndisponivel =
    "Consulta de NFSe indisponível para Recife. Utilize a Consulta de NFSe por RPS.";
inline constexpr const char* kLoteSincronoRecife = "Geração de XML Síncrono em lote não disponível para Recife.";
inline constexpr const char* kEnvioSincronoIndisponivel = "Envio Síncrono de NFS-e não disponível para este padrão";
inline constexpr const char* kCodigoCancelamentoAusente =
    "Não foi encontrado o código de cancelamento na chave. Favor verificar a documentação sobre como montar a "
    "chave para cancelamento de NFSe";

// True when the component's city is "Recife" without regard to case.
bool CidadeRecife(const TqbkCustomNFSe* aComponente);
// Raises EqbkNFSeProxyException kSemHomologacao in homologation unless the city's
// "AmbienteHomologacaoHabilitado" is "1".
void VerificarHomologacao(TqbkCustomNFSe* aComponente);
// A GerarNfseEnvio of the ABRASF namespace (kNamespaceAbrasfArquivos) as Recife takes it: the
// root's declaration becomes kNamespaceRecife and each "<InfRps " declares the ABRASF namespace as
// its default, so the RPS stays in it. Any other message (an ABRASF 1.00 lot) is returned as it is.
std::string AjustarMensagemRecife(const std::string& aXml);
// The request log as the print register loads it: CDATA markers removed and every "&" that begins
// no entity or character reference written "&amp;".
std::string PrepararLogRegistro(const std::string& aLog);

// The collection's own 12 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasTiplan();

// Registered as "TIPLAN": the ABRASF 1.x rows, then LinhasTiplan.
class TqbkTiplanCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaTiplan : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": the ABRASF 2.x send ("EnvioSincrono" "true" goes to "GerarNfse", kind 8, with
// Recife's action, its TargetNamespace + "/GerarNfse"); the RPS keys of the ABRASF 1.x lot (each Rps's
// Prestador/Cnpj and IdentificacaoRps).
class TqbkEnviarLoteRPSTiplan : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaSoapActionName() override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "RetornaChave": "NumeroNFSe" (required) and "CodigoCancelamento" ("2" when empty) joined by "_".
class TqbkRetornaChaveTiplan : public TqbkRetornaChaveAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the RPS read from the request log through PrepararLogRegistro.
class TqbkGerarRegisterXmlNFSeTiplan : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "AssinarXML_ViaProxy": AjustarMensagemRecife, then the lot signing of the component's settings;
// every failure as EqbkNFSeSignatureException.
class TqbkAssinar_ProxyNFSe_Tiplan : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": for Recife with the Extras "EnvioSincrono" "true", a TX2 holding
// "INCLUIRITEM" (one RPS of Recife's message) more than once is refused before anything is
// generated, and the run generates with "MappingEnvioSincrono.txt" (the component's
// MappingFileName is not changed). Otherwise the ABRASF 1.x generation.
class TqbkGerarXMLPorTX2_ProxyNFSeTiplan : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;

 private:
  bool SincronoRecife(TqbkCustomNFSe* aComponente);
};

// "CancelarNota_ViaProxy": VerificarHomologacao; the number and the code are the key's two parts
// (no code: kCodigoCancelamentoAusente); the city's IBGE code.
class TqbkCancelarNota_ProxyNFSeTiplan : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
  std::string ObterCodigoCancelamento() override;
};

// "EnviarSincrono_ViaProxy": only for Recife (else EqbkNFSeEnvioSincronoInexistente
// kEnvioSincronoIndisponivel, nothing sent); an error code counts only in a reply without a filled
// CompNfse.
class TqbkEnviarSincrono_ProxyNFSeTiplan : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathCodigoErro() override;
};

// "Enviar_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy": VerificarHomologacao,
// then the base.
class TqbkEnviar_ProxyNFSeTiplan : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeTiplan : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeTiplan : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": VerificarHomologacao; Recife in production raises
// EqbkNFSeOperacaoIndisponivelException kConsultaRecifeIndisponivel; then the base.
class TqbkConsultarNota_ProxyNFSeTiplan : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::tiplan
