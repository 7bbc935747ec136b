/*
 * Tests how report layouts are read: from bytes in memory, from a file that may extend another,
 * and through the cache that keeps a loaded file. One base layout in a string serves the first
 * three tests, either parsed directly or written to a temporary directory where a variant names it
 * in "extends". The last test loads one unusable file after another and checks the parts of the
 * error each raises. Each test that needs files makes its own directory, so none depends on what
 * another wrote.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../common/TempDir.h"
#include "common/Text.h"
#include "platform/report/ReportLayout.h"

using namespace fb::report;

namespace {
// Binary mode keeps the bytes as given, including NULs and line ends. The temporary stream closes
// at the end of the statement, so the file is complete before a loader opens it, and an existing
// file is replaced.
void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// The ids are what a variant uses to address bands and elements; the element in "itens" has none.
const char* kBase = R"(// base layout
{
  "layout": 1,
  "title": "Base",
  "page": {"size": "A4", "orientation": "portrait", "margins": [5, 5, 5, 5]},
  /* bands */
  "bands": [
    {"id": "cab", "kind": "header", "height": 20, "elements": [
      {"id": "titulo", "text": "BASE", "x": 0, "y": 0, "w": 100, "h": 5},
      {"id": "numero", "field": "nNF", "x": 100, "y": 0, "w": 50, "h": 5}]},
    {"id": "itens", "kind": "detail", "dataset": "DadosItens", "height": 4, "elements": [
      {"field": "cProd", "x": 0, "y": 0, "w": 30, "h": 4}]},
    {"id": "rod", "kind": "footer", "height": 10}
  ]
})";
}  // namespace

TEST(ReportLayout, ReadsTheFormatWithComments) {
  Layout l = loadLayoutBytes(kBase);
  EXPECT_EQ(l.title, "Base");
  ASSERT_EQ(l.bands.size(), 3u);
  EXPECT_EQ(l.bands[0].kind, Band::Kind::Header);
  EXPECT_EQ(l.bands[1].dataset, "DadosItens");
  // An element given by "field" is held as a text with one placeholder, so "nNF" becomes "{nNF}".
  EXPECT_EQ(l.bands[0].elements[1].text, "{nNF}");
  EXPECT_DOUBLE_EQ(l.width(), 210);
}

TEST(ReportLayout, VariantReplacesMergesRemovesAndAddsBandsOfItsBase) {
  TempDir dir;
  write(dir / "Base.rtm", kBase);
  // The base is on disk as "Base.rtm" but named "base.rtm" here, so "extends" must also ignore
  // case.
  write(dir / "variante.rtm", R"({"layout": 1, "extends": "base.rtm", "title": "Variante",
    "page": {"orientation": "landscape"},
    "bands": [
      {"id": "cab", "merge": true, "elements": [{"id": "titulo", "text": "VARIANTE"}, {"id": "numero", "remove": true},
                                                {"id": "novo", "text": "NOVO", "x": 0, "y": 5, "w": 10, "h": 5}]},
      {"id": "rod", "remove": true},
      {"id": "extra", "kind": "body", "height": 3, "before": "itens"}
    ]})");
  Layout l = loadLayoutFile(dir / "VARIANTE.rtm");  // found without regard to case
  EXPECT_EQ(l.title, "Variante");
  EXPECT_TRUE(l.landscape);
  // Only the orientation is overridden: the A4 size comes from the base, and its 210 by 297 is
  // turned.
  EXPECT_DOUBLE_EQ(l.width(), 297);
  // Three base bands, less "rod", plus "extra", which "before" puts ahead of "itens" instead of at
  // the end.
  ASSERT_EQ(l.bands.size(), 3u);
  EXPECT_EQ(l.bands[0].id, "cab");
  EXPECT_EQ(l.bands[1].id, "extra");
  EXPECT_EQ(l.bands[2].id, "itens");
  ASSERT_EQ(l.bands[0].elements.size(), 2u);
  EXPECT_EQ(l.bands[0].elements[0].text, "VARIANTE");
  EXPECT_DOUBLE_EQ(l.bands[0].elements[0].w, 100);  // kept from the base
  EXPECT_EQ(l.bands[0].elements[1].id, "novo");
}

