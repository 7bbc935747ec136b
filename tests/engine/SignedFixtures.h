// NF-e and CT-e documents written from the official layouts, signed the way the authorities
// require (enveloped RSA-SHA1 signature over the infNFe/infCte element) with the xmlsec1 tool
// and a throw-away key made by openssl for the test run.
#pragma once

#include "common/Paths.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fixtures {

// Runs a program with an argument vector (no shell); true when it ends with status 0.
inline bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string dataFile(const std::string& name) {
  return fb::readFile(std::string(FISCO_SOURCE_DIR) + "/tests/engine/data/" + name);
}

// Signs a document template (whose Signature element is present with empty values); the
// element carrying the Id attribute is named by idElement.
class Signer {
 public:
  Signer() {
    key_ = (dir_ / "key.pem").string();
    cert_ = (dir_ / "cert.pem").string();
    ok_ = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_, "-out", cert_, "-subj",
               "/CN=Teste Fiscobot", "-days", "2"});
  }
  std::string sign(const std::string& xml, const std::string& idElement) {
    EXPECT_TRUE(ok_) << "openssl could not make the test key";
    std::string in = (dir_ / ("in-" + idElement + ".xml")).string();
    std::string out = (dir_ / ("out-" + idElement + ".xml")).string();
    fb::writeFileAtomic(in, xml);
    bool signedOk = run({"xmlsec1", "--sign", "--privkey-pem", key_ + "," + cert_, "--id-attr:Id", idElement,
                         "--output", out, in});
    EXPECT_TRUE(signedOk) << "xmlsec1 could not sign " << idElement;
    return signedOk ? fb::readFile(out) : xml;
  }
  bool verify(const std::string& xml, const std::string& idElement) {
    std::string in = (dir_ / ("verify-" + idElement + ".xml")).string();
    fb::writeFileAtomic(in, xml);
    return run({"xmlsec1", "--verify", "--pubkey-cert-pem", cert_, "--id-attr:Id", idElement, in});
  }

 private:
  TempDir dir_;
  std::string key_, cert_;
  bool ok_ = false;
};

}  // namespace fixtures
