#include "common/Paths.h"

#include "common/Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Erro ao ler o arquivo " + path.string());
  return data;
}

namespace {

// forcedMode < 0: an existing file keeps its mode and a new one gets newMode.
void writeAtomic(const fs::path& path, std::string_view data, mode_t newMode, int forcedMode, bool sync = true) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0)
    throw std::runtime_error("Não foi possível gravar o arquivo " + path.string() + ": " + std::strerror(errno));
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
  };
  struct stat st{};
  mode_t mode = forcedMode >= 0                       ? static_cast<mode_t>(forcedMode)
                : ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                 : newMode;
  if (::fchmod(fd, mode) != 0) fail("Não foi possível ajustar as permissões de");
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Erro ao gravar o arquivo");
    }
    off += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) fail("Erro ao gravar o arquivo");
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    throw std::runtime_error("Erro ao gravar o arquivo " + path.string());
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw std::runtime_error("Não foi possível substituir o arquivo " + path.string() + ": " + std::strerror(err));
  }
}

}  // namespace

void writeFileAtomic(const fs::path& path, std::string_view data, fs::perms newMode) {
  writeAtomic(path, data, static_cast<mode_t>(newMode), -1);
}

void writeSecretFileAtomic(const fs::path& path, std::string_view data) { writeAtomic(path, data, 0600, 0600); }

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
