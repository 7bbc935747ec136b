// The DANFE as its user meets it: an authorised note's XML file in, the PDF file out, through the
// print front with its default parameters and the print engine (a real export to a file in the
// program's temporary home), at 1, 50, 500 and 990 items. Each iteration reads the note's file,
// as the robot does. The notes are built and signed by a child run of this program
// (--escrever-notas=FOLDER) before the first benchmark, so the measured process holds only what
// reading and printing them holds. Counters: the pages of the file, the time per page and the
// process's resident peak. Each size runs five times; medians are reported. Run with
// --benchmark_enable_random_interleaving=true to interleave the sizes' runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/PdfArquivo.h"
#include "common/Paths.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportRenderer.h"
#include "tests/nfe/DanfeFixtures.h"

extern char** environ;

namespace {

using namespace fb::nfe;

constexpr int kTamanhos[] = {1, 50, 500, 990};
constexpr std::string_view kEscreverNotas = "--escrever-notas=";

std::filesystem::path ArquivoNota(const std::filesystem::path& pasta, int itens) {
  return pasta / ("nota-" + std::to_string(itens) + ".xml");
}

// The child run: each test note as a file in `pasta`.
int EscreverNotas(const std::filesystem::path& pasta) {
  try {
    for (int itens : kTamanhos) fb::writeFileAtomic(ArquivoNota(pasta, itens), nfetest::NotaItens(itens));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "as notas de teste não foram escritas: %s\n", e.what());
    return 1;
  }
}

// The folder of the test notes, written by a child run of this program on first use.
const std::filesystem::path& PastaNotas() {
  static const std::filesystem::path pasta = [] {
    const auto p = benchcasa::casaTemporaria("danfe") / "notas";
    std::filesystem::create_directories(p);
    const std::string programa = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string flag = std::string(kEscreverNotas) + p.string();
    std::vector<char*> argv = {const_cast<char*>(programa.c_str()), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("não foi possível iniciar " + programa);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("a execução que escreve as notas de teste falhou");
    return p;
  }();
  return pasta;
}


void BM_DanfeXmlParaPdf(benchmark::State& state) {
  fb::report::ensureGuiApplication();
  static const bool instalados = (InstalarLayoutsNFe(benchcasa::casaTemporaria("danfe")), true);
  (void)instalados;
  std::filesystem::path arquivo;
  try {
    arquivo = ArquivoNota(PastaNotas(), static_cast<int>(state.range(0)));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto pdf = benchcasa::casaTemporaria("danfe") / ("danfe-" + std::to_string(state.range(0)) + ".pdf");
  auto renderer = std::make_shared<fb::report::ReportRenderer>(benchcasa::casaTemporaria("danfe"));
  renderer->SetLogger([](const std::string&) {});
  TqbkNFeDanfe danfe;
  danfe.ObterKarstX().SetReportRenderer(renderer);
  danfe.SetVersao(vm60);
  const auto modelos = benchcasa::casaTemporaria("danfe") / "DANFE";
  const std::string params = "ModeloRetrato=" + (modelos / "Retrato.rtm").string() + "\r\nModeloPaisagem=" +
                             (modelos / "paisagem.rtm").string() + "\r\nSalvarComo=" + pdf.string() + "\r\n";
  benchmemoria::medirArquivo(state, pdf, [&] {
    danfe.SetXML(fb::readFile(arquivo));
    danfe.SetParams(params);
    danfe.Exportar();
  });
}
BENCHMARK(BM_DanfeXmlParaPdf)->Arg(1)->Arg(50)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind(kEscreverNotas, 0) == 0) return EscreverNotas(std::string(arg.substr(kEscreverNotas.size())));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
