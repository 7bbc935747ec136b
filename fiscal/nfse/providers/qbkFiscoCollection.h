// The "Fisco" collection: the ABRASF 1.x set for a municipal system that takes the ABRASF 2.03
// messages (the lot, the query of issued notes by number, the cancellation) inside operations of
// its own service (the city's SoapURI): each operation carries the caller's registration, login
// and password, which the messages have no place for, beside the message in "Mensagem". It issues
// synchronously only; the query and the cancellation carry the registration masked, with the
// city's IBGE code. The signing proxy signs nothing; the direct signing ("AssinarXML", the robot's
// eDOC road) signs the 2.03 lot as the city's signing settings say. The password is a secret of
// the run.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::fisco {

extern const char* const kMensagemCredenciais;
extern const char* const kMensagemCodigoCancelamento;

// The text laid out by an edit mask of the "000.000.000/000-00;0;0" kind (the mask; literals not
// in the text; the blank character): each "0" of the mask takes the next character of the text,
// every other mask character is written as it is. A shorter text leaves the remaining places as the
// blank character, so the result keeps the mask's shape; a longer one has its characters left over
// written at the end, so nothing of it is lost.
std::string AplicarMascara(const std::string& aTexto, const std::string& aMascara);
// The municipal registration as the Fisco service reads it: AplicarMascara with
// "000.000.000/000-00;0;0".
std::string InscricaoFisco(const std::string& aInscricao);
// The lot's first InscricaoMunicipal element as its text stands (start tag to end tag, or the
// tag alone when it closes itself), found by its local name whatever prefix or namespace the lot
// gives it (comments and CDATA sections skipped); empty when the text is no XML or has none.
std::string PrimeiraInscricaoMunicipal(const std::string& aXml);
// The cancellation code as sent: "1" to "4" as they are, "0" as "1"; anything else
// EqbkNFSeCheckParams kMensagemCodigoCancelamento.
std::string CodigoCancelamentoFisco(const std::string& aCodigo);

// The collection's own rows; "AssinarXML" among them is TqbkAssinarXMLFisco, so the robot's eDOC
// generation of the 2.03 lot is signed as the 2.03 lot it is.
TqbkLinhasColecao LinhasFisco();

// Registered as "Fisco": the rows of LinhasAbrasf, then those of LinhasFisco.
class TqbkFiscoCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": "XML", "EnvioSincrono", "Extras"; the lot's first registration, the login and
// the password, then the lot, in the operation of "envelope_soap.xml".
class TqbkEnviarLoteRPSFisco : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": the 2.x query parameters and "Extras"; "ConsultarNfse.xml" (IBGE code, masked
// registration, login, password; the prestador's identification and the number in the message)
// in "envelope_soap2.xml".
class TqbkConsultarNFSeFisco : public TqbkConsultarNFSeAbrasf22 {
 public:
  TqbkConsultarNFSeFisco();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathNumeroNfse() override;
};

// "CancelarNFSe": "cancelarNfse.xml" (IBGE code, masked registration, login, password; the
// number, the prestador's identification, the IBGE code and the code in the message) in
// "envelope_soap2.xml", unsigned.
class TqbkCancelarNFSeFisco : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string ComandoIdentificadorCancelamento() override;
};

class TqbkGerarRegisterXmlNFSeFisco : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoNodeNfse() override;
  std::string ComandoNodeNfsePorIndice() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else "|".
class TqbkRetornaStringQuebraDeLinhaFisco : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarXMLPorTX2_ViaProxy": the first DescricaoServico's "|" as "&lt;br /&gt;" and the first
// Observacao's as "&#xD;", then the lot's delimiter.
class TqbkGerarXMLPorTX2_ProxyNFSeFisco : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "Enviar_ViaProxy", "ConsultarLote_ViaProxy", "ConsultarNFSePorRPS_ViaProxy": refused.
class TqbkEnviar_ProxyNFSeFisco : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeFisco : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNFSePorRPS_ProxyNFSeFisco : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as they are; the ABRASF
// synchronous answer.
class TqbkEnviarSincrono_ProxyNFSeFisco : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and "Extras" (both required) to "ConsultarNFSe".
class TqbkConsultarNota_ProxyNFSeFisco : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": cancelled by a CancelarNfseEnvioResult "000", failed by another value.
class TqbkCancelarNota_ProxyNFSeFisco : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  bool CancelamentoSucesso(const std::string& aResposta) override;
  bool CancelamentoFalha(const std::string& aResposta) override;
};

// "AssinarXML" (the direct signing of the robot's eDOC road): "XML" and "NumeroLote" as the ABRASF
// 1.x set's direct signer takes them, the lot rebuilt around the RPS list of "XML" by the collection's
// "EnviarLoteRpsEnvio.xml" (the 2.03 lot: the number given, else the lot's or the first RPS's; the
// component's CNPJ and registration; the count of RPS), then signed as the ABRASF 2.x set signs a
// lot (TqbkAssinarXMLAbrasf22: each InfDeclaracaoPrestacaoServico, then the lot, as the city's
// signing settings say).
class TqbkAssinarXMLFisco : public TqbkAssinarXMLAbrasf22 {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the required "XML" unchanged.
class TqbkAssinar_ProxyNFSeFisco : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::fisco
