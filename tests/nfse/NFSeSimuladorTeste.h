// The stand-in, started for the NFS-e tests that talk to its file server over HTTPS.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/server/PlatformSettings.h"
#include "tests/sim/IniciarSimulador.h"
#include "tools/authority-sim/AuthoritySim.h"

namespace nfsetest {

// Starts the stand-in with its data in `pasta` and the test CA, and points the outside-server
// layer at it with `home` as the robot's home and program folder (created). The caller stops it
// and clears the settings.
inline std::unique_ptr<authsim::AuthoritySim> IniciarSimulador(const std::filesystem::path& pasta,
                                                               const std::filesystem::path& home,
                                                               authsim::SimOptions opcoes = {}) {
  std::filesystem::create_directories(home);
  fb::platform::PlatformSettings s;
  s.homeDir = home;
  s.programDir = home;
  fb::platform::setPlatformSettings(s);
  return simteste::IniciarSimulador(pasta, opcoes);
}

}  // namespace nfsetest
