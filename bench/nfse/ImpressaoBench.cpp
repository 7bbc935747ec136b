// The PDF of a lot query reply with 50 NFS-e through the print object: the load (register XML,
// print datasets, print XML) and the export through the print engine, with the pages, the time
// per page and the resident peak as counters; then each half alone on the same note set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/MemoriaPico.h"
#include "common/Paths.h"
#include "platform/report/ReportRenderer.h"
#include "tests/nfse/NFSeNfsePrintTeste.h"

namespace {

using namespace nfseimpressao;
constexpr int kNotas = 50;

// A home with the NFS-e data files, the test city and a component with its print object; the
// reply of 50 notes.
struct Cenario {
  fs::path home;
  std::string consulta;
  std::unique_ptr<nfsetest::ComponenteNFSe> c;
  std::shared_ptr<fb::report::ReportRenderer> renderer;

  Cenario() {
    home = fs::temp_directory_path() / ("fisco-bench-impressao-" + std::to_string(::getpid()));
    fb::platform::PlatformSettings s;
    s.homeDir = home;
    s.programDir = home;
    fb::platform::setPlatformSettings(s);
    SetNFSeErrorLogFolder((home / "LogErro").string());
    RegistrarColecoesNFSe();
    CollectionFactory().RegistrarColecao("TesteImpressao", ColecaoPorLinhas(&linhas));
    InstalarArquivosNFSe(home, "");
    nfsetest::gravar(home / "nfseLocais.ini", "[LOCAIS]\nTESTEIMPRESSAO=9999901\n[TESTEIMPRESSAO]\nCollectionName=TesteImpressao\n");
    for (const char* servidores : {"nfseServidoresHom.ini", "nfseServidoresProd.ini"})
      nfsetest::gravar(home / servidores, "[TESTEIMPRESSAO]\nNFSe=https://127.0.0.1:1/nfse\n");
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    nfsetest::gravar(home / "municipios.txt", "9999901=Cidade Simulada/SP\n");
    c = std::make_unique<nfsetest::ComponenteNFSe>();
    c->SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c->SetDiretorioLog((home / "Log").string());
    c->SetMappingFileName((home / "NFS/Esquemas/ABRASF/Mapping.txt").string());
    c->CarregarConfiguracoesCidade();
    c->SetCidade("TESTEIMPRESSAO");
    c->GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
    c->GetConfiguracoesImpressao().SetArquivoMunicipios((home / "municipios.txt").string());
    renderer = std::make_shared<fb::report::ReportRenderer>(home);
    renderer->SetLogger([](const std::string&) {});
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
    std::vector<std::string> comps;
    for (int i = 1; i <= kNotas; ++i) {
      Nota n;
      n.numero = std::to_string(1000 + i);
      n.rps = std::to_string(i);
      n.discriminacao = "SERVICO DE CONSULTORIA NUMERO " + std::to_string(i) + "\nSEGUNDA LINHA DA DISCRIMINACAO";
      comps.push_back(comp1(n));
    }
    consulta = resposta(comps);
  }
  ~Cenario() {
    c.reset();
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  TqbkNfsePrint& impressao() { return *dynamic_cast<TqbkNfsePrint*>(c->GetNfsePrint()); }
  // Pages of the last export.
  std::size_t paginas() { return renderer->Render(c->GetKarstX().PrintSettings()).pages.size(); }
};

Cenario& cenario() {
  static Cenario c;
  return c;
}

void contadores(benchmark::State& state, std::size_t paginas) {
  state.counters["pages"] = static_cast<double>(paginas);
  state.counters["page"] = benchmark::Counter(static_cast<double>(paginas) * state.iterations(),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = benchmemoria::highWaterMb();
}

// Load, register, datasets, print XML and rendering: what the robot waits for.
void BM_PdfDaConsulta50(benchmark::State& state) {
  Cenario& c = cenario();
  const std::string pdf = (c.home / "consulta.pdf").string();
  benchmemoria::resetHighWater();
  for (auto _ : state) {
    c.impressao().CarregarXml(c.consulta);
    c.impressao().ExportarDocumentoParaPDF("", "", pdf, 1);
  }
  contadores(state, c.paginas());
}

// The load alone (register XML, print datasets, print XML).
void BM_CargaDaConsulta50(benchmark::State& state) {
  Cenario& c = cenario();
  benchmemoria::resetHighWater();
  for (auto _ : state) c.impressao().CarregarXml(c.consulta);
  state.counters["peak_MB"] = benchmemoria::highWaterMb();
}

// The export alone, of the note set loaded once.
void BM_ExportacaoDaConsulta50(benchmark::State& state) {
  Cenario& c = cenario();
  const std::string pdf = (c.home / "exportacao.pdf").string();
  c.impressao().CarregarXml(c.consulta);
  benchmemoria::resetHighWater();
  for (auto _ : state) c.impressao().ExportarDocumentoParaPDF("", "", pdf, 1);
  contadores(state, c.paginas());
}

BENCHMARK(BM_PdfDaConsulta50)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CargaDaConsulta50)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportacaoDaConsulta50)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
