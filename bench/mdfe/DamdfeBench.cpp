// The DAMDFE: print data and JSON of a road manifest with 1 and 2,000 NF-e keys (the whole
// operation of the print front: parameters, print datasets, the four modes' datasets, JSON), and
// the PDF of each through the portrait layout (time per page, peak memory). Each size runs five
// times; medians are reported. Run with --benchmark_enable_random_interleaving=true to interleave
// the sizes' runs.
//
// Memory: "peak_MB" is the process's resident high-water mark while the PDFs are made (reset once
// the print data is built).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/PdfArquivo.h"
#include "bench/PdfPaginas.h"
#include "fiscal/mdfe/layouts/qbkMDFeLayouts.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeDamdfe.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/KarstFamilies.h"
#include "tests/report/RenderizadorGravador.h"
#include "tests/sim/MDFeRequests.h"

namespace {

using namespace fb::mdfe;
namespace fs = std::filesystem;

// The mapping file and layouts installed into a home of its own, removed when the program ends.
struct Casa {
  fs::path home = fs::temp_directory_path() / ("fisco-bench-damdfe-" + std::to_string(::getpid()));
  Casa() { InstalarArquivosMDFe(home.string(), FISCO_SCHEMAS_DIR); }
  ~Casa() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path mapeamento() const { return home / "MDF" / "Esquemas" / "3.00a" / "Mapping.txt"; }
  fs::path retrato() const { return home / "MDF" / "Templates" / "Damdfe" / "Retrato.rtm"; }
};
const Casa& casa() {
  static const Casa c;
  return c;
}

// A processed road manifest whose unloading municipality lists `notas` NF-e.
std::string mdfeProc(int notas) {
  mdferequests::Manifesto m;
  m.cnpj = "12345678000195";
  m.nfes = notas;
  const std::string chave = mdferequests::accessKey(m);
  return "<mdfeProc xmlns=\"" + mdferequests::M + "\" versao=\"3.00\">" + mdferequests::mdfe(m) +
         "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SIM</verAplic><chMDFe>" + chave +
         "</chMDFe><dhRecbto>2024-01-15T10:31:00-03:00</dhRecbto><nProt>935240000000123</nProt><cStat>100</cStat>"
         "<xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt></protMDFe></mdfeProc>";
}

std::string dadosImpressao(const std::string& xml) {
  fb::platform::TqbkMDFeKarstX servidor;
  fb::platform::TqbkMDFeKarstUtils utils;
  auto gravador = std::make_shared<printtest::RenderizadorGravador>();
  servidor.SetReportRenderer(gravador);
  TqbkMDFeDamdfe damdfe(servidor, utils);
  servidor.PrintSettings().Parametros = "MappingFile=" + casa().mapeamento().string() + "\r\nModeloRetrato=" +
                                        casa().retrato().string() + "\r\nVersaoManual=3.00a\r\nQtdeCopias=1\r\n"
                                        "ModeloImpressao=Retrato\r\nLinedelimiter=|\r\n";
  servidor.PrintSettings().Xml = xml;
  damdfe.Exportar();
  return gravador->chamadas.back().second.DadosImpressao;
}

void BM_DamdfeDadosImpressao(benchmark::State& state) {
  const std::string xml = mdfeProc(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = dadosImpressao(xml);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_kB"] = bytes / 1024.0;
}
BENCHMARK(BM_DamdfeDadosImpressao)->Arg(1)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_DamdfePdf(benchmark::State& state) {
  fb::report::ensureGuiApplication();
  const std::string json = dadosImpressao(mdfeProc(static_cast<int>(state.range(0))));
  const auto layout = fb::report::loadLayoutBytes(std::string(LayoutDamdfe("Retrato.rtm")), "Retrato.rtm");
  benchmemoria::medirPdf(state, layout, json);
}
BENCHMARK(BM_DamdfePdf)->Arg(1)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The user's road: the processed manifest's XML text to the PDF file through the DAMDFE and the
// print engine, one print object exporting again and again; the first export of the process is
// made before the timing.
void BM_DamdfeXmlParaPdf(benchmark::State& state) {
  fb::report::ensureGuiApplication();
  const std::string xml = mdfeProc(static_cast<int>(state.range(0)));
  const fs::path pdf = casa().home / ("damdfe-" + std::to_string(state.range(0)) + ".pdf");
  fb::platform::TqbkMDFeKarstX servidor;
  fb::platform::TqbkMDFeKarstUtils utils;
  auto renderer = std::make_shared<fb::report::ReportRenderer>(casa().home);
  renderer->SetLogger([](const std::string&) {});
  servidor.SetReportRenderer(renderer);
  TqbkMDFeDamdfe damdfe(servidor, utils);
  const std::string params = "MappingFile=" + casa().mapeamento().string() + "\r\nModeloRetrato=" +
                             casa().retrato().string() + "\r\nVersaoManual=3.00a\r\nQtdeCopias=1\r\n"
                             "ModeloImpressao=Retrato\r\nLinedelimiter=|\r\nSalvarComo=" + pdf.string() + "\r\n";
  auto exportar = [&] {
    servidor.PrintSettings().Parametros = params;
    servidor.PrintSettings().Xml = xml;
    damdfe.Exportar();
  };
  exportar();
  benchmemoria::medirArquivo(state, pdf, exportar);
}
BENCHMARK(BM_DamdfeXmlParaPdf)->Arg(1)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
