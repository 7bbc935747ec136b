// The print register of an Actcon query reply of 50 and of 500 NFS-e issued from one lot: each RPS
// found through its pointer file (document, number and type) in the lot's request log
// ("Actcon/camada"), beside the ABRASF 2.x register finding the same RPS in the same log through
// its own pointer files ("Actcon/direto"). Runs interleaved (PairedMain), medians reported, and the
// resident peak of each run as the counter "pico_MB".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/MemoriaPico.h"
#include "common/Paths.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/providers/qbkActconCollection.h"
#include "platform/server/PlatformSettings.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"

namespace {

namespace fs = std::filesystem;
using namespace fb::nfse;

const std::string kCnpj = "11222333000181";

std::string rps(int n) {
  const std::string s = std::to_string(n);
  return "<Rps><InfDeclaracaoPrestacaoServico Id=\"rps" + s + "\"><Rps><IdentificacaoRps><Numero>" + s +
         "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2024-01-15</DataEmissao><Status>1</Status>"
         "</Rps><Competencia>2024-01-15</Competencia><Servico><Valores><ValorServicos>100.00</ValorServicos></Valores>"
         "<Discriminacao>SERVICO DE TESTE NUMERO " + s + "</Discriminacao></Servico><Prestador><CpfCnpj><Cnpj>" + kCnpj +
         "</Cnpj></CpfCnpj></Prestador></InfDeclaracaoPrestacaoServico></Rps>";
}

std::string nota(int n) {
  const std::string s = std::to_string(n);
  return "<CompNfse><Nfse versao=\"2.01\"><InfNfse Id=\"nfse" + s + "\"><Numero>" + std::to_string(1000 + n) +
         "</Numero><CodigoVerificacao>AB" + s + "</CodigoVerificacao><DataEmissao>2024-01-15T10:00:00</DataEmissao>"
         "<PrestadorServico><IdentificacaoPrestador><CpfCnpj><Cnpj>" + kCnpj + "</Cnpj></CpfCnpj></IdentificacaoPrestador>"
         "</PrestadorServico><DeclaracaoPrestacaoServico><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>" +
         s + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico>"
         "</DeclaracaoPrestacaoServico></InfNfse></Nfse></CompNfse>";
}

// A folder per size with the lot's log, both providers' pointer files and the query reply.
struct Cenario {
  fs::path pasta;
  std::string consulta;
  nfsetest::Componente componente;

  explicit Cenario(int aNotas) {
    pasta = fs::temp_directory_path() /
            ("fisco-bench-actcon-" + std::to_string(::getpid()) + "-" + std::to_string(aNotas));
    componente.SetDiretorioXmlImpressao((pasta / "Ponteiros").string());
    std::string lista, notas;
    for (int i = 1; i <= aNotas; ++i) {
      lista += rps(i);
      notas += nota(i);
    }
    const fs::path log = pasta / "Log/lote.xml";
    nfsetest::gravar(log, "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps Id=\"l1\"><ListaRps>" +
                              lista + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>");
    std::vector<std::string> actcon, abrasf;
    actcon::TqbkEnviarLoteRPSActcon().ObterChavesRps(fb::readFile(log), actcon);
    TqbkEnviarLoteRPSAbrasf22().ObterChavesRps(fb::readFile(log), abrasf);
    actcon.insert(actcon.end(), abrasf.begin(), abrasf.end());
    TqbkEnviarLoteRPSAbrasf22 escritor;
    escritor.GerarArquivosPonteiro(log.string(), actcon);
    consulta = "<ConsultarNfseServicoPrestadoResposta xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><ListaNfse>" + notas +
               "</ListaNfse></ConsultarNfseServicoPrestadoResposta>";
  }
  ~Cenario() {
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
};

Cenario& cenario(int aNotas) {
  static std::map<int, std::unique_ptr<Cenario>> cenarios;
  auto& c = cenarios[aNotas];
  if (!c) c = std::make_unique<Cenario>(aNotas);
  // The XML-print folder is one for the process: make this size's current again (the other
  // benchmarks of the program set their own).
  c->componente.SetDiretorioXmlImpressao((c->pasta / "Ponteiros").string());
  return *c;
}

template <typename TRegistro>
void registrar(benchmark::State& state) {
  Cenario& c = cenario(static_cast<int>(state.range(0)));
  TRegistro cmd;
  if (fb::engine::ContarOcorrencias("Id=\"rps", cmd.GerarRegisterXmlNFSe(&c.componente, c.consulta, "")) != state.range(0))
    state.SkipWithError("an RPS was not found");
  benchmemoria::resetHighWater();
  for (auto _ : state) benchmark::DoNotOptimize(cmd.GerarRegisterXmlNFSe(&c.componente, c.consulta, ""));
  state.counters["pico_MB"] = benchmemoria::highWaterMb();
  state.counters["por_nota"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void Actcon_camada(benchmark::State& state) { registrar<actcon::TqbkGerarRegisterXmlNFSeActcon>(state); }
void Actcon_direto(benchmark::State& state) { registrar<TqbkGerarRegisterXmlNFSeAbrasf22>(state); }

BENCHMARK(Actcon_camada)->Name("Actcon/camada")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(Actcon_direto)->Name("Actcon/direto")->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
