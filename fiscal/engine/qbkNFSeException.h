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

}  // namespace fb::engine
