// The layer's signing and validation side by side with xmlsec1 and libxml2 called directly
// (SignValidatePairs.h), on the sample NF-e of the platform tests, signed with the test company's
// certificate from the layer's certificate store. Then "AssinarToken": AssinarXml with the same
// key on the tests' SoftHSM2 token ("cartao") against the key from the store ("arquivo"), the
// same documents of 1, 50 and 500 items; the token's session is logged in before timing, as a
// run of the robot keeps it. A software token computes in this process, so the ratio shows what
// the PKCS#11 session and the module's round trips cost.
#include <filesystem>
#include <memory>

#include "bench/CasaTemporaria.h"
#include "bench/platform/SignValidatePairs.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/SoftToken.h"
#include "tests/platform/TestPki.h"

using namespace fb::platform;

namespace {

void prepararHome() {
  static bool feito = [] {
    auto h = benchcasa::casaTemporaria("platform");
    PlatformSettings s;
    s.homeDir = h;
    s.pkcs11Modulo = testtoken::sharedToken().modulo.string();
    s.pkcs11Pin = testtoken::kPin;
    setPlatformSettings(s);
    CertificateStore(s.effectiveCertStoreDir()).importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    return true;
  }();
  (void)feito;
}

const bool registrado = [] {
  auto& f = signpairs::fonte();
  f.documento = [](int items) {
    prepararHome();
    // With the declaration a document from outside carries, so that its handling is measured.
    return signpairs::Documento{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nfesample::nfe(testpki::kCnpjEmpresa, 1, items),
                                "NFe" + nfesample::accessKey(testpki::kCnpjEmpresa, 1)};
  };
  f.certificado = [](TSignerSettings& s) {
    prepararHome();
    s.NomeCertificado = testpki::kNomeEmpresa;
  };
  f.credencial = [] {
    prepararHome();
    return resolveCredential({static_cast<int>(TipoCertificado::ckFile), testpki::kNomeEmpresa, "", ""});
  };
  signpairs::registrar();
  for (auto [nome, tipo] : {std::pair{"AssinarToken/cartao", TipoCertificado::ckSmartCard},
                            std::pair{"AssinarToken/arquivo", TipoCertificado::ckFile}})
    passos::registrar(nome, [tipo](long items) {
      const signpairs::Caso& c = signpairs::caso(static_cast<int>(items));
      auto s = std::make_shared<TqbkNFeKarstX>(signpairs::servidor());
      s->SignerSettings().TipoCertificado = static_cast<int>(tipo);
      s->AssinarXml(c.doc.xml, c.doc.id);  // the credential loaded, the token logged in
      return passos::Preparado{[&c, s] { benchmark::DoNotOptimize(s->AssinarXml(c.doc.xml, c.doc.id)); },
                               signpairs::rotulo(c.doc.xml)};
    })->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
