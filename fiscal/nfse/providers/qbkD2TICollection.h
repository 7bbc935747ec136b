// The "D2TI" collection: the ABRASF 1.x list with a synchronous issue only. The lot goes inside
// "RecepcionarRpsSincrono.xml" with the environment code ("2" homologation, "1" production) and
// the Extras "Senha" as the lot's token; status code "100" is a success. The cancellation carries
// the municipality's SIAFI code (from the built-in municipalities table) and a time stamp; nothing
// is signed.
//
// Its commands change none of the component's settings: the send's long time-out is the command's
// own (kTimeOutD2TI) and the synchronous mapping file is that of the generation asking for it.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"

namespace fb::nfse::d2ti {

inline constexpr int kTimeOutD2TI = 600000;
inline constexpr const char* kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kMensagemAssincrono =
    "Envio Assíncrono não disponível para o padrão D2TI. Utilize o envio Síncrono.";
inline constexpr const char* kMensagemGeracaoAssincrona = "Geração de XML Assíncrono não disponível para o padrão D2TI.";
inline constexpr const char* kMensagemLote = "Padrão D2TI não aceita inclusão em lote.";
inline constexpr const char* kMensagemSenha = "Informe o parâmetro Senha. Exemplo: Senha=XXXXXXXXXXXXXXX";

// "2" in homologation, "1" in production.
std::string CodigoAmbienteD2TI(const TqbkCustomNFSe* aComponente);
// The SIAFI code of an IBGE code; every failure as EqbkNFSeException "Problema ao buscar
// informações da cidades no arquivos Cidades.db: <cause>".
std::string CodigoSiafiD2TI(const std::string& aCodigoIBGE);
// The collection's 13 replacing rows.
TqbkLinhasColecao LinhasD2TI();

// Registered as "D2TI": the ABRASF 1.x list, then LinhasD2TI.
class TqbkD2TICollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

class TqbkRetornaStringQuebraDeLinhaD2TI : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": the request's characters treated, sent with the command's own long time-out;
// pointer files when the reply's Numero is neither empty nor "0", one per Rps of the lot.
class TqbkEnviarLoteRPSD2TI : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSD2TI();
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  std::string RetornaXPathProtocolo() override;
};

// "CancelarNFSe": "NumeroNFSe" is "<number>_<second value>"; "CancelarNfseEnvio.xml" with the
// environment code, the SIAFI code of "CodigoMunicipioIBGE", the time, the Extras "Senha" (as XML
// text, a secret of the run), the number and the second value. Logs named by numeroNota.
class TqbkCancelarNFSeD2TI : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeD2TI();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": nothing is signed; the required "XML" unchanged.
class TqbkAssinarXMLD2TI : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CorrigirCaracteresXml": CDATA markers out, the city's marker made "|", the first nfseLote's XML
// (else the text).
class TqbkCorrigeCaracteresXmlD2Ti : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the RPS are nfseLote elements; the NFS-e count is that of numeroNota, each
// NFS-e the first retornoNfseLote (one note per synchronous send), its RPS the whole
// "RpsLogEnvio".
class TqbkGerarRegisterXmlNFSeD2TI : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfsePorIndice() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
  int ContarNfse(fb::engine::TqbkXPath& aSelecao) override;
};

// "GerarXMLPorTX2_ViaProxy": refused before generating unless the Extras say "EnvioSincrono=true";
// then one RPS (a TX2 file or text with more than one "INCLUIRRPS", in any case, is refused) through
// "MappingEnvioSincrono.txt" for this run only; the Extras "Delimitador" around the whole XML.
class TqbkGerarXMLPorTX2_ProxyNFSeD2TI : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  // The lot's "Token" is always the placeholder the synchronous send fills from the Extras "Senha".
  void PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

class TqbkEnviar_ProxyNFSeD2TI : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "RecepcionarRpsSincrono.xml" (environment code, the lot with its token
// filled). "codigoStatus" "100" gives the result (with "Cabecalho" the synchronous document); a
// SOAP fault comes back as it came; any other reply is "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeD2TI : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

class TqbkConsultarLote_ProxyNFSeD2TI : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNFSePorRPS_ProxyNFSeD2TI : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNota_ProxyNFSeD2TI : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the whole "ChaveNota" as "NumeroNFSe" (the cancellation splits it), the
// municipality of the Extras "CodigoMunicipioIBGE", else the city's. Cancelled on codigoStatus
// "100", failed on another with erro/descricao as the reason.
class TqbkCancelarNota_ProxyNFSeD2TI : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  std::string ObterValorChave(int aIndice) override;
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
};

}  // namespace fb::nfse::d2ti
