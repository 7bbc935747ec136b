// The "AUAD" collection: ABRASF 1.x orders, none signed, each followed in its request by the
// "certificate" text the caller gives in the Extras "Certificado" (nome, cpfCnpj,
// inscricaoMunicipal and uuid). The lot send, the query by RPS and the cancellation; the lot
// queries, the query by number and the synchronous send are refused. The commands that sign in
// ABRASF adjust the lot's namespaces instead. A list of its own: 25 aliases, "RetornaCampoComum"
// not among them.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::auad {

// The placeholder namespaces of a lot written from the service's schemas (our own host), and the
// signature namespace the adjustment declares.
inline constexpr const char* kNamespaceEnvioMarcador = "http://nfse.auad.example/servico_enviar_lote_rps_envio.xsd";
inline constexpr const char* kNamespaceTiposMarcador = "http://nfse.auad.example/tipos_complexos.xsd";
inline constexpr const char* kNamespaceXmlDsig = "http://www.w3.org/2000/09/xmldsig#";

// The lot with its namespaces adjusted: the first default declaration of kNamespaceEnvioMarcador
// becomes kNamespaceAbrasfArquivos plus "ns2" bound to kNamespaceXmlDsig; every default declaration
// of kNamespaceTiposMarcador is taken out.
std::string AjustarNamespacesAuad(const std::string& aXml);
// The certificate text checked: empty, EqbkNFSeCollectionException "Certificado vazio."; any of
// nome, cpfCnpj, inscricaoMunicipal and uuid empty, "Certificado inválido."; else the text
// formatted (TqbkCustomNFSe::FormatarXml). Its uuid is a secret of the run.
std::string PrepararCertificadoAuad(TqbkCustomNFSe* aComponente, const std::string& aCertificado);
// The order of a request: its CDATA content (the text itself when it has no CDATA section) up to
// the first "<certificado>" (all of it when it holds none). Identifiers and pointer keys read this
// part only.
std::string OrdemAuad(const std::string& aRequisicao);

// The collection's 25 rows, in registration order.
TqbkLinhasColecao LinhasAuad();

// Registered as "AUAD": the rows of LinhasAuad alone (the ABRASF 1.x list is not run).
class TqbkAuadCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the inherited line-break step, then the
// namespace adjustment.
class TqbkGerarXMLPorTX2_Auad : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};
class TqbkGerarXMLPorTX2_ProxyNFSeAuad : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "AssinarXML": "XML" (not required) with its namespaces adjusted; nothing is signed.
class TqbkAssinarXMLAuad : public TqbkAssinarXMLAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": "AssinarXML" with this command's "XML"; its response.
class TqbkAssinar_ProxyNFSeAuad : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarLoteRPS": "XML" and "Extras"; the lot and the certificate in "RecepcionarLoteRps.xml".
// The log identifier and the pointer keys are read from the order alone (OrdemAuad).
class TqbkEnviarLoteRPSAuad : public TqbkEnviarLoteRPSAbrasf {
 public:
  void RegisterParams() override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// The refused queries, before anything is built.
class TqbkConsultarLoteRpsAuad : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSeAuad : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarSituacaoLoteRpsAuad : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "SerieRPS", "TipoRPS" and "Extras"; the order
// "ConsultarNfsePorRpsEnvio.xml" (number, series, type, CNPJ, registration) and the certificate in
// "ConsultarNfsePorRps.xml".
class TqbkConsultarNFSePorRpsAuad : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoMunicipioIBGE" (the city's when empty),
// "CodigoCancelamento" ("2" when empty) and "Extras"; the order "CancelarNfseEnvio.xml" (number,
// CNPJ, registration, IBGE code, code) and the certificate in "CancelarNfse.xml"; unsigned.
class TqbkCancelarNFSeAuad : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "Enviar_ViaProxy": the 1.x send proxy, refused when the component validates schemas before
// sending; the lot (escaped when the city escapes) and this command's Extras to "EnviarLoteRPS";
// the protocol only when the reply's Codigo is exactly "ARQUIVO ENVIADO COM SUCESSO", else "-1;"
// and the reply log.
class TqbkEnviar_ProxyNFSeAuad : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) override;
};

// The refused proxies.
class TqbkEnviarSincrono_ProxyNFSeAuad : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeAuad : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeAuad : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the 1.x flow with the Extras (the certificate) passed on and the code
// "2" when blank; with Cabecalho a MensagemRetorno says "false" before a confirmation is looked at.
class TqbkCancelarNota_ProxyNFSeAuad : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoCancelamento() override;
  std::string RetornaXPathSucessoCancelamento() override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
};

}  // namespace fb::nfse::auad
