// Signing an NF-e of 1, 50 and 500 items through the layer's AssinarXml, side by side with the
// same signature made by calling xmlsec1 directly (parse, template, sign, dump), with the same
// key. The layer should add less than 20% to the direct call.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "platform/server/KarstFamilies.h"
#include "platform/server/PlatformSettings.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/TestPki.h"

using namespace fb::platform;

namespace {

std::filesystem::path benchHome() {
  static std::filesystem::path home = [] {
    auto h = std::filesystem::path(FISCO_BINARY_DIR) / "bench-home";
    std::filesystem::remove_all(h);
    std::filesystem::create_directories(h);
    PlatformSettings s;
    s.homeDir = h;
    setPlatformSettings(s);
    CertificateStore(s.effectiveCertStoreDir()).importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    // One signature through the layer initialises xmlsec1 for both benchmarks.
    TqbkNFeKarstX server;
    server.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
    server.AssinarXml("<a><b Id=\"x\"/></a>", "x");
    return h;
  }();
  return home;
}

void BM_AssinarXml(benchmark::State& state) {
  benchHome();
  int items = static_cast<int>(state.range(0));
  std::string xml = nfesample::nfe(testpki::kCnpjEmpresa, 1, items);
  std::string id = "NFe" + nfesample::accessKey(testpki::kCnpjEmpresa, 1);
  TqbkNFeKarstX server;
  server.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
  server.SignerSettings().ElementoAssinar = "infNFe";
  server.AssinarXml(xml, id);  // the certificate is loaded once, as in the robot
  for (auto _ : state) benchmark::DoNotOptimize(server.AssinarXml(xml, id));
  state.SetLabel(std::to_string(xml.size()) + " bytes");
}

void BM_Xmlsec1Direto(benchmark::State& state) {
  benchHome();
  int items = static_cast<int>(state.range(0));
  std::string xml = nfesample::nfe(testpki::kCnpjEmpresa, 1, items);
  std::string uri = "#NFe" + nfesample::accessKey(testpki::kCnpjEmpresa, 1);
  CredentialPtr cred = resolveCredential({2, testpki::kNomeEmpresa, "", ""});
  std::string keyPem = cred->privateKeyPem(), certPem = cred->certificatePem();
  xmlSecKeyPtr key = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(keyPem.data()),
                                                  static_cast<xmlSecSize>(keyPem.size()), xmlSecKeyDataFormatPem,
                                                  nullptr, nullptr, nullptr);
  xmlSecCryptoAppKeyCertLoadMemory(key, reinterpret_cast<const xmlSecByte*>(certPem.data()),
                                   static_cast<xmlSecSize>(certPem.size()), xmlSecKeyDataFormatPem);
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr inf = xmlFirstElementChild(root);
    xmlAttrPtr idAttr = xmlHasProp(inf, BAD_CAST "Id");
    xmlAddID(nullptr, doc, idAttr->children->content, idAttr);
    xmlNodePtr sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
    xmlAddChild(root, sig);
    xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr, BAD_CAST uri.c_str(), nullptr);
    xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
    xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
    xmlNodePtr ki = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
    xmlSecTmplX509DataAddCertificate(xmlSecTmplKeyInfoAddX509Data(ki));
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    ctx->signKey = xmlSecKeyDuplicate(key);
    if (xmlSecDSigCtxSign(ctx, sig) < 0) state.SkipWithError("xmlsec1 failed to sign");
    xmlChar* out = nullptr;
    int len = 0;
    xmlDocDumpMemoryEnc(doc, &out, &len, "UTF-8");
    benchmark::DoNotOptimize(out);
    xmlFree(out);
    xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
  }
  xmlSecKeyDestroy(key);
}

}  // namespace

BENCHMARK(BM_AssinarXml)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Xmlsec1Direto)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
