// The home of a benchmark program: a folder of its own in the system's temporary folder
// ("fisco-bench-<name>-<pid>"), never inside the build folder, removed when the program ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace benchcasa {

class CasaTemporaria {
 public:
  explicit CasaTemporaria(const std::string& nome)
      : path_(std::filesystem::temp_directory_path() / ("fisco-bench-" + nome + "-" + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_);
  }
  ~CasaTemporaria() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  CasaTemporaria(const CasaTemporaria&) = delete;
  CasaTemporaria& operator=(const CasaTemporaria&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program's folder of that name, made on first use (empty) and kept until the program ends.
inline const std::filesystem::path& casaTemporaria(const std::string& nome) {
  static std::map<std::string, std::unique_ptr<CasaTemporaria>> casas;
  auto& c = casas[nome];
  if (!c) c = std::make_unique<CasaTemporaria>(nome);
  return c->path();
}

}  // namespace benchcasa
