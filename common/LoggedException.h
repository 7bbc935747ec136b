// Base of the fiscal components' exception families.
//
// Each family root decides its log file name, the folder rule and the line format, and calls
// writeLogLine() from its constructor: one whole line per raise, appended to the file in one
// write, safe when several threads raise at once. A failure to write the line never replaces
// the exception being raised: the line is lost, the exception goes on.
//
// Classes of a family are declared with FB_EXCEPTION_CLASS, which passes the class's own name
// up to the root (the log line names the class actually raised).
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace fb {

class LoggedException : public std::exception {
 public:
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  // The name of the most derived class, as given by FB_EXCEPTION_CLASS.
  const char* className() const noexcept { return className_; }

 protected:
  LoggedException(const char* className, std::string message)
      : className_(className), message_(std::move(message)) {}

  // Appends `line` and a line end to `file`, creating it when missing. Never throws;
  // false when the line could not be written.
  static bool writeLogLine(const std::filesystem::path& file, const std::string& line) noexcept;
  // Appends the families' line "[time] thread - class : message" to `file`. Never throws;
  // false when the line could not be written.
  static bool writeFamilyLine(const std::filesystem::path& file, const char* className,
                              const std::string& message) noexcept;

 private:
  const char* className_;
  std::string message_;
};

// "dd/mm/yyyy hh:nn:ss:zzz" of the local time now.
std::string logTimestamp();
// Kernel id of the calling thread, as the error logs show it.
long currentThreadId() noexcept;

}  // namespace fb

// Declares exception class Name deriving from Parent (a family root or one of its classes).
// Every family root provides the constructors (message, folder) and (className, message, folder).
#define FB_EXCEPTION_CLASS(Name, Parent)                                                       \
  class Name : public Parent {                                                                 \
   public:                                                                                     \
    explicit Name(const std::string& msg, const std::string& logFolder = std::string())        \
        : Parent(#Name, msg, logFolder) {}                                                     \
                                                                                               \
   protected:                                                                                  \
    Name(const char* cls, const std::string& msg, const std::string& logFolder)                \
        : Parent(cls, msg, logFolder) {}                                                       \
  }
