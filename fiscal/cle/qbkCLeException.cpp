/*
 * Logs while the exception object is being built, not when it is thrown, with the layout picked by
 * a per-thread flag.
 */
#include "fiscal/cle/qbkCLeException.h"

#include "common/Paths.h"
#include "fiscal/nfe/base/qbkNFeException.h"

namespace fb::cle {

// Kept per thread, so CreateFmt in one thread cannot alter the pattern used in another.
bool& detail::formattedMessage() {
  thread_local bool formatted = false;
  return formatted;
}

EqbkCLeException::EqbkCLeException(const char* className, const std::string& msg, const std::string& logFolder)
    : EqbkException(className, msg, logFolder) {
  std::string folder = logFolder.empty() ? fb::nfe::DiretorioPrograma() : fb::toPosixPath(logFolder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const char* pattern = detail::formattedMessage() ? "[%s] %s - %s : %s" : "[%s] %s -  %s : %s";
  std::string line;
  try {
    line = fb::formatMessage(pattern, fb::logTimestamp(), std::to_string(fb::currentThreadId()), className, msg);
  } catch (...) {
    // A formatting failure must not replace the exception being built.
    return;
  }
  writeLogLine(folder + "cle_exception.log", line);
}

}  // namespace fb::cle
