// The DAMDFE through the real print engine, on manifests the stand-in authorised: A4 PDFs whose
// text shows the grouped key, the protocol, the plate and the NF-e keys (continued on a further
// page), whose codes read back (QR code and the key's bar code), the stamps of cancelled and closed
// manifests, HTML export, printing to a private CUPS queue with its copies, the headless template
// editor, and the installed layouts binding only fields of the print data.
#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/Encoding.h"
#include "fiscal/mdfe/layouts/qbkMDFeLayouts.h"
#include "platform/report/ReportRenderer.h"
#include "tests/mdfe/MDFeDamdfeTeste.h"
#include "tests/report/CupsServer.h"
#include "tests/report/LayoutTools.h"

using namespace fb::mdfe;
using namespace layouttest;
namespace fs = std::filesystem;
namespace mr = mdferequests;

namespace {

class DamdfeImpressao : public mdfeteste::ComDamdfe {
 protected:
  static void SetUpTestSuite() { fb::report::ensureGuiApplication(); }
  void SetUp() override {
    ComDamdfe::SetUp();
    renderizador->SetLogger([this](const std::string& m) { mensagens.push_back(m); });
    mdfe.ObterKarstX().SetReportRenderer(renderizador);
  }
  fs::path exportar(const std::string& xml, const std::string& nome, const std::string& modelo = {}, int formato = 1) {
    const fs::path arquivo = programa / nome;
    mdfe.ExportarMDFe(xml, modelo, formato, arquivo.string());
    return arquivo;
  }
  fb::report::ReportDocument paginas() { return renderizador->Render(mdfe.ObterKarstX().PrintSettings()); }
  static void screenshot(const fb::report::ReportDocument& doc, int pagina, const std::string& nome) {
    const fs::path pasta = fs::path(FISCO_BINARY_DIR) / "screenshots";
    fs::create_directories(pasta);
    ASSERT_LT(static_cast<std::size_t>(pagina), doc.pages.size());
    EXPECT_TRUE(fb::report::renderPageImage(doc, pagina, 100).save(QString::fromStdString((pasta / nome).string())));
  }
  static std::vector<std::string> gruposDe4(const std::string& chave) {
    std::vector<std::string> g;
    for (std::size_t i = 0; i < chave.size(); i += 4) g.push_back(chave.substr(i, 4));
    return g;
  }
  static bool contem(const std::vector<Word>& ws, const std::string& texto) { return inside(ws, texto, 0, 0, 300, 300); }

  std::shared_ptr<fb::report::ReportRenderer> renderizador = std::make_shared<fb::report::ReportRenderer>(programa);
  std::vector<std::string> mensagens;
};

}  // namespace

