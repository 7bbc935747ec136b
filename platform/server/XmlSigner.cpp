#include "platform/server/XmlSigner.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/valid.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "common/Digest.h"
#include "common/HeapLimits.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/KarstError.h"
#include "platform/server/Pkcs11Token.h"

namespace fb::platform {

namespace {

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

thread_local std::string t_lastXmlsecError;

void xmlsecErrorCallback(const char* /*file*/, int /*line*/, const char* func, const char* errorObject,
                         const char* errorSubject, int reason, const char* msg) {
  std::string text;
  for (const char* s : {func, errorObject, errorSubject, msg})
    if (s && *s) {
      if (!text.empty()) text += ": ";
      text += s;
    }
  if (reason) text += " (" + std::to_string(reason) + ")";
  t_lastXmlsecError = t_lastXmlsecError.empty() ? text : t_lastXmlsecError + " | " + text;
}

void ensureXmlsec() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ensureOpenSslProviders();
    xmlInitParser();
    if (xmlSecInit() < 0) return;
    if (xmlSecCheckVersion() != 1) return;
    if (xmlSecCryptoAppInit(nullptr) < 0) return;
    if (xmlSecCryptoInit() < 0) return;
    // No line feeds inside the templates and no line breaks inside Base64 values: the
    // callers handle the signed document as one line of text.
    xmlSecSetDefaultLineFeed(BAD_CAST "");
    xmlSecBase64SetDefaultLineSize(1 << 24);
    xmlSecErrorsSetCallback(xmlsecErrorCallback);
    ok = true;
  });
  if (!ok) throw EKarstError("Não foi possível iniciar a biblioteca de assinatura XML", EKarstError::Kind::Assinatura);
}

EKarstError sigError(const std::string& msg) { return EKarstError(msg, EKarstError::Kind::Assinatura); }

fb::xml::Document parseForSignature(std::string_view xml, const char* purpose) {
  fb::keepLargeBuffersInHeap();
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(xml);
  } catch (const fb::xml::XmlError& e) {
    throw sigError(std::string("XML inválido para ") + purpose + ": " + e.reason() +
                   (e.line() ? " (linha " + std::to_string(e.line()) + ")" : std::string()));
  }
  if (!doc.root()) throw sigError(std::string("XML inválido para ") + purpose + ": sem elemento raiz");
  // Fiscal documents never carry a document type; refusing it keeps entity tricks out.
  if (doc.get()->intSubset || doc.get()->extSubset)
    throw sigError(std::string("XML com declaração DOCTYPE não é aceito para ") + purpose);
  return doc;
}

std::string attrValue(xmlNode* n, const xmlChar* name) {
  xmlChar* v = xmlGetProp(n, name);
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

std::string localName(const xmlNode* n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : ""; }

bool isDsig(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, BAD_CAST kDsigNs) &&
         xmlStrEqual(n->name, BAD_CAST name);
}

template <typename F>
void forEachElement(xmlNode* n, F&& f) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    f(n);
    forEachElement(n->children, f);
  }
}

// An id attribute by its name: "Id" without a namespace, or "prefix:Id" (WS-Security's
// "wsu:Id") with that prefix as the document writes it.
xmlAttr* findAttr(xmlNode* n, const std::vector<std::string>& names) {
  for (xmlAttr* a = n->properties; a; a = a->next)
    for (const auto& nm : names) {
      const auto colon = nm.find(':');
      if (colon == std::string::npos) {
        if (!a->ns && xmlStrEqual(a->name, BAD_CAST nm.c_str())) return a;
      } else if (a->ns && a->ns->prefix && xmlStrEqual(a->ns->prefix, BAD_CAST nm.substr(0, colon).c_str()) &&
                 xmlStrEqual(a->name, BAD_CAST nm.substr(colon + 1).c_str())) {
        return a;
      }
    }
  return nullptr;
}

