#include "fiscal/cte/qbkCTeException.h"

#include "common/Paths.h"
#include "fiscal/engine/KarstUtils.h"

namespace fb::cte {

std::string DiretorioPrograma() {
  std::string folder = fb::engine::programFolder().string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

EqbkCTeException::EqbkCTeException(const char* className, const std::string& msg, const std::string& logFolder,
                                   const char* logFileName)
    : EqbkCTeBaseException(className, msg), logFileName_(logFileName) {
  if (logFileName_.empty()) return;
  // A missing folder or a failed write loses the line; the exception being built stands.
  const std::string folder = logFolder.empty() ? DiretorioPrograma() : fb::toPosixPath(logFolder);
  writeFamilyLine(folder + logFileName_, className, msg);
}

}  // namespace fb::cte
