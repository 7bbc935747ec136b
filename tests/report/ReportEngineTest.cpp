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

TEST_F(ReportEngine, MasksLeaveValuesOfAnotherLengthAlone) {
  struct Case {
    const char* mask;
    const char* in;
    const char* out;
  } cases[] = {
      {"cnpjcpf", "12345678901", "123.456.789-01"}, {"cnpj", "12345678901", "12345678901"},
      {"cep", "1234", "1234"},                      {"fone", "11987654321", "(11) 98765-4321"},
      {"chave", "123456", "1234 56"},               {"cpf", "", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(applyMask(c.mask, c.in, out));
    EXPECT_EQ(out, c.out) << c.mask << " " << c.in;
  }
  std::string out;
  EXPECT_FALSE(applyMask("desconhecida", "1", out));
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
      {"id": "c", "type": "image", "source": "file:Brasao", "y": 12, "w": 5, "h": 5}]}]})");
  const ReportData d = ReportData::fromPrintXml("<Impressao><D><Registro><K>1</K></Registro></D></Impressao>");
  RenderContext ctx;
  ctx.files = {{"tabela", (dir.path() / "tabela.txt").string()}, {"Brasao", (dir.path() / "nao-existe.png").string()}};
  const ReportDocument doc = layoutReport(l, d, ReportParams(), ctx);
  std::vector<std::string> textos;
  for (const auto& it : doc.pages.at(0).items) {
    EXPECT_NE(it.kind, Primitive::Kind::Image);
    if (it.kind == Primitive::Kind::Text) textos.push_back(it.text);
  }
  EXPECT_EQ(textos, std::vector<std::string>{"UM"});
  EXPECT_THROW(loadLayoutBytes(R"({"layout": 1, "bands": [{"id": "b", "elements": [{"type": "image", "source": "/etc/x"}]}]})"),
               ELayoutError);
}
