/*
 * Builds a family's log line and appends it to its file, turning any failure on the way into
 * false.
 */
#include "common/LoggedException.h"

#include "common/Format.h"
#include "common/Paths.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace fb {

bool LoggedException::writeLogLine(const std::filesystem::path& file, const std::string& line) noexcept {
  try {
    // Text and line end go in one append, so another thread's line cannot fall between them.
    return appendFile(file, line + "\r\n");
  } catch (...) {
    return false;
  }
}

bool LoggedException::writeFamilyLine(const std::filesystem::path& file, const char* className,
                                      const std::string& message) noexcept {
  try {
    // Formatting allocates and may throw; outside this try, noexcept would end the program.
    return writeLogLine(file, formatMessage("[%s] %d - %s : %s", logTimestamp(), currentThreadId(), className, message));
  } catch (...) {
    return false;
  }
}

std::string logTimestamp() { return formatDateTime("dd/mm/yyyy hh:nn:ss:zzz", DateTime::now()); }

long currentThreadId() noexcept { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace fb
