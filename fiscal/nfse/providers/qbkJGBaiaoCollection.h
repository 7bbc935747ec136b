// The "JGBaiao" collection: the ABRASF 2.x set with the web-service login and password of the
// Extras ("Login", "Senha") in the query by RPS, the cancellation, the synchronous send and the
// substitution of an issued NFS-e (signed "C1", on the RPS's own Id, then "S1"); texts signed
// without accents; synchronous sending only, no lot or note query.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/providers/qbkBetha20Collection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::jgbaiao {

// What follows the city's service namespace in the substitution's action.
inline constexpr const char* kAcaoSubstituirJGBaiao = "/Nota_Fiscal/SubstituirNfse";

// The trimmed value of the Extras key; an empty one raises EqbkNFSeCheckParams
// "Parâmetro extra '<key>' é obrigatório.".
void LerExtraObrigatorio(const std::string& aExtras, const std::string& aChave, std::string& aValor);

// The Extras "Login" and "Senha" (both required, read in that order), as XML text; the password's
// Senha element is masked in every log and message of the run.
struct TqbkLoginJGBaiao {
  std::string login;
  std::string senha;
};
TqbkLoginJGBaiao LerLoginJGBaiao(const std::string& aExtras);

// The ampersands of a text about to be signed: "&amp;amp;" becomes "&amp;" and every "&" that
// begins no entity or character reference becomes "&amp;"; references stay as they are.
std::string EscaparEComercialJGBaiao(const std::string& aXml);

// The collection's own 11 rows.
TqbkLinhasColecao LinhasJGBaiao();

// Registered as "JGBaiao": the rows of LinhasAbrasf22, then those of LinhasJGBaiao.
class TqbkJGBaiaoCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "ConsultarNFSePorRPS": "Extras" added; "ConsultarNfsePorRps.xml" (line breaks removed) with
// Login, Senha, number, series, type, the document block and the registration.
class TqbkConsultarNFSePorRPSJGBaiao : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": the 2.x cancellation (code "1" for "0") in "CancelarNfse.xml" with Login, Senha
// and the signed pedido; logs named by the message in nfseDadosMsg.
class TqbkCancelarNFSeJGBaiao : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::vector<std::string> ValoresCancelarNfse(TqbkCustomNFSe* aComponente, const std::string& aPedidoAssinado) override;

 private:
  TqbkLoginJGBaiao login_;
};

// "SubstituirNFSe": Betha20's substitution with "Extras" (Login and Senha required, read first),
// the service "SubstituirNfse" under the provider's action, "XML" without accents, and no Id
// given to the RPS (an RPS without one fails at its signature); "SubstituirNfse.xml" with Login,
// Senha and the signed text.
class TqbkSubstituirNFSeJGBaiao : public betha20::TqbkSubstituirNFSeBetha20 {
 public:
  TqbkSubstituirNFSeJGBaiao();
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // The action is the city's service namespace (its servers file's SoapURI, nothing published
  // giving the provider's) followed by kAcaoSubstituirJGBaiao.
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  std::string PrepararXmlSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::vector<std::string> ValoresSubstituirNfse(TqbkCustomNFSe* aComponente, const std::string& aAssinado) override;
  bool DarIdAoRps() override { return false; }

 private:
  TqbkLoginJGBaiao login_;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaJGBaiao : public TqbkRetornaStringQuebraDeLinhaAbrasf22 {};

// "AssinarXML_ViaProxy": "XML" without accents and with its ampersands escaped once
// (EscaparEComercialJGBaiao), then signed as the 2.x lot; any failure as
// EqbkNFSeSignatureException.
class TqbkAssinarXMLJGBaiao : public TqbkAssinarXMLAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkGerarXMLPorTX2_ProxyNFSeJGBaiao : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {};

// "EnviarSincrono_ViaProxy": "RecepcionarRpsSincrono.xml" (line breaks removed) with Login, Senha
// and the message.
class TqbkEnviarSincrono_ProxyNFSeJGBaiao : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarNFSePorRPS_ViaProxy": number, series, type and Extras handed to "ConsultarNFSePorRPS";
// its response unchanged.
class TqbkConsultarNFSePorRPS_ProxyNFSeJGBaiao : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// Refused before anything is built: the asynchronous send, the lot query and the note query.
class TqbkEnviar_ProxyNFSeJGBaiao : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeJGBaiao : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeJGBaiao : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::jgbaiao
