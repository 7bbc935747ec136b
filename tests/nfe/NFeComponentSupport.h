// What the NF-e component tests share: a program folder of their own, the test certificates in
// the outside layer's store, and notes to send (the sample note in layouts 4.00 and 3.10).
#pragma once

#include <filesystem>
#include <string>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/IniciarSimulador.h"
#include "tools/authority-sim/AuthoritySim.h"

#include <memory>

namespace nfeteste {

// The program folder and home of the outside layer point into `dir`; the test company's
// certificates are in its store.
inline void PrepararAmbiente(const std::filesystem::path& dir, bool comCertificados = true) {
  namespace fs = std::filesystem;
  fb::platform::PlatformSettings s;
  s.homeDir = dir / "home";
  s.programDir = dir / "programa";
  fs::create_directories(s.homeDir);
  fs::create_directories(s.programDir);
  fb::platform::setPlatformSettings(s);
  fb::platform::clearCredentialCache();
  if (comCertificados) {
    const auto& pki = testpki::sharedPki();
    fb::platform::CertificateStore store(s.effectiveCertStoreDir());
    store.importPkcs12(pki.empresaP12(), testpki::kSenhaEmpresa);
    store.importPkcs12(pki.vencidoP12(), testpki::kSenhaEmpresa);
  }
}

// The sample note in layout 3.10 (the groups that layout 4.00 added taken out).
inline std::string NotaLeiaute310(long long nNF) {
  std::string x = nfesample::nfe(testpki::kCnpjEmpresa, nNF);
  x = fb::replaceAll(x, "versao=\"4.00\"", "versao=\"3.10\"");
  x = fb::replaceAll(x, "</natOp>", "</natOp><indPag>0</indPag>");
  x = fb::replaceAll(x, "<cEAN>SEM GTIN</cEAN>", "<cEAN></cEAN>");
  x = fb::replaceAll(x, "<cEANTrib>SEM GTIN</cEANTrib>", "<cEANTrib></cEANTrib>");
  for (const char* t : {"<vFCP>0.00</vFCP>", "<vFCPST>0.00</vFCPST>", "<vFCPSTRet>0.00</vFCPSTRet>",
                        "<vIPIDevol>0.00</vIPIDevol>"})
    x = fb::replaceAll(x, t, "");
  x = fb::replaceAll(x, "<pag><detPag><tPag>01</tPag><vPag>100.00</vPag></detPag></pag>", "");
  return x;
}

inline std::string NotaLeiaute400(long long nNF) { return nfesample::nfe(testpki::kCnpjEmpresa, nNF); }

// Validation against an official schema; the error lines, empty when valid.
inline std::string ErrosEsquema(const std::string& xml, const std::string& xsd) {
  fb::platform::TqbkNFeKarstUtils u;
  try {
    u.ValidarPorXsd(xml, "http://www.portalfiscal.inf.br/nfe", std::string(FISCO_SCHEMAS_DIR) + "/nfe/" + xsd);
    return {};
  } catch (const fb::platform::EKarstError& e) {
    return u.ObterErrosValidacao().empty() ? e.what() : u.ObterErrosValidacao();
  }
}

using simteste::IniciarSimulador;

}  // namespace nfeteste
