#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "../common/TempDir.h"
#include "PrintTools.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/report/ReportEngine.h"

using namespace fb::report;

namespace {

const char* kLayout = R"({
  "layout": 1, "title": "Teste", "author": "fiscobot",
  "page": {"size": "A4", "margins": [5, 5, 5, 5]},
  "font": {"size": 7, "minSize": 5},
  "master": "Dados",
  "bands": [
    {"id": "cab", "kind": "header", "pages": "first", "height": 40, "elements": [
      {"id": "emit", "type": "box", "title": "EMITENTE", "field": "xNome", "x": 0, "y": 0, "w": 120, "h": 10, "size": 9},
      {"id": "cnpj", "text": "CNPJ {CNPJ:cnpjcpf} CEP {CEP:cep} FONE {fone:fone}", "x": 0, "y": 10, "w": 200, "h": 5},
      {"id": "chave", "field": "chave", "mask": "chave", "x": 0, "y": 15, "w": 200, "h": 5},
      {"id": "mun", "field": "cMun", "lookup": "ArquivoMunicipios", "x": 0, "y": 20, "w": 100, "h": 5},
      {"id": "barras", "type": "code128", "field": "chave", "x": 0, "y": 26, "w": 100, "h": 12},
      {"id": "qr", "type": "qrcode", "field": "qr", "x": 170, "y": 0, "w": 25, "h": 25},
      {"id": "longo", "type": "box", "title": "LONGO", "field": "longo", "x": 120, "y": 0, "w": 48, "h": 6, "size": 8},
      {"id": "contingencia", "text": "EM CONTINGÊNCIA", "x": 110, "y": 30, "w": 60, "h": 5,
       "when": {"field": "tpEmis", "in": ["2", "5"]}}]},
    {"id": "cont", "kind": "header", "pages": "continuation", "height": 8, "elements": [
      {"text": "CONTINUAÇÃO {xNome}", "x": 0, "y": 0, "w": 150, "h": 6}]},
    {"id": "rodape", "kind": "footer", "height": 6, "elements": [
      {"text": "FOLHA {#page}/{#pages}", "x": 150, "y": 0, "w": 50, "h": 5, "align": "right"}]},
    {"id": "carimbo", "kind": "overlay", "height": 0, "elements": [
      {"type": "stamp", "text": "CANCELADA", "x": 20, "y": 60, "w": 160, "h": 60, "angle": 30,
       "when": {"param": "ImprimirTarjaCancelada", "equals": "1"}}]},
    {"id": "itens", "kind": "detail", "dataset": "Dados/DadosItens", "height": 4, "frame": false,
     "columnHeader": {"height": 4, "elements": [{"text": "CÓDIGO", "x": 0, "y": 0, "w": 30, "h": 4, "bold": true},
                                                  {"text": "DESCRIÇÃO", "x": 30, "y": 0, "w": 60, "h": 4, "bold": true}]},
     "elements": [{"field": "cProd", "x": 0, "y": 0, "w": 30, "h": 4},
                  {"field": "xProd", "x": 30, "y": 0, "w": 60, "h": 4, "wrap": true, "grow": true}],
     "children": [{"id": "lotes", "dataset": "DadosLotes", "height": 3.5,
                   "elements": [{"text": "LOTE {nLote}", "x": 35, "y": 0, "w": 60, "h": 3.5}]}]},
    {"id": "vazios", "kind": "detail", "dataset": "DadosVazios", "height": 4,
     "columnHeader": {"height": 4, "elements": [{"text": "CABEÇALHO DE VAZIOS", "x": 0, "y": 0, "w": 60, "h": 4}]},
     "elements": [{"text": "LINHA VAZIA", "x": 0, "y": 0, "w": 60, "h": 4}]}
  ]
})";

std::string field(const std::string& n, const std::string& v) {
  std::string e;
  for (char c : v) e += c == '"' ? std::string("\\\"") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return R"({"Value":")" + e + R"(","Type":"string","Size":60,"Name":")" + n + "\"}";
}

