#include "common/Paths.h"

#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {

std::string toPosixPath(std::string_view path) { return replaceAll(path, "\\", "/"); }

std::optional<fs::path> findInFolderNoCase(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::path exact = folder / std::string(name);
  if (fs::exists(exact, ec)) return exact;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (iequals(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

fs::path resolveNoCase(const fs::path& path, fs::file_status* status) {
  std::error_code ec;
  if (const fs::file_status st = fs::status(path, ec); fs::exists(st)) {
    if (status) *status = st;
    return path;
  }
  const auto achado = [&](const fs::path& p) {
    if (status) *status = fs::status(p, ec);
    return p;
  };
  if (status) *status = fs::file_status(fs::file_type::not_found);
  // The usual miss: the folder is there as written, only the last name differs (or is absent).
  const fs::path folder = path.parent_path();
  if (path.has_filename() && !folder.empty() && fs::is_directory(folder, ec)) {
    const std::string name = path.filename().string();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (iequals(it->path().filename().string(), name)) return achado(it->path());
    return path;
  }
  fs::path current;
  for (const auto& part : path) {
    fs::path candidate = current.empty() ? part : current / part;
    if (fs::exists(candidate, ec)) {
      current = candidate;
      continue;
    }
    auto found = findInFolderNoCase(current.empty() ? fs::path(".") : current, part.string());
    if (!found) return path;
    current = current.empty() ? found->filename() : current / found->filename();
  }
  return achado(current);
}

fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

fs::path resolveHome(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--home" && i + 1 < argc) return fs::absolute(argv[i + 1]);
    if (startsWith(a, "--home=")) return fs::absolute(std::string(a.substr(7)));
  }
  if (const char* env = std::getenv("FISCOBOT_HOME"); env && *env) return fs::absolute(env);
  return executableDir();
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Não foi possível ler o arquivo " + path.string() + ": " + std::strerror(errno));
  // Read into one piece of the file's size: grown as it is read, a large file would take up to
  // twice its size in memory, and more while each larger piece is filled from the last.
  std::string data;
  std::error_code ec;
  const auto tamanho = fs::file_size(path, ec);
  if (!ec && tamanho > 0) {
    data.resize(static_cast<std::size_t>(tamanho));
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::runtime_error("Erro ao ler o arquivo " + path.string());
    if (!in.eof()) in.clear();
  }
  // Whatever the size did not tell (a file that grew meanwhile, one whose size is not known).
  data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Erro ao ler o arquivo " + path.string());
  return data;
}

namespace {

// A temporary copy beside the file it will replace, open for writing.
struct TempFile {
  fs::path target;
  std::string name;
  int fd = -1;

  [[noreturn]] void fail(const std::string& what, int err) {
    discard();
    throw FileWriteError(target, what + " " + target.string() + ": " + std::strerror(err));
  }
  // Closes and removes the copy (nothing when it is already gone).
  void discard() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!name.empty()) ::unlink(name.c_str());
    name.clear();
  }
  void sync() {
    if (::fsync(fd) != 0) fail("Erro ao gravar o arquivo", errno);
  }
  // Closes the copy and renames it over the target.
  void moveIntoPlace() {
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
      discard();
      throw FileWriteError(target, "Erro ao gravar o arquivo " + target.string());
    }
    if (::rename(name.c_str(), target.c_str()) != 0) fail("Não foi possível substituir o arquivo", errno);
    name.clear();
  }
};

