/*
 * Turns the configured placement, transforms and Id attribute into SignatureOptions and hands the
 * parsed document, with a credential, to the layer's signer. XML signing runs through
 * AssinarVarios: it resolves the credential, parses the text once, then either signs the SOAP Body
 * for each reference or builds one options entry per reference and signs them in a single call.
 * Plain text takes a separate, shorter path with no parsing. The settings are read from the fields
 * when a signing call runs, so they must be set before it.
 */
#include "platform/nfse/NFSeAssinador.h"

#include <libxml/tree.h>

#include "common/Text.h"
#include "platform/server/KarstError.h"

namespace fb::platform {

namespace {

// Compared as exact strings when looking up Security and wsu:Id, and kWsse is also written into
// the signature's XPath, so a changed character would make existing headers go unrecognised.
constexpr const char* kWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kWsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

EKarstError erroWs(const std::string& aMotivo) {
  return EKarstError("Assinatura WS-Security: " + aMotivo, EKarstError::Kind::Assinatura);
}

// The element child of the node with that local name in that namespace, or null.
xmlNode* filho(xmlNode* aPai, const char* aNome, const xmlChar* aNs) {
  for (xmlNode* c = aPai->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST aNome) && c->ns && xmlStrEqual(c->ns->href, aNs))
      return c;
  return nullptr;
}

void verificarModo(int aModo, const char* aNome) {
  if (aModo < 0 || aModo > 3)
    throw EKarstError(std::string(aNome) + " inválido: " + std::to_string(aModo) + " (use 0, 1, 2 ou 3)",
                      EKarstError::Kind::Assinatura);
}

// Cuts right after "?>", so a line break that follows the declaration stays at the start of the
// result.
std::string semDeclaracao(const std::string& aXml) {
  if (!fb::startsWith(aXml, "<?xml")) return aXml;
  const auto fim = aXml.find("?>");
  return fim == std::string::npos ? aXml : aXml.substr(fim + 2);
}

// A literal for XPath: the value between the quotes it does not hold, else concat() of parts.
std::string literal(const std::string& v) {
  // XPath 1.0 string literals have no escape character, hence the choice of quote by content.
  if (v.find('\'') == std::string::npos) return "'" + v + "'";
  if (v.find('"') == std::string::npos) return "\"" + v + "\"";
  // With both kinds of quote the value is split at each apostrophe: a'b"c becomes
  // concat('a',"'",'b"c'). The last part is written even when empty, which closes the argument
  // list after the trailing comma.
  std::string r = "concat(";
  std::string parte;
  for (char ch : v) {
    if (ch == '\'') {
      r += "'" + parte + "',\"'\",";
      parte.clear();
    } else {
      parte += ch;
    }
  }
  return r + "'" + parte + "')";
}

// Visits aNo, its following siblings and their descendants in document order. The callback cannot
// stop the walk, and the recursion goes as deep as the elements nest.
template <typename F>
void paraCadaElemento(const fb::xml::Node& aNo, F&& f) {
  for (fb::xml::Node n = aNo; n; n = n.nextSibling()) {
    if (n.type() != fb::xml::NodeType::Element) continue;
    f(n);
    paraCadaElemento(n.firstChild(), f);
  }
}

}  // namespace

void TNFSeAssinador::SetModoAssinatura(int v) {
  verificarModo(v, "ModoAssinatura");
  modoAssinatura_ = v;
}

void TNFSeAssinador::SetModoAssinatura2(int v) {
  verificarModo(v, "ModoAssinatura2");
  modoAssinatura2_ = v;
}

CredentialPtr TNFSeAssinador::Credencial() const {
  return resolveCredential({tipoCertificado_, nomeCertificado_, caminhoCertificado_, senhaCertificado_, pinCode_});
}