// A layout file is kept for the process while it is unchanged, and read again when it or its base
// changes (even to the same size).
TEST(ReportLayout, KeptLayoutIsReadAgainWhenItsFileOrItsBaseChanges) {
  TempDir dir;
  write(dir / "Base.rtm", kBase);
  auto variante = [&](const char* titulo) {
    write(dir / "variante.rtm", std::string(R"({"layout": 1, "extends": "Base.rtm", "title": ")") + titulo + "\"}");
  };
  variante("Um");
  auto primeiro = cachedLayoutFile(dir / "variante.rtm");
  EXPECT_EQ(primeiro->title, "Um");
  // Compares the pointers, not the contents: an unchanged file must give the very same object.
  EXPECT_EQ(cachedLayoutFile(dir / "variante.rtm"), primeiro) << "read again though unchanged";

  variante("Do");  // same size
  auto segundo = cachedLayoutFile(dir / "variante.rtm");
  EXPECT_EQ(segundo->title, "Do");
  // The variant lists no bands, so all three come from the base.
  EXPECT_EQ(segundo->bands.size(), 3u);

  // Only the base is rewritten, again to the same size; the variant's own file stays untouched, so
  // the change must be noticed through "extends".
  write(dir / "Base.rtm", fb::replaceAll(kBase, "\"height\": 20", "\"height\": 30"));
  auto terceiro = cachedLayoutFile(dir / "variante.rtm");
  EXPECT_NE(terceiro, segundo);
  EXPECT_DOUBLE_EQ(terceiro->bands[0].height, 30);

  // A kept layout must not outlive its file: once that is gone, the call throws.
  std::filesystem::remove(dir / "variante.rtm");
  EXPECT_THROW(cachedLayoutFile(dir / "variante.rtm"), ELayoutError);
}

TEST(ReportLayout, UnusableLayoutsRaiseTheirOwnErrorNamingFileElementAndCause) {
  TempDir dir;
  // The explicit length of 16 is needed because the literal holds a NUL, at which a plain
  // conversion would stop.
  write(dir / "binario.rtm", std::string("TPF0\x0bTppReport\0\x01", 16));
  write(dir / "texto.rtm", "object ppReport1: TppReport\n  Template.Version = '10.0'\nend\n");
  write(dir / "quebrado.rtm", "{\"layout\": 1, \"bands\": [ {\"id\": \"a\",, } ] }");
  write(dir / "semmarca.rtm", "{\"bands\": []}");
  write(dir / "versao.rtm", "{\"layout\": 7, \"bands\": []}");
  write(dir / "elemento.rtm", R"({"layout":1,"bands":[{"id":"b","elements":[{"id":"x","type":"chart"}]}]})");
  // The shortest cycle: a file that extends itself.
  write(dir / "ciclo.rtm", R"({"layout":1,"extends":"ciclo.rtm","bands":[]})");
  write(dir / "semdataset.rtm", R"({"layout":1,"bands":[{"id":"d","kind":"detail"}]})");
  // Each text is looked for as a substring, so an empty element matches whatever the error
  // reports. In "0(x)" the element's index is followed by its id.
  struct Case {
    const char* file;
    const char* element;
    const char* cause;
  } cases[] = {
      {"ausente.rtm", "", "não encontrado"},
      {"binario.rtm", "", "outro designer"},
      {"texto.rtm", "", "outro designer"},
      {"quebrado.rtm", "byte", "malformado"},
      {"semmarca.rtm", "", "não é um layout"},
      {"versao.rtm", "layout", "versão"},
      {"elemento.rtm", "bands/b/elements/0(x)/type", "desconhecido \"chart\""},
      {"ciclo.rtm", "extends", "ciclo"},
      {"semdataset.rtm", "bands/d/dataset", "sem dataset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      loadLayoutFile(dir / c.file);
      // Records the failure without leaving the loop, so the remaining files are still tried.
      ADD_FAILURE() << "no error";
    } catch (const ELayoutError& e) {
      EXPECT_NE(e.file().find(c.file), std::string::npos) << e.file();
      EXPECT_NE(e.element().find(c.element), std::string::npos) << e.element();
      EXPECT_NE(e.cause().find(c.cause), std::string::npos) << e.cause();
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos);
    }
  }
}