// The attribute's name as findAttr takes it.
std::string attrQName(const xmlAttr* a) {
  const std::string local = reinterpret_cast<const char*>(a->name);
  return a->ns && a->ns->prefix ? reinterpret_cast<const char*>(a->ns->prefix) + (":" + local) : local;
}

std::string attrText(xmlAttr* a) {
  xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

// Makes the attribute an ID so that "#value" resolves to its element.
void registerId(xmlDoc* doc, xmlAttr* attr, const std::string& value) {
  if (xmlAttr* existing = xmlGetID(doc, BAD_CAST value.c_str())) {
    if (existing == attr) return;
    xmlRemoveID(doc, existing);
  }
  xmlAddID(nullptr, doc, BAD_CAST value.c_str(), attr);
}

std::vector<std::string> idNames(const std::string& configured) {
  if (!configured.empty()) return {configured};
  return {"Id", "id", "ID"};
}

xmlNode* childDsig(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (isDsig(c, name)) return c;
  return nullptr;
}

// The text without its blanks (space, tab, CR, LF) into `out`; false, `out` untouched, when it has
// none. Base64 has no byte at or below the space: one comparison a byte finds the blanks, and the
// runs between them are copied whole.
bool withoutBlanks(std::string_view s, std::string& out) {
  const auto blank = [](char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
  };
  auto p = std::find_if(s.begin(), s.end(), blank);
  if (p == s.end()) return false;
  out.clear();
  out.reserve(s.size());
  auto from = s.begin();
  while (p != s.end()) {
    out.append(from, p);
    from = std::find_if_not(p, s.end(), blank);
    p = std::find_if(from, s.end(), blank);
  }
  out.append(from, s.end());
  return true;
}

void stripWhitespace(xmlNode* n) {
  if (!n) return;
  // The usual case, a single text the signature library wrote without line breaks, is looked at
  // where it stands (strcspn scans many bytes at a time) and left as it is.
  if (const xmlNode* t = n->children; t && !t->next && t->type == XML_TEXT_NODE && t->content &&
                                      t->content[std::strcspn(reinterpret_cast<const char*>(t->content), " \t\r\n")] == '\0')
    return;
  // Otherwise (several nodes, or blanks in the text) the content is read whole and written back
  // without its blanks when it has any.
  xmlChar* v = xmlNodeGetContent(n);
  if (std::string out; withoutBlanks(v ? reinterpret_cast<const char*>(v) : "", out))
    xmlNodeSetContent(n, BAD_CAST out.c_str());
  xmlFree(v);
}

// The signed text: a short XML declaration, then the document, written straight after it into the
// returned text (a signed lot can be megabytes: no buffer of it is grown or copied on the way).
std::string serialize(const fb::xml::Document& doc) {
  static constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>";
  std::string text(kDeclaration);
  fb::xml::appendSaved(text, reinterpret_cast<xmlNodePtr>(doc.get()), true, XML_SAVE_NO_DECL);
  while (text.size() > kDeclaration.size() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

struct KeyFree {
  void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
struct CtxFree {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};

std::unique_ptr<xmlSecKey, KeyFree> keyFromEvp(EVP_PKEY* pkey, X509* certForKeyInfo) {
  EVP_PKEY_up_ref(pkey);
  xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(pkey);
  if (!data) {
    EVP_PKEY_free(pkey);
    throw sigError("A chave do certificado não é suportada para assinatura XML");
  }
  std::unique_ptr<xmlSecKey, KeyFree> key(xmlSecKeyCreate());
  if (!key || xmlSecKeySetValue(key.get(), data) < 0) {
    xmlSecKeyDataDestroy(data);
    throw sigError("Não foi possível preparar a chave de assinatura");
  }
  if (certForKeyInfo) {
    xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(key.get(), xmlSecOpenSSLKeyDataX509Id);
    // Shared references: certificates are never changed once loaded.
    X509_up_ref(certForKeyInfo);
    X509_up_ref(certForKeyInfo);
    X509* kc = certForKeyInfo;
    X509* c = certForKeyInfo;
    if (!x509 || xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, kc) < 0) {
      X509_free(kc);
      X509_free(c);
      throw sigError("Não foi possível anexar o certificado à assinatura");
    }
    if (xmlSecOpenSSLKeyDataX509AdoptCert(x509, c) < 0) {
      X509_free(c);
      throw sigError("Não foi possível anexar o certificado à assinatura");
    }
  }
  return key;
}

bool nameIs(const xmlNode* n, const std::string& name) { return xmlStrEqual(n->name, BAD_CAST name.c_str()); }

}  // namespace

namespace {

void checkSigningInput(const SignatureOptions& o, const Credential& credential) {
  ensureXmlsec();
  if (!credential.hasPrivateKey()) throw sigError("O certificado \"" + credential.name() + "\" não possui chave privada");
  if (EVP_PKEY_get_base_id(credential.privateKey()) != EVP_PKEY_RSA)
    throw sigError("O certificado \"" + credential.name() + "\" não possui chave RSA, exigida pela assinatura RSA-SHA1");
  if (o.transformMode < 0 || o.transformMode > 3)
    throw sigError("Modo de transformação inválido: " + std::to_string(o.transformMode) + " (use 0, 1, 2 ou 3)");
}

// The elements carrying each id value in the attributes of one name list, built in one pass:
// signing several elements of a document looks each one up without walking the document again.
// Signing adds no id attributes, so the index stays true while the document is signed.
struct IdIndex {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::vector<std::pair<xmlNode*, xmlAttr*>>> byValue;
};

// `parsedFrom`, when not empty, is the text the document was parsed from, unchanged since.
void signChecked(fb::xml::Document& doc, const SignatureOptions& o, const Credential& credential, IdIndex* index = nullptr,
                 std::string_view parsedFrom = {});

}  // namespace

fb::xml::Document parseForSigning(std::string_view xml) {
  if (fb::isBlank(xml)) throw sigError("XML para assinatura está vazio");
  return parseForSignature(xml, "assinatura");
}

std::string signedText(const fb::xml::Document& doc) { return serialize(doc); }

fb::xml::Document parseAndSign(std::string_view xml, const SignatureOptions& o, const Credential& credential) {
  checkSigningInput(o, credential);
  fb::xml::Document doc = parseForSigning(xml);
  signChecked(doc, o, credential, nullptr, xml);
  return doc;
}

std::string signXml(std::string_view xml, const SignatureOptions& o, const Credential& credential) {
  return serialize(parseAndSign(xml, o, credential));
}

void signDocument(fb::xml::Document& doc, const SignatureOptions& o, const Credential& credential) {
  checkSigningInput(o, credential);
  if (!doc.root()) throw sigError("XML inválido para assinatura: sem elemento raiz");
  if (doc.get()->intSubset || doc.get()->extSubset)
    throw sigError("XML com declaração DOCTYPE não é aceito para assinatura");
  signChecked(doc, o, credential);
}

void signDocumentElements(fb::xml::Document& doc, const std::vector<SignatureOptions>& each, const Credential& credential) {
  for (const SignatureOptions& o : each) checkSigningInput(o, credential);
  if (each.empty()) return;
  if (!doc.root()) throw sigError("XML inválido para assinatura: sem elemento raiz");
  if (doc.get()->intSubset || doc.get()->extSubset)
    throw sigError("XML com declaração DOCTYPE não é aceito para assinatura");
  IdIndex index;
  for (const SignatureOptions& o : each) signChecked(doc, o, credential, &index);
}

std::string signXmlElements(std::string_view xml, const std::vector<SignatureOptions>& each, const Credential& credential) {
  for (const SignatureOptions& o : each) checkSigningInput(o, credential);
  fb::xml::Document doc = parseForSigning(xml);
  IdIndex index;
  for (const SignatureOptions& o : each) signChecked(doc, o, credential, &index);
  return serialize(doc);
}

namespace {

std::vector<std::pair<xmlNode*, xmlAttr*>> findById(xmlNode* root, const SignatureOptions& o, IdIndex* index) {
  std::vector<std::string> names = idNames(o.idAttribute);
  std::vector<std::pair<xmlNode*, xmlAttr*>> hits;
  if (index) {
    if (index->names != names || index->byValue.empty()) {
      index->names = names;
      index->byValue.clear();
      forEachElement(root, [&](xmlNode* n) {
        if (xmlAttr* a = findAttr(n, names)) index->byValue[attrText(a)].emplace_back(n, a);
      });
    }
    auto it = index->byValue.find(o.referenceId);
    if (it != index->byValue.end())
      for (const auto& h : it->second)
        if (o.elementName.empty() || nameIs(h.first, o.elementName)) hits.push_back(h);
    return hits;
  }
  forEachElement(root, [&](xmlNode* n) {
    if (!o.elementName.empty() && !nameIs(n, o.elementName)) return;
    if (xmlAttr* a = findAttr(n, names); a && attrText(a) == o.referenceId) hits.emplace_back(n, a);
  });
  return hits;
}

// Whether the text shows that at most one attribute of the document parsed from it can have the
// value `id`: the value, made of letters, digits and "-_.:" only, is written once in the whole
// text, and the text writes no character reference (one could spell the value otherwise; the
// predefined entities stand for none of those characters, and the normalisation of attribute
// values changes none of them). The document must have kept the text's bytes (read as UTF-8).
bool idWrittenOnce(const xmlDoc* doc, std::string_view text, std::string_view id) {
  if (id.empty() || !doc->encoding || xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") != 0) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  for (auto p = text.find('&'); p != std::string_view::npos; p = text.find('&', p + 1))
    if (p + 1 < text.size() && text[p + 1] == '#') return false;
  const void* first = ::memmem(text.data(), text.size(), id.data(), id.size());
  if (!first) return false;
  const std::size_t after = static_cast<const char*>(first) - text.data() + 1;
  return !::memmem(text.data() + after, text.size() - after, id.data(), id.size());
}

// The element to sign when it is the root or one of its children and the text the document was
// parsed from shows it is the only one with its id (idWrittenOnce): what findById would find,
// without walking the whole document. Null when that cannot be shown; findById then decides.
std::pair<xmlNode*, xmlAttr*> findNearRoot(xmlDoc* doc, xmlNode* root, const SignatureOptions& o, std::string_view parsedFrom) {
  if (parsedFrom.empty() || o.referenceId.empty()) return {};
  const std::vector<std::string> names = idNames(o.idAttribute);
  auto carries = [&](xmlNode* n) -> xmlAttr* {
    if (!o.elementName.empty() && !nameIs(n, o.elementName)) return nullptr;
    xmlAttr* a = findAttr(n, names);
    return a && attrText(a) == o.referenceId ? a : nullptr;
  };
  std::pair<xmlNode*, xmlAttr*> hit;
  if (xmlAttr* a = carries(root)) hit = {root, a};
  for (xmlNode* c = root->children; c && !hit.first; c = c->next)
    if (c->type == XML_ELEMENT_NODE)
      if (xmlAttr* a = carries(c)) hit = {c, a};
  if (hit.first && !idWrittenOnce(doc, parsedFrom, o.referenceId)) return {};
  return hit;
}

// The signature template, placed: after the target, or as the last child of the parent.
xmlNode* signatureTemplate(xmlDoc* doc, xmlNode* target, xmlNode* parent, bool afterTarget, const SignatureOptions& o) {
  xmlNode* sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
  if (!sig) throw sigError("Não foi possível criar o modelo da assinatura");
  if (afterTarget)
    xmlAddNextSibling(target, sig);
  else
    xmlAddChild(parent, sig);
  std::string uri = o.referenceId.empty() ? std::string() : "#" + o.referenceId;
  xmlNode* ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr, BAD_CAST uri.c_str(), nullptr);
  if (!ref) throw sigError("Não foi possível criar a referência da assinatura");
  if ((o.transformMode == 1 || o.transformMode == 3) && !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId))
    throw sigError("Não foi possível incluir a transformação enveloped-signature");
  if ((o.transformMode == 2 || o.transformMode == 3) && !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId))
    throw sigError("Não foi possível incluir a transformação C14N");
  xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
  xmlNode* x509Data = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
  if (!x509Data || !xmlSecTmplX509DataAddCertificate(x509Data))
    throw sigError("Não foi possível criar o bloco KeyInfo da assinatura");
  return sig;
}

// The credential's key in xmlsec1's form, lent to one signature: a free one kept with the
// credential, else a new one (the key and certificate shared by reference, not copied). It goes
// back to the credential when the signature succeeded; after a failure it is dropped.
class LentSigningKey {
 public:
  explicit LentSigningKey(const Credential& credential) : credential_(credential), key_(credential.takeSigningKey()) {
    if (!key_) key_ = {keyFromEvp(credential.privateKey(), credential.certificate()).release(), destroyKey};
  }
  ~LentSigningKey() {
    if (signed_) credential_.giveBackSigningKey(std::move(key_));
  }
  LentSigningKey(const LentSigningKey&) = delete;
  LentSigningKey& operator=(const LentSigningKey&) = delete;
  xmlSecKeyPtr get() const { return static_cast<xmlSecKeyPtr>(key_.get()); }
  void signedWell() { signed_ = true; }

 private:
  static void destroyKey(void* k) { xmlSecKeyDestroy(static_cast<xmlSecKeyPtr>(k)); }
  const Credential& credential_;
  Credential::SigningKey key_;
  bool signed_ = false;
};

// A signing context that holds a lent key: the key is taken back before the context is freed
// (the context frees the key it holds).
struct LentKeyCtxFree {
  void operator()(xmlSecDSigCtx* c) const {
    c->signKey = nullptr;
    xmlSecDSigCtxDestroy(c);
  }
};

// Computes the signature of a placed template and writes its values without line breaks.
void computeSignature(xmlNode* sig, const Credential& credential) {
  LentSigningKey key(credential);
  std::unique_ptr<xmlSecDSigCtx, LentKeyCtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) throw sigError("Não foi possível criar o contexto de assinatura");
  ctx->signKey = key.get();
  ctx->keyInfoWriteCtx.base64LineSize = 1 << 24;  // must be positive; large enough never to break
  ctx->transformCtx.enabledUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
  t_lastXmlsecError.clear();
  takeTokenFailure();
  if (xmlSecDSigCtxSign(ctx.get(), sig) < 0) {
    // A key on a token says why it failed (removed, PIN); that is the cause to show.
    if (std::string token = takeTokenFailure(); !token.empty()) throw sigError("Falha ao assinar o XML: " + token);
    throw sigError("Falha ao assinar o XML" + (t_lastXmlsecError.empty() ? std::string() : ": " + t_lastXmlsecError));
  }
  key.signedWell();

  stripWhitespace(childDsig(sig, "SignatureValue"));
  if (xmlNode* ki = childDsig(sig, "KeyInfo"))
    for (xmlNode* xd = ki->children; xd; xd = xd->next)
      if (isDsig(xd, "X509Data"))
        for (xmlNode* c = xd->children; c; c = c->next)
          if (isDsig(c, "X509Certificate")) stripWhitespace(c);
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Signs a referenced element whose signature goes beside it or inside it, in a small document
// made for it: a copy of the element under a stand-in for its parent that declares every
// namespace in scope there and carries the xml: attributes the element inherits. Inclusive
// canonicalisation (of the element and of SignedInfo) sees there exactly what it sees in the
// document, while walking only the copy, so the signature is the same; it is then copied to its
// place in the document.
void signBesideTarget(fb::xml::Document& doc, xmlNode* target, xmlAttr* idAttr, xmlNode* parent, bool afterTarget,
                      const SignatureOptions& o, const Credential& credential) {
  std::unique_ptr<xmlDoc, DocFree> mini(xmlNewDoc(BAD_CAST "1.0"));
  if (!mini) throw sigError("Não foi possível preparar a assinatura");
  xmlNode* standIn = xmlNewDocNode(mini.get(), nullptr, target->parent->name, nullptr);
  xmlDocSetRootElement(mini.get(), standIn);
  if (xmlNsPtr* inScope = xmlGetNsList(doc.get(), target->parent)) {
    for (xmlNsPtr* ns = inScope; *ns; ++ns) xmlNewNs(standIn, (*ns)->href, (*ns)->prefix);
    xmlFree(inScope);
  }
  for (xmlNode* anc = target->parent; anc && anc->type == XML_ELEMENT_NODE; anc = anc->parent)
    for (xmlAttr* a = anc->properties; a; a = a->next)
      if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) && !xmlHasNsProp(standIn, a->name, XML_XML_NAMESPACE)) {
        xmlChar* v = xmlNodeListGetString(doc.get(), a->children, 1);
        xmlSetNsProp(standIn, xmlSearchNsByHref(mini.get(), standIn, XML_XML_NAMESPACE), a->name, v);
        xmlFree(v);
      }
  xmlNode* copy = xmlDocCopyNode(target, mini.get(), 1);
  if (!copy) throw sigError("Não foi possível preparar a assinatura");
  xmlAddChild(standIn, copy);
  xmlAttr* copyAttr = findAttr(copy, {attrQName(idAttr)});
  if (!copyAttr) throw sigError("Não foi possível preparar a assinatura");
  registerId(mini.get(), copyAttr, o.referenceId);

  const bool inside = parent == target;
  xmlNode* sig = signatureTemplate(mini.get(), copy, inside ? copy : standIn, afterTarget, o);
  computeSignature(sig, credential);

  xmlNode* placed = xmlDocCopyNode(sig, doc.get(), 1);
  if (!placed) throw sigError("Não foi possível incluir a assinatura no XML");
  if (afterTarget)
    xmlAddNextSibling(target, placed);
  else
    xmlAddChild(parent, placed);
  registerId(doc.get(), idAttr, o.referenceId);
}

