// Pieces shared by the files of common/xml (not for use outside this folder).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/xmlerror.h>

namespace fb::xml::detail {

struct CapturedError {
  int level = 0;  // xmlErrorLevel
  std::string message;
  std::string file;
  int line = 0, column = 0;
};

// While alive, libxml2's messages on this thread are collected here instead of going to stderr.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::vector<CapturedError> errors;
  // When set, a parser's first fatal error ends its reading (the document is refused whatever
  // follows): a text with an error at every character is neither read to its end nor has every
  // error kept.
  bool stopParserAtFatal = false;
  // The first error (or fatal error), or nullptr.
  const CapturedError* firstError() const;

 private:
  xmlStructuredErrorFunc prevHandler_;
  void* prevContext_;
  xmlGenericErrorFunc prevGeneric_;
  void* prevGenericContext_;
};

// While alive, the entity loader lets this thread read local files (never the network), and
// records each file it opened. Only schema compilation uses it: schema packages are local,
// trusted files that include and import each other.
class LocalFileAccess {
 public:
  LocalFileAccess();
  ~LocalFileAccess();
  LocalFileAccess(const LocalFileAccess&) = delete;
  LocalFileAccess& operator=(const LocalFileAccess&) = delete;
  const std::vector<std::filesystem::path>& files() const { return files_; }
  void record(const std::filesystem::path& p) { files_.push_back(p); }

  // When set, each schema document read is passed through dropGlobalOccurs, and the files it
  // changed are listed in repaired().
  bool repairGlobalOccurs = false;
  const std::vector<std::filesystem::path>& repaired() const { return repaired_; }
  void recordRepaired(const std::filesystem::path& p) { repaired_.push_back(p); }

  // Documents held in memory that stand at these paths for this access alone (a service
  // description's embedded schemas): read in place of any file there.
  std::vector<std::pair<std::filesystem::path, const std::string*>> inMemory;
  const std::string* inMemoryAt(const std::filesystem::path& p) const;

 private:
  LocalFileAccess* previous_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> repaired_;
};

// Some published schema packages put occurrence bounds (minOccurs, maxOccurs) on top-level
// element declarations, which XSD forbids and libxml2 refuses to compile. Drops them from such a
// schema document (they say nothing on a global declaration) and returns true; returns false,
// leaving `data` as it is, for a document without them or that is no schema.
bool dropGlobalOccurs(std::string& data);

// "file:///..." with every byte that may not stand in a URI path percent-escaped, so that
// libxml2 can resolve relative references against it (paths with blanks included).
std::string fileUrl(const std::filesystem::path& absolutePath);

// Trimmed message text.
std::string cleanMessage(const char* message);

}  // namespace fb::xml::detail
