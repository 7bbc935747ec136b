// INI files and in-memory INI objects with the reading rules the system's files rely on:
// - "[section]" opens a section; "name=value" is split at the first "="; lines starting with ";"
//   are comments; lines before the first section are ignored;
// - section and key names are found without regard to case; blanks around names and values
//   are dropped; a value enclosed in double quotes loses the quotes;
// - a repeated key yields its first value on a direct read, while section listings give every
//   entry in file order; a repeated section header continues the first section;
// - writes keep the order of sections and keys (a new key goes to the end of its section, a new
//   section to the end of the file); a value holding CR or LF is written with each line break
//   replaced by a blank, so that it can never create another key or section.
// A file-backed object reads the file when constructed and writes it back on save(), through a
// temporary file and a rename; the file keeps its permission bits, except a secret file, which
// is 0600 after every write.
#pragma once

#include "common/Encoding.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fb {

// Windows1252: read as UTF-8 when the file is valid UTF-8 (or has a UTF-8 byte-order mark), else as
// Windows-1252; always written in Windows-1252.
// Utf8: read and written as UTF-8.
// AsFound: read as Windows1252 is, and written back in the encoding it was read in (a UTF-8 mark
// kept) as utf8ToTextFile writes it; a new file, or one of plain ASCII, is written as UTF-8. For
// files an operator edits by hand on either system.
enum class TextEncoding { Windows1252, Utf8, AsFound };

class IniFile {
 public:
  struct Options {
    // How the file's bytes are read and written (see TextEncoding).
    TextEncoding encoding = TextEncoding::Windows1252;
    // The file holds a secret: it is readable by its owner only (0600) after every write.
    bool secret = false;
    // save() after every write.
    bool autoSave = false;
    // For files that other code or programs change or delete while the object is open: before
    // each read and each write the file is read again when its size, modification time
    // (nanoseconds) or inode changed since it was last read or saved (a deleted file gives an
    // empty object), and every write is saved at once.
    bool reloadOnChange = false;
  };

  // An in-memory object, not tied to a file.
  IniFile();
  // Reads `file` when it exists (a missing file gives an empty object); throws
  // std::runtime_error when the file exists but cannot be read.
  explicit IniFile(std::filesystem::path file);
  IniFile(std::filesystem::path file, Options options);

  const std::filesystem::path& fileName() const { return file_; }
  bool inMemory() const { return file_.empty(); }

  void loadFromText(std::string_view utf8Text);
  std::string toText() const;

  bool sectionExists(std::string_view section) const;
  bool valueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> sections() const;
  // Key names of the section in file order (repeated keys appear each time).
  std::vector<std::string> sectionKeys(std::string_view section) const;
  // Every entry of the section in file order.
  std::vector<std::pair<std::string, std::string>> sectionValues(std::string_view section) const;

  std::string readString(std::string_view section, std::string_view key, std::string_view def = {}) const;
  // The value read as an integer; a value that is not a number gives `def`.
  long long readInteger(std::string_view section, std::string_view key, long long def = 0) const;
  // Booleans are integers: 0 is false, any other number true, anything else `def`.
  bool readBool(std::string_view section, std::string_view key, bool def = false) const;

  void writeString(std::string_view section, std::string_view key, std::string_view value);
  void writeInteger(std::string_view section, std::string_view key, long long value);
  void writeBool(std::string_view section, std::string_view key, bool value);

  void eraseSection(std::string_view section);
  void deleteKey(std::string_view section, std::string_view key);
  void clear();

  // Writes the object back to its file (atomically). No-op for in-memory objects.
  void save() const;

  // A group of writes that goes to disk as one: between beginUpdate and the matching endUpdate
  // the writes neither save nor re-read the file (it is re-read at the outermost beginUpdate);
  // endUpdate saves once when anything changed and the object saves after every write.
  void beginUpdate();
  void endUpdate();

 private:
  struct Entry {
    std::string key, value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  // What identifies one state of the file on disk.
  struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    long long mtimeNs = 0;
    unsigned long long inode = 0;
    bool operator==(const Stamp&) const = default;
  };

  friend class IniFileCache;

  Section* find(std::string_view section);
  const Section* find(std::string_view section) const;
  // Appends a section (its name not yet in the object) and indexes it.
  Section* addSection(std::string name);
  void reindex();
  void changed();
  static Stamp stampOf(const std::filesystem::path& file);
  Stamp currentStamp() const;
  void readFromDisk() const;
  // Reads the file again when it changed on disk (reloadOnChange only).
  void refresh() const;

  std::filesystem::path file_;
  Options options_;
  // Mutable: a read of a reloading object may first take in the file's new content.
  mutable std::vector<Section> sections_;
  // Upper-cased section name -> its position in sections_.
  mutable std::unordered_map<std::string, std::size_t> index_;
  mutable Stamp stamp_;
  // How the file read was written (AsFound).
  mutable TextFileForm form_;
  int updateDepth_ = 0;
  bool pendingSave_ = false;
};

// Parsed INI files shared read-only while unchanged on disk, for files read far more often than
// they change (the NFS-e city and servers files, looked up before every NFS-e operation): one
// read per state of a file, whatever the number of readers. Each lookup costs one file-status
// call; a file whose size, modification time (nanoseconds) or inode changed is read again (a
// replaced file too). Safe for several threads.
class IniFileCache {
 public:
  static IniFileCache& instance();

  // The parsed file, never to be written (a missing file gives an empty object); throws
  // std::runtime_error, as IniFile does, when the file exists but cannot be read.
  std::shared_ptr<const IniFile> get(const std::filesystem::path& file,
                                     TextEncoding encoding = TextEncoding::Windows1252);
  // How many times a file was read from disk through the cache.
  std::uint64_t reads() const;
  void clear();

 private:
  struct Entry;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::uint64_t reads_ = 0;
};

}  // namespace fb
