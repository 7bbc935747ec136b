// The "ISSNETONLINE" collection: the ABRASF 1.x set with
// - the lot in the city's "RecepcionarLoteRps.xml", checked against its own schema when asked and
//   sent asynchronously only (the send proxy hands the XML on as it is);
// - one signature "Ass_Lote" after the lot, the RPS series of the city's settings and Ids
//   "RPS_<Numero>_<Serie>_<Tipo>" on each InfRps, accents always removed;
// - a cancellation with an optional reason (escaped) that a city may forbid, the municipality
//   code read back from the note key "<number>_<IBGE code>" (`RetornaChave`);
// - lot-query replies whose error "E92" is a lot not processed yet, notes as "tc:InfNfse".
#pragma once

#include <string>
#include <vector>

#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasfAssinatura.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::issnetonline {

// The lot's schema in the city's schema folder, and the namespace it is checked under.
inline constexpr const char* kEsquemaLote = "servico_enviar_lote_rps_envio.xsd";
inline constexpr const char* kNamespaceLote =
    "http://www.issnetonline.com.br/webserviceabrasf/vsd/servico_enviar_lote_rps_envio.xsd";
// The Id of the lot's one signature.
inline constexpr const char* kIdAssinaturaLote = "Ass_Lote";

inline constexpr const char* kEnvioSincronoIndisponivel = "Envio Síncrono de NFS-e não disponível para este padrão";
// Ends with a blank, as the city's users know it.
inline constexpr const char* kCancelamentoIndisponivel =
    "Cancelamento indisponível pois a Prefeitura não aceita cancelamento via WebService. ";
inline constexpr const char* kChaveSemCodigoIbge =
    "Não foi encontrado o código IBGE do município na chave. Favor verificar a documentação sobre como montar a chave "
    "para cancelamento de NFSe";

// The city's RPS series of the component's environment (SerieRps, SerieRpsHomologacao); empty
// when the city sets none.
std::string SerieRpsCidade(const TqbkCustomNFSe* aComponente);
// Every IdentificacaoRps/Serie of the XML set to aSerie (nothing changes for an empty series).
std::string AplicarSerieRps(const std::string& aXml, const std::string& aSerie);
// For each IdentificacaoRps of the XML, in document order, the next "<InfRps>" (any case) still
// without attributes written as <InfRps id="RPS_<Numero>_<Serie>_<Tipo>">, in one pass.
std::string IdsInfRps(const std::string& aXml);

// The collection's own 13 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasIssNetOnline();

// Registered as "ISSNETONLINE": the ABRASF 1.x rows, then LinhasIssNetOnline.
class TqbkIssNetOnlineCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the lot checked against kEsquemaLote when the component asks, then filled into
// the city's "RecepcionarLoteRps.xml" and enveloped.
class TqbkEnviarLoteRpsIssNetOnline : public TqbkEnviarLoteRPSAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": notes given as "<tc:InfNfse>" read as ABRASF CompNfse elements.
class TqbkGerarRegisterXmlNFSeIssNetOnline : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string NormalizarInfNfse(const std::string& aXml) override;
};

// "RetornaChave": "<NumeroNFSe>_<the city's IBGE code>", "_999" in homologation.
class TqbkRetornaChaveIssNetOnline : public TqbkRetornaChaveAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaCampoComum": the prestador's CPF or CNPJ of an RPS, a note or a query.
class TqbkRetornaCampoComumIssNetOnline : public TqbkRetornaCampoComumAbrasf {
 public:
  std::string RetornaXPathCnpjPrestador() override;
};

// "RetornaStringQuebraDeLinha": "&lt;br&gt;" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaIssnetonline : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&lt;br&gt;"; }
};

// "ConsultarSituacaoLoteRPS": the reply's CDATA content.
class TqbkConsultarSituacaoLoteRpsIssNetOnLine : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNFSe": the ABRASF order as published, the signature block after InfPedidoCancelamento;
// "MotivoCancelamento" is declared and taken but not sent (the published order has no reason).
class TqbkCancelarNFSeIssNetOnline : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeIssNetOnline();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the lot handed to "EnviarLoteRPS" as it is.
class TqbkEnviar_ProxyNFSeIssNetOnline : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": the "Ass_Lote" block after the first "</LoteRps>", line breaks removed,
// accents removed, the city's series and the InfRps Ids set, then signed. Without "</LoteRps>" no
// block is placed and the signing fails for want of it: nothing goes unsigned.
class TqbkAssinar_ProxyNFSeIssNetOnline : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": refused before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeIssNetOnline : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": refused when the city's CancelamentoHabilitado is "0"; the IBGE code is
// the key's second part; the Extras' "MotivoCancelamento" is handed to "CancelarNFSe", which does
// not send it.
class TqbkCancelarNota_ProxyNFSeIssnetonline : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": without Cabecalho the reply as it came; with it the base's document
// with "&amp;lt;br&amp;gt;" removed, "E92" as "2", and a SOAP fault as "ListaErros"/"3" without a
// notes list.
class TqbkConsultarLote_ProxyNFSeIssNetOnLine : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the series is the city's, else the parameter's.
class TqbkConsultarNFSePorRps_ProxyNFSeIssNetOnLine : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::issnetonline
