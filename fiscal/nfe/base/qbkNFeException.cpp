#include "fiscal/nfe/base/qbkNFeException.h"

#include "common/Paths.h"
#include "platform/server/PlatformSettings.h"


namespace fb::nfe {

std::string DiretorioPrograma() {
  std::string folder = fb::platform::currentPlatformSettings().effectiveProgramDir().string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

EqbkException::EqbkException(const char* className, const std::string& msg, const std::string& logFolder,
                             const char* logFileName)
    : LoggedException(className, msg), logFileName_(logFileName) {
  if (logFileName_.empty()) return;
  // The folder and the name are joined as they are: a folder given without its separator puts
  // the file beside that folder, under a glued name, as the components have always done.
  std::string folder = logFolder.empty() ? DiretorioPrograma() : fb::toPosixPath(logFolder);
  writeFamilyLine(folder + logFileName_, className, msg);
}

}  // namespace fb::nfe
