// The outside-server layer side by side with the libraries it wraps, on NF-e documents of 1, 50
// and 500 items, the same work on both sides of each pair and the key loaded once on both:
// - "Assinar": AssinarXml, text in and text out, against xmlsec1 called directly (parse, template,
//   sign, serialise);
// - "AssinarValidar": AssinarEValidarXml (one parse: sign, validate, serialise once) against the
//   libraries doing the same parse, sign, validate and serialise;
// - "Validar": ValidarPorXsd of a signed text against libxml2's parse and validation;
// - "AssinarValidarEmTexto/camada" (no partner): AssinarXml followed by ValidarPorXsd of its text,
//   the two-parse path the document one replaces.
// The program that includes this header says where its documents and its certificate come from.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlschemas.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "bench/Passos.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/KarstFamilies.h"

namespace signpairs {

// An unsigned NF-e (the NFe element with its infNFe) and the Id of its infNFe.
struct Documento {
  std::string xml;
  std::string id;
};

struct Fonte {
  std::function<Documento(int items)> documento;
  // Names the certificate in the layer's signer settings.
  std::function<void(fb::platform::TSignerSettings&)> certificado;
  // The same certificate, for the direct side.
  std::function<fb::platform::CredentialPtr()> credencial;
};

inline Fonte& fonte() {
  static Fonte f;
  return f;
}

inline const char* kNs = "http://www.portalfiscal.inf.br/nfe";
inline const std::string& xsd() {
  static const std::string x = std::string(FISCO_SCHEMAS_DIR) + "/nfe/PL_009_V4/nfe_v4.00.xsd";
  return x;
}

struct Caso {
  Documento doc;
  std::string assinado;
};

inline fb::platform::TqbkNFeKarstX servidor() {
  fb::platform::TqbkNFeKarstX s;
  fonte().certificado(s.SignerSettings());
  s.SignerSettings().ElementoAssinar = "infNFe";
  return s;
}

// The documents of each size, made and signed once (which also loads the certificate and starts
// xmlsec1 before anything is timed).
inline const Caso& caso(int items) {
  static std::map<int, Caso> casos;
  auto it = casos.find(items);
  if (it != casos.end()) return it->second;
  Caso c;
  c.doc = fonte().documento(items);
  c.assinado = servidor().AssinarXml(c.doc.xml, c.doc.id);
  return casos.emplace(items, std::move(c)).first->second;
}

// The compiled schema, shared by both sides (compiling is not what is measured).
inline xmlSchemaPtr esquemaDireto() {
  static std::shared_ptr<const fb::xml::Schema> s = fb::xml::SchemaCache::instance().get(xsd());
  return s->get();
}

inline void silencio(void*, xmlErrorPtr) {}

// The certificate's key and certificate as one xmlsec1 key.
class ChaveDireta {
 public:
  ChaveDireta() {
    auto cred = fonte().credencial();
    std::string keyPem = cred->privateKeyPem(), certPem = cred->certificatePem();
    key_ = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(keyPem.data()),
                                        static_cast<xmlSecSize>(keyPem.size()), xmlSecKeyDataFormatPem, nullptr,
                                        nullptr, nullptr);
    if (!key_ || xmlSecCryptoAppKeyCertLoadMemory(key_, reinterpret_cast<const xmlSecByte*>(certPem.data()),
                                                  static_cast<xmlSecSize>(certPem.size()), xmlSecKeyDataFormatPem) < 0)
      throw std::runtime_error("xmlsec1 did not load the key");
  }
  ~ChaveDireta() { xmlSecKeyDestroy(key_); }
  ChaveDireta(const ChaveDireta&) = delete;
  ChaveDireta& operator=(const ChaveDireta&) = delete;
  xmlSecKeyPtr get() const { return key_; }

 private:
  xmlSecKeyPtr key_ = nullptr;
};

// Parses and signs as the layer does (the signature last in NFe, after infNFe), lending the key
// to the context for the one signature.
inline xmlDocPtr assinarDireto(const Documento& d, xmlSecKeyPtr key) {
  xmlDocPtr doc = xmlReadMemory(d.xml.data(), static_cast<int>(d.xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) throw std::runtime_error("parse failed");
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr inf = xmlFirstElementChild(root);
  xmlAttrPtr idAttr = xmlHasProp(inf, BAD_CAST "Id");
  xmlAddID(nullptr, doc, idAttr->children->content, idAttr);
  xmlNodePtr sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
  xmlAddChild(root, sig);
  std::string uri = "#" + d.id;
  xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr, BAD_CAST uri.c_str(), nullptr);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
  xmlNodePtr ki = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
  xmlSecTmplX509DataAddCertificate(xmlSecTmplKeyInfoAddX509Data(ki));
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  ctx->signKey = key;
  int rc = xmlSecDSigCtxSign(ctx, sig);
  ctx->signKey = nullptr;  // lent, not given
  xmlSecDSigCtxDestroy(ctx);
  if (rc < 0) {
    xmlFreeDoc(doc);
    throw std::runtime_error("xmlsec1 failed to sign");
  }
  return doc;
}

// The direct side's key, loaded once a process as the layer's credential is.
inline xmlSecKeyPtr chaveDireta() {
  static const ChaveDireta chave;
  return chave.get();
}

// The first signature with a key sets up its modular arithmetic and blinding (about as much as
// another signature); the layer's cached credential has done it before anything is timed, so the
// direct side signs once before its timing too.
inline void primeiraAssinatura(const Documento& d, xmlSecKeyPtr key) { xmlFreeDoc(assinarDireto(d, key)); }

