// Exceptions of the CL-e lot-cover component.
//
// EqbkException is the root and writes no line. Building an EqbkCLeException (or one below it)
// appends one line to "cle_exception.log" in the program's folder (or the folder given):
//   "[time] thread - class : message"   for a message formatted from arguments (CreateFmt),
//   "[time] thread -  class : message"  (two blanks) for a message given as it is.
// A line that cannot be written is lost; the exception is raised all the same.
#pragma once

#include <string>
#include <string_view>

#include "common/Format.h"
#include "common/LoggedException.h"

namespace fb::cle {

class EqbkException : public fb::LoggedException {
 public:
  explicit EqbkException(const std::string& msg, const std::string& logFolder = std::string())
      : EqbkException("EqbkException", msg, logFolder) {}

 protected:
  EqbkException(const char* className, const std::string& msg, const std::string&)
      : LoggedException(className, msg) {}
};

class EqbkCLeException : public EqbkException {
 public:
  explicit EqbkCLeException(const std::string& msg, const std::string& logFolder = std::string())
      : EqbkCLeException("EqbkCLeException", msg, logFolder) {}

 protected:
  EqbkCLeException(const char* className, const std::string& msg, const std::string& logFolder);
};

namespace detail {
// Set by CreateFmt around the construction it makes: the line takes the formatted pattern.
bool& formattedMessage();
}  // namespace detail

// Builds an exception of class E with a message formatted from the arguments (the "%s %d"
// directives of fb::formatMessage); its log line has the single-blank pattern.
template <typename E, typename... Args>
E CreateFmt(std::string_view fmt, const Args&... args) {
  std::string msg = fb::formatMessage(fmt, args...);
  detail::formattedMessage() = true;
  struct Reset {
    ~Reset() { detail::formattedMessage() = false; }
  } reset;
  return E(msg);
}

FB_EXCEPTION_CLASS(EqbkCLeConfigException, EqbkCLeException);
FB_EXCEPTION_CLASS(EqbkCleCheckParams, EqbkCLeException);
FB_EXCEPTION_CLASS(EqbkCLeFileNotFoundException, EqbkCLeException);
FB_EXCEPTION_CLASS(EqbkCLeAddressException, EqbkCLeException);
FB_EXCEPTION_CLASS(EqbkTemplateNotFoundException, EqbkCLeException);
FB_EXCEPTION_CLASS(EqbkFileNotFoundException, EqbkCLeException);
FB_EXCEPTION_CLASS(EqbkSchemaValidationException, EqbkCLeException);
FB_EXCEPTION_CLASS(EqbkCertStoreException, EqbkCLeException);

}  // namespace fb::cle
