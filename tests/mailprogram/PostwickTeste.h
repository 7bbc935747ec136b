// What the mail program's tests and benchmark share: a robot home with the layouts, the platform
// section and a note's recipient XML; the SMTP sink; job files written as the robot writes them;
// the program run as the robot runs it (argument vector, FISCOBOT_HOME, started in the home) with
// its standard output and standard error read apart.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/DanfeFixtures.h"
#include "tests/platform/TestPki.h"
#include "tests/platform/TestServers.h"

// Gives each test a private robot home and runs programs in it as child processes. Ambiente's
// constructor prepares the folders, layouts, settings and one note; a test then starts a sink,
// writes a job for that sink's port and runs the program, which finds its files through the home
// it is given. Processo starts the child at once, but its output and exit code come only from
// esperar. Sinks made by one Ambiente write to the same folder, which the counting and reading of
// messages rely on. The environment declared here is what children inherit, with some variables
// replaced or left out.
extern char** environ;

namespace postwickteste {

namespace fs = std::filesystem;

inline constexpr const char* kUsuario = "robo@empresa.com.br";
inline constexpr const char* kSenha = "s3nh@-smtp-Ç";
inline constexpr const char* kSucesso = "Email enviado com sucesso\n";

struct Resultado {
  std::string saida, erros;
  // Stays at -1 if the process could not be waited for, so it cannot be mistaken for a success.
  int codigo = -1;
  long picoKB = 0;  // peak resident memory of the process
};

// A program started with an argument vector; its output pipes are read until both close.
class Processo {
 public:
  Processo(const std::string& programa, const std::vector<std::string>& argumentos,
           const std::map<std::string, std::string>& ambiente, const fs::path& pasta = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The pipes become the child's descriptors 1 and 2 first; only then are the four original ends
    // closed in the child.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    // An empty folder leaves the child in the current directory of the caller.
    if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&fa, pasta.c_str());
    std::vector<std::string> argv = {programa};
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    // These pointers refer to the strings in argv, which must not grow or change until the spawn
    // is done. The list has to end with a null pointer.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      std::string nome = v.substr(0, v.find('='));
      // A variable given by the caller replaces the inherited one instead of appearing twice. The
      // display variables are dropped, so the program runs as on a machine without a screen.
      if (!ambiente.contains(nome) && nome != "DISPLAY" && nome != "WAYLAND_DISPLAY" && nome != "QT_QPA_PLATFORM")
        env.push_back(v);
    }
    for (const auto& [k, v] : ambiente) env.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int rc = posix_spawn(&pid_, programa.c_str(), &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write ends: while it held them, the reading in esperar would
    // never see the end of the output.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) throw std::runtime_error("não iniciou " + programa);
  }
  ~Processo() {
    // Waits for the child if nobody did, so it does not stay behind as a zombie; this blocks until
    // the program ends.
    if (pid_ > 0) esperar();
  }
  // Two copies would close the same descriptors and wait for the same process.
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  // Reads both pipes as data arrives, because draining one to its end first could block for good
  // if the child filled the other. Call it once per process: it closes the pipes and sets pid_ to
  // -1, which tells the destructor there is nothing left to wait for.
  Resultado esperar() {
    Resultado r;
    while (out_ >= 0 || err_ >= 0) {
      // A pipe already closed has descriptor -1, which poll skips, so the array can keep both
      // entries.
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_ : err_;
        // A hang-up can arrive without POLLIN. It must still lead to a read, whose 0 closes the
        // pipe and lets the loop end.
        if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
          close(fd);
          fd = -1;
        } else {
          (i == 0 ? r.saida : r.erros).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    int status = 0;
    rusage uso{};
    if (wait4(pid_, &status, 0, &uso) == pid_) {
      // A child killed by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
      r.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.picoKB = uso.ru_maxrss;
    }
    pid_ = -1;
    return r;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

// The twelve lines of a ".cfg" and the ".msg", as texts (UTF-8 here, Windows-1252 on disk).
struct Job {
  std::vector<std::string> cfg;
  std::string msg;
};

// The note's access key in its protocol.
inline std::string chaveDaNota(const std::string& xml) {
  // The 7 skips the tag itself and 44 is the length of the key. The text must contain the tag.
  auto i = xml.find("<chNFe>");
  return xml.substr(i + 7, 44);
}

class Ambiente {
 public:
  Ambiente() {
    home = raiz.path() / "home";
    tmp = raiz.path() / "tmp";
    caixa = raiz.path() / "caixa";
    for (const auto& p : {home, tmp, caixa}) fs::create_directories(p);
    fb::nfe::InstalarLayoutsNFe(home);
    // The authority named here comes from the same test PKI as the sink's certificate.
    fb::writeFileAtomic(home / "Configuracao.ini", "[Plataforma]\r\nCABundle=" +
                                                        testpki::sharedPki().caCert().string() +
                                                        "\r\nTimeOutPadrao=15000\r\n");
    nota = nfetest::NotaItens(1);
    chave = chaveDaNota(nota);
    escreverNota(chave);
  }

  // Only the file name follows k; the content is the same note, with its own key inside.
  void escreverNota(const std::string& k) const {
    fs::create_directories(home / "XmlDestinatario");
    fb::writeFileAtomic(home / "XmlDestinatario" / (k + "-nfe.xml"), nota);
  }

  // A sink with STARTTLS and authentication (the user and password of the jobs).
  std::unique_ptr<TestServer> caixaSmtp(const std::vector<std::string>& extra = {},
                                        const std::string& modo = "starttls") const {
    // The extra arguments go last, after the user and password that job() also uses.
    std::vector<std::string> args = {"--mode",  modo,     "--out", caixa.string(),
                                     "--cert",  testpki::sharedPki().serverCert().string(),
                                     "--key",   testpki::sharedPki().serverKey().string(),
                                     "--auth",  "--user", kUsuario, "--password", kSenha};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<TestServer>("tests/platform/servers/smtp_sink.py", args);
  }

  // The lines follow the order the program reads, so tests change them by index: 2 is the port, 3
  // the password, 11 the recipient. As given, the job authenticates and sends plain text.
  Job job(int porta) const {
    return {{"copia@cliente.com.br", "oculta@empresa.com.br", std::to_string(porta), kSenha, kUsuario,
             "Nota Fiscal Eletrônica – Ação nº 1234", "stub", "-1", "0", "127.0.0.1", "robo@empresa.com.br",
             "cliente@cliente.com.br"},
            "Prezado cliente,\r\nsegue a nota fiscal eletrônica.\r\n"};
  }

  fs::path pastaJobs() const { return home / "Postwick"; }

  // Written as the robot writes them: CR LF between the lines, Windows-1252.
  void gravar(const std::string& k, const Job& j) const {
    fs::create_directories(pastaJobs());
    // The conversion shortens accented letters: the "Ç" of the password is two bytes in UTF-8 and
    // one on disk.
    fb::writeFileAtomic(pastaJobs() / (k + ".cfg"), fb::utf8ToWindows1252(fb::join(j.cfg, "\r\n")));
    fb::writeFileAtomic(pastaJobs() / (k + ".msg"), fb::utf8ToWindows1252(j.msg));
  }

  // "XML=" has to come before "DirXML=", because the program takes the first argument that
  // contains the name it looks for.
  static std::vector<std::string> argumentosRobo(const std::string& k, const std::string& modelo = "Retrato.rtm") {
    return {"XML=" + k, "DirXML=XmlDestinatario", "DirRTM=DANFE", "ArquivoRTM=" + modelo};
  }

  std::unique_ptr<Processo> iniciar(const std::vector<std::string>& argumentos) const {
    // A temporary folder of its own lets the tests see whether the program left files there.
    return std::make_unique<Processo>(std::string(FISCO_BINARY_DIR) + "/robot/postwick", argumentos,
                                      std::map<std::string, std::string>{{"FISCOBOT_HOME", home.string()},
                                                                         {"TMPDIR", tmp.string()}},
                                      home);
  }
  Resultado executar(const std::vector<std::string>& argumentos) const { return iniciar(argumentos)->esperar(); }

  int recebidas() const {
    int n = 0;
    // Only the ".json" files count, since mensagem() creates its attachment folders beside them.
    for (const auto& e : fs::directory_iterator(caixa))
      if (e.path().extension() == ".json") ++n;
    return n;
  }

  // The message n as a mail reader sees it; attachments saved into caixa/<n>/.
  nlohmann::json mensagem(int n) const {
    const fs::path pasta = caixa / std::to_string(n);
    fs::create_directories(pasta);
    Processo p("/usr/bin/python3",
               {std::string(FISCO_SOURCE_DIR) + "/tests/mailprogram/mensagem.py",
                (caixa / (std::to_string(n) + ".json")).string(), pasta.string()},
               {});
    Resultado r = p.esperar();
    if (r.codigo != 0) throw std::runtime_error("mensagem.py: " + r.erros);
    return nlohmann::json::parse(r.saida);
  }

  TempDir raiz;
  fs::path home, tmp, caixa;
  std::string nota, chave;
};

}  // namespace postwickteste
