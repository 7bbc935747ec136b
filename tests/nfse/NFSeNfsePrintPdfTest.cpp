// The NFS-e layouts through the real print engine: an NFS-e issued by the stand-in over HTTPS and
// read back by a lot query, the RPS form, a cancelled note, homologation, a 2.02 note through the
// same layout, a long discrimination carried over pages, free text with "<" and "&", and the
// pictures. Words are found in the PDF with their boxes and checked against the layout's
// rectangles.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "common/xml/XPath.h"
#include "platform/report/ReportLayout.h"
#include "platform/report/ReportRenderer.h"
#include "tests/nfse/NFSeAbrasfSimTeste.h"
#include "tests/nfse/NFSeNfsePrintTeste.h"
#include "tests/report/LayoutTools.h"

using namespace nfseimpressao;
using layouttest::inside;
using layouttest::Word;

namespace {

// The element's rectangle on the page when its band starts at `topo` (mm).
struct Retangulo {
  // Millimetres, with x and y the top left corner. The order matters: retangulo fills the struct
  // by position and dentro passes it on in the same order.
  double x, y, w, h;
};
// Reads the layout file anew at each call, so the tests follow the layout's own coordinates and
// need no copy of them. An element's x counts from the left margin and its y from the top of its
// band: y 5 in a band starting at 42 lies 47 mm down the page.
Retangulo retangulo(const fs::path& layout, const std::string& banda, const std::string& elemento, double topo) {
  const fb::report::Layout l = fb::report::loadLayoutFile(layout);
  for (const auto& b : l.bands)
    if (b.id == banda)
      for (const auto& e : b.elements)
        if (e.id == elemento) return {l.marginLeft + e.x, topo + e.y, e.w, e.h};
  // ADD_FAILURE marks the test as failed but does not leave the function, so an empty rectangle is
  // still returned and the remaining checks run.
  ADD_FAILURE() << banda << "/" << elemento << " não existe";
  return {};
}

// Band tops of a first page (mm): the header bands stack from the top margin, the body follows.
constexpr double kTopoCabecalho = 8, kTopoIdentificacao = 42, kTopoPrestador = 53, kTopoTomador = 78,
                 kTopoDiscriminacao = 99, kTopoServico = 129, kTopoValores = 140;

bool dentro(const std::vector<Word>& ws, const std::string& texto, const Retangulo& r) {
  return inside(ws, texto, r.x, r.y, r.w, r.h);
}

// Text for failure messages: each word with its top left corner cut to whole numbers, so "4711" at
// 12.7 and 45.2 reads "4711@12,45".
std::string palavras(const std::vector<Word>& ws) {
  std::string r;
  for (const auto& w : ws) r += w.text + "@" + std::to_string(static_cast<int>(w.x0)) + "," + std::to_string(static_cast<int>(w.y0)) + " ";
  return r;
}

// Keeps a picture of the first page in the build folder for a person to look at; nothing is
// asserted on it. With -singlefile pdftoppm adds no page number, so the result is the given name
// plus ".png".
void capturarTela(const fs::path& pdf, const std::string& nome) {
  const fs::path pasta = fs::path(FISCO_BINARY_DIR) / "screenshots";
  // pdftoppm does not create the target folder; a folder that already exists is no error here.
  fs::create_directories(pasta);
  printtest::run({"pdftoppm", "-png", "-r", "80", "-f", "1", "-l", "1", "-singlefile", pdf.string(), (pasta / nome).string()});
}

// The ASSERT inside needs a void function and returns from this helper alone: the calling test
// goes on after a failed save, with the failure recorded.
void gravarImagem(const fs::path& arquivo, QColor cor) {
  fs::create_directories(arquivo.parent_path());
  QImage img(60, 40, QImage::Format_RGB32);
  // A new QImage has undefined pixels until it is filled.
  img.fill(cor);
  ASSERT_TRUE(img.save(QString::fromStdString(arquivo.string()), "PNG"));
}

// The home's layouts with the real engine, a 1.00 or 2.02 note loaded from a fixture.
class ImpressaoPdf : public ImpressaoNFSe {
 protected:
  // The base fixture is prepared first; the real engine then becomes the default renderer, so it
  // has to be installed after the base SetUp.
  void SetUp() override {
    ImpressaoNFSe::SetUp();
    renderer = std::make_shared<fb::report::ReportRenderer>(home);
    renderer->SetLogger([](const std::string&) {});
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
    layout = home / "NFS/Templates/Impressao/ModeloImpressao.rtm";
  }
  std::string locais() override { return ""; }
  // Loads, points "ArquivoMunicipios" at the test table, exports and returns the PDF.
  fs::path exportar(const std::string& xml, const std::string& nome = "nota.pdf") {
    impressao().CarregarXml(xml);
    // Must follow the load: before it there is no "Config" record to write to, and a later load
    // fills the record anew and would drop this path.
    impressao().DefinirValorConfig("ArquivoMunicipios", (home / "municipios-teste.txt").string());
    const fs::path pdf = home / "pdf" / nome;
    // The two empty XML arguments keep the note already loaded, together with the value just set
    // in "Config". The last argument is the export format.
    impressao().ExportarDocumentoParaPDF("", "", pdf.string(), 1);
    return pdf;
  }
  // Shared with the print class as its default, and kept here so that a test can render the same
  // settings again and inspect the drawing.
  std::shared_ptr<fb::report::ReportRenderer> renderer;
  fs::path layout;
};

}  // namespace

