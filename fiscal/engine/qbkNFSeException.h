// Root of the exceptions of the NFS-e units and of the XML and dataset engine.
//
// An instance writes one line "[dd/mm/yyyy hh:nn:ss:zzz] <thread id> - <class> : <message>" to
// its log file only when its class names one (through the protected constructor); the plain
// constructors, which the engine's own classes use, write nothing.
#pragma once

#include "common/LoggedException.h"

#include <string>

namespace fb::engine {

class EqbkException : public fb::LoggedException {
 public:
  explicit EqbkException(const std::string& message, const std::string& logFolder = std::string())
      : EqbkException("EqbkException", message, logFolder) {}

 protected:
  EqbkException(const char* className, const std::string& message, const std::string& logFolder)
      : EqbkException(className, message, logFolder, std::string()) {}
  // A class that keeps a log passes its file name; an empty folder means the program folder.
  EqbkException(const char* className, const std::string& message, const std::string& logFolder,
                const std::string& logFileName);
};

// The NFS-e component's exception: each raise appends its line to "nfse_exception.log" in the
// given folder (the program folder when none is given).
class EqbkNFSeException : public EqbkException {
 public:
  explicit EqbkNFSeException(const std::string& message, const std::string& logFolder = std::string())
      : EqbkNFSeException("EqbkNFSeException", message, logFolder) {}

 protected:
  EqbkNFSeException(const char* className, const std::string& message, const std::string& logFolder)
      : EqbkException(className, message, logFolder, "nfse_exception.log") {}
};

}  // namespace fb::engine
