// The "MAKERPLANET" collection: an RPC web service that takes a note as one text parameter, Nome
// (typed xsd:string), a record of "|"-separated fields whose first two are the login and the
// password; a reply whose WsinserirnotaReturn ends in "|1" accepted the note. The ABRASF 1.x
// queries stay; the TX2 becomes the Nome record, the send is synchronous only, the cancellation
// is a message of the service's own on the Saatri cancellation, and printing is a service of its
// own ("ImprimirNFSe") whose reply holds the PDF link ("ObterLinkImpressaoNfse"). Nothing is signed.
//
// City key: "LinkImpressao", the address of the note server whose PDF links are extracted (required
// by the print link: nothing published gives it).
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkSaatriCollection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"
#include "fiscal/nfse/qbkNFSeDataset.h"

namespace fb::nfse::makerplanet {

// The opening of the Nome record.
inline constexpr const char* kAberturaNome = "<Nome xsi:type=\"xsd:string\">";

// The part of the text from the first occurrence of the server's address to the first ".PDF"
// after it (case-sensitive, ".PDF" included); empty without either.
std::string ExtrairLinkPdfMakerPlanet(const std::string& aTexto, const std::string& aServidor);

// The collection's own rows, after the ABRASF 1.x list.
TqbkLinhasColecao LinhasMakerPlanet();

// Registered as "MAKERPLANET": the ABRASF 1.x rows, then those of LinhasMakerPlanet.
class TqbkMakerPlanetCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarXMLPorTX2_ViaProxy": the TX2 as the Nome record (the dataset part "Nome" of the city's
// mapping file, section "ENVIAR"): the opening tag, then "|" and each field's text as XML text,
// the first field giving none; "</Nome>" appended, line breaks removed. The first two fields (login
// and password) come out empty for the send to fill. The Extras delimiter is not used.
class TqbkGerarXMLPorTX2_ProxyNFSeMakerPlanet : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
  virtual std::string MontarRegistroNome(TqbkNFSeDataSet& aDataSet);
};

// "EnviarLoteRPS": "XML", "login", "senha". Every "<Nome xsi:type="xsd:string">||" of the message
// gets the login and the password (as XML text), the message goes into the SOAP envelope, its
// accents removed whatever the component says, without line breaks.
class TqbkEnviarLoteRPSMakerPlanet : public TqbkEnviarLoteRPSAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": no asynchronous send.
class TqbkEnviar_ProxyNFSeMakerPlanet : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML", "Extras", "login", "senha". The Extras credentials to this
// command and to "EnviarLoteRPS", then the 1.x synchronous send (the message in
// "RecepcionarLoteRps.xml"). A reply holding "|1</WsinserirnotaReturn>" (any case) is the answer;
// any other gives "-1;" and the reply log.
class TqbkEnviarSincrono_ProxyNFSeMakerPlanet : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "CancelarNFSe": the Saatri parameters, then "NumeroControle". "CancelarNfse.xml" (login,
// password, CNPJ, control number, note number, date: the Extras "DataCancelamento", else today as
// "dd/mm/yyyy"; each as XML text) in the SOAP envelope.
class TqbkCancelarNFSeMakerPlanet : public saatri::TqbkCancelarNFSeSaatri {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the Saatri proxy; "ChaveNota" is "<NumeroNFSe>_<NumeroControle>".
class TqbkCancelarNota_ProxyNFSeMakerPlanet : public saatri::TqbkCancelarNota_ProxyNFSeSaatri {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  virtual std::string ObterNumeroControle();
};

// "ImprimirNFSe": "ChaveNota" ("<NumeroNFSe>_<NumeroControle>"); "ImprimirNfse.xml" (CNPJ, control
// number, note number) in the SOAP envelope, to the service "ImprimirNFSe" (kind 8). The reply
// as received: "ObterLinkImpressaoNfse" takes the link from it.
class TqbkImprimirNFSeMakerPlanet : public TqbkSOAPItem {
 public:
  using TqbkSOAPItem::TqbkSOAPItem;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // Part aIndice (from 0) of "ChaveNota" split at "_"; a key without it raises EqbkNFSeException
  // "Erro ao obter valor da chave de impressão de NFSe".
  virtual std::string ObterValorChaveImpressao(int aIndice);
  virtual std::string ObterNumeroControleImpressao();
  virtual std::string ObterNumeroNFSeImpressao();
};

// "ObterLinkImpressaoNfse": the PDF link of the print reply (WsimpnotaReturn) or of a plain text:
// from the note server's address (the city's "LinkImpressao"; blank or absent: EqbkNFSeCheckParams
// kMensagemLinkImpressaoCidade) to the first ".PDF".
class TqbkObterLinkImpressaoMakerPlanet : public TqbkObterLinkImpressao {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;

 private:
  std::string servidor_;
};

// "GerarRegisterXml": not offered; printing goes through "ImprimirNFSe" and the link.
class TqbkGerarRegisterXmlNFSeMakerPlanet : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::makerplanet