TEST_F(ImpressaoPdf, A202NoteThroughTheSameLayout) {
  // The mapping is chosen before exportar loads the note, since the 2.02 reply is to be read
  // through it.
  usarMapping("ABRASF22");
  const fs::path pdf = exportar(resposta({comp2(Nota{})}, "http://www.abrasf.org.br/nfse.xsd"));
  const auto ws = layouttest::words(pdf, 1);
  EXPECT_TRUE(dentro(ws, "4711", retangulo(layout, "identificacaoNFSe", "numero", kTopoIdentificacao))) << palavras(ws);
  EXPECT_TRUE(dentro(ws, "AB12CD34", retangulo(layout, "identificacaoNFSe", "verificacao", kTopoIdentificacao)));
  EXPECT_TRUE(dentro(ws, "OFICINA", retangulo(layout, "prestador", "razaoSocial", kTopoPrestador)));
  EXPECT_TRUE(dentro(ws, "EXEMPLAR", retangulo(layout, "tomador", "razaoSocial", kTopoTomador)));
  EXPECT_TRUE(dentro(ws, "CONSULTORIA", retangulo(layout, "discriminacao", "texto", kTopoDiscriminacao)));
  EXPECT_TRUE(dentro(ws, "1.500,00", retangulo(layout, "valores", "servicos", kTopoValores)));
  EXPECT_TRUE(dentro(ws, "1.393,31", retangulo(layout, "valores", "liquido", kTopoValores)));
  EXPECT_TRUE(dentro(ws, "Simulada/SP", retangulo(layout, "cabecalho", "municipio", kTopoCabecalho)));
  EXPECT_TRUE(dentro(ws, "6204000", retangulo(layout, "servico", "cnae", kTopoServico)));
}

// (field, XML value, printed text): amounts, the rate, dates and date-times in the Brazilian
// forms, of a 1.00 note and of a 2.02 one; the rate a percentage on both (1.00 writes it as a
// fraction).
TEST_F(ImpressaoPdf, ValuesAndDatesPrintInTheBrazilianForms) {
  struct Caso {
    const char* campo;
    const char* xml;
    const char* impresso;
  };
  // Expected on both versions; the rate is kept apart because its XML form differs between them.
  const Caso comuns[] = {
      {"ValorServicos", "1500.00", "1.500,00"}, {"ValorLiquidoNfse", "1393.31", "1.393,31"},
      {"BaseCalculo", "1490.00", "1.490,00"},   {"ValorIss", "74.50", "74,50"},
      {"OutrasRetencoes", "3.33", "3,33"},      {"DataEmissao", "2024-01-15T10:30:00", "15/01/2024 10:30:00"},
  };
  struct Versao {
    const char* nome;
    // A function rather than a ready string, because building the 2.02 reply also switches the
    // mapping. Run while the table is being built, that switch would already be in force when the
    // 1.00 note is loaded.
    std::function<std::string()> xml;
    Caso aliquota;
  };
  // Both rates must print alike: 0.05 is a fraction and becomes 5,00, while 5.00 is already a
  // percentage and changes just its decimal mark.
  const Versao versoes[] = {
      {"1.00", [&] { return resposta({comp1(Nota{})}); }, {"Aliquota", "0.05", "5,00"}},
      {"2.02", [&] {
         usarMapping("ABRASF22");
         return resposta({comp2(Nota{})}, "http://www.abrasf.org.br/nfse.xsd");
       }, {"Aliquota", "5.00", "5,00"}},
  };
  for (const auto& v : versoes) {
    SCOPED_TRACE(v.nome);
    // Line breaks become spaces so that a value wrapped in its field, such as "15/01/2024
    // 10:30:00", is still found as one string.
    const std::string texto = fb::replaceAll(printtest::pdfText(exportar(v.xml(), std::string("formas-") + v.nome + ".pdf")), "\n", " ");
    std::vector<Caso> casos(std::begin(comuns), std::end(comuns));
    casos.push_back(v.aliquota);
    for (const auto& c : casos) {
      EXPECT_NE(texto.find(c.impresso), std::string::npos) << c.campo << ": " << c.impresso << "\n" << texto;
      // The raw XML form must be absent as well: a field printed without formatting would show
      // 1500.00 beside or instead of 1.500,00.
      EXPECT_EQ(texto.find(c.xml), std::string::npos) << c.campo << ": " << c.xml;
    }
    EXPECT_NE(texto.find("15/01/2024"), std::string::npos) << "competência and the RPS date";
  }
}