SignatureOptions TNFSeAssinador::Opcoes(const std::string& aNomeElemento, const std::string& aReferencia) const {
  SignatureOptions o;
  o.idAttribute = fb::trim(idTag_);
  o.referenceId = fb::iequals(aReferencia, "vazio") ? std::string() : aReferencia;
  o.transformMode = modoAssinatura2_;
  const std::vector<std::string> ids =
      o.idAttribute.empty() ? std::vector<std::string>{"Id", "id", "ID"} : std::vector<std::string>{o.idAttribute};

  o.elementName = aNomeElemento;

  // A node path wins over ModoAssinatura: the early return skips the switch, while the Id
  // attribute, reference, element name and transforms set above still apply.
  if (!fb::trim(caminhoNo_).empty()) {
    o.signatureParentXPath = caminhoNo_;
    o.signatureParentFromTarget = true;
    o.signatureLastInParent = true;
    return o;
  }
  switch (modoAssinatura_) {
    case 1: {
      // The signed element itself holds the signature, as its last child.
      std::string alvo = o.elementName.empty() ? "*" : "*[local-name()=" + literal(o.elementName) + "]";
      if (!o.referenceId.empty()) {
        std::string teste;
        for (const auto& a : ids) teste += (teste.empty() ? "" : " or ") + ("@" + a + "=" + literal(o.referenceId));
        o.signatureParentXPath = "//" + alvo + "[" + teste + "]";
      } else if (!o.elementName.empty()) {
        // The parentheses make [1] pick the first match in the whole document; without them it
        // would pick the first match under each parent.
        o.signatureParentXPath = "(//" + alvo + ")[1]";
      } else {
        o.signatureParentXPath = "/*";
      }
      o.signatureLastInParent = true;
      break;
    }
    case 2:
      // Every element: the layer takes the nearest ancestor of the signed element among them
      // (its parent), else the first (the document element, when that is the signed one).
      o.signatureParentXPath = "//*";
      o.signatureLastInParent = true;
      break;
    default:
      break;  // 0 and 3: right after the signed element, the layer's own placement
  }
  return o;
}

std::string TNFSeAssinador::NomeNoDocumento(const fb::xml::Document& aDoc) const {
  const std::string nome = fb::trim(nomeElemento_);
  if (nome.empty()) return nome;
  // The name as written when the document has it, else the first name equal to it in another case.
  std::string outro;
  // An exact match beats a case-insensitive one found earlier, so the walk goes on after outro is
  // filled. Once exato is set, the remaining visits do nothing.
  bool exato = false;
  paraCadaElemento(aDoc.root(), [&](const fb::xml::Node& n) {
    if (exato) return;
    const std::string local = n.localName();
    if (local == nome)
      exato = true;
    else if (outro.empty() && fb::iequals(local, nome))
      outro = local;
  });
  // "infrps" becomes "InfRps" when only that spelling occurs. With no match at all the given name
  // is returned unchanged.
  return exato || outro.empty() ? nome : outro;
}

std::string TNFSeAssinador::Assinado(const fb::xml::Document& aDoc) const {
  const std::string texto = signedText(aDoc);
  return aDoc.hadDeclaration() ? texto : semDeclaracao(texto);
}

std::string TNFSeAssinador::Assinar(const std::string& aXml, const std::string& aReferencia) {
  return AssinarVarios(aXml, {aReferencia});
}