inline std::string serializarDireto(xmlDocPtr doc) {
  xmlChar* out = nullptr;
  int len = 0;
  xmlDocDumpMemoryEnc(doc, &out, &len, "UTF-8");
  std::string s(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  xmlFree(out);
  return s;
}

inline void validarDireto(xmlDocPtr doc) {
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(esquemaDireto());
  xmlSchemaSetValidStructuredErrors(v, silencio, nullptr);
  int rc = xmlSchemaValidateDoc(v, doc);
  xmlSchemaFreeValidCtxt(v);
  if (rc != 0) throw std::runtime_error("the document does not validate");
}

// The signed text as the layer's side makes it, in the same order: parse and sign (and validate),
// write the text, free the document, give the text to the caller, which frees it last. The order
// of the frees decides what the allocator holds when the next call starts; when the two sides of
// a pair alternate call by call, a different order would move that cost from one side to the other.
inline std::string textoAssinadoDireto(const Documento& d, xmlSecKeyPtr key, bool validar) {
  xmlDocPtr doc = assinarDireto(d, key);
  try {
    if (validar) validarDireto(doc);
  } catch (...) {
    xmlFreeDoc(doc);
    throw;
  }
  std::string texto = serializarDireto(doc);
  xmlFreeDoc(doc);
  return texto;
}

inline std::string rotulo(const std::string& xml) { return std::to_string(xml.size()) + " bytes"; }

// ---- the pairs: each prepares, then returns the call that is timed

inline passos::Preparado AssinarCamada(long items) {
  const Caso& c = caso(static_cast<int>(items));
  auto s = std::make_shared<fb::platform::TqbkNFeKarstX>(servidor());
  return {[&c, s] { benchmark::DoNotOptimize(s->AssinarXml(c.doc.xml, c.doc.id)); }, rotulo(c.doc.xml)};
}

inline passos::Preparado AssinarDireto(long items) {
  const Caso& c = caso(static_cast<int>(items));
  xmlSecKeyPtr key = chaveDireta();
  primeiraAssinatura(c.doc, key);
  return {[&c, key] { benchmark::DoNotOptimize(textoAssinadoDireto(c.doc, key, false)); }, rotulo(c.doc.xml)};
}

inline passos::Preparado AssinarValidarCamada(long items) {
  const Caso& c = caso(static_cast<int>(items));
  auto s = std::make_shared<fb::platform::TqbkNFeKarstX>(servidor());
  auto u = std::make_shared<fb::platform::TqbkNFeKarstUtils>();
  // The schema held, as the direct side holds it and as a caller that validates many documents does.
  std::shared_ptr<const fb::xml::Schema> esquema = u->EsquemaXsd(xsd());
  std::function<void(const fb::xml::Document&)> validar = [u, esquema](const fb::xml::Document& d) {
    u->ValidarDocumentoPorEsquema(d, *esquema);
  };
  s->AssinarEValidarXml(c.doc.xml, c.doc.id, validar);
  return {[&c, s, validar] { benchmark::DoNotOptimize(s->AssinarEValidarXml(c.doc.xml, c.doc.id, validar)); },
          rotulo(c.doc.xml)};
}

inline passos::Preparado AssinarValidarDireto(long items) {
  const Caso& c = caso(static_cast<int>(items));
  xmlSecKeyPtr key = chaveDireta();
  primeiraAssinatura(c.doc, key);
  esquemaDireto();
  return {[&c, key] { benchmark::DoNotOptimize(textoAssinadoDireto(c.doc, key, true)); }, rotulo(c.doc.xml)};
}

inline passos::Preparado AssinarValidarEmTexto(long items) {
  const Caso& c = caso(static_cast<int>(items));
  auto s = std::make_shared<fb::platform::TqbkNFeKarstX>(servidor());
  auto u = std::make_shared<fb::platform::TqbkNFeKarstUtils>();
  u->ValidarPorXsd(c.assinado, kNs, xsd());
  return {[&c, s, u] {
            std::string assinado = s->AssinarXml(c.doc.xml, c.doc.id);
            u->ValidarPorXsd(assinado, kNs, xsd());
            benchmark::DoNotOptimize(assinado);
          },
          rotulo(c.doc.xml)};
}

inline passos::Preparado ValidarCamada(long items) {
  const Caso& c = caso(static_cast<int>(items));
  auto u = std::make_shared<fb::platform::TqbkNFeKarstUtils>();
  u->ValidarPorXsd(c.assinado, kNs, xsd());
  return {[&c, u] { u->ValidarPorXsd(c.assinado, kNs, xsd()); }, rotulo(c.assinado)};
}

inline passos::Preparado ValidarDireto(long items) {
  const Caso& c = caso(static_cast<int>(items));
  esquemaDireto();
  return {[&c] {
            xmlDocPtr doc =
                xmlReadMemory(c.assinado.data(), static_cast<int>(c.assinado.size()), nullptr, nullptr, XML_PARSE_NONET);
            validarDireto(doc);
            xmlFreeDoc(doc);
          },
          rotulo(c.assinado)};
}

// Registers every pair for 1, 50 and 500 items.
inline bool registrar() {
  struct {
    const char* name;
    passos::Preparado (*fn)(long);
  } all[] = {{"Assinar/camada", AssinarCamada},
             {"Assinar/direto", AssinarDireto},
             {"AssinarValidar/camada", AssinarValidarCamada},
             {"AssinarValidar/direto", AssinarValidarDireto},
             {"AssinarValidarEmTexto/camada", AssinarValidarEmTexto},
             {"Validar/camada", ValidarCamada},
             {"Validar/direto", ValidarDireto}};
  for (const auto& b : all) passos::registrar(b.name, b.fn)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
  return true;
}

}  // namespace signpairs