// Whether a signature placed in `parent`, an ancestor of the target above its parent, canonicalises
// as it would beside the target: no element from the target's parent up to `parent` (excluded)
// declares a namespace or carries an xml: attribute.
bool sameContextAsTargetParent(const xmlNode* target, const xmlNode* parent) {
  for (const xmlNode* n = target->parent; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    if (n == parent) return true;
    if (n->nsDef) return false;
    for (const xmlAttr* a = n->properties; a; a = a->next)
      if (a->ns && xmlStrEqual(a->ns->href, XML_XML_NAMESPACE)) return false;
  }
  return false;
}

void signChecked(fb::xml::Document& doc, const SignatureOptions& o, const Credential& credential, IdIndex* index,
                 std::string_view parsedFrom) {
  // A process that signs builds one large document after another: its buffers stay in the heap
  // instead of being mapped from the system and faulted in again for each.
  fb::keepLargeBuffersInHeap();
  xmlNode* root = doc.root().get();

  // The element to sign.
  xmlNode* target = nullptr;
  xmlAttr* targetId = nullptr;
  if (!o.referenceId.empty()) {
    std::vector<std::pair<xmlNode*, xmlAttr*>> hits;
    if (auto near = findNearRoot(doc.get(), root, o, parsedFrom); near.first)
      hits.push_back(near);
    else
      hits = findById(root, o, index);
    std::string attrShown = o.idAttribute.empty() ? "Id" : o.idAttribute;
    if (hits.empty())
      throw sigError("Elemento " + (o.elementName.empty() ? std::string() : "\"" + o.elementName + "\" ") + "com " +
                     attrShown + "=\"" + o.referenceId + "\" não encontrado no XML a assinar");
    if (hits.size() > 1)
      throw sigError("Foram encontrados mais de um elemento com " + attrShown + "=\"" + o.referenceId + "\" no XML a assinar");
    target = hits.front().first;
    targetId = hits.front().second;
  } else if (!o.elementName.empty()) {
    forEachElement(root, [&](xmlNode* n) {
      if (!target && nameIs(n, o.elementName)) target = n;
    });
    if (!target) throw sigError("Elemento \"" + o.elementName + "\" não encontrado no XML a assinar");
  } else {
    target = root;
  }

  // Where the signature goes.
  xmlNode* parent = nullptr;
  bool afterTarget = false;
  if (!fb::trim(o.signatureParentXPath).empty()) {
    std::vector<xmlNode*> matches;
    try {
      fb::xml::XPath xp(doc);
      const fb::xml::Node contexto = o.signatureParentFromTarget ? fb::xml::Node(target) : fb::xml::Node();
      for (fb::xml::Node n : xp.select(o.signatureParentXPath, contexto))
        if (n.type() == fb::xml::NodeType::Element) matches.push_back(n.get());
    } catch (const fb::xml::XmlError& e) {
      throw sigError("Expressão XPath inválida para o local da assinatura: " + o.signatureParentXPath + " (" + e.reason() + ")");
    }
    if (matches.empty()) throw sigError("Elemento para a assinatura não encontrado: " + o.signatureParentXPath);
    for (xmlNode* anc = target->parent; anc && anc->type == XML_ELEMENT_NODE && !parent; anc = anc->parent)
      for (xmlNode* m : matches)
        if (m == anc) parent = m;
    if (!parent) parent = matches.front();
    afterTarget = target->parent == parent;
  } else if (target == root) {
    parent = root;
  } else {
    parent = target->parent;
    afterTarget = true;
  }

  if (o.signatureLastInParent) afterTarget = false;

  // Among several elements of one document, a referenced element signed beside or inside itself,
  // or in an ancestor that adds nothing to the canonical context, is signed on a copy of it alone.
  if (index && targetId && target != root &&
      (parent == target->parent || parent == target || sameContextAsTargetParent(target, parent))) {
    signBesideTarget(doc, target, targetId, parent, afterTarget, o, credential);
    return;
  }
  if (targetId) registerId(doc.get(), targetId, o.referenceId);
  computeSignature(signatureTemplate(doc.get(), target, parent, afterTarget, o), credential);
}

}  // namespace