// One note with `items` items; every 7th item has a description that wraps over three lines and
// every 10th one a lot.
std::string data(int items, const std::string& tpEmis = "1") {
  std::string it;
  for (int i = 1; i <= items; ++i) {
    if (i > 1) it += ",";
    std::string desc = "PRODUTO " + std::to_string(i);
    if (i % 7 == 0) desc += " com descrição longa que quebra em várias linhas dentro da coluna estreita FIM" + std::to_string(i);
    std::string lots = i % 10 == 0 ? "[[" + field("nLote", "L" + std::to_string(i)) + "]]" : "[[" + field("nLote", "") + "]]";
    it += "[" + field("cProd", "ITEM-" + std::to_string(i)) + "," + field("xProd", desc) +
          R"(,{"Items":)" + lots + R"(,"IndexFieldNames":"","MasterFields":"","Type":"dataset","Name":"DadosLotes"}])";
  }
  std::string items_ = R"({"Items":[)" + it + R"(],"IndexFieldNames":"","MasterFields":"","Type":"dataset","Name":"DadosItens"})";
  std::string vazios = R"({"Items":[[)" + field("x", "") + R"(]],"IndexFieldNames":"","MasterFields":"","Type":"dataset","Name":"DadosVazios"})";
  return "[{\"Items\":[[" + field("xNome", "EMPRESA EXEMPLO LTDA") + "," + field("CNPJ", "12345678000195") + "," +
         field("CEP", "01310100") + "," + field("fone", "1133334444") + "," +
         field("chave", "35200714200166000187550010000000071123456780") + "," + field("cMun", "3550308") + "," +
         field("qr", "https://exemplo.invalid/qr?p=35200714200166000187550010000000071123456780") + "," +
         field("tpEmis", tpEmis) + "," +
         field("longo", "um texto bem mais comprido do que a caixa estreita que o recebe permite mostrar inteiro") + "," +
         items_ + "," + vazios + "]],\"Name\":\"Dados\"}]";
}

struct Rendered {
  TempDir dir;
  std::filesystem::path pdf;
  ReportDocument doc;
};

std::unique_ptr<Rendered> render(int items, const std::string& params, const std::string& tpEmis = "1") {
  auto r = std::make_unique<Rendered>();
  std::ofstream(r->dir / "municipios.txt") << "3550308=SAO PAULO\n3304557=RIO DE JANEIRO\n";
  ReportParams p = ReportParams::parse(params + "\nArquivoMunicipios=" + (r->dir / "municipios.txt").string());
  r->doc = layoutReport(loadLayoutBytes(kLayout), ReportData::parse(data(items, tpEmis)), p);
  r->pdf = r->dir / "saida.pdf";
  writePdf(r->doc, r->pdf);
  return r;
}

}  // namespace

class ReportEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureGuiApplication(); }
};

TEST_F(ReportEngine, FirstPageIsA4WithEmbeddedFontsMaskedFieldsLookupAndReadableCodes) {
  auto r = render(3, "", "5");
  std::string info = printtest::run({"pdfinfo", r->pdf.string()});
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts \(A4\))"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Title:\s+Teste\n)"))) << info;
  std::string fonts = printtest::run({"pdffonts", r->pdf.string()});
  // Every font line ends "... emb sub uni object ID": the "emb" column must say yes.
  std::regex line(R"(\n(\S+)\s+(TrueType|CID TrueType|Type 1|Type 1C|CID Type 0C)\S*\s+\S+\s+(yes|no)\s)");
  int count = 0;
  for (std::sregex_iterator it(fonts.begin(), fonts.end(), line), end; it != end; ++it) {
    ++count;
    EXPECT_EQ((*it)[3].str(), "yes") << fonts;
  }
  EXPECT_GT(count, 0) << fonts;

  std::string text = printtest::pdfText(r->pdf);
  for (const char* want : {"EMITENTE", "EMPRESA EXEMPLO LTDA", "CNPJ 12.345.678/0001-95 CEP 01310-100 FONE (11) 3333-4444",
                           "3520 0714 2001 6600 0187 5500 1000 0000 0711 2345 6780", "SAO PAULO", "EM CONTINGÊNCIA",
                           "FOLHA 1/1", "ITEM-3"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find("CABEÇALHO DE VAZIOS"), std::string::npos) << "an empty dataset printed its header";
  EXPECT_EQ(text.find("LINHA VAZIA"), std::string::npos);
  EXPECT_EQ(htmlExport(r->doc).find("CANCELADA"), std::string::npos);
  // A text too long for its box shrinks, then is cut: its start shows, its end does not.
  EXPECT_NE(text.find("um texto"), std::string::npos);
  EXPECT_EQ(text.find("mostrar inteiro"), std::string::npos);

  std::string codes = printtest::readCodes(r->pdf, 1, r->dir.path());
  EXPECT_NE(codes.find("35200714200166000187550010000000071123456780"), std::string::npos) << codes;
  EXPECT_NE(codes.find("https://exemplo.invalid/qr?p="), std::string::npos) << codes;
}

