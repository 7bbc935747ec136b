// The "BeloHorizonte" collection: the ABRASF 1.x set whose requests travel in "envelope_soap.xml"
// under an operation element named for each command, with
// - a synchronous send of its own ("GerarNfse", a GerarNfseEnvio message) beside the lot send, each
//   refusing the other's message;
// - TX2 generation of either message ("NomeServico"), placed in the template of its name;
// - the municipal registration without its mask in the queries and the cancellation when the city
//   says so (RemoveMascaraCNPJ "1");
// - the lot checked against "nfse.xsd" before it is sent when the component asks for it;
// - cancellation keys "<number>_<code>" and "|" as the line break.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::belohorizonte {

// The two messages of the TX2 generation, each the name of its template (plus ".xml").
inline constexpr const char* kServicoLote = "EnviarLoteRpsEnvio";
inline constexpr const char* kServicoSincrono = "GerarNfseEnvio";
// The schema of the lot check.
inline constexpr const char* kEsquema = "nfse.xsd";
inline constexpr const char* kServicoLoteInvalido =
    "Xml inválido para o Serviço EnviarLoteRpsEnvio.Para este xml, utilizar o envio Síncrono.";
inline constexpr const char* kServicoSincronoInvalido =
    "Xml inválido para o Serviço GerarNfseEnvio.Para este xml, utilizar o envio Assíncrono.";
inline constexpr const char* kCodigoCancelamentoAusente =
    "Não foi encontrado o código de cancelamento na chave. Favor verificar a documentação sobre como montar a "
    "chave para cancelamento de NFSe";

// "envelope_soap.xml" without its line breaks, filled with (element, message, element).
std::string EnveloparSoapBeloHorizonte(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                       const std::string& aElemento);
// ExtrairCData of the nfseDadosMsg element of the text when it loads and has one; else the text.
std::string ExtrairNfseDadosMsgBeloHorizonte(const std::string& aTexto);
// The namespace the collection writes its messages in (its "colecao.ini": the one the city
// published, http://www.abrasf.org.br/nfse.xsd).
std::string NamespaceBeloHorizonte(TqbkCustomNFSe* aComponente);
// The message that the target command may not send: a GerarNfseEnvio to the lot send ("EnviarLoteRPS"),
// an EnviarLoteRpsEnvio to the synchronous one ("GerarNfse"), in the collection's namespace or the
// 1.00 package's; both EqbkNFSeXmlInvalidoServico.
void VerificarServicoBeloHorizonte(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aComando);
// "EnviarLoteRpsEnvio" for blank or that name, "GerarNfseEnvio" for that name (any case); any other
// name raises EqbkNFSeCollectionException.
std::string NormalizarNomeServico(const std::string& aNome);
// Cpf for a document that is not 14 digits long, Cnpj for one that is; only its digits are kept.
std::string DocumentoPorDigitos(const std::string& aDocumento);

TqbkLinhasColecao LinhasBeloHorizonte();

class TqbkBeloHorizonteCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The registration without "/", "-" and "." when the city's RemoveMascaraCNPJ is "1".
std::string InscricaoMunicipalBeloHorizonte(TqbkCustomNFSe* aComponente);

// "EnviarLoteRPS": the lot in its envelope; the logs named by NumeroLote (else the first Numero);
// the pointer keys from the request without CDATA markers.
class TqbkEnviarLoteRPSBeloHorizonte : public TqbkEnviarLoteRPSAbrasf {
 public:
  using TqbkEnviarLoteRPSAbrasf::TqbkEnviarLoteRPSAbrasf;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;

 protected:
  virtual std::string ElementoRequisicao();
  // The request as the pointer keys are read from it.
  virtual std::string RequisicaoDasChaves(const std::string& aRequisicao);
};

// "GerarNfse": the lot send's steps for a GerarNfseEnvio message: service "GerarNfse" (the city's
// server of that key, else its NFSe one), logs "gerar_nfse_", kind 8, no action of its own; the
// pointer keys from the message inside nfseDadosMsg.
class TqbkGerarNFSeBeloHorizonte : public TqbkEnviarLoteRPSBeloHorizonte {
 public:
  TqbkGerarNFSeBeloHorizonte();

