// The authorities' stand-in on 127.0.0.1 for the tests of every family: its folder holds the test
// CA and the server certificate, and the outside layer trusts that CA (call after the test has set
// its platform settings, which this extends).
#pragma once

#include <filesystem>
#include <memory>

#include "platform/server/PlatformSettings.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

namespace simteste {

inline std::unique_ptr<authsim::AuthoritySim> IniciarSimulador(const std::filesystem::path& dir,
                                                                authsim::SimOptions o = {}) {
  testpki::prepararPastaSimulador(dir);
  o.dir = dir;
  o.schemasDir = FISCO_SCHEMAS_DIR;
  auto sim = std::make_unique<authsim::AuthoritySim>(o);
  sim->start();
  auto s = fb::platform::currentPlatformSettings();
  s.caBundle = sim->caCertFile().string();
  s.timeoutPadraoMs = 15000;
  fb::platform::setPlatformSettings(s);
  return sim;
}

}  // namespace simteste
