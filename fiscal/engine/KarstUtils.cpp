#include "fiscal/engine/KarstUtils.h"

#include "common/Encoding.h"
#include "common/Paths.h"

#include <mutex>

namespace fb::engine {

namespace {

std::mutex& folderMutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path& folderSetting() {
  static std::filesystem::path folder;
  return folder;
}

}  // namespace

std::filesystem::path programFolder() {
  std::lock_guard lock(folderMutex());
  if (folderSetting().empty()) folderSetting() = executableDir();
  return folderSetting();
}

void setProgramFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(folderMutex());
  folderSetting() = std::filesystem::absolute(folder);
}

std::string resolvePath(std::string_view path) {
  if (path.empty()) return {};
  std::filesystem::path p(toPosixPath(path));
  if (p.is_relative()) p = programFolder() / p;
  p = p.lexically_normal();
  return resolveNoCase(p).string();
}

std::string readTextFile(const std::filesystem::path& file) { return textFileToUtf8(readFile(file)); }

}  // namespace fb::engine
