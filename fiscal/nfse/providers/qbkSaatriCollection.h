// The "SAATRI" collection: ABRASF 2.x messages to a municipal service that takes no XML signature
// and authenticates every request by a login and a password carried in the SOAP envelope (the
// city's "envelope_soap.xml": login, password, message). The collection has a command list of its
// own (the 1.x list is not taken): the 2.x send, lot query, query by RPS, services-rendered query
// and cancellation, each reading "login" and "senha" from its parameters, which the proxies copy
// from the caller's Extras ("login", "senha", both required). The password is masked in every log
// and message of the run; the city receives it unchanged (as XML text in the envelope).
//
// Every class is declared here: other providers derive from them (MakerPlanet's cancellation,
// IssSimples's send).
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfAssinatura.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::saatri {

// The first day of the services-rendered query when the caller gives no period.
inline constexpr const char* kDataInicialPadrao = "2014-01-01";
// The default line-break marker of the collection.
inline constexpr const char* kQuebraDeLinhaSaatri = "&#xD;&#xA;";

// Routines the Saatri commands share; never instantiated.
class TqbkSaatriUtils {
 public:
  TqbkSaatriUtils() = delete;
  // The XML unchanged when its document element is a SOAP 1.1 Envelope (a text that does not
  // parse counts as none); otherwise the city's "envelope_soap.xml" (line breaks removed) filled
  // with the login, the password (both as XML text) and the XML. The password's senha
  // element is masked from here on in every log and message of the run.
  static std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aLogin, const std::string& aSenha,
                                   const std::string& aXml);
  // "Prestador.xml" with the document fragment ("Cnpj.xml" for 14 characters, else "Cpf.xml") and
  // the registration, without line breaks (MontarPrestadorConsulta).
  static std::string MontarPrestador(TqbkCustomNFSe* aComponente, const std::string& aDocumento,
                                     const std::string& aInscricaoMunicipal);
  // Every "<![CDATA[" and "]]>" taken out, without regard to case.
  static std::string RemoverCData(const std::string& aTexto);
};

// "login" and "senha" of a command's parameters, both required ("Parâmetro \"%s\" não possui
// valor").
void LerCredenciais(TqbkCollectionItem& aComando, std::string& aLogin, std::string& aSenha);
// "login" and "senha" of an Extras text, both required ("Parâmetro Extra \"%s\" não possui
// valor"), set on the command of the alias; the password masked from here on.
void CopiarCredenciaisExtras(TqbkCustomNFSe* aComponente, const std::string& aExtras, const std::string& aAlias);
// Declares "login" and "senha" on a command that does not declare them yet.
void RegistrarCredenciais(TqbkCollectionItem& aComando);

// The collection's 22 rows, in registration order (replace flags off).
TqbkLinhasColecao LinhasSaatri();

// Registered as "SAATRI": the rows of LinhasSaatri only.
class TqbkSaatriCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "&#xD;&#xA;".
class TqbkRetornaStringQuebraDeLinhaSaatri : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono", "login", "senha". The request is "XML" with its
// characters treated as the component says, in the credentials envelope (kept when it already is
// one), without line breaks: no schema check and no escaping. "GerarNfse" (kind 8) when
// "EnvioSincrono" is "true", else the lot (kind 0).
class TqbkEnviarLoteRPSSaatri : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the Extras credentials to "EnviarLoteRPS", then the 1.x lot send.
class TqbkEnviar_ProxyNFSeSaatri : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML", "Extras", "login", "senha". The message in "GerarNFSe.xml" and
// the credentials envelope, sent by "EnviarLoteRPS" with "EnvioSincrono" "true"; afterwards, in
// every outcome, that parameter is "false" again, so the next lot goes as a lot (kind 0).
class TqbkEnviarSincrono_ProxyNFSeSaatri : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeArquivoTemplate() override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  // "XML" in the credentials envelope, without line breaks.
  virtual std::string MontarXmlEnvioSincrono(TqbkCustomNFSe* aComponente);
  // TqbkSaatriUtils::EnveloparSoap with this command's "login" and "senha" (required).
  virtual std::string EnveloparSoapCredenciais(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// "ConsultarLoteRPS": "Protocolo", "login", "senha" (all required); "ConsultarLoteRPS.xml"
// (prestador, protocol) in the credentials envelope. Logs named by the protocol.
class TqbkConsultarLoteRpsSaatri : public TqbkConsultarLoteRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarLote_ViaProxy": the Extras credentials to "ConsultarLoteRPS", then the 1.x proxy (no
// situation query). With "Cabecalho": an NFS-e number "LoteNotas"/"4"; an error code
// "ListaErros", "2" for "E178" (a lot still being processed) and "3" for any other; else
// "undefined"/"1".
class TqbkConsultarLote_ProxyNFSeSaatri : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "ConsultarNFSeServicoPrestado": the 2.x query parameters, "login", "senha"; own action
// "ConsultarNfseServicoPrestado" (kind 8). "consultarNfseServicoPrestado.xml" (prestador, number,
// issue period, taker, page) in the credentials envelope; the period from "2014-01-01" to today
// unless both dates are given; the competence dates and the intermediary are not sent.
class TqbkConsultarNFSeSaatri : public TqbkConsultarNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  std::string RetornaSoapActionName() override;
  int RetornaTipoServico() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  // "PeriodoEmissao.xml" (initial, final) without line breaks.
  virtual std::string MontarFiltroPeriodo(TqbkCustomNFSe* aComponente, const std::string& aDataInicial,
                                          const std::string& aDataFinal);
};

// "ConsultarNota_ViaProxy": "NumeroNota" and the Extras credentials, "DataInicial", "DataFinal",
// "TomadorCPFCNPJ", "TomadorIM" and "Pagina" (trimmed) to "ConsultarNFSeServicoPrestado"; its
// reply unchanged.
class TqbkConsultarNota_ProxyNFSeSaatri : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": number, series, type, "login", "senha"; "ConsultarNfsePorRps.xml"
// (number, series, type, document fragment, registration) in the credentials envelope.
class TqbkConsultarNFSePorRpsSaatri : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the Extras credentials and the RPS identification to
// "ConsultarNFSePorRPS"; its reply unchanged.
class TqbkConsultarNFSePorRPS_ProxyNFSeSaatri : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": the 2.x parameters, "login", "senha". The municipality is
// "CodigoMunicipioIBGE", else the Extras "CodigoMunicipio", else the city's IBGE code; a code
// " 0 " goes as "2". "CancelarNfseEnvio.xml" unsigned inside "CancelarNfse.xml", in the
// credentials envelope.
class TqbkCancelarNFSeSaatri : public TqbkCancelarNFSeAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaCodigoCancelamentoPadrao() override { return "2"; }
};

// "CancelarNota_ViaProxy": the Extras credentials to "CancelarNFSe", then the 2.x cancellation.
class TqbkCancelarNota_ProxyNFSeSaatri : public TqbkCancelarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": nothing is signed; "XML" comes back unchanged.
class TqbkAssinar_ProxyNFSeSaatri : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::saatri