TEST_F(DamdfeImpressao, PortraitDamdfeWithItsKeyCodesModeDocumentsAndContinuation) {
  auto m = Manifesto(1001);
  m.modalXml = mdfeteste::RodoCompleto();
  m.nfes = 90;
  const std::string chave = mr::accessKey(m);
  const std::string proc = Autorizado(m);
  const std::string nProt = ExtrairValorTag("nProt", proc);
  const fs::path pdf = exportar(proc, "retrato.pdf");

  const std::string info = printtest::run({"pdfinfo", pdf.string()});
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+595(\.\d+)? x 84[12])"))) << info;
  const auto paginasPdf = printtest::pdfPages(pdf);
  ASSERT_GE(paginasPdf.size(), 2u) << info;

  const auto ws = words(pdf, 1);
  for (const auto& g : gruposDe4(chave)) EXPECT_TRUE(inside(ws, g, 125, 25, 80, 12)) << "key group " << g;
  EXPECT_TRUE(inside(ws, nProt, 125, 34, 80, 10)) << "protocol " << nProt;
  EXPECT_TRUE(contem(ws, "ABC1D23")) << "plate";
  EXPECT_TRUE(contem(ws, "REB2B22")) << "trailer";
  // Weights in kilograms with their thousands grouped, the vehicle's and each trailer's.
  for (const char* peso : {"8.000", "20.000", "5.200", "26.000"}) EXPECT_TRUE(contem(ws, peso)) << peso;
  EXPECT_TRUE(contem(ws, "MOTORISTA")) << "driver";
  EXPECT_TRUE(contem(ws, "000000000002")) << "toll voucher";
  EXPECT_TRUE(contem(ws, "RODOVIÁRIO")) << "mode";
  // The homologation stamp beside the keys, covering none of them.
  const Marca homologacao = marca(ws, "SEM VALOR FISCAL");
  EXPECT_TRUE(homologacao.achada());
  EXPECT_EQ(cobertas(ws, homologacao), std::vector<std::string>{});
  // The NF-e keys in groups of four, the later ones on the continuation page under the header.
  const std::string primeira = nfesample::accessKey("98765432000198", 1000), ultima = nfesample::accessKey("98765432000198", 1089);
  EXPECT_NE(printtest::pdfText(pdf).find(fb::join(gruposDe4(primeira), " ")), std::string::npos);
  const auto wsUltima = words(pdf, static_cast<int>(paginasPdf.size()));
  EXPECT_TRUE(contem(wsUltima, gruposDe4(ultima).back()));
  for (const auto& g : gruposDe4(chave)) EXPECT_TRUE(inside(wsUltima, g, 125, 25, 80, 12)) << "header on each page";
  // The QR code and the key's bar code read back.
  const std::string codigos = printtest::readCodes(pdf, 1, tmp.path());
  EXPECT_NE(codigos.find("chMDFe=" + chave), std::string::npos) << codigos;
  EXPECT_NE(codigos.find(chave + "\n"), std::string::npos) << codigos;

  const auto doc = paginas();
  screenshot(doc, 0, "damdfe-retrato.png");
  screenshot(doc, 1, "damdfe-continuacao.png");

  // Landscape: the settings' orientation is portrait, the template given names the landscape one.
  const fs::path paisagem = exportar(proc, "paisagem.pdf", p("MDF/Templates/Damdfe/Paisagem.rtm"));
  EXPECT_TRUE(std::regex_search(printtest::run({"pdfinfo", paisagem.string()}),
                                std::regex(R"(Page size:\s+84[12](\.\d+)? x 595)")));
  // Laid out for the wide sheet: the key at its right edge, the stamp over no value.
  const auto wsPaisagem = words(paisagem, 1);
  for (const auto& g : gruposDe4(chave)) EXPECT_TRUE(inside(wsPaisagem, g, 177, 25, 115, 12)) << "landscape key group " << g;
  const Marca marcaPaisagem = marca(wsPaisagem, "SEM VALOR FISCAL");
  EXPECT_TRUE(marcaPaisagem.achada());
  EXPECT_EQ(cobertas(wsPaisagem, marcaPaisagem), std::vector<std::string>{});
  screenshot(paginas(), 0, "damdfe-paisagem.png");

  // Format 2: HTML.
  const fs::path html = exportar(proc, "damdfe.html", "", 2);
  EXPECT_NE(fb::readFile(html).find("<svg"), std::string::npos);
}

