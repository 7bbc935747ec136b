// The CT-e's XSD datasets: the engine run with the CT-e profile. The trees of the CT-e 3.00
// schemas, a CT-e written from the layout read and written back (as XML and as TX2), each rule
// in which the CT-e differs from the engine's default, and the edge cases of its datasets.
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"
#include "fiscal/cte/qbkXsdDatasetCTe.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "platform/server/XmlSigner.h"
#include "tests/common/TempDir.h"
#include "tests/cte/CTeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace fb::cte;
using namespace ctetest;
namespace fs = std::filesystem;
using fb::engine::TField;
using fb::engine::TqbkCustomXsdDataset;

namespace {

const std::string kSource = FISCO_SOURCE_DIR;
const std::string kNs = "http://www.portalfiscal.inf.br/cte";

std::string fixture() { return fb::readFile(kSource + "/tests/cte/data/cte_v3.00.xml"); }

// Element names, namespaces, attributes, texts and order of a document, one element a line;
// empty elements (no text, no attribute, no child) and the children of `skipBelow` left out.
std::string tree(const std::string& xml, const std::string& skipBelow = "") {
  std::string out;
  std::function<bool(fb::xml::Node)> empty = [&](fb::xml::Node n) {
    if (!n.attributes().empty()) return false;
    auto kids = n.childElements();
    if (kids.empty()) return n.text().empty();
    for (auto k : kids)
      if (!empty(k)) return false;
    return true;
  };
  std::function<void(fb::xml::Node, int)> walk = [&](fb::xml::Node n, int depth) {
    if (empty(n)) return;
    out += std::string(static_cast<std::size_t>(depth), ' ') + "{" + n.namespaceUri() + "}" + n.localName();
    for (auto a : n.attributes()) out += " @" + a.localName() + "=" + a.text();
    auto kids = n.childElements();
    bool cut = !skipBelow.empty() && n.localName() == skipBelow;  // shown as the empty element it becomes
    if (kids.empty() || cut) out += " = " + (cut ? std::string() : n.text());
    out += "\n";
    if (cut) return;
    for (auto k : kids) walk(k, depth + 1);
  };
  walk(fb::xml::Document::parse(xml).root(), 0);
  return out;
}

// ---- the generated tree as rows, for snapshots and for the comparison with the default profile

struct FieldRow {
  std::string name, cls;
  int size;
  std::string xpath, label;
};
struct DataSetRow {
  std::string name, xpath, master, index, masterFields, type;
  std::vector<FieldRow> fields;
};

std::vector<DataSetRow> describe(const TqbkCustomXsdDataset& d) {
  std::vector<DataSetRow> rows;
  for (const auto& ds : d.GetDataSets()) {
    DataSetRow r{ds->Name(), ds->XPath(), ds->MasterName, ds->IndexFieldNames(), ds->MasterFields(), ds->TypeName(), {}};
    for (const auto& f : ds->FieldList()) {
      const char* cls = dynamic_cast<TQbkHandleField*>(f.get())              ? "handle"
                        : dynamic_cast<TQbkFieldLink*>(f.get())              ? "link"
                        : dynamic_cast<fb::engine::TqbkXSDBlobField*>(f.get()) ? "blob"
                                                                             : "string";
      r.fields.push_back({f->FieldName(), cls, f->Size(), fb::engine::XsdField(f.get())->GetXPathText(), f->DisplayLabel()});
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string text(const std::vector<DataSetRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += "DATASET " + r.name + " xpath=" + r.xpath + " master=" + r.master + " index=" + r.index +
           " masterFields=" + r.masterFields + (r.type.empty() ? "" : " type=" + r.type) + "\n";
    for (const auto& f : r.fields)
      out += "  " + f.name + " " + f.cls + "(" + std::to_string(f.size) + ") " + f.xpath + " [" + f.label + "]\n";
  }
  return out;
}

void expectSnapshot(const std::string& name, const std::string& actual) {
  std::string file = kSource + "/tests/cte/data/snapshots/" + name;
  if (std::getenv("FISCO_UPDATE_SNAPSHOTS")) fb::writeFileAtomic(file, actual);
  EXPECT_EQ(actual, fb::readFile(file)) << "generation of " << name << " changed (FISCO_UPDATE_SNAPSHOTS=1 rewrites it)";
}

// A folder holding a copy of the CT-e 3.00 schemas, for mapping files that name them.
struct SchemaFolder {
  TempDir dir;
  SchemaFolder() {
    for (const auto& e : fs::directory_iterator(kCte300)) fs::copy_file(e.path(), dir.path() / e.path().filename());
  }
  std::string operator/(const std::string& f) const { return (dir.path() / f).string(); }
};

// A set for an element of a schema, without mapping file.
std::unique_ptr<TqbkXSDDatasetCTe> setFor(const std::string& xsd, const std::string& element) {
  auto d = std::make_unique<TqbkXSDDatasetCTe>();
  d->SetXsdFile(xsd);
  d->SetXSDElementName(element);
  return d;
}

// The fixture's rodo, standing alone in the CT-e namespace.
std::string rodoOf(const std::string& cte) {
  auto a = cte.find("<rodo>"), b = cte.find("</rodo>") + 7;
  return "<rodo xmlns=\"" + kNs + "\">" + cte.substr(a + 6, b - a - 6);
}

// The datasets' records as TX2: commands around each record, its non-empty value lines, and its
// details (by their link fields) inside it.
void tx2Of(fb::engine::TqbkXSDDataset& set, fb::engine::TQbkXSDClientDataSet* d, std::string& out) {
  bool main = d == set.GetMainDataSet();
  std::string suffix = main ? "" : fb::upper(d->Name());
  for (d->First(); !d->Eof(); d->Next()) {
    out += "INCLUIR" + suffix + "\r\n";
    for (const auto& f : d->FieldList()) {
      if (fb::engine::IsHandleOrLinkField(f.get()) || f->Text().empty()) continue;
      out += f->FieldName() + "=" + f->Text() + "\r\n";
    }
    for (const auto& f : d->FieldList())
      if (dynamic_cast<TQbkFieldLink*>(f.get()))
        tx2Of(set, set.FindDataSetByXPath(fb::engine::XsdField(f.get())->GetXPath().back()), out);
    out += "SALVAR" + suffix + "\r\n";
  }
}

}  // namespace

// ---- trees

TEST(CTeXsdTrees, SnapshotsOfEnviCTeAndEachModal) {
  const std::pair<const char*, const char*> roots[] = {
      {"enviCTe_v3.00.xsd", "enviCTe"},        {"cteModalRodoviario_v3.00.xsd", "rodo"},
      {"cteModalAereo_v3.00.xsd", "aereo"},    {"cteModalAquaviario_v3.00.xsd", "aquav"},
      {"cteModalFerroviario_v3.00.xsd", "ferrov"}, {"cteModalDutoviario_v3.00.xsd", "duto"},
      {"cteMultiModal_v3.00.xsd", "multimodal"}};
  for (const auto& [xsd, element] : roots) {
    TqbkCTeCustomXsdDataset d;
    d.SetXsdFile(kCte300 + "/" + xsd);
    d.Generate(element);
    std::string snap = text(describe(d)) + "NAMESPACES\n" + d.UsedNamespaces().Text();
    expectSnapshot(std::string(element) + "_v3.00.txt", snap);
  }
}

TEST(CTeXsdTrees, EnviCTeThroughTheDefaultProfileDiffersOnlyAsListed) {
  TqbkCustomXsdDataset engine;
  engine.SetXsdFile(kCte300 + "/enviCTe_v3.00.xsd");
  engine.Generate("enviCTe");
  TqbkCTeCustomXsdDataset cte;
  cte.SetXsdFile(kCte300 + "/enviCTe_v3.00.xsd");
  cte.Generate("enviCTe");
  const std::string expected = text(describe(cte));

  using Change = std::function<void(std::vector<DataSetRow>&)>;
  const std::pair<const char*, Change> differences[] = {
      {"own handle \"HANDLE\"",
       [](auto& rows) {
         for (auto& r : rows) {
           r.masterFields = r.masterFields.empty() ? "" : "HANDLE";
           for (auto& f : r.fields)
             if (f.name == "Handle") f.name = f.label = "HANDLE";
         }
       }},
      {"master handle \"HANDLE_\" + master, never cut",
       [](auto& rows) {
         for (auto& r : rows)
           for (auto& f : r.fields)
             if (f.cls == "handle" && fb::startsWith(f.name, "Handle_")) {
               f.name = f.label = "HANDLE_" + r.master;
               r.index = f.name;
             }
       }},
      {"data fields \"Campo\" + (field count + 1)",
       [](auto& rows) {
         for (auto& r : rows)
           for (std::size_t i = 0; i < r.fields.size(); ++i)
             if (r.fields[i].cls == "string") r.fields[i].name = "Campo" + std::to_string(i + 1);
       }},
      {"no type names on datasets",
       [](auto& rows) {
         for (auto& r : rows) r.type.clear();
       }},
  };
  for (std::size_t left = 0; left <= std::size(differences); ++left) {
    auto rows = describe(engine);
    for (std::size_t i = 0; i < std::size(differences); ++i)
      if (i != left) differences[i].second(rows);
    if (left == std::size(differences)) {
      EXPECT_EQ(text(rows), expected);
    }
    else EXPECT_NE(text(rows), expected) << "the difference \"" << differences[left].first << "\" does not show";
  }
}

// ---- a CT-e written from the layout

TEST(CTeDocument, XmlInXmlOutKeepsTheTreeAndValidatesWithTheModalPutBack) {
  const std::string cte = fixture();
  auto d = setFor(kCte300 + "/enviCTe_v3.00.xsd", "enviCTe");
  d->LoadFromXml(cte);
  EXPECT_EQ(d->GetHandlerByXPath("enviCTe/CTe/infCte/infCTeNorm/infDoc/infNFe")->RecordCount(), 3);
  EXPECT_EQ(d->GetHandlerByXPath("enviCTe/CTe/infCte/infCTeNorm/infCarga/infQ")->RecordCount(), 2);
  std::string xml = d->GetXML();
  // infModal is xs:any: the walk skips it and only its attribute comes back.
  EXPECT_EQ(tree(xml), tree(cte, "infModal"));
  EXPECT_NE(xml.find("<xObs>Entrega &amp; coleta &lt; 10 dias, acentuação à vontade</xObs>"), std::string::npos);

  // The document dataset's part: the modal goes back in, the CT-e is signed, and the batch is valid.
  std::string withModal = fb::replaceAll(xml, "<infModal versaoModal=\"3.00\"/>",
                                         "<infModal versaoModal=\"3.00\">" + cte.substr(cte.find("<rodo>"), cte.find("</rodo>") + 7 - cte.find("<rodo>")) + "</infModal>");
  ASSERT_NE(withModal, xml);
  fb::platform::SignatureOptions options;
  options.elementName = "infCte";
  options.referenceId = "CTe35240112345678000195570010000000011000000010";
  std::string signedXml = fb::platform::signXml(withModal, options, credential());
  EXPECT_EQ(schemaErrors(signedXml, "enviCTe_v3.00.xsd"), std::vector<std::string>{});

  // The modal through its own tree.
  auto rodo = setFor(kCte300 + "/cteModalRodoviario_v3.00.xsd", "rodo");
  rodo->LoadFromXml(rodoOf(cte));
  std::string rodoXml = rodo->GetXML();
  EXPECT_EQ(tree(rodoXml), tree(rodoOf(cte)));
  EXPECT_EQ(schemaErrors(rodoXml, "cteModalRodoviario_v3.00.xsd"), std::vector<std::string>{});
  EXPECT_EQ(rodo->GetHandlerByXPath("rodo/occ")->RecordCount(), 2);
}

TEST(CTeDocument, TheSameCTeAsTx2GivesTheSameXml) {
  SchemaFolder folder;
  auto fromXml = setFor(folder / "enviCTe_v3.00.xsd", "enviCTe");
  fromXml->LoadFromXml(fixture());
  const std::string expected = fromXml->GetXML();

  std::vector<std::string> lines;
  fromXml->WriteMappingTemplate(lines);
  fb::writeFileAtomic(folder / "MappingCTe.txt", fb::join(lines, "\r\n") + "\r\n");
  std::string tx2;
  tx2Of(*fromXml, fromXml->GetMainDataSet(), tx2);

  TqbkXSDDatasetCTe d;
  d.SetConfigSection("XML");
  d.SetMappingFileName(folder / "MappingCTe.txt");
  d.LoadFromTx2Text(tx2);
  EXPECT_EQ(d.GetXML(), expected);

  // And from a file.
  fb::writeFileAtomic(folder / "cte.tx2", tx2);
  TqbkXSDDatasetCTe f;
  f.SetConfigSection("XML");
  f.SetMappingFileName(folder / "MappingCTe.txt");
  f.LoadFromTx2(folder / "cte.tx2");
  EXPECT_EQ(f.GetXML(), expected);
}

// ---- the rules of the CT-e profile and the edge cases, on a small schema

namespace {

const std::string kRoot = "documentoDeTransporteEletronico";  // 31 characters: its master handle is longer

struct SmallSchema {
  TempDir dir;
  SmallSchema() {
    fb::writeFileAtomic(dir / "teste.xsd",
                        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:t\" targetNamespace=\"urn:t\" "
                        "elementFormDefault=\"qualified\"><xs:element name=\"" + kRoot + "\"><xs:complexType><xs:sequence>"
                        "<xs:element name=\"livre\" type=\"xs:string\" minOccurs=\"0\"/>"
                        "<xs:element name=\"um\" type=\"xs:string\" minOccurs=\"0\" maxOccurs=\"1\"/>"
                        "<xs:element name=\"obs\" type=\"xs:string\" minOccurs=\"0\"/>"
                        "<xs:element name=\"dois\" minOccurs=\"0\" maxOccurs=\"2\"><xs:complexType><xs:sequence>"
                        "<xs:element name=\"v\" type=\"xs:string\" minOccurs=\"0\"/></xs:sequence></xs:complexType></xs:element>"
                        "<xs:element name=\"muitos\" minOccurs=\"0\" maxOccurs=\"unbounded\"><xs:complexType><xs:sequence>"
                        "<xs:element name=\"w\" type=\"xs:string\" minOccurs=\"0\"/></xs:sequence></xs:complexType></xs:element>"
                        "<xs:element name=\"texto\" type=\"xs:string\" minOccurs=\"0\" maxOccurs=\"x\"/>"
                        "</xs:sequence><xs:attribute name=\"versao\" type=\"xs:string\"/></xs:complexType></xs:element>"
                        "</xs:schema>");
    fb::writeFileAtomic(dir / "Mapping.txt",
                        "[ENVIO]\r\nXsdFile=teste.xsd\r\nXSDElementName=" + kRoot + "\r\nIgnoredXPaths=\r\n"
                        "UseNamespacePrefixes=0\r\nXMLHeader=\r\nRootAttributes=\r\nFieldNamesSection=outra\r\n"
                        "IgnoreUnknownElements=1\r\n\r\n[comandos]\r\n" + kRoot + ".Insert=INCLUIR\r\n" + kRoot +
                        ".Post=SALVAR\r\ndois.Insert=INCLUIRDOIS\r\ndois.Post=SALVARDOIS\r\nmuitos.Insert=INCLUIRMUITOS\r\n"
                        "muitos.Post=SALVARMUITOS\r\n\r\n[" + kRoot + "]\r\num=" + kRoot + "/um\r\nobs_ValorAlterado_5=" + kRoot +
                        "/obs\r\nv=" + kRoot + "/dois/v\r\nw=" + kRoot + "/muitos/w\r\nversao=" + kRoot + "/@versao\r\n"
                        "\r\n[outra]\r\nOutroNome=" + kRoot + "/um\r\n\r\n[OBRIGATORIEDADE]\r\n" + kRoot + "/livre=true\r\n");
  }
  std::string operator/(const std::string& f) const { return (dir.path() / f).string(); }
  std::unique_ptr<TqbkXSDDatasetCTe> open() const {
    auto d = std::make_unique<TqbkXSDDatasetCTe>();
    d->SetConfigSection("ENVIO");
    d->SetMappingFileName(*this / "Mapping.txt");
    return d;
  }
};

}  // namespace

TEST(CTeXsdProfile, TreeOfTheSmallSchema) {
  SmallSchema s;
  auto d = s.open();
  d->GenerateDataSets();
  auto* root = d->GetMainDataSet();
  auto names = [](fb::engine::TQbkXSDClientDataSet* ds) {
    std::vector<std::string> out;
    for (const auto& f : ds->FieldList()) out.push_back(f->FieldName() + ":" + std::to_string(f->Size()));
    return out;
  };
  // maxOccurs 1 and a non-number stay in the root; 2 and "unbounded" open a dataset with a link.
  // The unmapped leaf is "Campo" + (field count + 1); "valorAlterado_5" is 500 wide; the section
  // named by FieldNamesSection and the mandatory list are not read.
  EXPECT_EQ(names(root), (std::vector<std::string>{"HANDLE:0", "Campo2:255", "um:255", "obs_ValorAlterado_5:500", "dois:20",
                                                   "muitos:20", "Campo7:255", "versao:255"}));
  auto* dois = d->FindDataSetByXPath(kRoot + "/dois");
  ASSERT_NE(dois, nullptr);
  EXPECT_EQ(names(dois), (std::vector<std::string>{"HANDLE:0", "HANDLE_" + kRoot + ":0", "v:255"}));
  EXPECT_EQ(dois->IndexFieldNames(), "HANDLE_" + kRoot);
  EXPECT_EQ(dois->MasterFields(), "HANDLE");
  EXPECT_NE(d->FindDataSetByXPath(kRoot + "/muitos"), nullptr);
  EXPECT_EQ(d->GetDataSets().Count(), 3);
  EXPECT_EQ(dois->TypeName(), "");
  EXPECT_FALSE(d->IgnoreUnknownElements);
  EXPECT_EQ(root->FindField("um")->DisplayLabel(), "um");
  EXPECT_EQ(root->FindField("Campo2")->DisplayWidth(), 20);

  // Handlers: one per XPath, string fields only.
  auto* h = d->GetHandlerByXPath(kRoot + "/dois");
  EXPECT_EQ(d->GetHandlerByXPath(kRoot + "/dois"), h);
  EXPECT_EQ(h->GetName(), "hndl" + kRoot + "/dois");
  EXPECT_EQ(messageOf([&] { d->GetHandlerByXPath("nada"); }), "DataSet nada não foi encontrado");
  EXPECT_EQ(h->FieldByName("v"), dois->FindField("v"));
  EXPECT_EQ(messageOf([&] { h->FieldByName("HANDLE"); }), "Invalid class typecast");
  EXPECT_EQ(messageOf([&] { d->GetHandler(kRoot)->FieldByName("HANDLE"); }), "Invalid class typecast");
}

TEST(CTeXsdProfile, WalkErrorsAndTheirWording) {
  TempDir dir;
  fb::writeFileAtomic(dir / "quebrado.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:q\" targetNamespace=\"urn:q\">"
                      "<xs:include schemaLocation=\"sumido.xsd\"/><xs:element name=\"A\" type=\"TSumido\"/>"
                      "<xs:element name=\"B\" type=\"zz:TNada\"/></xs:schema>");
  struct Case {
    const char* element;
    std::string cte, engine;
  } cases[] = {
      // the include is missing: the type it would declare is not found
      {"A", "Referência \"TSumido\" não encontrada", "Referência \"TSumido\" não encontrada"},
      // an undeclared prefix: the schema's message passes unchanged
      {"B", "Não foi encontrado namespace com o prefixo \"zz\"", "Referência \"zz:TNada\" não encontrada"},
  };
  for (const auto& c : cases) {
    TqbkCTeCustomXsdDataset cte;
    cte.SetXsdFile((dir / "quebrado.xsd").string());
    EXPECT_EQ(messageOf([&] { cte.Generate(c.element); }), c.cte);
    EXPECT_EQ(cte.GetDataSets().Count(), 0);
    TqbkCustomXsdDataset engine;
    engine.SetXsdFile((dir / "quebrado.xsd").string());
    EXPECT_EQ(messageOf([&] { engine.Generate(c.element); }), c.engine);
  }

  // Types that contain each other: no associative dataset, so the walk ends at its depth bound.
  fb::writeFileAtomic(dir / "biblioteca.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:b\" targetNamespace=\"urn:b\">"
                      "<xs:element name=\"Biblioteca\"><xs:complexType><xs:sequence>"
                      "<xs:element name=\"Autor\" type=\"TAutor\" maxOccurs=\"unbounded\"/></xs:sequence></xs:complexType>"
                      "</xs:element><xs:complexType name=\"TAutor\"><xs:sequence>"
                      "<xs:element name=\"Livro\" type=\"TLivro\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xs:sequence>"
                      "</xs:complexType><xs:complexType name=\"TLivro\"><xs:sequence>"
                      "<xs:element name=\"Autor\" type=\"TAutor\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
                      "</xs:sequence></xs:complexType></xs:schema>");
  TqbkCustomXsdDataset engine;
  engine.SetXsdFile((dir / "biblioteca.xsd").string());
  engine.Generate("Biblioteca");
  EXPECT_NE(engine.FindDataSet("Autor_Livro"), nullptr);
  TqbkCTeCustomXsdDataset cte;
  cte.SetXsdFile((dir / "biblioteca.xsd").string());
  EXPECT_NE(messageOf([&] { cte.Generate("Biblioteca"); }).find("Estrutura recursiva"), std::string::npos);
}

TEST(CTeXsdProfile, Tx2LinesFilesAndTexts) {
  SmallSchema s;
  const std::string head = "formato=tx2\r\n";
  struct Case {
    std::string text, expected;
  } cases[] = {
      // 1-based, header lines counted, the whole line
      {head + "INCLUIR\r\num=1\r\nnada=2\r\n", "Linha inválida: nada=2\rLinha 4"},
      // the looked-up name keeps its blank
      {"INCLUIR\r\num =1\r\n", "Linha inválida: um =1\rLinha 2"},
      // a name of the section that the dataset lacks
      {"INCLUIR\r\nv=1\r\n", "Campo \"v\" não encontrado no DataSet \"" + kRoot + "\" (xPath )."},
      {"INCLUIR\r\nINCLUIRDOIS\r\nw=1\r\n", "Campo \"w\" não encontrado no DataSet \"dois\" (xPath " + kRoot + "/dois)."},
      {"um=1\r\n", "O Tx2 não possui nenhuma linha de comando do arquivo de mapeamento; nenhum registro foi carregado."},
      {"", "Conteúdo TX2 não informado."},
      // any text: no "formato=tx2" needed
      {"INCLUIR\r\num=um=2 um=3\r\nSALVAR\r\n", "(nothing raised)"},
  };
  for (const auto& c : cases) {
    auto d = s.open();
    EXPECT_EQ(messageOf([&] { d->LoadFromTx2Text(c.text); }), c.expected) << c.text;
  }
  auto d = s.open();
  d->LoadFromTx2Text("INCLUIR\r\num=um=2 um=3\r\nSALVAR\r\n");
  EXPECT_EQ(d->GetHandler(kRoot)->FieldByName("um")->AsString(), "um=2 um=3");  // the value after the first "="

  // Files: the set's check, and the converter's when the file went away in between.
  EXPECT_EQ(messageOf([&] { d->LoadFromTx2(s / "nada.tx2"); }), "O arquivo TX2 \"" + s / "nada.tx2" + "\" não foi encontrado.");
  EXPECT_EQ(messageOf([&] { d->LoadFromTx2("INCLUIR\r\num=1\r\n"); }),
            "O arquivo TX2 \"INCLUIR\r\num=1\r\n\" não foi encontrado.");
  fb::writeFileAtomic(s / "um.tx2", "INCLUIR\r\num=arquivo\r\nSALVAR\r\n");
  auto f = s.open();
  f->SetFileName(s / "um.tx2");
  fs::remove(s / "um.tx2");
  EXPECT_EQ(messageOf([&] { f->Load(); }), "Arquivo " + f->GetFileName() + " não encontrado");

  // A text after a file is read as given, not the file again; XML likewise.
  fb::writeFileAtomic(s / "um.tx2", "INCLUIR\r\num=arquivo\r\nSALVAR\r\n");
  auto both = s.open();
  both->LoadFromTx2(s / "um.tx2");
  both->LoadFromTx2Text("INCLUIR\r\num=texto\r\nSALVAR\r\n");
  auto* h = both->GetHandler(kRoot);
  h->First();
  EXPECT_EQ(h->FieldByName("um")->AsString(), "arquivo");
  h->Last();
  EXPECT_EQ(h->FieldByName("um")->AsString(), "texto");
  fb::writeFileAtomic(s / "um.xml", "<" + kRoot + " xmlns=\"urn:t\"><um>arquivo</um></" + kRoot + ">");
  auto xml = s.open();
  xml->LoadFromXmlFile(s / "um.xml");
  xml->LoadFromXml("<" + kRoot + " xmlns=\"urn:t\"><um>texto</um></" + kRoot + ">");
  xml->GetHandler(kRoot)->Last();
  EXPECT_EQ(xml->GetHandler(kRoot)->FieldByName("um")->AsString(), "texto");

  // TX2 and XML only.
  auto db = s.open();
  db->SetFileType(fb::engine::TqbkFileType::ftDatabase);
  EXPECT_EQ(messageOf([&] { db->Load(); }), "Não há conversor para o tipo de arquivo ftDatabase.");
}

TEST(CTeXsdProfile, XmlWritingAndReading) {
  SmallSchema s;
  auto d = s.open();
  // An empty detail record, then records with values: each written where it belongs; the empty
  // mandatory element is not written; entities already in a text are not escaped twice; a CDATA
  // text is plain text.
  d->LoadFromTx2Text(
      "INCLUIR\r\num=a &lt; b & c\r\nobs_ValorAlterado_5=<![CDATA[x < y]]>\r\nversao=3.00\r\nINCLUIRDOIS\r\nSALVARDOIS\r\n"
      "INCLUIRDOIS\r\nv=segundo\r\nSALVARDOIS\r\nINCLUIRMUITOS\r\nw=1\r\nSALVARMUITOS\r\nINCLUIRMUITOS\r\nw=2\r\n"
      "SALVARMUITOS\r\nSALVAR\r\n");
  const std::string expected = "<" + kRoot + " xmlns=\"urn:t\" versao=\"3.00\"><um>a &lt; b &amp; c</um>"
                               "<obs>&lt;![CDATA[x &lt; y]]&gt;</obs><dois><v>segundo</v></dois>"
                               "<muitos><w>1</w></muitos><muitos><w>2</w></muitos></" + kRoot + ">";
  EXPECT_EQ(d->GetXML(), expected);
  d->UseNamespacePrefixes = true;  // the schema declares its namespace as the default one only
  EXPECT_EQ(d->GetXML(), expected);

  // Reading: a CDATA section is its text, without markers; a foreign root reads nothing.
  auto r = s.open();
  r->LoadFromXml("<" + kRoot + " xmlns=\"urn:t\"><um><![CDATA[a < b]]></um></" + kRoot + ">");
  EXPECT_EQ(r->GetHandler(kRoot)->FieldByName("um")->AsString(), "a < b");
  auto foreign = s.open();
  try {
    foreign->LoadFromXml("<outro xmlns=\"urn:t\"><um>1</um></outro>");
    ADD_FAILURE() << "a foreign root was read";
  } catch (const EqbkXSDEmptyParent& e) {
    EXPECT_EQ(e.message(), "Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
  }
  EXPECT_EQ(foreign->GetMainDataSet()->RecordCount(), 0);

  // External references stay unresolved.
  fb::writeFileAtomic(s / "segredo.txt", "SEGREDO");
  auto ext = s.open();
  messageOf([&] {
    ext->LoadFromXml("<!DOCTYPE " + kRoot + " [<!ENTITY x SYSTEM \"file://" + s / "segredo.txt" + "\">]><" + kRoot +
                     " xmlns=\"urn:t\"><um>&x;</um></" + kRoot + ">");
  });
  auto* main = ext->GetMainDataSet();
  for (main->First(); !main->Eof(); main->Next())
    EXPECT_EQ(main->FindField("um")->AsString().find("SEGREDO"), std::string::npos);
}

TEST(CTeXmlUtils, TextRoutinesAndTheFacetField) {
  EXPECT_EQ(CompactXml("<a>\r\n    <b>1</b>\r\n    texto\r\n</a>"), "<a><b>1</b> texto</a>");
  EXPECT_EQ(NormalizeXml("a<b>x<br>y</b"), " a<b>x\ny</b");  // not XML: line breaks and <br> all the same
  std::string br = "a<br/>b<br>c<br />";
  ReplaceBrTags(br);
  EXPECT_EQ(br, "a<br/>b\nc<br />");
  EXPECT_EQ(NormalizeXml("<a><b>1</b></a>"), "<a>\n<b>1</b>\n</a>");
  EXPECT_TRUE(IsValidXml("<a/>"));
  EXPECT_FALSE(IsValidXml("<a>"));

  TQbkXSDClientDataSetCTe ds;
  TQbkXSDStringField& f = *ds.CreateField<TQbkXSDStringField>("tpServ", 20);
  ds.CreateDataSet();
  ds.Append();
  f.SetDisplayLabel("tipo do serviço");
  f.SetDica("0, 1 ou 2");
  EXPECT_FALSE(f.GetObrigatorio());
  EXPECT_EQ(f.GetEnumeracao(), "");
  f.SetAsString("9");
  EXPECT_NO_THROW(f.Validar());  // no allowed values: anything goes
  f.SetEnumeracao("0,1,2 ");
  EXPECT_EQ(f.GetEnumeracao(), "0\r\n1\r\n2 \r\n");
  try {
    f.Validar();
    ADD_FAILURE() << "9 passed";
  } catch (const EqbkDataSetException& e) {
    EXPECT_EQ(std::string(e.what()), "Conteúdo 9 é inválido para o campo tpServ [tipo do serviço].\r\nDica: 0, 1 ou 2");
  }
  f.SetAsString("1");
  EXPECT_NO_THROW(f.Validar());
  f.SetAsString("");
  EXPECT_NO_THROW(f.Validar());
}
