/*
 * Renders the installed NF-e layouts and checks what comes out. A test builds its data as text,
 * render() turns a layout plus that data into a laid-out document and a PDF, and the checks look
 * either at the document's primitives or at what command-line tools read back from the PDF. The
 * fixture keeps one temporary home for the whole suite, filled before the first test, so layouts
 * there must stay as installed. The first test, which edits and deletes layouts, therefore works
 * in a home of its own.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <fstream>
#include <regex>

#include "../common/TempDir.h"
#include "DanfeFixture.h"
#include "LayoutTools.h"
#include "PrintTools.h"
#include "common/Paths.h"
#include "fiscal/nfe/print/layouts/qbkNFeLayouts.h"
#include "platform/report/ReportEngine.h"

using namespace fb::report;
using namespace danfetest;
using namespace layouttest;
namespace fs = std::filesystem;

namespace {

class Danfe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensureGuiApplication();
    home_ = new TempDir;
    fb::nfe::InstalarLayoutsNFe(home_->path());
  }
  static void TearDownTestSuite() { delete home_; }
  static fs::path layout(const std::string& name) { return home_->path() / "DANFE" / name; }

  struct Out {
    ReportDocument doc;
    fs::path pdf;
  };
  // Takes JSON or print XML, since ReportData::parse accepts both. The document serves checks on
  // single primitives, the path serves the PDF tools. Calls with the same file name share one
  // path, so PDFs that are compared with each other need different names.
  Out render(const std::string& name, const std::string& data, const std::string& file) {
    Out o;
    o.doc = layoutReport(loadLayoutFile(layout(name)), ReportData::parse(data), ReportParams());
    o.pdf = home_->path() / file;
    writePdf(o.doc, o.pdf);
    return o;
  }
  // Pages count from 0 here, as in doc.pages, while the PDF tools count from 1. The images are for
  // looking at; no check reads them.
  static void screenshot(const ReportDocument& doc, int page, const std::string& name) {
    fs::path dir = fs::path(FISCO_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    renderPageImage(doc, page, 100).save(QString::fromStdString((dir / name).string()));
  }
  static TempDir* home_;
};
TempDir* Danfe::home_ = nullptr;

// Searches each text primitive on its own, byte for byte: a phrase the layout splits over two
// primitives is not found, nor is one in another letter case.
bool hasText(const ReportDocument& doc, const std::string& text) {
  for (const auto& p : doc.pages)
    for (const auto& i : p.items)
      if (i.kind == Primitive::Kind::Text && i.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(Danfe, LayoutsInstallOnceIntoEveryFolderAndBindOnlyPrintDataFields) {
  TempDir home;
  auto escritos = fb::nfe::InstalarLayoutsNFe(home.path());
  EXPECT_TRUE(fs::exists(home / "NFE/Templates/vm60/Danfe/Retrato.rtm"));
  EXPECT_TRUE(fs::exists(home / "NFE/Templates/vm50a/Danfe/paisagem.rtm"));
  EXPECT_TRUE(fs::exists(home / "NFE/Templates/cce/Impressao/ModeloCCe.rtm"));
  EXPECT_TRUE(fs::exists(home / "DANFE/RetratoSimplificado.rtm"));
  // On a file system that tells case apart, this makes a second file beside "Retrato.rtm", and the
  // removal below then leaves only the lower-case name. An installer that compared names exactly
  // would write "Retrato.rtm" again and return it.
  std::ofstream(home / "DANFE/retrato.rtm", std::ios::trunc) << "{\"layout\":1,\"bands\":[]}";  // edited by the user
  fs::remove(home / "DANFE/Retrato.rtm");
  auto again = fb::nfe::InstalarLayoutsNFe(home.path());
  EXPECT_TRUE(again.empty());  // "retrato.rtm" stands for "Retrato.rtm": kept
  // Shows that the first install did write files, so the empty result of the second one means
  // something.
  EXPECT_FALSE(escritos.empty());

  std::set<std::string> danfe = camposDanfe();
  // Layouts that print other data than the note have their own field lists; a name missing from
  // this map is held to the DANFE fields.
  std::map<std::string, std::set<std::string>> allowed = {
      {"ModeloCCe.rtm", {kCCe.begin(), kCCe.end()}},
      {"RetratoCanc.rtm", {kCanc.begin(), kCanc.end()}},
      {"Resumo.rtm", {kResumo.begin(), kResumo.end()}}};
  for (const auto& name : fb::nfe::LayoutsNFe()) {
    SCOPED_TRACE(name);
    // Reads from the suite's shared home, not from the local one, whose "Retrato.rtm" was removed
    // above.
    Layout l = loadLayoutFile(layout(name));
    std::set<std::string> used;
    for (const auto& b : l.bands) collect(b, used);
    const auto& ok = allowed.count(name) ? allowed.at(name) : danfe;
    for (const auto& f : used) EXPECT_TRUE(ok.count(f)) << "unknown field " << f;
    // A layout that binds nothing would pass the loop above without a single check.
    EXPECT_FALSE(used.empty());
  }
  EXPECT_EQ(fb::nfe::LayoutNFe("RETRATO.RTM"), fb::nfe::LayoutNFe("Retrato.rtm"));
}

TEST_F(Danfe, RichNotePrintsItsBlocksInTheirBoxesWithEmbeddedFontsAndReadableKey) {
  Nota n;
  auto o = render("Retrato.rtm", danfeJson(n), "rica.pdf");
  screenshot(o.doc, 0, "danfe-retrato.png");
  std::string info = printtest::run({"pdfinfo", o.pdf.string()});
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  std::string fonts = printtest::run({"pdffonts", o.pdf.string()});
  // Each font line ends with its "emb", "sub" and "uni" columns and its object id.
  std::regex line(R"(\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\n)");
  int fontsSeen = 0;
  for (std::sregex_iterator it(fonts.begin(), fonts.end(), line), end; it != end; ++it, ++fontsSeen)
    EXPECT_EQ((*it)[1].str(), "yes") << fonts;
  // If the pattern matched no line, the loop would check nothing, so at least one font has to be
  // seen.
  EXPECT_GT(fontsSeen, 0) << fonts;
  auto ws = words(o.pdf, 1);
  // Page millimetres: the layout's positions plus the 5 mm margins.
  EXPECT_TRUE(inside(ws, "3526", 120, 5 + 19 + 12, 85, 7)) << "key group in CHAVE DE ACESSO";
  // The key is printed in groups of four digits, and each group is a word of its own. With the
  // half millimetre that inside() allows, this one must lie between x 119.5 and 205.5 and between
  // y 35.5 and 43.5.
  EXPECT_TRUE(inside(ws, "6780", 120, 5 + 19 + 12, 85, 7));
  EXPECT_TRUE(inside(ws, "EMPRESA", 5, 24, 80, 32)) << "issuer";
  EXPECT_TRUE(inside(ws, "DESTINATARIO", 5, 5 + 19 + 32 + 14 + 4, 120, 7)) << "recipient";
  EXPECT_TRUE(inside(ws, "COD1", 5, 100, 16, 150)) << "item code column";
  // The box ends at 5 + 171.42 + 28.58 = 205 mm, the right margin of a sheet 210 mm wide.
  EXPECT_TRUE(inside(ws, "1.050,00", 5 + 171.42, 80, 28.58, 60)) << "total of the note";
  // Reads the code from a rendered image of the page, which proves that the bars can be scanned
  // and not merely that they were drawn.
  std::string codes = printtest::readCodes(o.pdf, 1, home_->path());
  EXPECT_NE(codes.find(kChave), std::string::npos) << codes;
}

TEST_F(Danfe, ContingencyPrintsTheSecondCodeAndItsPhrase) {
  Nota n;
  n.dados = {{"tpEmis", "5"}, {"CodBarraDadosNFe", "352612141111111111111111111111111111"},
             {"FraseContingencia", "DANFE em Contingência - impresso em decorrência de problemas técnicos"}};
  auto o = render("Retrato.rtm", danfeJson(n), "contingencia.pdf");
  std::string codes = printtest::readCodes(o.pdf, 1, home_->path());
  // Both codes stand on the same page and zbarimg returns them together, so each is searched for
  // in the one output.
  EXPECT_NE(codes.find("352612141111111111111111111111111111"), std::string::npos) << codes;
  EXPECT_NE(codes.find(kChave), std::string::npos) << codes;
  std::string text = printtest::pdfText(o.pdf);
  EXPECT_NE(text.find("DANFE em Contingência"), std::string::npos);
  EXPECT_NE(text.find("DADOS DA NF-E"), std::string::npos);
  // The contingency text replaces the usual lookup phrase; the two checks above would also pass if
  // both were printed.
  EXPECT_EQ(text.find("Consulta de autenticidade"), std::string::npos);
}

TEST_F(Danfe, NineHundredNinetyItemsRunOverNumberedPagesOnceEachInOrder) {
  Nota n;
  n.itens = 990;
  // Additional information longer than its box: the rest follows the items.
  std::string info;
  // The sentences are numbered 0 to 119, so that a lost, repeated or misplaced one shows up in the
  // page texts.
  for (int i = 0; i < 120; ++i) info += "Observação " + std::to_string(i) + " do pedido do cliente. ";
  n.dados["InformacoesComplementares"] = info + "TEXTO QUE CONTINUA DAS INFORMACOES COMPLEMENTARES";
  for (const char* name : {"Retrato.rtm", "paisagem.rtm"}) {
    SCOPED_TRACE(name);
    auto o = render(name, danfeJson(n), std::string(name) + ".pdf");
    // Page index 1 is the second page, the first one that continues the items.
    if (std::string(name) == "Retrato.rtm") screenshot(o.doc, 1, "danfe-continuacao.png");
    else screenshot(o.doc, 0, "danfe-paisagem.png");
    auto pages = printtest::pdfPages(o.pdf);
    // Must stop the test on failure, because front() and back() below need at least one page.
    ASSERT_GT(pages.size(), 5u);
    std::string total = std::to_string(pages.size());
    int next = 1;
    std::regex item(R"(\bCOD(\d+)\b)");
    for (size_t p = 0; p < pages.size(); ++p) {
      // The total comes from the PDF itself: in a file of 12 pages the second must say "FOLHA
      // 2/12".
      EXPECT_NE(pages[p].find("FOLHA " + std::to_string(p + 1) + "/" + total), std::string::npos) << "page " << p + 1;
      for (std::sregex_iterator it(pages[p].begin(), pages[p].end(), item), end; it != end; ++it) {
        EXPECT_EQ(std::stoi((*it)[1]), next) << "page " << p + 1;
        // Continues from the number found, not from the one expected, so a gap is reported once.
        // If COD7 follows COD5, the check fails for 6 and then waits for 8.
        next = std::stoi((*it)[1]) + 1;
      }
    }
    // The last code, 990, leaves 991 here. Without this check, items missing at the end would go
    // unnoticed.
    EXPECT_EQ(next, 991);
    // The additional information: each of its sentences once and in order, the first in its box
    // on the first page, the last after the items on the last page.
    std::regex frase(R"(Observação\s+(\d+)\s+do)");
    // Counts as next does, but from 0. The pattern accepts any white space between the words, so a
    // sentence wrapped onto a new line still matches.
    int proxima = 0;
    for (size_t p = 0; p < pages.size(); ++p)
      for (std::sregex_iterator it(pages[p].begin(), pages[p].end(), frase), end; it != end; ++it) {
        EXPECT_EQ(std::stoi((*it)[1]), proxima) << "page " << p + 1;
        proxima = std::stoi((*it)[1]) + 1;
      }
    EXPECT_EQ(proxima, 120);
    EXPECT_NE(pages.front().find("Observação 0 do"), std::string::npos);
    EXPECT_NE(pages.back().find("Observação 119 do"), std::string::npos);
    EXPECT_NE(pages.back().find("DADOS ADICIONAIS (CONTINUAÇÃO)"), std::string::npos);
    if (std::string(name) == "paisagem.rtm") {
      std::string info = printtest::run({"pdfinfo", o.pdf.string()});
      // Landscape A4 is about 842 by 595 points; the pattern accepts a width such as 841.89 as
      // well as a rounded one.
      EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+84[12](\.\d+)? x 595)"))) << info;
    }
  }
}

TEST_F(Danfe, StampsPhrasesAndVariantsPrintWhatTheirDataHolds) {
  Nota n;
  n.medicamento = true;
  n.dados = {{"TarjaCancelada", "CANCELADA"}, {"FraseHomologacao", "SEM VALOR FISCAL"}};
  auto o = render("RetratoMedicamento.rtm", danfeJson(n), "medicamento.pdf");
  EXPECT_TRUE(hasText(o.doc, "CANCELADA"));
  EXPECT_TRUE(hasText(o.doc, "SEM VALOR FISCAL"));
  EXPECT_TRUE(hasText(o.doc, "LOTE: LT2"));
  // Assigning replaces the whole map, so the earlier cancellation stamp is gone, which the check
  // for "CANCELADA" below relies on.
  n.dados = {{"TarjaDenegada", "NFe SEM VALOR FISCAL\r\nUso Denegado"}};
  n.medicamento = false;
  for (const char* name : {"Retrato.rtm", "PaisagemMedicamento.rtm", "RetratoVeicNovos.rtm", "RetratoSimplificado.rtm"}) {
    SCOPED_TRACE(name);
    auto v = render(name, danfeJson(n), "variante.pdf");
    EXPECT_TRUE(hasText(v.doc, "Uso Denegado"));
    EXPECT_FALSE(hasText(v.doc, "CANCELADA"));
    EXPECT_FALSE(hasText(v.doc, "LOTE:")) << "empty lots print nothing";
    // A vehicle record with only its link field is empty: no vehicle block.
    EXPECT_FALSE(hasText(v.doc, "CHASSI"));
  }
  auto s = render("RetratoSimplificado.rtm", danfeJson(n), "simplificado.pdf");
  EXPECT_TRUE(hasText(s.doc, "DANFE SIMPLIFICADO"));
  EXPECT_FALSE(hasText(s.doc, "TRANSPORTADOR"));
}

TEST_F(Danfe, EventDocumentsPrintTheirFields) {
  auto cce = render("ModeloCCe.rtm",
                    eventoJson(kCCe, {{"CNPJ", "14200166000187"}, {"chNFe", kChave}, {"nProt", "135260000000099"},
                                      {"dhRegEvento", "13/12/2026 11:00:00"}, {"nSeqEvento", "1"},
                                      {"xCorrecao", "Onde se lê rua A\r\nleia-se rua B"}, {"cOrgao", "35"}}),
                    "cce.pdf");
  screenshot(cce.doc, 0, "cce.png");
  // The CNPJ goes in as bare digits and must come out with its punctuation, so the list below also
  // covers the layout's formatting.
  std::string t = printtest::pdfText(cce.pdf);
  for (const char* want : {"CARTA DE CORREÇÃO ELETRÔNICA", "leia-se rua B", "14.200.166/0001-87", "135260000000099", "CONDIÇÕES DE USO"})
    EXPECT_NE(t.find(want), std::string::npos) << want;
  // The key's bar code keeps its quiet zone, ten of its narrowest bars, clear of every frame and line.
  for (const auto& code : cce.doc.pages.at(0).items) {
    if (code.kind != Primitive::Kind::Bars) continue;
    // A flat list with four numbers for each bar: x, y, width and height. The loop finds the box
    // around all bars and the narrowest width.
    const auto& b = *code.bars;
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9, modulo = 1e9;
    for (size_t i = 0; i + 3 < b.size(); i += 4) {
      x0 = std::min(x0, b[i]), x1 = std::max(x1, b[i] + b[i + 2]), modulo = std::min(modulo, b[i + 2]);
      y0 = std::min(y0, b[i + 1]), y1 = std::max(y1, b[i + 1] + b[i + 3]);
    }
    const double zona = 10 * modulo;
    for (const auto& it : cce.doc.pages.at(0).items) {
      std::vector<std::array<double, 4>> tracos;  // x0, x1, y0, y1 of each stroke
      // A line's width or height may be negative, so its ends are put in order before they are
      // compared.
      if (it.kind == Primitive::Kind::Line) tracos.push_back({std::min(it.x, it.x + it.w), std::max(it.x, it.x + it.w),
                                                              std::min(it.y, it.y + it.h), std::max(it.y, it.y + it.h)});
      if (it.kind == Primitive::Kind::Rect)
        for (double x : {it.x, it.x + it.w}) tracos.push_back({x, x, it.y, it.y + it.h});
      // Only strokes that share some height with the bars count; one wholly above or below them
      // cannot disturb a scan along the code.
      for (const auto& [a0, a1, b0, b1] : tracos)
        if (b1 > y0 && b0 < y1) {
          // With bars from 100 to 150 and a narrowest bar of 0.25, the zone is 2.5: a vertical
          // stroke at 98 fails, one at 97 passes.
          EXPECT_FALSE(a1 > x0 - zona && a0 < x1 + zona) << "a stroke at x " << a0 << " beside the bars " << x0 << "-" << x1;
        }
    }
  }
  auto canc = render("RetratoCanc.rtm",
                     eventoJson(kCanc, {{"ChaveNFe", kChave}, {"Justificativa", "Erro na digitação do pedido"},
                                        {"NumProtCancelamento", "135260000000123"}, {"TipoEvento", "110111"}}),
                     "canc.pdf");
  t = printtest::pdfText(canc.pdf);
  for (const char* want : {"Erro na digitação do pedido", "135260000000123", "110111", "3526 1214"})
    EXPECT_NE(t.find(want), std::string::npos) << want;
  std::string resumos = "[{\"Items\":[" + registro(kResumo, {{"chNFe", kChave}, {"xNome", "FORNECEDOR UM"}, {"vNF", "10,00"}}) + "," +
                        registro(kResumo, {{"chNFe", kChave}, {"xNome", "FORNECEDOR DOIS"}, {"vNF", "20,00"}}) + "],\"Name\":\"Dados\"}]";
  auto res = render("Resumo.rtm", resumos, "resumo.pdf");
  auto pages = printtest::pdfPages(res.pdf);
  // Stops the test before pages[1] is read if the second summary did not get its own page.
  ASSERT_EQ(pages.size(), 2u);  // one summary a page
  EXPECT_NE(pages[0].find("FORNECEDOR UM"), std::string::npos);
  EXPECT_NE(pages[1].find("FORNECEDOR DOIS"), std::string::npos);
}

TEST_F(Danfe, PrintXmlOfTheSameDataGivesTheSameText) {
  Nota n;
  n.itens = 40;
  std::string json = danfeJson(n);
  // The same datasets written as the print XML.
  ReportData d = ReportData::parse(json);
  // A std::function, because the lambda calls itself for nested details and needs a name with a
  // known type to do so.
  std::function<std::string(const ReportDataset&)> xml = [&](const ReportDataset& ds) {
    std::string s = "<" + ds.name + ">";
    for (const auto& r : ds.records) {
      s += "<Registro>";
      for (const auto& [k, v] : r.fields) {
        // The ampersand goes first; otherwise the one in "&lt;" would be escaped again into
        // "&amp;lt;". Line breaks become bars, which the print XML reader turns back into breaks.
        std::string e = fb::replaceAll(fb::replaceAll(fb::replaceAll(v, "&", "&amp;"), "<", "&lt;"), "\r\n", "|");
        s += "<" + k + ">" + e + "</" + k + ">";
      }
      for (const auto& det : r.details) s += xml(det);
      s += "</Registro>";
    }
    return s + "</" + ds.name + ">";
  };
  std::string printXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Impressao>" + xml(d.datasets()[0]) + "</Impressao>";
  auto a = render("Retrato.rtm", json, "json.pdf");
  auto b = render("Retrato.rtm", printXml, "xml.pdf");
  // Compares the extracted text, not the bytes of the two files.
  EXPECT_EQ(printtest::pdfText(a.pdf), printtest::pdfText(b.pdf));
}