TEST_F(DamdfeImpressao, CancelledAndClosedManifestsCarryTheirStamp) {
  std::string protA, protB;
  const std::string a = Autorizar(1101, &protA), b = Autorizar(1102, &protB);
  mdfe.CancelarMDFe(a, protA, "Cancelamento de teste", "2024-01-16T10:00:00", "1", "");
  mdfe.EncerrarMDFe(b, protB, "2024-01-17T09:00:00", "1", "2024-01-17", "33", "3304557", "");
  const std::string procA = fb::readFile(Destino(a + "-mdfe.xml")), procB = fb::readFile(Destino(b + "-mdfe.xml"));

  const std::string cancelada = printtest::pdfText(exportar(procA + fb::readFile(Destino(a + "-can.xml")), "cancelada.pdf"));
  EXPECT_NE(cancelada.find("CANCELADA"), std::string::npos) << cancelada;
  EXPECT_EQ(cancelada.find("ENCERRADA"), std::string::npos);
  screenshot(paginas(), 0, "damdfe-cancelada.png");
  // The authority's registration of the cancellation alone beside the manifest: the same stamp.
  const std::string can = fb::readFile(Destino(a + "-can.xml"));
  const auto inicio = can.find("<retEventoMDFe"), fim = can.find("</retEventoMDFe>");
  ASSERT_NE(fim, std::string::npos) << can;
  std::string registro = can.substr(inicio, fim + 16 - inicio);
  if (registro.find("xmlns=") > registro.find('>'))
    registro.insert(14, " xmlns=\"http://www.portalfiscal.inf.br/mdfe\"");
  EXPECT_NE(printtest::pdfText(exportar(procA + registro, "registro.pdf")).find("CANCELADA"), std::string::npos) << registro;
  const std::string encerrada = printtest::pdfText(exportar(procB + fb::readFile(Destino(b + "-enc.xml")), "encerrada.pdf"));
  EXPECT_NE(encerrada.find("ENCERRADA"), std::string::npos);
  EXPECT_EQ(printtest::pdfText(exportar(procA, "normal.pdf")).find("CANCELADA"), std::string::npos);
  screenshot(paginas(), 0, "damdfe-normal.png");
  // A protocol that says the manifest was cancelled (101): the stamp, and the protocol is not
  // shown as the authorisation of use.
  const fs::path pdf101 = exportar(fb::replaceAll(procA, "<cStat>100</cStat>", "<cStat>101</cStat>"), "protocolo-101.pdf");
  const std::string cancelamento101 = printtest::run({"pdftotext", "-raw", pdf101.string(), "-"});  // the stamp at its angle too
  EXPECT_NE(cancelamento101.find("CANCELADA"), std::string::npos);
  EXPECT_NE(cancelamento101.find("PROTOCOLO DE CANCELAMENTO"), std::string::npos);
  EXPECT_EQ(cancelamento101.find("PROTOCOLO DE AUTORIZAÇÃO DE USO"), std::string::npos);
}

// A manifest issued in contingency and authorised since prints its protocol in the protocol's box;
// the contingency phrase keeps its own place below the counts.
TEST_F(DamdfeImpressao, AnAuthorisedContingencyManifestPrintsItsProtocol) {
  const std::string proc = Autorizado(Manifesto(1401, "2"));
  const std::string nProt = ExtrairValorTag("nProt", proc);
  ASSERT_FALSE(nProt.empty());
  const auto ws = words(exportar(proc, "contingencia.pdf"), 1);
  EXPECT_TRUE(inside(ws, nProt, 125, 34, 80, 10)) << "protocol " << nProt;
  EXPECT_FALSE(inside(ws, "Obrigatória", 125, 34, 80, 10));
  EXPECT_TRUE(inside(ws, "Obrigatória", 5, 70, 170, 15));
}

// Values, dates and numbers in the Brazilian forms; and manifests written by other systems: a line
// break inside a start tag, a comment and a CDATA section inside a value, a document declared
// ISO-8859-1 with accents.
TEST_F(DamdfeImpressao, ValuesInBrazilianFormsAndManifestsOfOtherSystems) {
  const std::string proc = Autorizado(Manifesto(1301));
  const std::string texto = fb::replaceAll(printtest::pdfText(exportar(proc, "formas.pdf")), "\n", " ");
  struct Caso {
    const char* campo;
    const char* xml;
    const char* impresso;
  } casos[] = {
      {"vCarga", "10000.00", "10.000,00"},
      {"qCarga", "1500.0000", "1.500,00"},
      {"dhEmi", "2024-01-15T10:30:00-03:00", "15/01/2024 10:30:00"},
      {"nMDF", "", "000.001.301"},
  };
  for (const auto& c : casos) {
    EXPECT_NE(texto.find(c.impresso), std::string::npos) << c.campo << ": " << c.impresso;
    if (*c.xml) { EXPECT_EQ(texto.find(c.xml), std::string::npos) << c.campo << ": " << c.xml; }
  }
  const std::string dh = ExtrairValorTag("dhRecbto", proc);
  ASSERT_GE(dh.size(), 19u);
  EXPECT_NE(texto.find(ExtrairValorTag("nProt", proc) + " " + dh.substr(8, 2) + "/" + dh.substr(5, 2) + "/" + dh.substr(0, 4) +
                       " " + dh.substr(11, 8)),
            std::string::npos);

  std::string outro = fb::replaceAll(proc, "<infMDFe ", "<infMDFe\n\t");
  outro = fb::replaceAll(outro, "<xNome>TRANSPORTADORA DE TESTE LTDA</xNome>",
                         "<xNome><!-- emitente -->TRANSPORTADORA <![CDATA[DE TESTE & ]]>CIA</xNome>");
  ASSERT_NE(outro.find("<infMDFe\n\t"), std::string::npos);
  std::string t = fb::replaceAll(printtest::pdfText(exportar(outro, "outro.pdf")), "\n", " ");
  EXPECT_NE(t.find("TRANSPORTADORA DE TESTE & CIA"), std::string::npos) << t;
  for (const char* marca : {"<!--", "CDATA", "]]>"}) EXPECT_EQ(t.find(marca), std::string::npos) << marca;

  const std::string corpo = proc.rfind("<?", 0) == 0 ? proc.substr(proc.find("?>") + 2) : proc;
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                            fb::utf8ToWindows1252(fb::replaceAll(corpo, "TRANSPORTADORA DE TESTE", "TRANSPORTADORA SÃO JOÃO"));
  ASSERT_FALSE(fb::isValidUtf8(latin));
  t = fb::replaceAll(printtest::pdfText(exportar(latin, "latin1.pdf")), "\n", " ");
  EXPECT_NE(t.find("TRANSPORTADORA SÃO JOÃO"), std::string::npos) << t;
}

