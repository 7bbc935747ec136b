// What the CT-e tests share: the message of whatever a call raises, the schema errors of a
// document against an XSD of the 3.00 package, and an A1 credential of the test issuer.
#pragma once

#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "tests/common/TempDir.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ctetest {

inline const std::string kCte300 = std::string(FISCO_SCHEMAS_DIR) + "/cte/PL_CTe_300a";

inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// "line: message" for every error of the document against an XSD of the 3.00 package.
inline std::vector<std::string> schemaErrors(const std::string& xml, const std::string& xsd) {
  auto schema = fb::xml::SchemaCache::instance().get(std::filesystem::path(kCte300) / xsd);
  std::vector<std::string> out;
  for (const auto& e : schema->validate(fb::xml::Document::parse(xml))) out.push_back(std::to_string(e.line) + ": " + e.message);
  return out;
}

// The issuer 12345678000195, certified by a local authority made once per test program.
inline const fb::platform::Credential& credential() {
  struct Holder {
    TempDir dir;
    fb::platform::CredentialPtr credential;
    Holder() {
      auto ca = fb::platform::LocalCertificateAuthority::create(dir / "ac");
      ca.issueA1(dir / "a1.pfx", "senha", "TRANSPORTADORA DE TESTE LTDA", "12345678000195");
      credential = fb::platform::loadPkcs12File(dir / "a1.pfx", "senha");
    }
  };
  static Holder h;
  return *h.credential;
}

}  // namespace ctetest
