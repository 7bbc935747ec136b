// The stand-in, started for the NFS-e tests that talk to its file server over HTTPS.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/server/PlatformSettings.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

namespace nfsetest {

// Starts the stand-in with its data in `pasta` and the test CA, and points the outside-server
// layer at it with `home` as the robot's home and program folder (created). The caller stops it
// and clears the settings.
inline std::unique_ptr<authsim::AuthoritySim> IniciarSimulador(const std::filesystem::path& pasta,
                                                               const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const auto& pki = testpki::sharedPki();
  fs::create_directories(pasta);
  fs::copy(pki.dir / "ca", pasta / "ca", fs::copy_options::recursive);
  fs::copy_file(pki.serverCert(), pasta / "servidor.pem");
  fs::copy_file(pki.serverKey(), pasta / "servidor-chave.pem");
  authsim::SimOptions o;
  o.dir = pasta;
  o.schemasDir = FISCO_SCHEMAS_DIR;
  auto sim = std::make_unique<authsim::AuthoritySim>(o);
  sim->start();
  fb::platform::PlatformSettings s;
  s.homeDir = home;
  s.programDir = home;
  s.caBundle = sim->caCertFile().string();
  s.timeoutPadraoMs = 15000;
  fs::create_directories(home);
  fb::platform::setPlatformSettings(s);
  return sim;
}

}  // namespace nfsetest
