// The "ISSDIGITAL20" collection: the second generation of the IssDigital system, on the ABRASF 2.x
// set. The password and the secret phrase (the Extras "Senha" and "FraseSecreta", both required)
// go inside the provider element of the lot; the RPS identifiers are the RPS numbers and the lot's
// is "L1"; only the synchronous send exists ("RecepcionarLoteRpsSincrono", no action); replies
// arrive with CDATA markers and declarations that are taken out.
#pragma once

#include <memory>
#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::issdigital20 {

inline constexpr const char* kMensagemTipoRps =
    "Valor inválido para o parâmetro TipoRPS, informe o TipoRPS na consulta de NFSe por RPS.";

// The collection's own 14 rows ("AssinarXML" and "ConsultarNFSe" added).
TqbkLinhasColecao LinhasISSDigital20();

// Registered as "ISSDIGITAL20": the rows of LinhasAbrasf22, then those of LinhasISSDigital20.
class TqbkISSDIGITAL20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// The signing-server driver whose automatic RPS identifiers are the RPS numbers: each
// declaration (InfDeclaracaoPrestacaoServico of a lot, a synchronous lot, a single RPS, a
// replacement; InfRPSComplementar of complementary data) gets the component's IdTag with the
// trimmed Numero of its identification. A declaration without a number, or with the number of
// one before it, is refused with EqbkNFSeSignatureException naming its position, before anything
// is signed. Other messages come back unchanged.
class TqbkQuoinISSDIGITAL20 : public TqbkQuoin {
 public:
  std::string AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarLoteRPS": "Senha" and "FraseSecreta" of the Extras (both required, trimmed) as XML text
// before every "</Prestador>"; synchronously the service "RecepcionarLoteRpsSincrono"; no action;
// replies without CDATA markers.
class TqbkEnviarLoteRPSISSDIGITAL20 : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override { return {}; }
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "AssinarXML": the lot signed whole, RPS by the driver above (RPS node kind 3, signature after the
// element, enveloped and C14N transforms), the lot on "L1" when it has no Id.
class TqbkAssinarXmlEnvioISSDIGITAL20 : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override { return 3; }
  std::string RetornaXPathIdRps() override;
  std::unique_ptr<TqbkQuoin> CriarAssinador() override { return std::make_unique<TqbkQuoinISSDIGITAL20>(); }
};

// "AssinarXML_ViaProxy": the same signer ("XML" and "Extras").
class TqbkAssinar_ProxyNFSe_Quoin_CamacariBA : public TqbkAssinarXmlEnvioISSDIGITAL20 {};

// "ConsultarNFSePorRPS": the 2.x request; an empty "TipoRPS" refused; no service name; replies
// without CDATA markers and declaration.
class TqbkConsultarNFSePorRpsISSDIGITAL20 : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeServico() override { return {}; }
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe": "ConsultarNfse.xml" (document fragment, registration, number, number); logs
// named by the NumeroNfseInicial of the message inside "xml".
class TqbkConsultarNFSeISSDIGITAL20 : public TqbkConsultarNFSeAbrasf {
 public:
  std::string RetornaXPathNumeroNfse() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNFSe": the 2.x request, signed, a code "0" sent as "2"; logs named by the number of
// the message inside "xml"; the reply without declaration and envelope.
class TqbkCancelarNFSeISSDIGITAL20 : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string RetornaCodigoCancelamentoPadrao() override { return "2"; }
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ExtractEscapedContent": "XML" unchanged.
class TqbkExtractEscapedContentISSDIGITAL20 : public TqbkExtractEscapedContentAbrasf22 {};

// "GerarXMLPorTX2_ViaProxy": "MappingEnvioSincrono.txt" for the run whose Extras ask for
// "EnvioSincrono", else "Mapping.txt"; the component's MappingFileName is not changed.
class TqbkGerarXMLPorTX2_ProxyNFSeISSDIGITAL20 : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": number, series and type onto "ConsultarNFSePorRPS"; its response
// unchanged.
class TqbkConsultarNFSePorRPS_ProxyNFSeISSDIGITAL20 : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the 2.x synchronous proxy (the Extras handed to "EnviarLoteRPS",
// "EnvioSincrono" "false" again whatever the outcome); the reply without declaration.
class TqbkEnviarSincrono_ProxyNFSeISSDIGITAL20 : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "CancelarNota_ViaProxy": the 1.x flow; a success needs the confirmation's DataHora too.
class TqbkCancelarNota_ProxyNFSeISSDIGITAL20 : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  bool CancelamentoSucesso(const std::string& aResposta) override;
  std::string RetornaXPathMensagemRetorno() override;
  std::string XmlSelectMotivoFalhaCancelamento() override;
};

// The refused operations, before anything is sent.
class TqbkConsultarLote_ProxyNFSeISSDIGITAL20 : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkEnviar_ProxyNFSeISSDIGITAL20 : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::issdigital20
