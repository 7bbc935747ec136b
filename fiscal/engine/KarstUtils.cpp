/*
 * Gives the engine its folders, resolved paths and file texts, mostly by handing the call to the
 * platform's utility object and settings. The user's folders are worked out here from the XDG
 * environment variables, with the usual places under HOME where a variable is unset. Nothing is
 * kept between calls, so a changed environment or setting counts from the next call.
 */
#include "fiscal/engine/KarstUtils.h"

#include "common/Paths.h"
#include "platform/server/KarstUtils.h"
#include "platform/server/PlatformSettings.h"

#include <cstdlib>
#include <fstream>

namespace fb::engine {

std::filesystem::path programFolder() { return fb::platform::currentPlatformSettings().effectiveProgramDir(); }

std::string resolvePath(std::string_view path, std::filesystem::file_status* status) {
  std::string expanded = fb::platform::TqbkKarstUtils().ExpandirCaminho(std::string(path));
  // A text of one character, such as "/", skips the search by letter case: without its separator
  // nothing would be left to look for.
  if (expanded.size() <= 1) {
    std::error_code ec;
    if (status) *status = expanded.empty() ? std::filesystem::file_status(std::filesystem::file_type::not_found)
                                           : std::filesystem::status(expanded, ec);
    return expanded;
  }
  // A folder written with its final separator is found the same way, and keeps the separator.
  if (expanded.back() == '/') return resolveNoCase(expanded.substr(0, expanded.size() - 1), status).string() + "/";
  return resolveNoCase(expanded, status).string();
}

std::string readTextFile(const std::filesystem::path& file) {
  return fb::platform::TqbkKarstUtils().LerArquivo(file.string());
}

namespace {

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string withSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// XDG_DOCUMENTS_DIR from the environment, else from the user's user-dirs.dirs, else ~/Documents.
std::string documentsFolder() {
  const std::string home = environment("HOME");
  std::string folder = environment("XDG_DOCUMENTS_DIR");
  if (folder.empty()) {
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
      const std::string key = "XDG_DOCUMENTS_DIR=";
      // A line counts when the key stands at its very start, so a commented one is passed over.
      // The loop goes on after a match, so the last assignment wins.
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // With HOME "/home/u", "$HOME/Docs" becomes "/home/u/Docs": 5 is the length of "$HOME".
      if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
      folder = value;
    }
  }
  if (folder.empty()) folder = home + "/Documents";
  return folder;
}

}  // namespace

std::optional<std::string> systemFolder(int which) {
  switch (which) {
    case 0: return withSlash(documentsFolder());
    case 1: return fb::platform::TqbkKarstUtils().ObterPastaSistema(1);
    case 2: {
      std::string data = environment("XDG_DATA_HOME");
      return withSlash(data.empty() ? environment("HOME") + "/.local/share" : data);
    }
    case 3: return withSlash(fb::executableDir().string());
    case 4: return std::string();
    default: return std::nullopt;
  }
}

}  // namespace fb::engine