TEST_F(ImpressaoPdf, CancellationAndHomologationStamps) {
  // The first three members are the input; the last two say which stamps are expected.
  struct Caso {
    const char* nome;
    std::string cancelamento;
    bool producao;
    bool cancelada, homologacao;
  };
  for (const Caso& k : {Caso{"homologação", "", false, false, true}, Caso{"produção", "", true, false, false},
                        Caso{"cancelada", "2", true, true, false}}) {
    SCOPED_TRACE(k.nome);
    // Set before exportar, whose load fills the "Config" record that holds the environment.
    c->SetAmbiente(k.producao ? fb::nfse::akProducao : fb::nfse::akHomologacao);
    Nota n;
    n.cancelamento = k.cancelamento;
    exportar(resposta({comp1(n)}), std::string(k.nome) + ".pdf");
    // The stamps are drawn at an angle: read from the page's drawing.
    const fb::report::ReportDocument doc = renderer->Render(c->GetKarstX().PrintSettings());
    // Matches the exact text and the 25 degree angle on the first page, so the same words printed
    // level elsewhere do not count as a stamp.
    auto carimbo = [&](const std::string& t) {
      for (const auto& item : doc.pages.at(0).items)
        if (item.kind == fb::report::Primitive::Kind::Text && item.text == t && item.angle == 25) return true;
      return false;
    };
    // Comparing with the expected flag also checks absence: the production note must carry none of
    // the three texts, and the cancelled one no homologation stamp.
    EXPECT_EQ(carimbo("NFS-e CANCELADA"), k.cancelada);
    EXPECT_EQ(carimbo("AMBIENTE DE HOMOLOGAÇÃO"), k.homologacao);
    EXPECT_EQ(carimbo("SEM VALOR FISCAL"), k.homologacao);
  }
}

TEST_F(ImpressaoPdf, ALongDiscriminationCarriesOverPagesEachLineOnce) {
  std::string discriminacao;
  for (int i = 1; i <= 150; ++i) {
    char linha[32];
    // Each line has 15 characters, and the three-digit number lets it be recognised again in the
    // PDF text.
    std::snprintf(linha, sizeof linha, "LINHA%03d abcdef", i);
    discriminacao += (i > 1 ? "\n" : "") + std::string(linha);
  }
  // 150 lines of 15 characters plus 149 line breaks make 2399.
  ASSERT_GE(discriminacao.size(), 2000u);
  Nota n;
  n.discriminacao = discriminacao;
  const fs::path pdf = exportar(resposta({comp1(n)}));
  const auto paginas = printtest::pdfPages(pdf);
  // With a single page nothing would have been carried over and the checks below would prove
  // nothing.
  ASSERT_GE(paginas.size(), 2u);
  std::vector<int> vistas;
  for (size_t p = 0; p < paginas.size(); ++p) {
    // The page index starts at 0 and the printed sheet number at 1, so the first of two pages must
    // read "FOLHA 1/2".
    EXPECT_NE(paginas[p].find("FOLHA " + std::to_string(p + 1) + "/" + std::to_string(paginas.size())), std::string::npos)
        << paginas[p];
    // Collects the line numbers in page order. The group holds the digits alone, and stoi reads
    // "007" as decimal 7.
    std::regex linha("LINHA(\\d{3})");
    for (std::sregex_iterator it(paginas[p].begin(), paginas[p].end(), linha), end; it != end; ++it)
      vistas.push_back(std::stoi((*it)[1]));
  }
  std::vector<int> esperadas;
  for (int i = 1; i <= 150; ++i) esperadas.push_back(i);
  // Comparing whole sequences catches a line lost at a page break, one printed on both pages, and
  // lines out of order.
  EXPECT_EQ(vistas, esperadas);
  // The values follow the text on the last page, with the continuation header above.
  EXPECT_NE(paginas.back().find("(continuação)"), std::string::npos);
  EXPECT_NE(paginas.back().find("1.393,31"), std::string::npos);
}