std::vector<SignatureCheck> verifyXmlSignatures(std::string_view xml, const std::vector<std::string>& idAttributes) {
  ensureXmlsec();
  fb::xml::Document doc = parseForSignature(xml, "verificação da assinatura");
  xmlNode* root = doc.root().get();
  std::vector<xmlNode*> sigs;
  forEachElement(root, [&](xmlNode* n) {
    if (isDsig(n, "Signature")) sigs.push_back(n);
  });
  std::vector<SignatureCheck> out;
  for (xmlNode* sig : sigs) {
    SignatureCheck r;
    xmlNode* signedInfo = childDsig(sig, "SignedInfo");
    xmlNode* ref = childDsig(signedInfo, "Reference");
    if (!ref) {
      r.reason = "Assinatura sem o elemento Reference";
      out.push_back(r);
      continue;
    }
    r.referenceUri = attrValue(ref, BAD_CAST "URI");
    if (xmlNode* dv = childDsig(ref, "DigestValue")) {
      xmlChar* v = xmlNodeGetContent(dv);
      r.digestValue = v ? fb::trim(reinterpret_cast<const char*>(v)) : "";
      xmlFree(v);
    }
    if (r.referenceUri.empty()) {
      r.signedElement = localName(root);
    } else if (r.referenceUri[0] == '#') {
      std::string id = r.referenceUri.substr(1);
      std::vector<std::pair<xmlNode*, xmlAttr*>> hits;
      forEachElement(root, [&](xmlNode* n) {
        if (xmlAttr* a = findAttr(n, idAttributes); a && attrText(a) == id) hits.emplace_back(n, a);
      });
      if (hits.size() != 1) {
        r.reason = hits.empty() ? "Elemento referenciado pela assinatura não encontrado: " + r.referenceUri
                                : "Mais de um elemento com o identificador referenciado: " + r.referenceUri;
        out.push_back(r);
        continue;
      }
      r.signedElement = localName(hits[0].first);
      registerId(doc.get(), hits[0].second, id);
    } else {
      r.reason = "Referência externa não é aceita na assinatura: " + r.referenceUri;
      out.push_back(r);
      continue;
    }
    xmlNode* certNode = nullptr;
    if (xmlNode* ki = childDsig(sig, "KeyInfo"))
      if (xmlNode* xd = childDsig(ki, "X509Data")) certNode = childDsig(xd, "X509Certificate");
    if (certNode) {
      xmlChar* v = xmlNodeGetContent(certNode);
      r.certificateBase64 = v ? reinterpret_cast<const char*>(v) : "";
      xmlFree(v);
      if (std::string clean; withoutBlanks(r.certificateBase64, clean)) r.certificateBase64 = std::move(clean);
    }
    X509Ptr cert = certificateFromBase64(r.certificateBase64);
    if (!cert) {
      r.reason = "Assinatura sem certificado X509 legível";
      out.push_back(r);
      continue;
    }
    EvpKeyPtr pub(X509_get_pubkey(cert.get()));
    std::unique_ptr<xmlSecDSigCtx, CtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
    try {
      auto key = keyFromEvp(pub.get(), nullptr);
      ctx->signKey = key.release();
    } catch (const EKarstError& e) {
      r.reason = e.what();
      out.push_back(r);
      continue;
    }
    // The key is set, so KeyInfo is not consulted; every reference must stay inside the document.
    ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
    for (xmlSecTransformId t : {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformExclC14NId,
                                xmlSecTransformEnvelopedId, xmlSecTransformSha1Id, xmlSecTransformSha256Id})
      xmlSecDSigCtxEnableReferenceTransform(ctx.get(), t);
    for (xmlSecTransformId t : {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformExclC14NId,
                                xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id})
      xmlSecDSigCtxEnableSignatureTransform(ctx.get(), t);
    t_lastXmlsecError.clear();
    if (xmlSecDSigCtxVerify(ctx.get(), sig) < 0) {
      r.reason = "Não foi possível verificar a assinatura" + (t_lastXmlsecError.empty() ? std::string() : ": " + t_lastXmlsecError);
    } else if (ctx->status != xmlSecDSigStatusSucceeded) {
      r.reason = "Assinatura difere do calculado";
    } else {
      r.valid = true;
    }
    out.push_back(r);
  }
  return out;
}

std::string signTextRsaSha1Base64(std::string_view data, const Credential& credential) {
  if (!credential.hasPrivateKey()) throw sigError("O certificado \"" + credential.name() + "\" não possui chave privada");
  std::unique_ptr<EVP_MD_CTX, OpenSslFree> md(EVP_MD_CTX_new());
  std::size_t len = 0;
  takeTokenFailure();
  auto failure = [] {
    std::string token = takeTokenFailure();
    std::string openssl = takeOpenSslError();
    return sigError("Falha ao assinar o texto: " + (token.empty() ? openssl : token));
  };
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, credential.privateKey()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw failure();
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw failure();
  sig.resize(len);
  return fb::base64Encode(sig);
}

}  // namespace fb::platform