 protected:
  std::string ElementoRequisicao() override;
  std::string RequisicaoDasChaves(const std::string& aRequisicao) override;
};

// The queries and the cancellation: the base's requests with the registration of
// InscricaoMunicipalBeloHorizonte, in the envelope; logs named by the request's own values.
class TqbkConsultarSituacaoLoteRpsBeloHorizonte : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};
class TqbkConsultarLoteRpsBeloHorizonte : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};
class TqbkConsultarNFSePorRpsBeloHorizonte : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  // "<Numero>-<Serie>-<Tipo>" of the request without CDATA markers; empty without a Numero.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};
// Also the taker's and the intermediary's document by its digits (DocumentoPorDigitos); the
// intermediary without its name (the city's query declares only its document and registration).
// A query by number alone goes as ConsultarNfseFaixaEnvio ("ConsultarNfseFaixa.xml": that number
// as both ends, page 1) to the city's ConsultarNfsePorFaixa operation; a query by period, taker or
// intermediary keeps the ConsultarNfseEnvio of the ABRASF set, sent to ConsultarNfse.
class TqbkConsultarNFSeBeloHorizonte : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  TqbkOpcoesEnvioSoap RetornaOpcoesEnvio() override;
  std::string InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                  const std::string& aInscricaoMunicipal) override;
  std::string MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string& aRazaoSocial,
                                        const std::string& aCpfCnpj, const std::string& aInscricaoMunicipal) override;

 private:
  // Whether the request being sent is the range query.
  bool porFaixa_ = false;
};
class TqbkCancelarNFSeBeloHorizonte : public TqbkCancelarNFSeAbrasf {
 public:
  std::string InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarXMLPorTX2": also "NomeServico" (default "EnviarLoteRpsEnvio"). The whole lot is generated
// (the mapping's "ENVIAR" section: the collection signs the message it is given, it builds no lot
// of its own), and its LoteRps placed in the template of the service's name, line breaks removed.
class TqbkGerarXMLPorTX2BeloHorizonte : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void RegisterParams() override;
  std::string RetornaSecaoMapping() override;
  void LerArquivoTx2(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;

 private:
  std::string servico_;
};

// "GerarXMLPorTX2_ViaProxy": the service from the Extras "NomeServico"; the message's default
// ABRASF namespace taken off (the template declares it), "&amp;amp;" made "&amp;", its LoteRps
// placed in the service's template without line breaks, then the base's step.
class TqbkGerarXMLPorTX2_ProxyNFSeBeloHorizonte : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "GerarRegisterXml": the RPS read from the message inside nfseDadosMsg of the request log.
class TqbkGerarRegisterXmlNFSe : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "RetornaChave": "NumeroNFSe" and "CodigoCancelamento" (both required) joined by "_".
class TqbkRetornaChaveBeloHorizonte : public TqbkRetornaChaveAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkRetornaStringQuebraDeLinhaBeloHorizonte : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "|"; }
};

// The lot checked against "nfse.xsd" (raises when it is not valid).
void ValidarEsquemaBeloHorizonte(TqbkCustomNFSe* aComponente, TqbkCollectionItem& aComando, const std::string& aXml,
                                 const std::string& aArquivoEsquema);

// "Enviar_ViaProxy": with ValidarEsquemaAntesEnvio the lot checked against the city's "nfse.xsd"
// (LocalizarArquivo); a GerarNfseEnvio refused; the lot sent as given (no escaping, no wrapper).
class TqbkEnviar_ProxyNFSeBeloHorizonte : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": with ValidarEsquemaAntesEnvio the message checked against
// "<DiretorioEsquemas><Cidade>\nfse.xsd"; an EnviarLoteRpsEnvio refused; sent by "GerarNfse".
class TqbkEnviarSincrono_ProxyNFSeBeloHorizonte : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  TqbkCollectionItem* ObterComandoEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the city's IBGE code; the code the key's second part, or for a key
// without "_" the Extras "CodigoCancelamento" ("2" when blank).
class TqbkCancelarNota_ProxyNFSeBeloHorizonte : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
  std::string ObterCodigoCancelamento() override;
};

}  // namespace fb::nfse::belohorizonte