// The temporary copy of `path` holding `data`, not yet synced. forcedMode < 0: an existing file
// keeps its mode and a new one gets newMode.
TempFile writeTemp(const fs::path& path, std::string_view data, mode_t newMode, int forcedMode) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  TempFile t{path, (dir / ("." + path.filename().string() + ".XXXXXX")).string()};
  t.fd = mkstemp(t.name.data());
  if (t.fd < 0) {
    const int err = errno;
    t.name.clear();
    t.fail("Não foi possível gravar o arquivo", err);
  }
  struct stat st{};
  mode_t mode = forcedMode >= 0                       ? static_cast<mode_t>(forcedMode)
                : ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                 : newMode;
  if (::fchmod(t.fd, mode) != 0) t.fail("Não foi possível ajustar as permissões de", errno);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(t.fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      t.fail("Erro ao gravar o arquivo", errno);
    }
    off += static_cast<std::size_t>(n);
  }
  return t;
}

void writeAtomic(const fs::path& path, std::string_view data, mode_t newMode, int forcedMode, bool sync = true) {
  TempFile t = writeTemp(path, data, newMode, forcedMode);
  if (sync) t.sync();
  t.moveIntoPlace();
}

// Syncs a folder, so that the names just renamed into it are on disk.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw FileWriteError(folder, "Erro ao gravar a pasta " + folder.string() + ": " + std::strerror(err));
  }
  ::close(fd);
}

}  // namespace

FileWriteError::FileWriteError(fs::path path, const std::string& what)
    : std::runtime_error(what), path_(std::move(path)) {}

std::optional<FileWriteError> fileWriteErrorIn(const std::exception& e) {
  if (const auto* f = dynamic_cast<const FileWriteError*>(&e)) return *f;
  const auto* aninhada = dynamic_cast<const std::nested_exception*>(&e);
  if (!aninhada || !aninhada->nested_ptr()) return std::nullopt;
  try {
    aninhada->rethrow_nested();
  } catch (const std::exception& causa) {
    return fileWriteErrorIn(causa);
  } catch (...) {
  }
  return std::nullopt;
}

void writeFileAtomic(const fs::path& path, std::string_view data, fs::perms newMode) {
  writeAtomic(path, data, static_cast<mode_t>(newMode), -1);
}

void writeSecretFileAtomic(const fs::path& path, std::string_view data) { writeAtomic(path, data, 0600, 0600); }

void writeFilesAtomic(const std::vector<std::pair<fs::path, std::string_view>>& files, fs::perms newMode) {
  // At most this many copies are open at once; each group is written, then synced, then renamed.
  constexpr std::size_t kGroup = 128;
  std::vector<TempFile> temps;
  temps.reserve(std::min(files.size(), kGroup));
  struct Discard {
    std::vector<TempFile>& temps;
    ~Discard() {
      for (auto& t : temps) t.discard();
    }
  } discardLeft{temps};
  std::vector<fs::path> folders;
  for (std::size_t begin = 0; begin < files.size(); begin += kGroup) {
    const std::size_t end = std::min(files.size(), begin + kGroup);
    temps.clear();
    for (std::size_t i = begin; i < end; ++i)
      temps.push_back(writeTemp(files[i].first, files[i].second, static_cast<mode_t>(newMode), -1));
    // Every copy's data is sent to the disk before the first sync waits on one: the writes go out
    // together, and each sync finds its data written and has little more than its inode left.
    for (auto& t : temps) ::sync_file_range(t.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (auto& t : temps) t.sync();
    for (auto& t : temps) {
      t.moveIntoPlace();
      fs::path folder = t.target.parent_path().empty() ? fs::path(".") : t.target.parent_path();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
  }
  for (const auto& folder : folders) syncFolder(folder);
}

void writeRebuildableFileAtomic(const fs::path& path, std::string_view data, fs::perms newMode) {
  writeAtomic(path, data, static_cast<mode_t>(newMode), -1, false);
}

bool fileHolds(const fs::path& path, std::string_view data) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == data.size() && readFile(path) == data;
}

bool appendFile(const fs::path& path, std::string_view data) noexcept {
  // O_APPEND with one write() keeps concurrent lines whole; the lock covers writers of this
  // process that hit a short write.
  static std::mutex m;
  std::lock_guard lock(m);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t off = 0;
  bool ok = true;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace fb