TEST_F(ReportEngine, ManyItemsFlowOverPagesInOrderWithoutSplittingRows) {
  const int n = 400;
  auto r = render(n, "ImprimirTarjaCancelada=1");
  auto pages = printtest::pdfPages(r->pdf);
  ASSERT_GT(pages.size(), 3u);
  ASSERT_EQ(pages.size(), r->doc.pages.size());
  std::string total = std::to_string(pages.size());
  int next = 1;
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::string& t = pages[p];
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_NE(t.find("FOLHA " + std::to_string(p + 1) + "/" + total), std::string::npos);
    EXPECT_EQ(t.find("EMITENTE") != std::string::npos, p == 0);
    EXPECT_EQ(t.find("CONTINUAÇÃO EMPRESA EXEMPLO LTDA") != std::string::npos, p > 0);
    EXPECT_NE(t.find("CÓDIGO"), std::string::npos) << "column header repeated on each page";
    // Items in order; a wrapped description ends on the page its item starts on.
    std::regex item(R"(ITEM-(\d+)\b)");
    for (std::sregex_iterator it(t.begin(), t.end(), item), end; it != end; ++it) {
      int k = std::stoi((*it)[1]);
      EXPECT_EQ(k, next) << "item out of order or repeated";
      next = k + 1;
      if (k % 7 == 0) {
        EXPECT_NE(t.find("FIM" + std::to_string(k)), std::string::npos) << "row " << k << " split";
      }
      if (k % 10 == 0) {
        // The lot follows its item, on the same page or at the top of the next one.
        std::string rest = t + (p + 1 < pages.size() ? pages[p + 1] : std::string());
        EXPECT_NE(rest.find("LOTE L" + std::to_string(k)), std::string::npos);
      }
    }
  }
  EXPECT_EQ(next, n + 1) << "items missing";
  // The stamp is drawn over every page (rotated, so read from the page's drawing).
  for (const auto& page : r->doc.pages) {
    bool stamped = false;
    for (const auto& item : page.items) stamped |= item.kind == Primitive::Kind::Text && item.text == "CANCELADA" && item.angle == 30;
    EXPECT_TRUE(stamped);
  }
}

TEST_F(ReportEngine, HtmlExportHoldsEachPageAsInlineSvgWithItsText) {
  auto r = render(120, "");
  std::string html = htmlExport(r->doc);
  size_t svgs = 0;
  for (size_t p = html.find("<svg class=\"page\""); p != std::string::npos; p = html.find("<svg class=\"page\"", p + 1)) ++svgs;
  EXPECT_EQ(svgs, r->doc.pages.size());
  EXPECT_NE(html.find("<title>Teste</title>"), std::string::npos);
  EXPECT_NE(html.find(">ITEM-120</text>"), std::string::npos);
  EXPECT_NE(html.find(">EMPRESA EXEMPLO LTDA</text>"), std::string::npos);
  EXPECT_EQ(html.find("\x01"), std::string::npos) << "page total left unresolved";
}

