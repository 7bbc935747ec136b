// XSD schemas compiled once and shared: a process-wide cache keyed by the schema file (or by a
// set of files, one per namespace), safe for several threads, that compiles a schema again when
// any file it was built from changed on disk. Relative includes and imports are resolved against
// the folder of the file that names them; nothing is fetched from the network and the process's
// current folder is never touched. A package that does not compile as published only because its
// top-level element declarations carry minOccurs or maxOccurs (a known defect of some official
// packages) is compiled with those attributes dropped from what is read, and that is said once
// per file through the notice handler.
#pragma once

#include "common/xml/XmlDocument.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct _xmlSchema;

namespace fb::xml {

struct ValidationError {
  std::string message;  // libxml2's reason, trimmed
  int line = 0;         // in the validated document, when known
  int column = 0;
};

class Schema {
 public:
  ~Schema();
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  _xmlSchema* get() const { return schema_; }
  // Every file the schema was compiled from (the main files, then what they include and import).
  const std::vector<std::filesystem::path>& files() const { return files_; }
  const std::string& targetNamespace() const { return targetNamespace_; }

  // Every error of the document against this schema, in document order; empty when valid.
  // Safe to call from several threads at once.
  std::vector<ValidationError> validate(const Document& doc) const;

 private:
  friend class SchemaCache;
  Schema() = default;
  _xmlSchema* schema_ = nullptr;
  std::vector<std::filesystem::path> files_;
  std::string targetNamespace_;
};

// A schema document held in memory (one a service description embeds): its target namespace,
// its text, and the file it stands for, against whose folder its relative imports resolve.
struct SchemaText {
  std::string targetNamespace;
  std::filesystem::path file;
  std::string text;
};

class SchemaCache {
 public:
  // The process-wide cache.
  static SchemaCache& instance();

  // The compiled schema of one XSD file. Throws XmlError naming the file when it is missing or
  // is not a valid schema (with every message of the schema compiler).
  std::shared_ptr<const Schema> get(const std::filesystem::path& xsd);
  // One schema made of several XSD files, each for its target namespace (empty: no namespace);
  // a single entry is the same as get(). The namespace given must be the file's own.
  std::shared_ptr<const Schema> get(const std::vector<std::pair<std::string, std::filesystem::path>>& schemas);

  // One schema made of documents held in memory, each for its namespace, compiled as the files
  // would be (they import each other by namespace; what they import by a relative location is
  // read from the local files beside them). Not cached: the caller keeps what it compiled.
  // Throws XmlError with every message of the schema compiler.
  static std::shared_ptr<const Schema> compileTexts(const std::vector<SchemaText>& schemas);

  // Drops every cached schema (schemas in use stay alive with their users).
  void clear();
  // Where the notices of repaired packages go (one line each); without a handler, standard error.
  static void setNoticeHandler(std::function<void(const std::string&)> handler);
  // How long a schema is used without looking at its files again (1 second by default; 0 looks
  // at every lookup). Looking costs a file-status call per file, which a validation of a small
  // document would otherwise notice.
  void setRecheckInterval(std::chrono::milliseconds interval);
  std::size_t size() const;

 private:
  struct Entry;
  std::shared_ptr<const Schema> lookup(const std::string& key,
                                       const std::vector<std::pair<std::string, std::filesystem::path>>& schemas);

  mutable std::mutex mutex_;
  std::chrono::milliseconds recheck_{1000};
  std::vector<std::unique_ptr<Entry>> entries_;
  // Names as callers wrote them -> key of the resolved files.
  std::map<std::string, std::string> aliases_;
};

// A web address that trusted local files name (a schema importing another by its address on the
// web), read from a local copy instead, as an XML catalog maps it: while local files may be read
// (TrustedLocalFiles, a schema's compilation), a request for the address opens the copy; the
// network is never used. Mapping an address again replaces its copy.
void mapWebAddress(const std::string& address, const std::filesystem::path& localCopy);
// The local copy a web address is mapped to; empty when it has none.
std::filesystem::path mappedWebAddress(const std::string& address);

// XML files of the installation (schema documents that are walked rather than compiled) parsed
// once and shared while the file is unchanged on disk; each caller gets its own copy to work on.
// Safe for several threads.
class ParsedFileCache {
 public:
  static ParsedFileCache& instance();
  // A copy of the parsed file; throws XmlError as Document::parseFile does.
  Document get(const std::filesystem::path& file);
  // Forgets every parsed file (the next get reads the file again).
  void clear();

 private:
  struct Entry;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace fb::xml
