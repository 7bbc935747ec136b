// The signing server of the NFS-e commands: a certificate (by name from the store, or a PKCS#12
// file and its password), the name of the Id attribute, the element to sign, where the
// signature goes and which transforms it names; it signs an XML for a reference id, several
// elements of one XML in one pass, or a plain text. Enveloped XML-DSig as the layer's signer
// makes it (C14N 1.0, SHA-1, RSA-SHA1, KeyInfo with the X509Certificate only, Base64 without line
// breaks).
//
// ModoAssinatura, where the signature goes:
//   0  right after the signed element (as its last child when it is the document element)
//   1  as the last child of the signed element
//   2  as the last child of the signed element's parent (its own last child when it is the
//      document element): an RPS signature stays inside its Rps
//   3  as 0
// ModoAssinatura2, the transforms of the reference:
//   0  none, 1 enveloped signature, 2 Canonical XML 1.0, 3 both (in that order)
// WS-Security (SetWsSecurity): the text is a whole SOAP envelope; its Body is signed by its
// wsu:Id (the one it carries, else the reference id, else "Body" given to it) and the signature
// goes into the header's wsse:Security (both made when missing), with ModoAssinatura2's transforms.
// A node path (SetCaminhoNo) names the element the signature goes into instead.
// A provider that needs another placement adds a value here rather than a second signer.
#pragma once

#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "platform/server/XmlSigner.h"

namespace fb::platform {

class TNFSeAssinador {
 public:
  // The certificate: the store's name lines, or (when set) a PKCS#12 file and its password; of
  // the kind ckSmartCard (TipoCertificado's ordinal), the name lines select it on the token and
  // the PIN opens it (empty: the PIN of the platform settings).
  void SetTipoCertificado(int v) { tipoCertificado_ = v; }
  void SetPinCode(const std::string& v) { pinCode_ = v; }
  void SetNomeCertificado(const std::string& v) { nomeCertificado_ = v; }
  void SetCaminhoCertificado(const std::string& v) { caminhoCertificado_ = v; }
  void SetSenhaCertificado(const std::string& v) { senhaCertificado_ = v; }
  // The attribute holding the reference ids; empty: "Id", "id" or "ID".
  void SetIdTag(const std::string& v) { idTag_ = v; }
  // The local name of the element to sign, matched without regard to case; empty: the element
  // that carries the reference id, or the document element without one.
  void SetNomeElemento(const std::string& v) { nomeElemento_ = v; }
  // The two options, 0 to 3 each (above); another value raises EKarstError and keeps the
  // option as it was.
  void SetModoAssinatura(int v);
  void SetModoAssinatura2(int v);
  void SetWsSecurity(bool v) { wsSecurity_ = v; }
  bool GetWsSecurity() const { return wsSecurity_; }
  // The node path: an XPath of the element the signature goes into, as its last child, in place
  // of ModoAssinatura's placement, evaluated from the signed element (a relative path such as
  // "ancestor::*[local-name()='Rps'][1]" puts an RPS signed on its inner Rps under the outer one);
  // among several matches the nearest ancestor of the signed element. Empty: none.
  void SetCaminhoNo(const std::string& v) { caminhoNo_ = v; }
  const std::string& GetCaminhoNo() const { return caminhoNo_; }

  const std::string& GetNomeElemento() const { return nomeElemento_; }
  const std::string& GetIdTag() const { return idTag_; }
  int GetModoAssinatura() const { return modoAssinatura_; }
  int GetModoAssinatura2() const { return modoAssinatura2_; }

  // Signs the element for the reference id (empty or "vazio": URI="", the whole document) and
  // returns the document; an XML declaration only when the text had one. Failures (certificate,
  // XML, no such element) raise EKarstError.
  std::string Assinar(const std::string& aXml, const std::string& aReferencia);
  // The same for several reference ids in order, on one parse of the text: the text Assinar
  // would give applied to its own result once per id.
  std::string AssinarVarios(const std::string& aXml, const std::vector<std::string>& aReferencias);
  // The text's bytes signed with RSA-SHA1, Base64 without line breaks.
  std::string AssinarTexto(const std::string& aTexto);

  // The element name as the document writes it (the name given when the document has it, else
  // the first local name equal to it without regard to case), and the options the layer's
  // signer gets for one reference id with it.
  std::string NomeNoDocumento(const fb::xml::Document& aDoc) const;
  SignatureOptions Opcoes(const std::string& aNomeElemento, const std::string& aReferencia) const;

 private:
  CredentialPtr Credencial() const;
  void AssinarWsSecurity(fb::xml::Document& aDoc, const std::string& aReferencia, const Credential& aCredencial) const;
  std::string Assinado(const fb::xml::Document& aDoc) const;

  int tipoCertificado_ = static_cast<int>(TipoCertificado::ckFile);
  std::string pinCode_;
  std::string nomeCertificado_, caminhoCertificado_, senhaCertificado_;
  std::string idTag_, nomeElemento_, caminhoNo_;
  int modoAssinatura_ = 0;
  int modoAssinatura2_ = 0;
  bool wsSecurity_ = false;
};

}  // namespace fb::platform