TEST_F(ImpressaoPdf, FreeTextPrintsAsWritten) {
  Nota n;
  // Two levels of escaping: parsing the XML turns &lt;A&gt; into <A> and &amp;quot; into &quot;,
  // and the print then resolves that remaining reference once, giving a plain quotation mark.
  n.discriminacao = "PEÇAS &lt;A&gt; &amp; B &amp;quot;C&amp;quot;";
  n.tomador = "JOAO &amp; FILHOS";
  const std::string texto = printtest::pdfText(exportar(resposta({comp1(n)})));
  EXPECT_NE(texto.find("PEÇAS <A> & B \"C\""), std::string::npos) << texto;
  EXPECT_NE(texto.find("JOAO & FILHOS"), std::string::npos) << texto;
}

TEST_F(ImpressaoPdf, TheLogoAndTheCoatOfArmsOutsideTheImagesFolderBothShow) {
  gravarImagem(home / "fora" / "logo.png", Qt::blue);
  gravarImagem(home / "outra" / "brasao.png", Qt::red);
  // Loads and exports step by step instead of through exportar, because the picture paths have to
  // be set between the two.
  impressao().CarregarXml(resposta({comp1(Nota{})}));
  impressao().DefinirValorConfig("LogotipoEmitente", (home / "fora" / "logo.png").string());
  impressao().DefinirValorConfig("BrasaoMunicipio", (home / "outra" / "brasao.png").string());
  const fs::path pdf = home / "com-imagens.pdf";
  impressao().ExportarDocumentoParaPDF("", "", pdf.string());
  const std::string lista = printtest::run({"pdfimages", "-list", pdf.string()});
  int imagens = 0;
  // Counts the rows of page 1 whose type is "image". The heading does not match, nor would a
  // transparency mask, which pdfimages lists as "smask".
  for (const auto& l : fb::split(lista, '\n'))
    if (std::regex_search(l, std::regex("^\\s+1\\s+\\d+\\s+image"))) ++imagens;
  EXPECT_EQ(imagens, 2) << lista;

  // No coat of arms at all: nothing is drawn and the print goes on.
  impressao().DefinirValorConfig("BrasaoMunicipio", (home / "nenhum.png").string());
  // The logo has to be emptied, not pointed at a missing file: a missing logo stops the export
  // with an exception, whereas a missing coat of arms is passed over.
  impressao().DefinirValorConfig("LogotipoEmitente", "");
  // Writes over the same PDF, so the list below is that of the new export.
  impressao().ExportarDocumentoParaPDF("", "", pdf.string());
  EXPECT_EQ(printtest::run({"pdfimages", "-list", pdf.string()}).find(" image "), std::string::npos);
}

// ---- against the stand-in ------------------------------------------------------------------------

namespace {

class ImpressaoSim : public nfseabrasfsim::NFSeAbrasfSoapSim {
 protected:
  void SetUp() override {
    NFSeAbrasfSoapSim::SetUp();
    c.SetMappingFileName((home / "NFS/Esquemas/ABRASF/Mapping.txt").string());
    // Gives the header its city: the tests look for "Simulada/SP", the second word of this entry.
    nfsetest::gravar(home / "municipios-teste.txt", "9999901=Cidade Simulada/SP\n");
    renderer = std::make_shared<fb::report::ReportRenderer>(home);
    renderer->SetLogger([](const std::string&) {});
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(renderer);
    layout = home / "NFS/Templates/Impressao/ModeloImpressao.rtm";
  }
  void TearDown() override {
    // The default renderer is static and outlives the fixture; clearing it keeps later tests in
    // the process from printing with an engine tied to this home.
    fb::platform::TqbkKarstX::SetDefaultReportRenderer(nullptr);
    NFSeAbrasfSoapSim::TearDown();
  }
  std::shared_ptr<fb::report::ReportRenderer> renderer;
  fs::path layout;
};

}  // namespace

