#pragma once

#include "platform/server/PlatformSettings.h"

#include <filesystem>

// Points the program folder of the outside-server settings (where relative paths and the error
// logs of an empty folder go) at a test folder; an empty path restores the default.
inline void UsarPastaPrograma(const std::filesystem::path& pasta) {
  auto s = fb::platform::currentPlatformSettings();
  s.programDir = pasta;
  fb::platform::setPlatformSettings(s);
}
