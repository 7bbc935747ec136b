// Enveloped XML-DSig (C14N 1.0, SHA-1, RSA-SHA1) with xmlsec1, in the exact shape the fiscal
// layouts expect: a <Signature xmlns="http://www.w3.org/2000/09/xmldsig#"> without prefix,
// exactly the transforms asked for, KeyInfo holding one X509Data/X509Certificate, and Base64
// values without line breaks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "platform/server/CertificateStore.h"

namespace fb::platform {

struct SignatureOptions {
  // Local name of the element to sign; empty: any element carrying the reference id.
  std::string elementName;
  // Name of the attribute holding the reference id ("Id" in the national layouts; municipal
  // layouts use "id" or others; "prefix:Id" a namespaced one such as WS-Security's "wsu:Id",
  // by the prefix the document writes). Empty: "Id", "id" or "ID".
  std::string idAttribute = "Id";
  // The id of the signed element; empty: the reference is URI="" (the whole document).
  std::string referenceId;
  // 0 no transform, 1 enveloped signature, 2 Canonical XML 1.0, 3 both (in that order).
  int transformMode = 3;
  // XPath of the element under which the signature goes. Empty: right after the signed element
  // inside its parent (as the last child of the root when the root itself is signed). When the
  // XPath matches several elements, the parent or the nearest ancestor of the signed element
  // among them is taken, else the first.
  std::string signatureParentXPath;
  // The signature goes as the last child of that parent even when the signed element is one of
  // its children (the CT-e 3.00a and MDF-e 3.00 layouts put their QR-code group between the
  // signed element and the signature).
  bool signatureLastInParent = false;
  // signatureParentXPath is evaluated with the signed element as its context node, so a relative
  // path ("ancestor::*[local-name()='Rps'][1]") costs the element's depth instead of a walk of the
  // whole document for each signature of a lot.
  bool signatureParentFromTarget = false;
};

// Signs and returns the document as text: "<?xml version=\"1.0\"?>" followed by the document
// element, UTF-8, no line break after the declaration. Existing signatures stay valid as long
// as the new one is not placed inside the content they sign. It is parseForSigning, signDocument
// and signedText in a row.
std::string signXml(std::string_view xml, const SignatureOptions& options, const Credential& credential);

// The three steps of signXml, for callers that do more with the parsed document (validate it)
// before it becomes text once: the text parsed as signing needs it (no document type), the
// document signed in place, and the signed document as signXml writes it.
fb::xml::Document parseForSigning(std::string_view xml);
void signDocument(fb::xml::Document& doc, const SignatureOptions& options, const Credential& credential);
std::string signedText(const fb::xml::Document& doc);
// parseForSigning and signDocument in one. Knowing the text, the signer finds a signed element
// that is the root or a child of it without walking the whole document, when the text shows that
// no other element can carry its id.
fb::xml::Document parseAndSign(std::string_view xml, const SignatureOptions& options, const Credential& credential);

// Signs several elements of one document in order, each as signDocument would on the document
// the signatures before it left (an RPS lot: every RPS, then the lot). The certificate and the
// options are checked once, before anything is signed.
void signDocumentElements(fb::xml::Document& doc, const std::vector<SignatureOptions>& each, const Credential& credential);
// The same on a text, parsed once and written once: the text that signXml applied to its own
// result, once per element, would give.
std::string signXmlElements(std::string_view xml, const std::vector<SignatureOptions>& each, const Credential& credential);

struct SignatureCheck {
  bool valid = false;
  std::string reason;              // why it failed (Portuguese); empty when valid
  std::string referenceUri;        // as written in the Reference
  std::string signedElement;       // local name of the referenced element (root for URI="")
  std::string certificateBase64;   // the X509Certificate text of KeyInfo
  std::string digestValue;         // the DigestValue text
};

// Verifies every XML-DSig signature of the document with the key of its own X509Certificate
// (the authorities do the same before checking the chain). References may only point inside
// the document; only the canonicalization, enveloped-signature, SHA and RSA algorithms are
// accepted. idAttributes names the attributes that may carry reference ids.
std::vector<SignatureCheck> verifyXmlSignatures(std::string_view xml,
                                                const std::vector<std::string>& idAttributes = {"Id", "id", "ID"});

// Signs data with the credential's key, RSA-SHA1, and returns the Base64 signature (used for
// the QR-code query of contingency documents: "&sign=" + the signature of the access key).
std::string signTextRsaSha1Base64(std::string_view data, const Credential& credential);

}  // namespace fb::platform
