// The "GOVBR" collection: the ABRASF 1.x set whose generated lots and requests are repaired (the
// misspelled ContrucaoCivil element and the placeholder namespace declarations of the provider's
// lot and complex-types schemas), signed by the signing server, whose cancellation takes the
// city's code for "0", whose proxy operations need a homologation endpoint in homologation, and
// whose lot-query header tells an empty ListaNfse apart; CR LF as the line break, no synchronous
// send, no schema check before sending.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::govbr {

// The default-namespace declarations the repair takes out: the provider's lot-send schema (only
// the first) and its complex-types schema (every one), on the placeholder host of web-service
// tooling.
inline constexpr const char* kDeclaracaoEnvioLote = " xmlns=\"http://tempuri.org/servico_enviar_lote_rps_envio.xsd\"";
inline constexpr const char* kDeclaracaoTiposComplexos = " xmlns=\"http://tempuri.org/tipos_complexos.xsd\"";
// The cancellation code sent for "0" when the city names none.
inline constexpr const char* kCodigoCancelamentoPadrao = "1";

// The XML repair of generation and "CorrigirXml", respecting case: the first lot-send declaration
// removed, every complex-types declaration removed, every "ContrucaoCivil>" made "ConstrucaoCivil>".
std::string CorrigirXmlGovBR(const std::string& aXml);

// In homologation, the city's section of the homologation servers file must name a non-empty
// "NFSe"; else EqbkNFSeProxyException with the three-line message. Production always passes.
void VerificarServidorHomologacaoGovBR(TqbkCustomNFSe* aComponente);

// The collection's own 15 rows, registered after the ABRASF 1.x set with the replace flag on.
TqbkLinhasColecao LinhasGovBR();

// Registered as "GOVBR": the ABRASF 1.x rows, then LinhasGovBR.
class TqbkGovBRCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2" and "GerarXMLPorTX2_ViaProxy": the proxy's generation, then the repair.
class TqbkGerarXMLPorTX2_GovBR : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "CorrigirXml": "XML" (not required) through the repair.
class TqbkCorrigeXmlGovBR : public TqbkCorrigeXmlAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaGovBR : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "GerarRegisterXml": the base's register without "&amp;#xD;" and "&amp;amp;#xD;".
class TqbkGerarRegisterXmlNFSeGovBR : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "ConsultarSituacaoLoteRPS": the reply's CDATA content.
class TqbkConsultarSituacaoLoteRpsGovBR : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  using TqbkConsultarSituacaoLoteRpsAbrasf::TqbkConsultarSituacaoLoteRpsAbrasf;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNFSe": the base's order, a code of "0" replaced by the city's CodigoCancelamento ("1"
// when the city names none); an empty code stays empty.
class TqbkCancelarNFSeGovBR : public TqbkCancelarNFSeAbrasf {
 public:
  using TqbkCancelarNFSeAbrasf::TqbkCancelarNFSeAbrasf;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the homologation check, then the base's send of the lot unchecked (a schema
// check asked for is refused with EqbkException).
class TqbkEnviar_ProxyNFSeGovBR : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": refused before anything is sent (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeGovBR : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the homologation check, then the base's query; the header also tells
// a ListaNfse: empty "ListaErros"/"2"; one with content but neither a note number nor an error
// code, like no ListaNfse at all, "undefined"/"1".
class TqbkConsultarLote_ProxyNFSeGovBR : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
  virtual std::string RetornaXPathListaNfse();
};

// "ConsultarNota_ViaProxy", "ConsultarNFSePorRPS_ViaProxy", "CancelarNota_ViaProxy": the
// homologation check, then the base's operation.
class TqbkConsultarNota_ProxyNFSeGovBR : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNFSePorRPS_ProxyNFSeGovBR : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkCancelarNota_ProxyNFSeGovBR : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::govbr
