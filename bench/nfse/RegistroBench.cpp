// The print side of a query reply of 50 NFS-e issued from one lot of 50 RPS: the register XML
// (each RPS found through its pointer file in the lot's request log), the same with the log read
// and parsed again for every NFS-e (what a reader without the per-run log cache does), the print
// XML of the reply built by the mapping datasets, and the fill of the print datasets from the
// register. Runs interleaved (PairedMain), medians reported.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "platform/server/PlatformSettings.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeRegistroTeste.h"

namespace {

namespace fs = std::filesystem;
using namespace fb::nfse;
using namespace nfseregistro;

constexpr int kNotas = 50;

const char* const kMapping =
    "[PrintXml_Dados]\n"
    "NumeroNfse=/Nfse/CompNfse/Nfse/InfNfse/Numero\n"
    "NumeroRps=/Rps/InfRps/IdentificacaoRps/Numero\n"
    "Serie=/Rps/InfRps/IdentificacaoRps/Serie\n"
    "Discriminacao=/Rps/InfRps/Servico/Discriminacao\n"
    "ValorServicos=/Rps/InfRps/Servico/Valores/ValorServicos\n"
    "Prestador=/Rps/InfRps/Prestador/Cnpj\n"
    "Tomador=/Rps/InfRps/Tomador/IdentificacaoTomador/CpfCnpj/Cnpj\n"
    "RazaoTomador=/Rps/InfRps/Tomador/RazaoSocial\n"
    "Observacao=[100]\n";

// The folder with the lot's log, its pointer files and the mapping file; the query reply.
struct Cenario {
  fs::path pasta;
  std::string consulta;
  nfsetest::Componente componente;

  Cenario() {
    pasta = fs::temp_directory_path() / ("fisco-bench-registro-" + std::to_string(::getpid()));
    fb::platform::PlatformSettings s;
    s.homeDir = pasta;
    s.programDir = pasta;
    fb::platform::setPlatformSettings(s);
    componente.SetDiretorioXmlImpressao((pasta / "Ponteiros").string());
    std::vector<std::string> lista, comps;
    for (int i = 1; i <= kNotas; ++i) {
      const Chave k{kCnpj, std::to_string(i)};
      lista.push_back(rps(k, "SERVICO DE TESTE NUMERO " + std::to_string(i)));
      comps.push_back(comp(k, std::to_string(1000 + i)));
    }
    const fs::path log = pasta / "Log/lote.xml";
    nfsetest::gravar(log, logDoLote(lista));
    nfsetest::gravar(pasta / "Mapping.ini", kMapping);
    TqbkEnviarLoteRPSAbrasf envio;
    std::vector<std::string> chaves;
    envio.ObterChavesRps(fb::readFile(log), chaves);
    envio.GerarArquivosPonteiro(log.string(), chaves);
    consulta = resposta(comps);
  }
  ~Cenario() {
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
};

// The XML-print folder is one for the process: the other benchmarks of this program set their own,
// so each run makes this scenario's current again before it starts.
Cenario& cenario() {
  static Cenario c;
  c.componente.SetDiretorioXmlImpressao((c.pasta / "Ponteiros").string());
  return c;
}

// The log of every NFS-e read and parsed again, as its own document.
class SemCache : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override {
    fb::engine::TqbkXPath log;
    log.LoadXML(TqbkSOAPItem::ConteudoMensagem(aLog, ComandoSelecaoRpsChave()));
    if (log.SelectNodes(ComandoSelecaoRpsChave()))
      for (const fb::xml::Node& no : log.GetNodeList())
        if (CompararChaveRps(no, aCnpj, aNumero, aSerie, aTipo)) return no.xml(true);
    return {};
  }
  std::string ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero, const std::string& aSerie,
                                         const std::string& aTipo, TqbkCustomNFSe* aComponente,
                                         const std::string&) override {
    const std::string nome = LerArquivoPonteiro(aCnpj, aNumero, aSerie, aTipo, aComponente);
    return ObterRpsDoArquivoDeLog(GetKarstUtils().LerArquivo(nome), aCnpj, aNumero, aSerie, aTipo);
  }
};

void BM_RegistroXml_LogLidoUmaVez(benchmark::State& state) {
  Cenario& c = cenario();
  TqbkGerarRegisterXmlNFSeAbrasf cmd;
  for (auto _ : state) benchmark::DoNotOptimize(cmd.GerarRegisterXmlNFSe(&c.componente, c.consulta, ""));
}

void BM_RegistroXml_LogLidoPorNfse(benchmark::State& state) {
  Cenario& c = cenario();
  SemCache cmd;
  for (auto _ : state) benchmark::DoNotOptimize(cmd.GerarRegisterXmlNFSe(&c.componente, c.consulta, ""));
}

void BM_XmlImpressaoDaConsulta(benchmark::State& state) {
  Cenario& c = cenario();
  TqbkMappingDatasets datasets;
  for (auto _ : state) benchmark::DoNotOptimize(datasets.BuildNFSeXmlFromQuery(c.consulta));
}

void BM_PreencherDatasets(benchmark::State& state) {
  Cenario& c = cenario();
  TqbkGerarRegisterXmlNFSeAbrasf cmd;
  const std::string registro = cmd.GerarRegisterXmlNFSe(&c.componente, c.consulta, "");
  TqbkMappingDatasets datasets;
  datasets.SetMappingFileName((c.pasta / "Mapping.ini").string());
  datasets.GenerateDataSets("Dados");
  for (auto _ : state) {
    datasets.GetDataSets().EmptyAll();
    datasets.LoadFromXml(registro);
    benchmark::DoNotOptimize(datasets.GetDataSets().GetItem(0)->RecordCount());
  }
  if (datasets.GetDataSets().GetItem(0)->RecordCount() != kNotas) state.SkipWithError("fill incomplete");
}

BENCHMARK(BM_RegistroXml_LogLidoUmaVez)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistroXml_LogLidoPorNfse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlImpressaoDaConsulta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreencherDatasets)->Unit(benchmark::kMillisecond);

}  // namespace
