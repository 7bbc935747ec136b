// The layer's signing and validation side by side with xmlsec1 and libxml2 called directly
// (SignValidatePairs.h), on the sample NF-e of the platform tests, signed with the test company's
// certificate from the layer's certificate store.
#include <filesystem>

#include "bench/platform/SignValidatePairs.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/TestPki.h"

using namespace fb::platform;

namespace {

void prepararHome() {
  static bool feito = [] {
    auto h = std::filesystem::path(FISCO_BINARY_DIR) / "bench-home";
    std::filesystem::remove_all(h);
    std::filesystem::create_directories(h);
    PlatformSettings s;
    s.homeDir = h;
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
    return signpairs::Documento{nfesample::nfe(testpki::kCnpjEmpresa, 1, items),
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
  return signpairs::registrar();
}();

}  // namespace
