// The DACTE: print data and JSON of a road CT-e with 1, 100 and 1,000 originating documents (the
// whole operation: parameters, print datasets, document lines and their continuation, sums,
// modal, JSON), and the PDF of the 1,000 through the portrait layout (time per page, peak
// memory). Each size runs five times; medians are reported. Run with
// --benchmark_enable_random_interleaving=true to interleave the sizes' runs.
//
// Memory: "peak_MB" is the process's resident high-water mark while the PDFs are made (reset
// once the print data is built).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/PdfArquivo.h"
#include "bench/PdfPaginas.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/layouts/qbkCTeLayouts.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeDacte.h"
#include "platform/report/ReportEngine.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/KarstX.h"
#include "tests/report/RenderizadorGravador.h"

namespace {

using namespace fb::cte;
namespace fs = std::filesystem;

// The mapping file installed into a home of its own, removed when the program ends.
struct Casa {
  fs::path home = fs::temp_directory_path() / ("fisco-bench-dacte-" + std::to_string(::getpid()));
  fs::path mapeamento = InstalarArquivosCTe(home, std::string(FISCO_SCHEMAS_DIR) + "/cte").front();
  ~Casa() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};
const Casa& casa() {
  static const Casa c;
  return c;
}

// A processed road CT-e whose transport was originated by `notas` NF-e.
std::string cteProc(int notas) {
  std::string docs;
  for (int i = 1; i <= notas; ++i)
    docs += "<infNFe><chave>3524019876543200019855001" + fb::padLeft(std::to_string(i), 9, '0') + "1000000019</chave></infNFe>";
  return "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><CTe><infCte Id=\"CTe35240112345678000195570010000000011000000016\" versao=\"3.00\">"
         "<ide><cUF>35</cUF><cCT>00000001</cCT><CFOP>5353</CFOP><natOp>PRESTACAO DE SERVICO</natOp><mod>57</mod><serie>1</serie>"
         "<nCT>1</nCT><dhEmi>2024-01-15T10:30:00-03:00</dhEmi><tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>6</cDV><tpAmb>2</tpAmb>"
         "<tpCTe>0</tpCTe><procEmi>0</procEmi><verProc>bench</verProc><cMunEnv>3550308</cMunEnv><xMunEnv>SAO PAULO</xMunEnv>"
         "<UFEnv>SP</UFEnv><modal>01</modal><tpServ>0</tpServ><cMunIni>3550308</cMunIni><xMunIni>SAO PAULO</xMunIni><UFIni>SP</UFIni>"
         "<cMunFim>3304557</cMunFim><xMunFim>RIO DE JANEIRO</xMunFim><UFFim>RJ</UFFim><retira>1</retira><indIEToma>1</indIEToma>"
         "<toma3><toma>0</toma></toma3></ide><emit><CNPJ>12345678000195</CNPJ><IE>123456789012</IE><xNome>TRANSPORTADORA</xNome></emit>"
         "<rem><CNPJ>98765432000198</CNPJ><xNome>REMETENTE</xNome></rem><vPrest><vTPrest>500.00</vTPrest><vRec>500.00</vRec>"
         "<Comp><xNome>FRETE PESO</xNome><vComp>500.00</vComp></Comp></vPrest><imp><ICMS><ICMS00><CST>00</CST><vBC>500.00</vBC>"
         "<pICMS>12.00</pICMS><vICMS>60.00</vICMS></ICMS00></ICMS></imp><infCTeNorm><infCarga><vCarga>10000.00</vCarga>"
         "<proPred>DIVERSOS</proPred><infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>1500.0000</qCarga></infQ></infCarga>"
         "<infDoc>" + docs + "</infDoc><infModal versaoModal=\"3.00\"><rodo><RNTRC>12345678</RNTRC></rodo></infModal></infCTeNorm>"
         "</infCte></CTe><protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SIM</verAplic>"
         "<chCTe>35240112345678000195570010000000011000000016</chCTe><dhRecbto>2024-01-15T10:31:00-03:00</dhRecbto>"
         "<nProt>135240000000123</nProt><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt></protCTe></cteProc>";
}


std::string dadosImpressao(const std::string& xml) {
  fb::platform::TqbkKarstX servidor;
  fb::platform::TqbkCTeKarstUtils utils;
  auto gravador = std::make_shared<printtest::RenderizadorGravador>();
  servidor.SetReportRenderer(gravador);
  TqbkCTeDacte dacte(servidor, utils);
  dacte.DefinirParametros("VersaoManual=3.00\r\nModeloRetrato=retrato.rtm\r\nMappingFileName=" + casa().mapeamento.string());
  dacte.DefinirXML(xml);
  dacte.Exportar();
  return gravador->chamadas.back().second.DadosImpressao;
}

void BM_DacteDadosImpressao(benchmark::State& state) {
  const std::string xml = cteProc(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = dadosImpressao(xml);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_kB"] = bytes / 1024.0;
}
BENCHMARK(BM_DacteDadosImpressao)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_DactePdf(benchmark::State& state) {
  fb::report::ensureGuiApplication();
  const std::string json = dadosImpressao(cteProc(static_cast<int>(state.range(0))));
  const auto layout = fb::report::loadLayoutBytes(std::string(LayoutDacte("retrato.rtm")), "retrato.rtm");
  benchmemoria::medirPdf(state, layout, json);
}
BENCHMARK(BM_DactePdf)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The user's road: the processed CT-e's XML text to the PDF file through the DACTE and the print
// engine, one print object exporting again and again (what a program that prints one CT-e after
// another does); the first export of the process is made before the timing.
void BM_DacteXmlParaPdf(benchmark::State& state) {
  fb::report::ensureGuiApplication();
  const std::string xml = cteProc(static_cast<int>(state.range(0)));
  const fs::path pdf = casa().home / ("dacte-" + std::to_string(state.range(0)) + ".pdf");
  fb::writeFileAtomic(casa().home / "retrato.rtm", std::string(LayoutDacte("retrato.rtm")));
  fb::platform::TqbkKarstX servidor;
  fb::platform::TqbkCTeKarstUtils utils;
  auto renderer = std::make_shared<fb::report::ReportRenderer>(casa().home);
  renderer->SetLogger([](const std::string&) {});
  servidor.SetReportRenderer(renderer);
  TqbkCTeDacte dacte(servidor, utils);
  const std::string params = "VersaoManual=3.00\r\nModeloRetrato=" + (casa().home / "retrato.rtm").string() +
                             "\r\nMappingFileName=" + casa().mapeamento.string() + "\r\nSalvarComo=" + pdf.string();
  auto exportar = [&] {
    dacte.DefinirParametros(params);
    dacte.DefinirXML(xml);
    dacte.Exportar();
  };
  exportar();
  benchmemoria::medirArquivo(state, pdf, exportar);
}
BENCHMARK(BM_DacteXmlParaPdf)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
