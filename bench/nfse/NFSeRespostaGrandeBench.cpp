// What a large reply costs the NFS-e component: a query through the proxy front (what the robot
// calls) whose reply the authorities' stand-in pads with a comment of 5 and 50 MB inside the
// service's message, which travels escaped inside the SOAP envelope as these cities send it. The
// stand-in runs as a program of its own, so that none of its memory is counted. Cases:
//   Abrasf1x_ConsultarLote       TESTEABRASF (ABRASF 1.00): the lot query of an issued lot
//   Abrasf2x_ConsultarNFSePorRPS DEMO22 (ABRASF 2.02): the query of an issued RPS
// Reported per run:
//   resposta_MB        the padding asked of the stand-in (the reply is that and a few KB)
//   pico_MB            the process's resident high-water mark over the memory in use before the
//                      call, the answer the caller then holds included
//   pico_por_resposta  the two divided: the aim is under 3
//   cpu_s              the process's CPU time for the call (the stand-in's own not counted); the
//                      50 MB run should take about ten times the 5 MB one
#include <benchmark/benchmark.h>

#include <time.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/CasaTemporaria.h"
#include "bench/nfse/CasaNFSe.h"
#include "bench/MemoriaPico.h"
#include "bench/SimuladorExterno.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSePastasTeste.h"
#include "tests/platform/TestPki.h"

namespace fs = std::filesystem;
using namespace fb::nfse;

namespace {

class Componente : public TqbkNFSe {};

double cpuSegundos() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The stand-in with the cities of the ABRASF 1.x and 2.x bases, a home with both test cities, and
// a component and proxy for each; each city's lot sent once, so that its queries find notes.
struct Ambiente {
  fs::path dir, home;
  std::unique_ptr<benchsim::SimuladorExterno> sim;
  Componente c1, c2;
  TqbkProxyNFSe proxy1, proxy2;
  std::string protocolo1;

  Ambiente() {
    dir = benchcasa::casaTemporaria("nfse-resposta-grande");
    home = dir / "home";
    const std::vector<std::string> bases = {"ABRASF", "ABRASF22"};
    const fs::path dados = nfsebase::DadosSimulador(dir / "nfse-dados", bases);
    sim = std::make_unique<benchsim::SimuladorExterno>(dir / "sim", "", std::vector<std::string>{"--dados-nfse", dados.string()});
    fb::platform::PlatformSettings s;
    s.homeDir = home;
    s.programDir = home;
    s.caBundle = sim->ca().string();
    s.timeoutPadraoMs = 120000;
    fb::platform::setPlatformSettings(s);
    const auto cidades = benchcasa::prepararCasaNFSe(home, bases);
    const std::string servidores = nfsebase::Servidores(cidades, sim->servidores() / "nfseServidoresHom.ini");
    nfsetest::gravar(home / "nfseServidoresHom.ini", servidores);
    nfsetest::gravar(home / "nfseServidoresProd.ini", servidores);
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");

    protocolo1 = preparar(c1, proxy1, "TESTEABRASF", "ABRASF/tx2/dois-rps.tx2");
    preparar(c2, proxy2, "DEMO22", "ABRASF22/tx2/um-rps.tx2");
  }
  ~Ambiente() { SetNFSeErrorLogFolder(""); }

  // The component pointed at the city, its TX2 turned into a signed lot and sent; the protocol.
  std::string preparar(Componente& c, TqbkProxyNFSe& proxy, const std::string& cidade, const std::string& tx2) {
    c.SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c.SetDiretorioEsquemas((home / "NFS/Esquemas").string() + "/");
    c.SetDiretorioLog((home / "Log" / cidade).string());
    c.SetDiretorioXmlImpressao((home / "Ponteiros").string());
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    c.CarregarConfiguracoesCidade();
    c.SetCidade(cidade);
    c.SetCNPJ(testpki::kCnpjEmpresa);
    c.SetInscricaoMunicipal("12345");
    proxy.SetComponenteNFSe(&c);
    const std::string pasta = tx2.substr(0, tx2.find('/'));
    const std::string lote = proxy.Assinar(proxy.GerarXMLPorTX2(nfsebase::Fixture(pasta, tx2.substr(pasta.size() + 1)), ""), "");
    return proxy.Enviar(lote, "");
  }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

// One query, its reply padded by `st.range(0)` MB; `esperado` a text the answer must hold.
template <typename Consulta>
void medir(benchmark::State& st, const std::string& servico, const std::string& esperado, Consulta consulta) {
  Ambiente& a = ambiente();
  const long long tamanho = st.range(0) << 20;
  a.sim->cenarios("[servico:" + servico + "]\npreenchimento=" + std::to_string(tamanho) + "\n");
  double pico = 0, cpu = 0;
  std::size_t recebido = 0;
  bool achado = false;
  std::string inicio;
  for (auto _ : st) {
    benchmemoria::resetHighWater();
    const double antes = benchmemoria::highWaterMb();
    const double cpu0 = cpuSegundos();
    const std::string r = consulta(a);
    cpu = cpuSegundos() - cpu0;
    pico = benchmemoria::highWaterMb() - antes;
    recebido = r.size();
    achado = r.find(esperado) != std::string::npos;
    inicio = r.substr(0, 160);
  }
  a.sim->cenarios("");
  if (!achado || recebido < static_cast<std::size_t>(tamanho)) {
    st.SkipWithError(("a resposta não traz " + esperado + " e o preenchimento: " + std::to_string(recebido) +
                      " bytes, \"" + inicio + "\"")
                         .c_str());
    return;
  }
  const double resposta = static_cast<double>(tamanho) / (1 << 20);
  st.counters["resposta_MB"] = resposta;
  st.counters["pico_MB"] = pico;
  st.counters["pico_por_resposta"] = pico / resposta;
  st.counters["cpu_s"] = cpu;
}

void BM_Abrasf1x_ConsultarLote(benchmark::State& st) {
  medir(st, "ConsultarLoteRpsEnvio", "<Numero>",
        [](Ambiente& a) { return a.proxy1.ConsultarLote(a.protocolo1, ""); });
}

void BM_Abrasf2x_ConsultarNFSePorRPS(benchmark::State& st) {
  medir(st, "ConsultarNfseRpsEnvio", "<Numero>",
        [](Ambiente& a) { return a.proxy2.ConsultarNFSePorRPS("3", "A1", "1", ""); });
}

}  // namespace

BENCHMARK(BM_Abrasf1x_ConsultarLote)->Arg(5)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Abrasf2x_ConsultarNFSePorRPS)->Arg(5)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
