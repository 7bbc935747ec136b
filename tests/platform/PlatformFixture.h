// Common set-up of the platform tests: a fresh home folder (certificate store, PIN key) and the
// test CA as the CA bundle, so that the local servers are trusted and nothing else is.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sys/wait.h>

#include "platform/server/CertificateStore.h"
#include "platform/server/KarstError.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/platform/TestPki.h"

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki = &testpki::sharedPki();
    fb::platform::PlatformSettings s;
    s.homeDir = home.path();
    s.caBundle = pki->caCert().string();
    s.timeoutPadraoMs = 15000;
    fb::platform::setPlatformSettings(s);
    fb::platform::clearCredentialCache();
  }
  void TearDown() override {
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }
  fb::platform::PlatformSettings settings() const { return fb::platform::currentPlatformSettings(); }
  void update(const std::function<void(fb::platform::PlatformSettings&)>& f) {
    auto s = fb::platform::currentPlatformSettings();
    f(s);
    fb::platform::setPlatformSettings(s);
  }
  std::filesystem::path storeDir() const { return settings().effectiveCertStoreDir(); }
  void importEmpresa() {
    fb::platform::CertificateStore(storeDir()).importPkcs12(pki->empresaP12(), testpki::kSenhaEmpresa);
  }

  TempDir home;
  const testpki::Pki* pki = nullptr;
};

// The message of the EKarstError that f raises, or "(nenhum erro)".
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const fb::platform::EKarstError& e) {
    return e.what();
  }
  return "(nenhum erro)";
}

// Runs a program with an argument vector and returns its exit status and combined output.
inline std::pair<int, std::string> runProgram(const std::vector<std::string>& args, const std::string& input = {}) {
  std::string cmd;
  for (const auto& a : args) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += q + "' ";
  }
  TempDir t;
  std::ofstream(t / "in") << input;
  cmd += "< '" + (t / "in").string() + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  return {WEXITSTATUS(rc), out};
}