TEST_F(ReportEngine, MasksPrintTheBrazilianFormsAndLeaveWhatDoesNotFitAlone) {
  struct Case {
    const char* mask;
    const char* in;
    const char* out;
  } cases[] = {
      {"cnpjcpf", "12345678901", "123.456.789-01"}, {"cnpj", "12345678901", "12345678901"},
      {"cep", "1234", "1234"},                      {"fone", "11987654321", "(11) 98765-4321"},
      {"chave", "123456", "1234 56"},               {"cpf", "", ""},
      // Amounts: the decimals the mask names (2 by default), thousands grouped; the XML form and
      // the Brazilian form read alike; what is no number stays as it is.
      {"valor", "1100.00", "1.100,00"},             {"valor", "1234567.891", "1.234.567,89"},
      {"valor", "1.100,5", "1.100,50"},             {"valor:3", "0.5", "0,500"},
      {"valor:0", "2.5", "3"},                      {"valor", "-1100", "-1.100,00"},
      {"valor", "", ""},                            {"valor", "ISENTO", "ISENTO"},
      {"valor", "1.2.3", "1.2.3"},
      // Quantities and unit values: their own decimals without the zeros that end them, at
      // least two.
      {"quantidade", "12.5000", "12,50"},           {"quantidade", "100.0000000000", "100,00"},
      {"quantidade", "1234.12345", "1.234,12345"},  {"quantidade:4", "0.1234567890", "0,1235"},
      {"quantidade", "100,0000000000", "100,00"},
      // Tax rates as percentages: a value below one is a fraction (ABRASF 1.00 writes 5 % 0.05).
      {"aliquota", "0.05", "5,00"},                 {"aliquota", "5.00", "5,00"},
      {"aliquota", "0.0275", "2,75"},               {"aliquota", "2.0000", "2,00"},
      {"aliquota", "0", "0,00"},                    {"aliquota", "ISENTO", "ISENTO"},
      // Document numbers, dates and times as written (the document's own offset).
      {"numero", "873848", "000.873.848"},          {"numero", "000000123", "000.000.123"},
      {"numero", "1234567890", "1.234.567.890"},    {"numero", "12A", "12A"},
      {"data", "2026-12-14", "14/12/2026"},         {"data", "2026-12-14T17:27:28-03:00", "14/12/2026"},
      {"data", "14/12/2026", "14/12/2026"},         {"datahora", "2026-12-14T17:27:28-03:00", "14/12/2026 17:27:28"},
      {"datahora", "2026-12-14T20:27:28Z", "14/12/2026 20:27:28"},
      {"datahora", "2026-12-14", "14/12/2026"},     {"hora", "2026-12-14T08:05:00-02:00", "08:05:00"},
      {"datahora", "amanhã", "amanhã"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(applyMask(c.mask, c.in, out));
    EXPECT_EQ(out, c.out) << c.mask << " " << c.in;
  }
  std::string out;
  EXPECT_FALSE(applyMask("desconhecida", "1", out));
  EXPECT_FALSE(applyMask("valor:x", "1", out));
  // A layout naming a mask the engine does not know is refused when read, wherever the mask is.
  for (const char* elemento : {R"({"field": "A", "mask": "moeda"})", R"({"text": "R$ {A:moeda}"})"}) {
    try {
      loadLayoutBytes(std::string(R"({"layout": 1, "bands": [{"id": "b", "elements": [)") + elemento + "]}]}");
      ADD_FAILURE() << elemento;
    } catch (const ELayoutError& e) {
      EXPECT_NE(std::string(e.what()).find("máscara desconhecida \"moeda\""), std::string::npos) << e.what();
    }
  }
}

TEST(ReportEngineSplit, AGrowingTextOfASplitBandContinuesOnTheNextPagesEachLineOnce) {
  ensureGuiApplication();
  std::string t;
  for (int i = 1; i <= 120; ++i) t += (i > 1 ? "|" : "") + std::string("L") + std::to_string(1000 + i);
  const ReportData d = ReportData::fromPrintXml("<Impressao><D><Registro><T>" + t + "</T></Registro></D></Impressao>");

  auto linhas = [&](const std::string& split) {
    std::string json = fb::replaceAll(R"({"layout": 1, "page": {"size": "A5", "margins": [5, 5, 5, 5]},
    "bands": [
      {"id": "cab", "kind": "header", "pages": "continuation", "height": 8, "elements": [{"text": "CONTINUA", "w": 50, "h": 4}]},
      {"id": "rod", "kind": "footer", "height": 5, "elements": [{"text": "FOLHA {#page}/{#pages}", "w": 50, "h": 4}]},
      {"id": "topo", "kind": "body", "height": 60, "elements": [{"text": "TOPO", "w": 50, "h": 4}]},
      {"id": "texto", "kind": "body", "height": 10, "split": SPLIT, "elements": [
        {"type": "box", "title": "TEXTO", "x": 0, "y": 0, "w": 138, "h": 10, "wrap": true, "grow": true, "field": "T"}]},
      {"id": "fim", "kind": "body", "height": 10, "elements": [{"text": "FIM", "w": 50, "h": 4}]}]})", "SPLIT", split);
    const ReportDocument doc = layoutReport(loadLayoutBytes(json), d, ReportParams());
    std::vector<std::vector<std::string>> paginas;
    for (const auto& p : doc.pages) {
      paginas.emplace_back();
      for (const auto& it : p.items)
        if (it.kind == Primitive::Kind::Text) paginas.back().push_back(it.text);
    }
    return paginas;
  };
  const auto partido = linhas("true");
  ASSERT_GE(partido.size(), 3u);
  std::vector<std::string> vistas;
  for (size_t p = 0; p < partido.size(); ++p) {
    const auto& itens = partido[p];
    auto tem = [&](const std::string& s) { return std::find(itens.begin(), itens.end(), s) != itens.end(); };
    EXPECT_TRUE(tem("FOLHA " + std::to_string(p + 1) + "/" + std::to_string(partido.size())));
    EXPECT_EQ(tem("CONTINUA"), p > 0);
    EXPECT_EQ(tem("FIM"), p + 1 == partido.size());
    for (const auto& s : itens)
      if (s.size() == 5 && s[0] == 'L') vistas.push_back(s);
  }
  std::vector<std::string> esperadas;
  for (int i = 1; i <= 120; ++i) esperadas.push_back("L" + std::to_string(1000 + i));
  EXPECT_EQ(vistas, esperadas);

  // Without "split" the band is cut at the page's bottom as before: lines are lost.
  const auto cortado = linhas("false");
  size_t n = 0;
  for (const auto& p : cortado)
    for (const auto& s : p) n += s.size() == 5 && s[0] == 'L';
  EXPECT_LT(n, 120u);
}

TEST(ReportEngineFiles, ImagesAndLookupsNamedByTheProgramOnly) {
  ensureGuiApplication();
  TempDir dir;
  {
    std::ofstream(dir.path() / "tabela.txt") << "1=UM\n";
  }
  const Layout l = loadLayoutBytes(R"({"layout": 1, "bands": [{"id": "b", "kind": "body", "height": 20, "elements": [
      {"id": "a", "field": "K", "lookup": "file:Tabela", "w": 50, "h": 5},
      {"id": "b", "y": 6, "field": "K", "lookup": "file:Ausente", "w": 50, "h": 5},
      {"id": "c", "type": "image", "source": "file:Brasao", "y": 12, "w": 5, "h": 5},
      {"id": "d", "y": 18, "text": "9", "lookup": "file:Tabela", "lookupDefault": "SEM {K}", "w": 50, "h": 5}]}]})");
  const ReportData d = ReportData::fromPrintXml("<Impressao><D><Registro><K>1</K></Registro></D></Impressao>");
  RenderContext ctx;
  ctx.files = {{"tabela", (dir.path() / "tabela.txt").string()}, {"Brasao", (dir.path() / "nao-existe.png").string()}};
  const ReportDocument doc = layoutReport(l, d, ReportParams(), ctx);
  std::vector<std::string> textos;
  for (const auto& it : doc.pages.at(0).items) {
    EXPECT_NE(it.kind, Primitive::Kind::Image);
    if (it.kind == Primitive::Kind::Text) textos.push_back(it.text);
  }
  // A key the table does not have prints the element's default.
  EXPECT_EQ(textos, (std::vector<std::string>{"UM", "SEM 1"}));
  EXPECT_THROW(loadLayoutBytes(R"({"layout": 1, "bands": [{"id": "b", "elements": [{"type": "image", "source": "/etc/x"}]}]})"),
               ELayoutError);
}

// A footer box that overflows: its words wrap at its own size across its width, what it cannot
// hold continues after the body on the next page in the band it names (each word once, in
// order); rows of a band in columns stand side by side; a turned box reads from bottom to top.
TEST(ReportEngineOverflow, TextsOverflowIntoTheirBandRowsStandInColumnsAndBoxesTurn) {
  ensureGuiApplication();
  std::string t, dups;
  for (int i = 1; i <= 400; ++i) t += (i > 1 ? " " : "") + std::string("palavra") + std::to_string(1000 + i);
  for (int i = 1; i <= 7; ++i) dups += "<Registro><N>D" + std::to_string(i) + "</N></Registro>";
  const ReportData d = ReportData::fromPrintXml("<Impressao><D><Registro><T>" + t + "</T></Registro></D><Dup>" + dups +
                                                "</Dup></Impressao>");
  const Layout l = loadLayoutBytes(R"({"layout": 1, "page": {"size": "A5", "margins": [25, 5, 5, 5]}, "master": "D",
    "bands": [
      {"id": "canhoto", "kind": "overlay", "pages": "first", "height": 100, "elements": [
        {"id": "stub", "type": "box", "angle": 90, "title": "RECEBEMOS", "x": -20, "y": 10, "w": 8, "h": 80, "text": "CANHOTO"}]},
      {"id": "dups", "kind": "detail", "dataset": "Dup", "height": 5, "columns": 3, "elements": [
        {"id": "n", "field": "N", "x": 0, "y": 0, "w": 30, "h": 5}]},
      {"id": "rodape", "kind": "footer", "pages": "first", "height": 30, "elements": [
        {"id": "info", "type": "box", "title": "INFORMAÇÕES", "x": 0, "y": 0, "w": 60, "h": 30, "size": 7, "wrap": true,
         "field": "T", "overflow": "resto"}]},
      {"id": "resto", "kind": "body", "height": 10, "elements": [
        {"text": "CONTINUAÇÃO", "x": 0, "y": 0, "w": 50, "h": 4},
        {"id": "mais", "type": "box", "x": 0, "y": 4, "w": 118, "h": 6, "size": 7, "wrap": true, "grow": true, "text": "não impresso"}]}]})");
  const ReportDocument doc = layoutReport(l, d, ReportParams());
  ASSERT_GE(doc.pages.size(), 2u);
  std::vector<std::string> palavras;
  std::vector<const Primitive*> dupsVistas;
  const Primitive* canhoto = nullptr;
  double larguraRodape = 0;
  std::vector<size_t> continuacoes;
  for (size_t p = 0; p < doc.pages.size(); ++p)
    for (const auto& it : doc.pages[p].items) {
      if (it.kind != Primitive::Kind::Text) continue;
      EXPECT_NE(it.text, "não impresso");
      if (it.text == "CONTINUAÇÃO") continuacoes.push_back(p);
      for (const auto& w : fb::split(it.text, ' '))
        if (w.rfind("palavra", 0) == 0) palavras.push_back(w);
      if (p == 0 && it.text.rfind("palavra", 0) == 0) larguraRodape = std::max(larguraRodape, textWidth(it.font, it.text));
      if (it.text.size() == 2 && it.text[0] == 'D') dupsVistas.push_back(&it);
      if (it.text == "CANHOTO") canhoto = &it;
    }
  std::vector<std::string> esperadas;
  for (int i = 1; i <= 400; ++i) esperadas.push_back("palavra" + std::to_string(1000 + i));
  EXPECT_EQ(palavras, esperadas);
  // The rest starts on the page after the box, with the band's title on each of its pages.
  ASSERT_FALSE(continuacoes.empty());
  EXPECT_EQ(continuacoes.front(), 1u);
  EXPECT_EQ(continuacoes.back(), doc.pages.size() - 1);
  // The first page's lines use the box's width (60 mm less its padding), not a count of letters.
  EXPECT_GT(larguraRodape, 50);
  EXPECT_LE(larguraRodape, 59);
  // Seven rows in three columns: D1 D2 D3 on one line, D4 below D1, D7 on a third line.
  ASSERT_EQ(dupsVistas.size(), 7u);
  EXPECT_NEAR(dupsVistas[1]->y, dupsVistas[0]->y, 0.01);
  EXPECT_NEAR(dupsVistas[1]->x - dupsVistas[0]->x, 118.0 / 3, 0.01);
  EXPECT_NEAR(dupsVistas[3]->x, dupsVistas[0]->x, 0.01);
  EXPECT_NEAR(dupsVistas[3]->y - dupsVistas[0]->y, 5, 0.01);
  EXPECT_NEAR(dupsVistas[6]->y - dupsVistas[0]->y, 10, 0.01);
  // The turned text stands in the left margin, reading upwards from inside its box.
  ASSERT_NE(canhoto, nullptr);
  EXPECT_EQ(canhoto->angle, 90);
  EXPECT_GT(canhoto->x, 5);
  EXPECT_LT(canhoto->x, 13);
  EXPECT_GT(canhoto->y, 15);
  EXPECT_LE(canhoto->y, 95);

  // A band an element overflows into must be a body band with a growing text.
  EXPECT_THROW(loadLayoutBytes(R"({"layout": 1, "bands": [{"id": "b", "kind": "footer", "elements": [
      {"field": "T", "overflow": "nenhuma"}]}]})"), ELayoutError);
}

// A text drawn three times or more in a PDF is shaped once and drawn afterwards from its glyphs; a
// text drawn fewer times is shaped where it is drawn. Both print the same words with the same
// glyphs at the same places, turned or not, with a character that only a fallback font has.
TEST(ReportEngineTexts, RepeatedTextsPrintTheSameWordsAtTheSamePlacesAsTextsDrawnOnce) {
  ensureGuiApplication();
  auto text = [](double x, double y, const std::string& s, double angle = 0) {
    Primitive p;
    p.kind = Primitive::Kind::Text;
    p.x = x;
    p.y = y;
    p.text = s;
    p.font.family = "Liberation Sans";
    p.font.size = 9;
    p.angle = angle;
    return p;
  };
  const std::string repeated = "AÇÃO 12,50 \u2713 fim";  // the check mark is not in the face
  ReportDocument doc;
  doc.pages.resize(2);
  doc.pages[0].items = {text(20.3, 30.7, repeated), text(20.3, 60.7, repeated), text(150, 200, repeated, 90)};
  doc.pages[1].items = {text(20.3, 90.7, repeated + " "), text(20.3, 120.7, "AÇÃO 12,50 \u2713 outro")};
  TempDir dir;
  const std::filesystem::path pdf = dir / "textos.pdf";
  writePdf(doc, pdf);

  const std::vector<std::string> pages = printtest::pdfPages(pdf);
  ASSERT_EQ(pages.size(), 2u);
  for (const std::string& page : pages) EXPECT_NE(page.find("AÇÃO 12,50 \u2713"), std::string::npos) << page;
  size_t seen = 0;
  for (size_t at = 0; (at = pages[0].find("AÇÃO 12,50 \u2713 fim", at)) != std::string::npos; ++at) ++seen;
  EXPECT_GE(seen, 2u) << pages[0];
  EXPECT_NE(pages[1].find("outro"), std::string::npos);

  // Each word's box, in points, from the PDF itself.
  struct Word {
    double x0, y0, x1, y1;
    std::string w;
  };
  std::vector<std::vector<Word>> words(2);
  {
    const std::string html = printtest::run({"pdftotext", "-bbox", pdf.string(), "-"});
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    int p = -1;
    for (size_t at = 0; at < html.size();) {
      const size_t nextPage = html.find("<page ", at);
      const size_t nextWord = html.find("<word ", at);
      if (nextWord == std::string::npos) break;
      if (nextPage != std::string::npos && nextPage < nextWord) {
        ++p;
        at = nextPage + 1;
        continue;
      }
      std::smatch m;
      const std::string rest = html.substr(nextWord, html.find("</word>", nextWord) + 7 - nextWord);
      ASSERT_TRUE(std::regex_search(rest, m, word)) << rest;
      ASSERT_GE(p, 0);
      words[p].push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
      at = nextWord + 1;
    }
  }
  // The unturned lines, each as its words: the first two come from the glyphs kept, the last two
  // from shaping where they are drawn (one with a trailing space, one with another last word).
  auto line = [&](int page, double baselineMm) {
    std::vector<Word> out;
    for (const Word& w : words[page])
      if (w.y1 > baselineMm / 25.4 * 72 - 12 && w.y0 < baselineMm / 25.4 * 72 + 4 && w.x1 - w.x0 > 0 &&
          w.x0 < 140 / 25.4 * 72)
        out.push_back(w);
    return out;
  };
  const std::vector<Word> kept1 = line(0, 30.7), kept2 = line(0, 60.7), once1 = line(1, 90.7), once2 = line(1, 120.7);
  ASSERT_EQ(kept1.size(), 4u);
  ASSERT_EQ(kept2.size(), 4u);
  ASSERT_EQ(once1.size(), 4u);
  ASSERT_EQ(once2.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kept1[i].w);
    EXPECT_EQ(kept1[i].w, once1[i].w);
    for (const auto* other : {&kept2[i], &once1[i]}) {
      const double dy = other == &kept2[i] ? 30 / 25.4 * 72 : 60 / 25.4 * 72;
      EXPECT_NEAR(other->x0, kept1[i].x0, 0.01);
      EXPECT_NEAR(other->x1, kept1[i].x1, 0.01);
      EXPECT_NEAR(other->y0 - kept1[i].y0, dy, 0.01);
      EXPECT_NEAR(other->y1 - kept1[i].y1, dy, 0.01);
    }
    if (i < 3) {
      EXPECT_NEAR(once2[i].x0, kept1[i].x0, 0.01);
      EXPECT_NEAR(once2[i].x1, kept1[i].x1, 0.01);
    }
  }
  EXPECT_EQ(once2[3].w, "outro");
}

// A text's line breaks (LF or CR LF) start its lines, a blank line keeps its place and a last
// break opens no line; each line still wraps to the width.
TEST(ReportEngineTexts, LineBreaksStartLinesAndBlankLinesKeepTheirPlace) {
  ensureGuiApplication();
  const Layout l = loadLayoutBytes(R"({"layout": 1, "page": {"size": "A4", "margins": [5, 5, 5, 5]}, "master": "D",
    "bands": [{"id": "b", "kind": "body", "height": 60, "elements": [
      {"field": "T", "x": 0, "y": 0, "w": 30, "h": 60, "size": 8, "wrap": true}]}]})");
  struct Case {
    std::string xml;
    std::vector<std::pair<std::string, int>> lines;  // text and its line number
  };
  const Case cases[] = {
      {"UM&#13;&#10;DOIS&#10;&#10;TRES&#10;", {{"UM", 0}, {"DOIS", 1}, {"TRES", 3}}},
      {"&#10;SÓ", {{"SÓ", 1}}},
      {"palavras bastante longas aqui&#10;FIM", {{"palavras bastante", 0}, {"longas aqui", 1}, {"FIM", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const ReportDocument doc =
        layoutReport(l, ReportData::fromPrintXml("<Impressao><D><Registro><T>" + c.xml + "</T></Registro></D></Impressao>"),
                     ReportParams());
    ASSERT_EQ(doc.pages.size(), 1u);
    std::vector<const Primitive*> texts;
    for (const auto& it : doc.pages[0].items)
      if (it.kind == Primitive::Kind::Text && !it.text.empty()) texts.push_back(&it);
    std::vector<std::string> got;
    for (const Primitive* t : texts) got.push_back(t->text);
    std::vector<std::string> want;
    for (const auto& [text, line] : c.lines) want.push_back(text);
    ASSERT_EQ(got, want);
    // The lines stand one line height apart, counting the blank ones.
    const double step = texts.size() > 1 ? (texts.back()->y - texts.front()->y) /
                                               (c.lines.back().second - c.lines.front().second)
                                         : 0;
    for (size_t i = 1; i < texts.size(); ++i)
      EXPECT_NEAR(texts[i]->y - texts[0]->y, step * (c.lines[i].second - c.lines[0].second), 1e-6);
    if (texts.size() > 1) { EXPECT_GT(step, 2); }
  }
}
