// The authorities' stand-in run as a program of its own, in a folder of its own with the test CA,
// so that a benchmark's memory figures count none of its work; stopped when destroyed.
#pragma once

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Paths.h"
#include "tests/platform/TestPki.h"

extern char** environ;

namespace benchsim {

class SimuladorExterno {
 public:
  // `cenarios` is the scenario file's first text (re-read by the stand-in when it changes);
  // `extras` further arguments of the program (--dados-nfse <folder>...).
  SimuladorExterno(const std::filesystem::path& dir, const std::string& cenarios,
                   const std::vector<std::string>& extras = {})
      : dir_(dir) {
    testpki::prepararPastaSimulador(dir);
    fb::writeFileAtomic(cenarios_(), cenarios);
    int saida[2];
    if (pipe(saida) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, saida[1], 1);
    posix_spawn_file_actions_addclose(&fa, saida[0]);
    std::vector<std::string> args = {std::string(FISCO_BINARY_DIR) + "/tools/authority-sim/authority-sim",
                                     "--dir", dir.string(), "--porta", "0", "--esquemas", FISCO_SCHEMAS_DIR,
                                     "--cenarios", cenarios_().string()};
    args.insert(args.end(), extras.begin(), extras.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(saida[1]);
    if (rc != 0) throw std::runtime_error("authority-sim não iniciou");
    std::string linha;
    char c;
    pollfd p{saida[0], POLLIN, 0};
    while (linha.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(saida[0], &c, 1) == 1) linha += c;
    close(saida[0]);
    if (linha.rfind("PORT ", 0) != 0) throw std::runtime_error("authority-sim não informou a porta: " + linha);
  }
  ~SimuladorExterno() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  SimuladorExterno(const SimuladorExterno&) = delete;
  SimuladorExterno& operator=(const SimuladorExterno&) = delete;

  std::filesystem::path servidores() const { return dir_ / "servidores"; }
  std::filesystem::path ca() const { return dir_ / "ca" / "ca.pem"; }
  // Replaces the scenarios; the stand-in reads them again at its next request.
  void cenarios(const std::string& texto) const { fb::writeFileAtomic(cenarios_(), texto); }

 private:
  std::filesystem::path cenarios_() const { return dir_ / "cenarios.ini"; }
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace benchsim
