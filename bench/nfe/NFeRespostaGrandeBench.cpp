// What a large reply costs the NF-e component in memory: ConsultarNF of a reply of 16 and 64 MB
// (the authorities' stand-in, run as a program of its own so that its memory is not counted,
// pads the reply with a comment). Reported per run:
//   resposta_MB        the reply's size
//   pico_MB            the process's resident high-water mark over the memory in use before the
//                      call, the reply the caller then holds included
//   pico_por_resposta  the two divided: the aim is at most about 3
#include <benchmark/benchmark.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/CasaTemporaria.h"
#include "bench/MemoriaPico.h"
#include "common/Paths.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeEsquemas.h"
#include "tests/nfe/NFeComponentSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace fb::nfe;

namespace {

// The stand-in's program in a folder of its own, with the test CA; stopped when destroyed.
class SimuladorExterno {
 public:
  SimuladorExterno(const fs::path& dir, const std::string& cenarios) : dir_(dir) {
    const auto& pki = testpki::sharedPki();
    fs::create_directories(dir);
    fs::copy(pki.dir / "ca", dir / "ca", fs::copy_options::recursive);
    fs::copy_file(pki.serverCert(), dir / "servidor.pem");
    fs::copy_file(pki.serverKey(), dir / "servidor-chave.pem");
    fb::writeFileAtomic(dir / "cenarios.ini", cenarios);
    int saida[2];
    if (pipe(saida) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, saida[1], 1);
    posix_spawn_file_actions_addclose(&fa, saida[0]);
    std::vector<std::string> args = {std::string(FISCO_BINARY_DIR) + "/tools/authority-sim/authority-sim",
                                     "--dir", dir.string(), "--porta", "0", "--esquemas", FISCO_SCHEMAS_DIR,
                                     "--cenarios", (dir / "cenarios.ini").string()};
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
  fs::path servidores() const { return dir_ / "servidores"; }
  fs::path ca() const { return dir_ / "ca" / "ca.pem"; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

void BM_ConsultarNFRespostaGrande(benchmark::State& st) {
  const long long tamanho = st.range(0) << 20;
  const fs::path dir = benchcasa::casaTemporaria("nfe-resposta-grande") / std::to_string(st.range(0));
  fs::remove_all(dir);
  nfeteste::PrepararAmbiente(dir);
  // The query is checked against its schema before it is sent.
  InstalarEsquemasNFe(dir / "home", FISCO_SCHEMAS_DIR);
  SimuladorExterno sim(dir / "sim", "[servico:consulta]\npreenchimento=" + std::to_string(tamanho) + "\n");
  auto s = fb::platform::currentPlatformSettings();
  s.caBundle = sim.ca().string();
  s.timeoutPadraoMs = 120000;
  fb::platform::setPlatformSettings(s);

  TqbkNFe nfe;
  nfe.SetUF("SP");
  nfe.CNPJ = testpki::kCnpjEmpresa;
  nfe.AtualizarArquivoServidores = false;
  nfe.SetArquivoServidoresHom((sim.servidores() / "nfeServidoresHom.ini").string());
  nfe.SetArquivoServidoresProd((sim.servidores() / "nfeServidoresProd.ini").string());
  nfe.SetDiretorioLog((dir / "log").string());
  nfe.SetDiretorioXmlDestinatario((dir / "dest").string());
  nfe.SetDiretorioEsquemas((dir / "home" / "NFE" / "Esquemas").string());
  nfe.ObterKarstX();
  nfe.NomeCertificado().SetText(testpki::kNomeEmpresa);
  const std::string chave = "35240112345678000195550010000000011000000011";

  double pico = 0, resposta = 0;
  for (auto _ : st) {
    benchmemoria::resetHighWater();
    const double antes = benchmemoria::highWaterMb();
    const std::string r = nfe.ConsultarNF(chave);
    pico = benchmemoria::highWaterMb() - antes;
    resposta = static_cast<double>(r.size()) / (1 << 20);
  }
  st.counters["resposta_MB"] = resposta;
  st.counters["pico_MB"] = pico;
  st.counters["pico_por_resposta"] = resposta > 0 ? pico / resposta : 0;
}

}  // namespace

BENCHMARK(BM_ConsultarNFRespostaGrande)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
