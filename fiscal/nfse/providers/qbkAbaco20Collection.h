// The "ABACO20" collection: the ABRASF 1.x list whose send, queries, cancellation and signing come
// from the ABRASF 2.x classes. Every request carries the company's password (the Extras key
// "Senha") and a homologation flag; the provider is named by CNPJ or CPF through templates holding
// both alternatives; the RPS (InfDeclaracaoPrestacaoServico) are signed with the ids "R1", "R2"...
// and the lot with its own Id ("L1" when it has none); the print register finds an RPS by CNPJ,
// number and series, the key of the pointer files its send writes. No asynchronous send, no lot
// query and no lot situation.
//
// Every value put into a request goes in as XML text (escaped), and the password is masked in
// every log and message of the run.
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkMappingDataset.h"

namespace fb::nfse::abaco20 {

// The collection's own rows, registered after LinhasAbrasf, each replacing the base's command.
TqbkLinhasColecao LinhasAbaco20();

// Registered as "ABACO20": the rows of LinhasAbrasf, then those of LinhasAbaco20.
class TqbkAbaco20Collection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "true" in homologation, else "false".
std::string ValorHomologacao(TqbkCustomNFSe* aComponente);
// The trimmed Extras value "Senha", its Senha element a secret of the run; any failure:
// EqbkNFSeException "É necessário informar o parâmetro extra Senha=XXXXXXX".
std::string ObterSenhaAbaco20(const std::string& aExtras);
// The template's document alternatives: for a document of 11 characters every
// "<nfse:Cnpj>%s</nfse:Cnpj>" removed, for 14 every "<nfse:Cpf>%s</nfse:Cpf>"; else both kept.
std::string AplicarAlternativasDocumento(const std::string& aModelo, const std::string& aDocumento);
// The data message of a request (the text read as it is when it holds "<InfRps" in any case, else
// unescaped first): its Nfsedadosmsg element's XML, else the text.
std::string ExtrairDadosMsg(const std::string& aTexto);
// The three-part pointer key (the ABACO form): the prestador's document padded with "0" to 14,
// number, series.
fb::engine::PartesChavePonteiro PartesChaveAbaco20(const std::string& aDocumento, const std::string& aNumero,
                                                   const std::string& aSerie);

// The signer of the provider: the automatic RPS ids are "R1", "R2"... in document order.
class TqbkQuoinAbaco20 : public TqbkQuoin {
 public:
  std::string AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};
// Gives every InfDeclaracaoPrestacaoServico (every InfRPSComplementar of an
// "EnvioDadosComplementares") the city's IdTag attribute "R1", "R2"... in document order, for the
// roots that carry RPS ("EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio",
// "SubstituirNfseEnvio", "RecepcionarLoteRps", any case); other documents come back unchanged.
std::string AtribuirIdsRps(TqbkCustomNFSe* aComponente, const std::string& aXml);

// "AssinarXML" and the base of "AssinarXML_ViaProxy": "XML" (required) and "Extras". The RPS
// signed on InfDeclaracaoPrestacaoServico (kind 3), the lot on LoteRps (kind 2), both with
// ModoAssinatura2 3 and ModoAssinatura 0; every failure as EqbkNFSeSignatureException.
class TqbkAssinarXmlEnvioAbaco20 : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override { return 3; }
  int RetornaTipoNoLote() override { return 2; }
  std::string RetornaXPathIdRps() override;
  std::unique_ptr<TqbkQuoin> CriarAssinador() override { return std::make_unique<TqbkQuoinAbaco20>(); }
};
class TqbkAssinar_ProxyNFSe_Quoin_Abaco20 : public TqbkAssinarXmlEnvioAbaco20 {};

// "EnviarLoteRPS": "XML", "EnvioSincrono", "Extras". The password and the flag go in as the last
// children of the lot's IdentificacaoRequerente (a lot without one goes without them). Pointer
// files (PartesChaveAbaco20 of each RPS of the data message) when the reply holds a protocol
// other than empty and "0".
class TqbkEnviarLoteRPS : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSePorRPS": "Extras", "NumeroRPS", "SerieRPS", "TipoRPS" (all required);
// "ConsultarNfsePorRps.xml" (number, series, type, document, registration, password, flag).
class TqbkConsultarNFSePorRps : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": "Extras" and "NumeroNFSe" (required); "ConsultarNfse.xml" (document,
// registration, password, flag, number, the same number, "1"). Logs named by NumeroNfseInicial.
class TqbkConsultarNFSe : public TqbkConsultarNFSeAbrasf22 {
 public:
  TqbkConsultarNFSe();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  virtual std::string RetornaXPathIdentificadorConsulta();
};

// The code of a cancellation that names none, where the city names none either: the published list
// holds 1 to 5 (1 an error in the issue, 2 a service not rendered, 3 a signature error, 4 a
// duplicate note, 5 a processing error); "1" is also what the ABRASF 2.x cancellation sends then.
inline constexpr const char* kCodigoCancelamentoPadrao = "1";

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoMunicipioIBGE", "CodigoCancelamento", "Extras".
// A code blank or "0" is the city's "CodigoCancelamento", else kCodigoCancelamentoPadrao; an
// empty IBGE code "0". "PedidoCancelamento.xml" (number, document, registration, IBGE code, code)
// inside "CancelarNfse.xml"; the password is required but the published order has no place for it.
class TqbkCancelarNFSe : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": each NFS-e's RPS (InfDeclaracaoPrestacaoServico) found by the prestador's
// CNPJ under Prestador, number and series: in "RpsLogEnvio" when given, else in the request log
// the three-part pointer file names. Candidates are selected by local names only and compared in
// code; the RPS is appended without namespaces and prolog (an empty "Rps" when none is found).
class TqbkGerarRegisterXmlNFSe : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;

  // The XML of the log's first candidate that matches (empty when none).
  virtual std::string ObterRpsDoLogAbaco20(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                           const std::string& aSerie);
  // Empty when a value is empty; failures as EqbkNFSeImpressaoException.
  virtual std::string ExtrairRpsAbaco20(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                        TqbkCustomNFSe* aComponente, const std::string& aRpsLogEnvio);
  // The request-log name the three-part pointer file holds (trimmed); empty without one.
  virtual std::string LerArquivoPonteiroAbaco20(const std::string& aCnpj, const std::string& aNumero,
                                                const std::string& aSerie, TqbkCustomNFSe* aComponente);
  // The candidate RPS elements, by local names only.
  virtual std::string ComandoSelecaoRpsAbaco20();
};

// "ExtractEscapedContent": the input "XML" as it is.
class TqbkExtractEscapedContentAbaco20 : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else the six characters "#13#10".
class TqbkRetornaStringQuebraDeLinhaAbaco20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "#13#10"; }
};

// "Enviar_ViaProxy": no asynchronous send.
class TqbkEnviar_ProxyNFSeAbaco20 : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as they are (its
// "EnvioSincrono" untouched), the answer built by the ABRASF 1.x synchronous steps.
class TqbkEnviarSincrono_ProxyNFSeAbaco20 : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": no lot query.
class TqbkConsultarLote_ProxyNFSeAbaco20 : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarSituacaoLoteRPS": no lot situation.
class TqbkConsultarSituacaoLote_ProxyNFSeAbaco20 : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the Extras copied, the city's IBGE code.
class TqbkCancelarNota_ProxyNFSeAbaco20 : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy" and "ConsultarNFSePorRPS_ViaProxy": "Extras" (required) copied to the
// query.
class TqbkConsultarNota_ProxyNFSeAbaco20 : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeAbaco20 : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::abaco20
