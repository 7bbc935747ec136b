#include "fiscal/nfe/component/qbkNFeException.h"

#include "common/Paths.h"

#include <cstdlib>
#include <mutex>

namespace fb::nfe {

namespace {

std::mutex g_folderMutex;
std::string g_programFolder;

std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string DiretorioPrograma() {
  {
    std::lock_guard lock(g_folderMutex);
    if (!g_programFolder.empty()) return g_programFolder;
  }
  if (const char* home = std::getenv("FISCOBOT_HOME"); home && *home) return withSlash(fb::toPosixPath(home));
  return withSlash(fb::executableDir().string());
}

void DefinirDiretorioPrograma(const std::string& folder) {
  std::lock_guard lock(g_folderMutex);
  g_programFolder = folder.empty() ? std::string() : withSlash(fb::toPosixPath(folder));
}

EqbkException::EqbkException(const char* className, const std::string& msg, const std::string& logFolder,
                             const char* logFileName)
    : LoggedException(className, msg), logFileName_(logFileName) {
  if (logFileName_.empty()) return;
  // The folder and the name are joined as they are: a folder given without its separator puts
  // the file beside that folder, under a glued name, as the components have always done.
  std::string folder = logFolder.empty() ? DiretorioPrograma() : fb::toPosixPath(logFolder);
  std::string line;
  try {
    line = fb::formatMessage("[%s] %d - %s : %s", fb::logTimestamp(), fb::currentThreadId(), className, msg);
  } catch (...) {
    return;
  }
  writeLogLine(folder + logFileName_, line);
}

}  // namespace fb::nfe