void TNFSeAssinador::AssinarWsSecurity(fb::xml::Document& aDoc, const std::string& aReferencia,
                                       const Credential& aCredencial) const {
  xmlNode* envelope = aDoc.root().get();
  // The envelope's own namespace is used to find or create Header and Body, so either SOAP version
  // works but an envelope without a namespace is refused.
  if (!envelope || !xmlStrEqual(envelope->name, BAD_CAST "Envelope") || !envelope->ns)
    throw erroWs("o XML não é um envelope SOAP");
  xmlNs* soap = envelope->ns;
  xmlNode* corpo = filho(envelope, "Body", soap->href);
  if (!corpo) throw erroWs("envelope SOAP sem Body");
  xmlNode* cabecalho = filho(envelope, "Header", soap->href);
  if (!cabecalho) {
    cabecalho = xmlNewDocNode(aDoc.get(), soap, BAD_CAST "Header", nullptr);
    // SOAP wants Header ahead of Body, so it goes before the first element child. That child
    // exists because Body was already found.
    xmlNode* primeiro = envelope->children;
    while (primeiro && primeiro->type != XML_ELEMENT_NODE) primeiro = primeiro->next;
    xmlAddPrevSibling(primeiro, cabecalho);
  }
  xmlNode* seguranca = filho(cabecalho, "Security", BAD_CAST kWsse);
  if (!seguranca) {
    // A null namespace makes xmlNewChild inherit the parent's SOAP one, so xmlSetNs must follow
    // with the WS-Security namespace, reusing a declaration in scope if there is one.
    seguranca = xmlNewChild(cabecalho, nullptr, BAD_CAST "Security", nullptr);
    xmlNs* wsse = xmlSearchNsByHref(aDoc.get(), cabecalho, BAD_CAST kWsse);
    if (!wsse) wsse = xmlNewNs(seguranca, BAD_CAST kWsse, BAD_CAST "wsse");
    xmlSetNs(seguranca, wsse);
    xmlSetNsProp(seguranca, soap, BAD_CAST "mustUnderstand", BAD_CAST "1");
  }
  // The Body's wsu:Id: the one it carries, else the reference, else "Body".
  std::string id = fb::iequals(aReferencia, "vazio") ? std::string() : fb::trim(aReferencia);
  xmlAttr* atributo = nullptr;
  for (xmlAttr* a = corpo->properties; a && !atributo; a = a->next)
    if (a->ns && xmlStrEqual(a->ns->href, BAD_CAST kWsu) && xmlStrEqual(a->name, BAD_CAST "Id")) atributo = a;
  if (atributo) {
    // libxml2 allocates this string and the caller frees it; an empty attribute may give null,
    // read here as "".
    xmlChar* v = xmlNodeListGetString(aDoc.get(), atributo->children, 1);
    const std::string atual = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    // An Id already on the Body is kept, not rewritten. References "A" then "B" on a Body without
    // one therefore fail at the second, since the first call wrote "A".
    if (!id.empty() && id != atual) throw erroWs("o Body já tem o wsu:Id \"" + atual + "\", não \"" + id + "\"");
    id = atual;
  } else {
    if (id.empty()) id = "Body";
    xmlNs* wsu = xmlSearchNsByHref(aDoc.get(), corpo, BAD_CAST kWsu);
    // A default namespace does not apply to attributes, so a declaration without a prefix cannot
    // serve wsu:Id and a prefixed one is added.
    if (!wsu || !wsu->prefix) wsu = xmlNewNs(corpo, BAD_CAST kWsu, BAD_CAST "wsu");
    atributo = xmlSetNsProp(corpo, wsu, BAD_CAST "Id", BAD_CAST id.c_str());
  }
  SignatureOptions o;
  // Built from the prefix the document really uses, which need not be "wsu".
  o.idAttribute = std::string(reinterpret_cast<const char*>(atributo->ns->prefix)) + ":Id";
  o.referenceId = id;
  o.elementName = reinterpret_cast<const char*>(corpo->name);
  o.transformMode = modoAssinatura2_;
  o.signatureParentXPath = std::string("//*[local-name()='Security' and namespace-uri()='") + kWsse + "']";
  o.signatureLastInParent = true;
  signDocument(aDoc, o, aCredencial);
}

std::string TNFSeAssinador::AssinarVarios(const std::string& aXml, const std::vector<std::string>& aReferencias) {
  CredentialPtr c = Credencial();
  fb::xml::Document doc = parseForSigning(aXml);
  if (wsSecurity_) {
    // Each pass works on the document as the previous one left it, so a Security header made for
    // the first reference is reused by the next.
    for (const auto& r : aReferencias) AssinarWsSecurity(doc, r, *c);
    return Assinado(doc);
  }
  std::vector<SignatureOptions> opcoes;
  opcoes.reserve(aReferencias.size());
  // Resolved once, before any signature is added, and shared by all the references.
  const std::string nome = NomeNoDocumento(doc);
  for (const auto& r : aReferencias) opcoes.push_back(Opcoes(nome, r));
  signDocumentElements(doc, opcoes, *c);
  return Assinado(doc);
}

std::string TNFSeAssinador::AssinarTexto(const std::string& aTexto) { return signTextRsaSha1Base64(aTexto, *Credencial()); }

}  // namespace fb::platform