TEST_F(DamdfeImpressao, PrintingReachesTheQueueWithItsCopiesAndTheEditorReturnsHeadless) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("Fila_Mdfe"));
  const std::string proc = Autorizado(Manifesto(1201));
  mdfe.DAMDFESettings().QtdeCopias = 2;
  mdfe.ImprimirMDFe(proc, "", "fila_mdfe");
  const int job = renderizador->LastJob();
  ASSERT_GT(job, 0);
  ASSERT_TRUE(cups.waitForJob(job));
  EXPECT_EQ(cups.jobAttribute(job, "copies"), "2");
  EXPECT_NE(printtest::pdfText(cups.output("Fila_Mdfe")).find("DAMDFE"), std::string::npos);

  mensagens.clear();
  mdfe.EditarModeloMDFe(proc, "");
  bool caminho = false;
  for (const auto& m : mensagens) caminho |= m.find("Retrato.rtm") != std::string::npos || m.find(".pdf") != std::string::npos;
  EXPECT_TRUE(caminho) << fb::join(mensagens, "\n");
}

TEST_F(DamdfeImpressao, LayoutsAreInstalledKeptAndBindOnlyPrintDataFields) {
  const fs::path pasta = programa / "MDF" / "Templates" / "Damdfe";
  for (const char* nome : {"Retrato.rtm", "Paisagem.rtm"}) EXPECT_EQ(fb::readFile(pasta / nome), LayoutDamdfe(nome)) << nome;
  fb::writeFileAtomic(pasta / "Retrato.rtm", "// meu\n" + std::string(LayoutDamdfe("Retrato.rtm")));
  InstalarArquivosMDFe(programa.string(), FISCO_SCHEMAS_DIR);
  EXPECT_EQ(fb::readFile(pasta / "Retrato.rtm").rfind("// meu", 0), 0u) << "an edited layout is kept";

  // Every field name of the print data of each mode (an empty dataset still lists its fields).
  std::set<std::string> campos;
  std::function<void(const nlohmann::json&)> juntar = [&](const nlohmann::json& v) {
    if (v.is_object() && v.contains("Value")) campos.insert(v["Name"].get<std::string>());
    if (v.is_object() || v.is_array())
      for (const auto& x : v) juntar(x);
  };
  auto g = Gravar();
  mdfe.ExportarMDFe(Autorizado(Manifesto(1301)), "", 1, p("x.pdf"));
  juntar(nlohmann::json::parse(g->chamadas.back().second.DadosImpressao));
  for (const auto& nome : LayoutsDamdfe()) {
    SCOPED_TRACE(nome);
    const auto layout = fb::report::loadLayoutFile(pasta / nome);
    std::set<std::string> usados;
    for (const auto& b : layout.bands) collect(b, usados);
    EXPECT_GT(usados.size(), 50u);
    for (const auto& f : usados) EXPECT_TRUE(campos.count(f)) << "campo desconhecido " << f;
  }
}
