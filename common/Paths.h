// Files and folders: the robot's home folder, paths written the Windows way, and lookups
// without regard to letter case (the system names some files in two cases).
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb {

namespace fs = std::filesystem;

// "\" becomes "/" (the system builds many paths with backslashes).
std::string toPosixPath(std::string_view path);

// The entry of `folder` whose name equals `name` without regard to case; an exact match wins.
std::optional<fs::path> findInFolderNoCase(const fs::path& folder, std::string_view name);

// Resolves every component of `path` without regard to case, from the first component that
// does not exist as written. Returns the path as written when no such entry exists. With
// `status`, also the status of the path returned (not_found when there is no such entry), so
// that a caller that asks what it is need not look again.
fs::path resolveNoCase(const fs::path& path, fs::file_status* status = nullptr);

// The folder of the running executable.
fs::path executableDir();

// The robot's home folder: the value of --home DIR (or --home=DIR) among the arguments, else the
// FISCOBOT_HOME environment variable, else the executable's folder. The returned path is absolute.
fs::path resolveHome(int argc, const char* const* argv);

// Whole-file helpers. readFile throws std::runtime_error naming the file when it cannot be read.
std::string readFile(const fs::path& path);
// Writes through a temporary file in the same folder and a rename, so that readers never see a
// half-written file. An existing file keeps its permission bits; a new file gets `newMode`.
void writeFileAtomic(const fs::path& path, std::string_view data, fs::perms newMode = fs::perms(0644));
// The same for a file that holds a secret: it is readable by its owner only (0600) after every
// write, whatever mode an existing file had.
void writeSecretFileAtomic(const fs::path& path, std::string_view data);
// The same as writeFileAtomic without waiting for the disk: only for a file that is compared with
// its source and written again whenever it differs (a shipped data file installed at every start),
// so a crash can at worst leave a short file that the next start replaces.
void writeRebuildableFileAtomic(const fs::path& path, std::string_view data, fs::perms newMode = fs::perms(0644));
// The failure of an atomic write: which file (or folder) it was.
class FileWriteError : public std::runtime_error {
 public:
  FileWriteError(fs::path path, const std::string& what);
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};
// The failed atomic write that `e` reports: `e` itself, or a failure it was raised from through
// std::throw_with_nested, at any depth. Empty when `e` is no failure to write a file.
std::optional<FileWriteError> fileWriteErrorIn(const std::exception& e);
// Writes each file as writeFileAtomic does, but waits for the disk once per lot instead of once
// per file: every temporary copy is written, then each is synced, then they are renamed into place
// and each folder that received one is synced. When it returns, every file is on disk under its
// name. A failure raises FileWriteError naming the file; the copies not yet renamed are removed,
// the files already renamed stay.
void writeFilesAtomic(const std::vector<std::pair<fs::path, std::string_view>>& files,
                      fs::perms newMode = fs::perms(0644));
// Whether the path is a regular file holding exactly these bytes (size first, so a file of another
// size is not read).
bool fileHolds(const fs::path& path, std::string_view data);
// Adds data at the end of the file (created when missing) in one write; false on failure.
bool appendFile(const fs::path& path, std::string_view data) noexcept;

}  // namespace fb
