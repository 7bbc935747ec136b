// What a large reply costs the NF-e component in memory: ConsultarNF of a reply of 16 and 64 MB
// (the authorities' stand-in, run as a program of its own so that its memory is not counted,
// pads the reply with a comment). Reported per run:
//   resposta_MB        the reply's size
//   pico_MB            the process's resident high-water mark over the memory in use before the
//                      call, the reply the caller then holds included
//   pico_por_resposta  the two divided: the aim is at most about 3
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/CasaTemporaria.h"
#include "bench/MemoriaPico.h"
#include "bench/SimuladorExterno.h"
#include "common/Paths.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeEsquemas.h"
#include "tests/nfe/NFeComponentSupport.h"

namespace fs = std::filesystem;
using namespace fb::nfe;

namespace {

void BM_ConsultarNFRespostaGrande(benchmark::State& st) {
  const long long tamanho = st.range(0) << 20;
  const fs::path dir = benchcasa::casaTemporaria("nfe-resposta-grande") / std::to_string(st.range(0));
  fs::remove_all(dir);
  nfeteste::PrepararAmbiente(dir);
  // The query is checked against its schema before it is sent.
  InstalarEsquemasNFe(dir / "home", FISCO_SCHEMAS_DIR);
  benchsim::SimuladorExterno sim(dir / "sim", "[servico:consulta]\npreenchimento=" + std::to_string(tamanho) + "\n");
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
