// The "WebIss20" collection: the ABRASF 2.x set whose requests and replies recur, with small
// changes, in a family of municipal systems (Embras, GovBR20, ModPublica, NEA, JoinvilleSC,
// Saturno20, Simpliss20 and others). This unit holds the family's shapes, which the other units
// call or derive from:
//
// 1. the document block: "Cnpj.xml" for a company document of exactly 14 characters, else
//    "Cpf.xml", without line breaks (BlocoDocumento);
// 2. the query by number: "ConsultarNfse.xml" with the document block, the registration and the
//    number as the first and the last of the range (TqbkConsultarNFSeWebIss20);
// 3. the query by RPS: "ConsultarNfsePorRps.xml" with number, series, type, the document block and
//    the registration (TqbkConsultarNFSePorRpsWebIss20);
// 4. the identifier of the logs, read from the message inside nfseDadosMsg only: the header's
//    CDATA section comes first in the request (IdentificadorDadosMsg);
// 5. the Extras "Delimitador" put before each RPS of the list and before its closing tag, by
//    three textual, case-sensitive replacements (DelimitarListaRps);
// 6. the lot-query summary of the 1.x set, each provider deciding the header in
//    ClassificarRetornoLote (TqbkConsultarLote_ProxyNFSeWebIss20);
// 7. the synchronous result: the summary on success, else "-1;" and the reply log
//    (TqbkEnviarSincrono_ProxyNFSeWebIss20, the success rule in SucessoSincrono).
//
// Every class is declared here: the family's units derive from them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::webiss20 {

// The synchronous service and operation of the family.
inline constexpr const char* kRecepcionarLoteRpsSincrono = "RecepcionarLoteRpsSincrono";
// The text of the reply that tells the request could not be processed (a lot not ready yet).
inline constexpr const char* kServidorNaoProcessou = "O servidor não pôde processar a solicitação.";
// The selection of an issued note in a reply.
inline constexpr const char* kXPathCompNfse = "//*[local-name()=\"CompNfse\"]";

// Shape 1: the component's document as "Cnpj.xml" (exactly 14 characters) or "Cpf.xml", without
// line breaks.
std::string BlocoDocumento(TqbkCustomNFSe* aComponente);
// A template of the city without its line breaks, filled with the values in order.
std::string PreencherSemQuebras(TqbkCustomNFSe* aComponente, const std::string& aNome,
                                const std::vector<std::string>& aValores);
// Shape 4: the text of the first element of that local name (the message of the request) given to
// aBase; empty when the request has none or does not load.
std::string IdentificadorDadosMsg(const std::string& aXml, const std::string& aElemento,
                                  const std::function<std::string(const std::string&)>& aBase);
// Shape 5: aDelimitador before the first RPS of "<ListaRps><Rps", between every "</Rps><Rps" and
// before the first "</Rps></ListaRps>" (case-sensitive); an empty delimiter leaves the text as it is.
std::string DelimitarListaRps(const std::string& aXml, const std::string& aDelimitador);
// True when the selection finds a node with a text (false for a text that does not load).
bool TemValor(const std::string& aXml, const std::string& aXPath);
// True when the reply holds both "MensagemRetorno" and "Element " (any case): a schema message
// listed without an error code.
bool MensagemDeEsquema(const std::string& aTexto);
// The text of the first node the selection finds; empty when none (or the text does not load).
std::string ValorXPath(const std::string& aXml, const std::string& aXPath);

// The collection's own 11 rows.
TqbkLinhasColecao LinhasWebIss20();

// Registered as "WebIss20": the rows of LinhasAbrasf22, then those of LinhasWebIss20.
class TqbkWebIss20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": the service "RecepcionarLoteRpsSincrono" when "EnvioSincrono" is "true" (any
// case), and that operation as the action of the synchronous send.
class TqbkEnviarLoteRPSWebIss20 : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
};

// "ConsultarNFSe" (shape 2): "NumeroNFSe" (required) as the first and the last number of the range;
// logs named by NumeroNfseInicial of the message (shape 4).
class TqbkConsultarNFSeWebIss20 : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaXPathNumeroNfse() override;

  // The values of "ConsultarNfse.xml": the document block, the registration, the number twice.
  virtual std::vector<std::string> ValoresConsultaNumero(TqbkCustomNFSe* aComponente, const std::string& aNumero);
  // The element that carries the message: "nfseDadosMsg".
  virtual std::string RetornaElementoDadosMsg() { return "nfseDadosMsg"; }
};

// "ConsultarNFSePorRPS" (shape 3), logs named "<number>-<series>-<type>" of the message.
class TqbkConsultarNFSePorRpsWebIss20 : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  virtual std::string RetornaElementoDadosMsg() { return "nfseDadosMsg"; }
};

// "CancelarNFSe": the 2.x cancellation, code "2" when "0" is given; logs named by the message's
// number.
class TqbkCancelarNFSeWebIss20 : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  std::string RetornaCodigoCancelamentoPadrao() override { return "2"; }
  virtual std::string RetornaElementoDadosMsg() { return "nfseDadosMsg"; }
};

// "RetornaStringQuebraDeLinha": "\s\n" (backslash, s, backslash, n) for the city "Niteroi" in any
// case, "&lt;br /&gt;" for any other.
class TqbkRetornaStringQuebraDeLinhaWebIss20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ConsultarNFSeServicoPrestado": the notes the company issued in an accrual period, with a taker
// filter. Parameters "TomadorCPFCNPJ", "TomadorIM", "DataInicial", "DataFinal", "Pagina"; its own
// action "ConsultarNfseServicoPrestado" (kind 8, servers key "ConsultarNFSeServicoPrestado").
// "ConsultarNotasPrestadas.xml" (prestador document, its registration element, the period, taker
// document, its registration element, page; the taker in both places when the company has no
// CNPJ) inside "envelope_soapTomadas.xml".
class TqbkConsultarNFSeServicoPrestado : public TqbkConsultarNFSeAbrasf22 {
 public:
  TqbkConsultarNFSeServicoPrestado();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the 2.x lot signer with both transforms (enveloped, then C14N).
class TqbkAssinarXMLWebIss20 : public TqbkAssinarXMLAbrasf22 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": the 2.x generation, the RPS delimited by shape 5.
class TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22 {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
  // The delimiter of the Extras: "Delimitador".
  virtual std::string LerDelimitador();
};

// "ConsultarLote_ViaProxy" (shape 6): the 1.x summary (the reply's Situacao does not replace the
// header's). With an error code: "ListaErros" and "2" for "E178", "3" for another; without one,
// "ListaErros" and "2" when the reply says the server could not process it; else "undefined"/"1".
class TqbkConsultarLote_ProxyNFSeWebIss20 : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "EnviarSincrono_ViaProxy" (shape 7): success when the reply has no error code, or has an issued
// note (it wins over the errors listed beside it).
class TqbkEnviarSincrono_ProxyNFSeWebIss20 : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  virtual bool SucessoSincrono(const std::string& aTexto);
};

}  // namespace fb::nfse::webiss20
