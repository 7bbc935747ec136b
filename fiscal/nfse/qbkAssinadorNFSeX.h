// Signing of NFS-e messages through the signing server (fb::platform::TNFSeAssinador):
// - TqbkQuoin drives one signer: the certificate, the Id attribute's name, the two options and
//   the kind of element to sign (TipoNo); it signs an XML for a reference id and gives the RPS
//   of a lot their Id attribute from their identification;
// - TqbkAssinarXML builds an "EnviarLoteRpsEnvio" lot from a ListaRps and signs its RPS and the
//   lot; TqbkAssinar_ProxyNFSe_Quoin signs a lot given whole.
// Providers and the ABRASF 2.x set register the two commands, or classes derived from them, and
// change single steps by overriding them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkCustomNFSe.h"
#include "platform/nfse/NFSeAssinador.h"

namespace fb::nfse {

// The element names of the kinds 0 to 35, as providers number them; kind 4 has none (the signer
// keeps the name it had) and kind 26 ("WsSecurity") signs a whole SOAP envelope the WS-Security
// way (its Body by wsu:Id, the signature in the header's wsse:Security).
const std::vector<std::string>& ElementosTipoNo();

// The lot number a lot signer writes when it is given none: the document's NumeroLote, else the
// Numero of its first RPS identification; empty when it has neither (or does not load).
std::string NumeroLotePadrao(const std::string& aXml);

// The selections of a message's RPS elements and of the n-th RPS's identification ("%d" takes the
// position) by the local name of its document element: a lot or single-RPS message
// ("EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio",
// "RecepcionarLoteRps", any case) gives aXPathNoRps and aXPathIdentificacao, an
// "EnvioDadosComplementares" its InfRPSComplementar of each RPSComplementar; false for any other.
bool SelecoesRpsDaMensagem(const std::string& aRaiz, const std::string& aXPathNoRps,
                           const std::string& aXPathIdentificacao, std::string& aNos, std::string& aIdentificacao);

class TqbkQuoin {
 public:
  TqbkQuoin();
  virtual ~TqbkQuoin();
  TqbkQuoin(const TqbkQuoin&) = delete;
  TqbkQuoin& operator=(const TqbkQuoin&) = delete;

  // Plain properties.
  int ModoAssinatura = 0;
  // The component's certificate kind (ordinal of TCertificadoKind) and PIN: a certificate on a
  // card or token (ckSmartCard) is selected there by NomeCertificado.
  int TipoCertificado = 2;
  std::string PinCode;
  std::string NomeCertificado;
  int TipoNo = 2;
  int ModoAssinatura2 = 0;
  std::string IdTag;
  std::string CaminhoCertificado, SenhaCertificado;
  std::string XPathNoRps = "//*[local-name()=\"InfRps\"]";
  // One %d: the RPS's position from 1.
  std::string XPathIdentificacaoRps = "//*[local-name()=\"Rps\"][%d]//*[local-name()=\"IdentificacaoRps\"]";
  bool RemoverAcentos = true;

  // The component's certificate: kind, PIN, name lines, file and password.
  void UsarCertificadoDe(TqbkCustomNFSe* aComponente);
  // Hands the settings to the signer in their order (certificate kind, PIN, name, file, password, IdTag,
  // ModoAssinatura when 0 to 3, the element of TipoNo unless kind 4, ModoAssinatura2 when 0 to 3),
  // treats the characters and signs the element for the reference id. Every failure raises
  // EqbkNFSeSignatureException with the signer's message; nothing is changed in the caller's text.
  virtual std::string Assinar(const std::string& aXml, const std::string& aReferencia);
  // The same for several reference ids in order, on one parse of the document: the text that
  // Assinar applied once per id would give.
  virtual std::string AssinarVarios(const std::string& aXml, const std::vector<std::string>& aReferencias);
  // Gives every RPS of a lot (or every InfRPSComplementar of an "EnvioDadosComplementares") the
  // component's IdTag attribute, built from its identification ("12_A_1"). Other messages come
  // back unchanged. An RPS without identification raises EqbkNFSeException naming its position.
  virtual std::string AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // The text's bytes signed RSA-SHA1, in Base64 (the signer's text operation).
  virtual std::string ProcessarTexto(const std::string& aTexto);
  // The character treatment of the utility object, by RemoverAcentos.
  virtual std::string TratarCaracteres(const std::string& aXml);
  virtual fb::platform::TqbkNFSeKarstUtils& GetKarstUtils();

  // The signer (its settings as the last signing left them).
  fb::platform::TNFSeAssinador& Assinador() { return *assinador_; }

 protected:
  // Steps 1 to 4 of Assinar: the settings handed over.
  virtual void ConfigurarServidor();

 private:
  // The certificate settings (kind, PIN, name, file, password) handed to the signer.
  void EntregarCertificado();

  std::unique_ptr<fb::platform::TNFSeAssinador> assinador_;
  std::unique_ptr<fb::platform::TqbkNFSeKarstUtils> karstUtils_;
};

// "AssinarXML" of the signing-server cities: parameters "XML" and "NumeroLote".
class TqbkAssinarXML : public TqbkXMLItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // Certificate names, IdTag, certificate file and password, RemoverAcentos: the component's.
  virtual void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente);
  virtual int RetornaTipoNoRps() { return 1; }
  virtual int RetornaTipoNoLote() { return 2; }
  // The local name of the lot element signed with UsarIdLoteRps (its IdTag attribute the reference).
  virtual std::string RetornaElementoLote() { return "LoteRps"; }
  // Empty: the component's own selection of RPS Ids.
  virtual std::string RetornaXPathIdRps() { return std::string(); }
  // Signs the RPS (GerarAssinaturaRps) and then the lot (GerarAssinaturaXml) in place, after the
  // city's "CorrigirXml". The RPS are signed on one parse of the lot.
  virtual void AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente);
  // The XML after the city's "CorrigirXml".
  virtual std::string CorrigirXml(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // A new driver; providers may return one of their own.
  virtual std::unique_ptr<TqbkQuoin> CriarAssinador() { return std::make_unique<TqbkQuoin>(); }
};

// The proxy form: parameters "XML" (required) and "Extras"; signs the lot given whole.
class TqbkAssinar_ProxyNFSe_Quoin : public TqbkAssinarXML {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse
