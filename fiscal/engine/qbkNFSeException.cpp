#include "fiscal/engine/qbkNFSeException.h"

#include "common/Format.h"
#include "fiscal/engine/KarstUtils.h"

namespace fb::engine {

EqbkException::EqbkException(const char* className, const std::string& message, const std::string& logFolder,
                             const std::string& logFileName)
    : LoggedException(className, message) {
  if (logFileName.empty()) return;
  try {
    std::filesystem::path folder = logFolder.empty() ? programFolder() : std::filesystem::path(resolvePath(logFolder));
    writeLogLine(folder / logFileName, formatMessage("[%s] %d - %s : %s", logTimestamp(), currentThreadId(),
                                                     className, message));
  } catch (...) {
    // The line is lost; the exception goes on.
  }
}

}  // namespace fb::engine
