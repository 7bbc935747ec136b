#include "fiscal/engine/KarstUtils.h"

#include "common/Paths.h"
#include "platform/server/KarstUtils.h"
#include "platform/server/PlatformSettings.h"

namespace fb::engine {

std::filesystem::path programFolder() { return fb::platform::currentPlatformSettings().effectiveProgramDir(); }

std::string resolvePath(std::string_view path) {
  std::string expanded = fb::platform::TqbkKarstUtils().ExpandirCaminho(std::string(path));
  if (expanded.size() <= 1) return expanded;
  // A folder written with its final separator is found the same way, and keeps the separator.
  if (expanded.back() == '/') return resolveNoCase(expanded.substr(0, expanded.size() - 1)).string() + "/";
  return resolveNoCase(expanded).string();
}

std::string readTextFile(const std::filesystem::path& file) {
  return fb::platform::TqbkKarstUtils().LerArquivo(file.string());
}

}  // namespace fb::engine
