// The "ISSDIGITAL" collection: the ABRASF 2.x set with the company's password and secret phrase
// (or, without a phrase, its login) in blocks of their own inside every provider element, a
// production flag in every RPS, replies whose texts arrive in a mixed code page and are repaired,
// and a lot summary that reads the provider's own error codes. The note query is not offered.
//
// Credentials: the Extras "Senha" (required), "FraseSecreta" and, without a phrase, "Login"
// (required then) are copied by the proxies onto the command they run; the request builders
// write them as XML text through "Senha.xml" and "FraseSecreta.xml" and mask the password and
// the phrase in every log and message of the run.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::issdigital {

inline constexpr const char* kAcaoEnvioSincrono = "urn:uWebServiceIssDigitalIntf-IuWebServiceIssDigital#GerarNfse";

// The provider's reply repaired: accents removed (the item's character treatment), then, in its Windows-1252 form, the bytes
// 41 87 41 83 written C7 C3, 41 93 56 41 83 written D3 56 C3 and every 81 removed; UTF-8 again.
std::string RepararResposta(TqbkXMLItem& aItem, const std::string& aResposta);
// The Extras credentials copied onto the command's "Senha", "FraseSecreta" and "Login": the
// password is required, the login only without a phrase (and read only then).
void CopiarCredenciais(const std::string& aExtras, TqbkCollectionItem& aDestino);

// The collection's own 10 rows, each replacing the ABRASF 2.x command of its alias.
TqbkLinhasColecao LinhasIssDigital();

// Registered as "ISSDIGITAL": the rows of LinhasAbrasf22, then those of LinhasIssDigital.
class TqbkIssDigitalCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the password and phrase blocks before every "</Prestador>", `<Producao>` (2 in
// homologation, 1 in production) closing every declaration, accents removed, line breaks taken
// out. The synchronous action is kAcaoEnvioSincrono unless the city's
// "SoapActionNameEnvioSincrono" (default "1") is not "1" (then empty). Replies repaired.
class TqbkEnviarLoteRPSIssDigital : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaSoapActionName() override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarLoteRPS": "Prestador.xml" (document fragment, registration, password block, phrase
// block; none without a CNPJ) and the protocol in "ConsultarLoteRPS.xml". Replies repaired.
class TqbkConsultarLoteRpsIssDigital : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSePorRPS": number, series, type and the provider block of the lot query. Replies
// repaired.
class TqbkConsultarNFSePorRpsIssDigital : public TqbkConsultarNFSePorRpsAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "CancelarNFSe": unsigned; in homologation the number gets a "T" in front (once). Five values in
// "CancelarNfseEnvio.xml" (number, document fragment, registration, municipality, code), inside
// "CancelarNfse.xml".
class TqbkCancelarNFSeIssDigital : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": "|?|" unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaIssDigital : public TqbkRetornaStringQuebraDeLinhaAbrasf22 {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "|?|"; }
};

class TqbkEnviar_ProxyNFSeIssDigital : public TqbkEnviar_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the credentials copied onto itself and "EnviarLoteRPS"; the message
// in "GerarNfse.xml"; an error code of the list or of a message gives "-1;".
class TqbkEnviarSincrono_ProxyNFSeIssDigital : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeArquivoTemplate() override { return "GerarNfse.xml"; }
  std::string RetornaXPathCodigoErro() override;
};

// "ConsultarLote_ViaProxy": the credentials copied onto "ConsultarLoteRPS"; the 1.x summary with
// the provider's codes: an NFS-e gives "LoteNotas"/"4", no error code "undefined"/"3", "999"
// "ListaErros"/"2", "888" "undefined"/"1", any other code "ListaErros"/"3".
class TqbkConsultarLote_ProxyNFSeIssDigital : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathCodigoErro() override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNota_ViaProxy": EqbkNFSeOperacaoIndisponivelException before anything is sent.
class TqbkConsultarNota_ProxyNFSeIssDigital : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the credentials copied onto "ConsultarNFSePorRPS", then the 1.x
// proxy.
class TqbkConsultarNFSePorRPS_ProxyNFSeIssDigital : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::issdigital