TEST_F(ImpressaoSim, AnIssuedNoteReadBackByALotQueryIsExportedAsAnA4Pdf) {
  // The protocol returned for the lot is the key of the query that follows, so the test stops when
  // it is empty.
  const std::string protocolo = tag(enviar(lote("7", {71})), "Protocolo");
  ASSERT_FALSE(protocolo.empty());
  const std::string consulta = executar("ConsultarLoteRPS", {{"Protocolo", protocolo}});
  const std::string numero = tag(consulta, "Numero"), verificacao = tag(consulta, "CodigoVerificacao");
  ASSERT_FALSE(verificacao.empty()) << consulta;

  // Chosen before the load, which fills the "Config" record where the print mode is kept.
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  TqbkNfsePrint p(c);
  p.CarregarXml(consulta);
  p.DefinirValorConfig("ArquivoMunicipios", (home / "municipios-teste.txt").string());
  const fs::path pdf = home / "nfse.pdf";
  p.ExportarDocumentoParaPDF("", "", pdf.string(), 1);

  const std::string info = printtest::run({"pdfinfo", pdf.string()});
  // A4 is 210 by 297 mm, or 595.28 by 841.89 points; the pattern accepts the height cut to 841 or
  // rounded to 842, with or without decimals.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts \(A4\))"))) << info;
  const std::string fontes = printtest::run({"pdffonts", pdf.string()});
  int linhas = 0;
  for (const auto& l : fb::split(fontes, '\n'))
    if (l.find("Liberation") != std::string::npos) {
      ++linhas;
      // The three yes/no columns of pdffonts are embedded, subset and Unicode map. Just the first
      // must be "yes"; the two numbers after them are the font's object id.
      EXPECT_TRUE(std::regex_search(l, std::regex(R"(\s+yes\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)"))) << l;
    }
  // Without this the loop would pass on a PDF that lists no Liberation font.
  EXPECT_GT(linhas, 0) << fontes;

  const auto ws = layouttest::words(pdf, 1);
  EXPECT_TRUE(dentro(ws, numero, retangulo(layout, "identificacaoNFSe", "numero", kTopoIdentificacao))) << palavras(ws);
  EXPECT_TRUE(dentro(ws, verificacao, retangulo(layout, "identificacaoNFSe", "verificacao", kTopoIdentificacao)));
  EXPECT_TRUE(dentro(ws, "PRESTADOR", retangulo(layout, "prestador", "razaoSocial", kTopoPrestador)));
  EXPECT_TRUE(dentro(ws, "11.222.333/0001-81", retangulo(layout, "prestador", "documento", kTopoPrestador)));
  EXPECT_TRUE(dentro(ws, "TOMADOR", retangulo(layout, "tomador", "razaoSocial", kTopoTomador)));
  EXPECT_TRUE(dentro(ws, "SERVICO", retangulo(layout, "discriminacao", "texto", kTopoDiscriminacao)));
  EXPECT_TRUE(dentro(ws, "100,00", retangulo(layout, "valores", "servicos", kTopoValores)));
  EXPECT_TRUE(dentro(ws, "Simulada/SP", retangulo(layout, "cabecalho", "municipio", kTopoCabecalho)));
  // 71 is the RPS number sent in the lot. Its band is expected 34 mm below the top of the values
  // band, at 174 mm.
  EXPECT_TRUE(dentro(ws, "71", retangulo(layout, "rpsDaNota", "texto", kTopoValores + 21 + 13)));
  capturarTela(pdf, "nfse-impressao-nfse");

  // The RPS form of the same lot: its own subtitle, no NFS-e number nor verification code.
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  nfserequests::Rps r;
  r.prestador = testpki::kCnpjEmpresa;
  r.numero = 71;
  // The same print object is loaded again, now with an RPS carrying the number of the one in the
  // lot.
  p.CarregarXml(nfserequests::rps1(r));
  const fs::path rps = home / "rps.pdf";
  p.ExportarDocumentoParaPDF("", "", rps.string(), 1);
  const std::string texto = printtest::pdfText(rps);
  EXPECT_NE(texto.find("RECIBO PROVISÓRIO DE SERVIÇO - RPS"), std::string::npos) << texto;
  // The headings of the verification code and the NFS-e number must be gone too, not just their
  // values.
  EXPECT_EQ(texto.find("VERIFICAÇÃO"), std::string::npos);
  EXPECT_EQ(texto.find("NÚMERO DA NFS-e"), std::string::npos);
  const auto wr = layouttest::words(rps, 1);
  // The RPS identification band takes the place of the NFS-e one, so the same top applies.
  EXPECT_TRUE(dentro(wr, "71", retangulo(layout, "identificacaoRPS", "numero", kTopoIdentificacao))) << palavras(wr);
  capturarTela(rps, "nfse-impressao-rps");
}
