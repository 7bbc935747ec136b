/*
 * Drives the way from an XSD schema to a tree of linked datasets, and from records in those
 * datasets to XML and back. Data come in as TX2 text, as XML or as rows of another dataset. The
 * tests that use a mapping copy a data folder to a temporary place, open a TqbkXSDDataset on it,
 * load something and compare the records, the XML or the exact message raised. The others give the
 * schema and the element name by hand, often with a schema written on the spot. The section has to
 * be set before the mapping file, and the datasets have to exist before records are added to them
 * by hand.
 */
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace fb::engine;
namespace fs = std::filesystem;

namespace {

// Both folders come from macros that have to be defined as string literals when this is compiled.
const std::string kSource = FISCO_SOURCE_DIR;
const std::string kDatasetSchemas = FISCO_SCHEMAS_DIR;
// The same string is expected as the xmlns of the written root and is the namespace the schema is
// registered under in validate, so the two cannot drift apart.
const std::string kAbrasfNs = "http://www.abrasf.org.br/nfse.xsd";

// A folder with copies of a test data folder (and, for the ABRASF mapping, of its schemas).
struct DataFolder {
  TempDir dir;
  explicit DataFolder(const std::string& name) {
    // The iterator does not descend and copy_file throws on a directory, so a data folder has to
    // be flat. Working on copies lets a test write, break or remove files without touching the
    // source tree.
    for (const auto& e : fs::directory_iterator(kSource + "/tests/engine/data/" + name))
      fs::copy_file(e.path(), dir.path() / e.path().filename());
    // The schemas land beside Mapping.txt. Without options copy_file throws when the target
    // exists, so a data file must not carry the name of a schema.
    if (name == "abrasf202")
      for (const auto& e : fs::directory_iterator(kDatasetSchemas + "/nfse/ABRASF/2.02"))
        fs::copy_file(e.path(), dir.path() / e.path().filename());
  }
  // Returns a string, not a path, so that an expected message can be written as text + folder /
  // "nada.xsd" + text: the slash binds tighter than the plus, and the file name is joined first.
  std::string operator/(const std::string& f) const { return (dir.path() / f).string(); }
};

// The section goes first because SetMappingFileName raises when no section is configured, as
// ConfigurationAndLoading checks. The datasets are left for the caller to generate or load.
std::unique_ptr<TqbkXSDDataset> open(const DataFolder& folder, const std::string& section) {
  auto d = std::make_unique<TqbkXSDDataset>();
  d->SetConfigSection(section);
  d->SetMappingFileName(folder / "Mapping.txt");
  return d;
}

// Element names, namespaces, attributes, texts and order of two documents, side by side.
std::string tree(const std::string& xml) {
  // Prefixes are left out and namespaces spelled in full, so two documents that differ only in
  // prefixes give the same text. For example <A v="1"><B>x</B></A> becomes "{}A @v=1" and, on the
  // next line with one blank before it, "{}B = x".
  std::string out;
  // A std::function, because a lambda held in an auto variable cannot name itself; it is captured
  // by reference and must not outlive this call.
  std::function<void(fb::xml::Node, int)> walk = [&](fb::xml::Node n, int depth) {
    out += std::string(static_cast<std::size_t>(depth), ' ') + "{" + n.namespaceUri() + "}" + n.localName();
    // Attributes are listed by local name without their namespace, and their order counts in the
    // comparison.
    for (auto a : n.attributes()) out += " @" + a.localName() + "=" + a.text();
    auto kids = n.childElements();
    // Text is taken just from elements without child elements, so indentation between elements
    // makes no difference. An empty leaf still shows its equals sign with nothing after it.
    if (kids.empty()) out += " = " + n.text();
    out += "\n";
    for (auto k : kids) walk(k, depth + 1);
  };
  auto doc = fb::xml::Document::parse(xml);
  walk(doc.root(), 0);
  return out;
}

std::vector<std::string> validate(const std::string& xml) {
  TqbkSchemaValidator v;
  v.SetSchemaFolder(kDatasetSchemas + "/nfse/ABRASF/2.02");
  v.AddSchema(kAbrasfNs, "nfse v202.xsd");
  v.LoadXML(xml);
  std::vector<std::string> errors;
  v.GetErrorList(errors);
  return errors;
}

// The generated tree as text, for snapshots: datasets with their links, fields with their class,
// size, kind and XPath.
std::string snapshot(TqbkCustomXsdDataset& d) {
  std::string out;
  for (const auto& ds : d.GetDataSets()) {
    out += "DATASET " + ds->Name() + " xpath=" + ds->XPath() + " type=" + ds->TypeName() + " master=" + ds->MasterName +
           " index=" + ds->IndexFieldNames() + " masterFields=" + ds->MasterFields() + "\n";
    for (const auto& f : ds->FieldList()) {
      // The last label is a fallback: a field that is none of the three classes tested shows as
      // "string", whatever its own class is.
      const char* cls = dynamic_cast<TQbkHandleField*>(f.get())   ? "handle"
                        : dynamic_cast<TQbkFieldLink*>(f.get())   ? "link"
                        : dynamic_cast<TqbkXSDBlobField*>(f.get()) ? "blob"
                                                                   : "string";
      // Meant for generated trees. XsdField gives null for the toolkit's own field classes, and
      // the result is used here as it comes, so each field in the list has to implement the
      // interface.
      IqbkXSDField* x = XsdField(f.get());
      out += "  " + f->FieldName() + " " + cls + "(" + std::to_string(f->Size()) + ") " + x->GetXsdType() + " " +
             x->GetXPathText() + "\n";
    }
  }
  // The namespaces close the text, so a change in what the generation collected shows up even when
  // datasets and fields stay the same.
  out += "NAMESPACES\n" + d.UsedNamespaces().Text();
  return out;
}

// With the variable set, to whatever value, even 0, the file in the source tree is rewritten and
// then read back, so the comparison holds trivially. The change then has to be judged by comparing
// the snapshot file with its former content.
void expectSnapshot(const std::string& name, const std::string& actual) {
  std::string file = kSource + "/tests/engine/data/snapshots/" + name;
  if (std::getenv("FISCO_UPDATE_SNAPSHOTS")) fb::writeFileAtomic(file, actual);
  std::string expected = fb::readFile(file);
  EXPECT_EQ(actual, expected) << "generation of " << name << " changed (FISCO_UPDATE_SNAPSHOTS=1 rewrites it)";
}

// Turns an outcome into text, so one EXPECT_EQ checks both that something was raised and what it
// said. The sentinel doubles as the expected value where nothing should be raised. An exception
// not derived from std::exception passes through to gtest.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace

// ---- the RPS batch, end to end

TEST(AbrasfBatch, Tx2ToDatasetsToXmlValidatesAndXmlComesBackTheSame) {
  DataFolder folder("abrasf202");
  auto d = open(folder, "ENVIAR");
  d->LoadFromTx2(folder / "lote.tx2");
  std::string xml = d->GetXML();
  // The expected start stops before the closing quote of the namespace, so whatever else the root
  // declares is left to the schema validation on the next line.
  EXPECT_TRUE(fb::startsWith(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><EnviarLoteRpsEnvio xmlns=\"" + kAbrasfNs));
  EXPECT_EQ(validate(xml), std::vector<std::string>{});
  // In element text the ampersand and the angle brackets are escaped while the double quotes stay
  // as they are.
  EXPECT_NE(xml.find("valor=1000 &amp; \"garantia\" &lt;12 meses&gt;</Discriminacao>"), std::string::npos);
  EXPECT_EQ(d->GetHandler("rps")->RecordCount(), 2);

  // The same document read as XML gives the same document back.
  auto back = open(folder, "ENVIAR");
  back->LoadFromXml(xml);
  std::string again = back->GetXML();
  // The round trip is compared as trees, not as text, since equal documents may still differ in
  // how they declare their namespaces.
  EXPECT_EQ(tree(again), tree(xml));
  EXPECT_EQ(validate(again), std::vector<std::string>{});

  // Through a file, and with the text given in place of a file name.
  fb::writeFileAtomic(folder / "lote.xml", xml);
  auto fromFile = open(folder, "ENVIAR");
  // The file is removed before GetXML runs, so the records must be complete when LoadFromXmlFile
  // returns.
  fromFile->LoadFromXmlFile(folder / "lote.xml");
  fs::remove(folder / "lote.xml");
  EXPECT_EQ(tree(fromFile->GetXML()), tree(xml));
  auto fromText = open(folder, "ENVIAR");
  // LoadFromTx2 takes a file name or the content itself. Here it gets the content, and because the
  // input is the same as for the first object the output has to match byte for byte.
  fromText->LoadFromTx2(fb::readFile(folder / "lote.tx2"));
  EXPECT_EQ(fromText->GetXML(), xml);
}

TEST(AbrasfBatch, NamespacePrefixesOfADefaultOnlyNamespaceStayValid) {
  DataFolder folder("abrasf202");
  auto d = open(folder, "ENVIAR");
  d->UseNamespacePrefixes = true;
  d->LoadFromTx2(folder / "lote.tx2");
  std::string xml = d->GetXML();
  // A namespace declared without a prefix has none to offer, and "default" must not be written in
  // its place. The validation then shows that the elements are still in the right namespace.
  EXPECT_EQ(xml.find("default:"), std::string::npos);
  EXPECT_EQ(validate(xml), std::vector<std::string>{});
}

// ---- generation

TEST(XsdGeneration, SnapshotsOfTheNFeAndAbrasfTrees) {
  // The base class works without a mapping: a schema file and the name of the root element are
  // enough to generate.
  TqbkCustomXsdDataset nfe;
  nfe.SetXsdFile(kDatasetSchemas + "/nfe/PL_009_V4/nfe_v4.00.xsd");
  nfe.Generate("NFe");
  // Counted apart from the snapshot, so this check still holds its ground when the snapshot is
  // being rewritten.
  EXPECT_EQ(nfe.GetDataSets().Count(), 23);
  expectSnapshot("nfe_v4.00.txt", snapshot(nfe));
  std::string first = snapshot(nfe);
  nfe.Generate("NFe");  // a repeated generation starts from scratch and gives the same tree
  EXPECT_EQ(snapshot(nfe), first);

  DataFolder folder("abrasf202");
  auto abrasf = open(folder, "ENVIAR");
  abrasf->GenerateDataSets();
  expectSnapshot("abrasf_v2.02.txt", snapshot(*abrasf));
}

TEST(XsdGeneration, ConstructsOfTheWalk) {
  DataFolder folder("pedido");
  auto d = open(folder, "ENVIO");
  d->GenerateDataSets();
  auto& list = d->GetDataSets();
  ASSERT_EQ(list.Count(), 3);
  // The three pointers belong to the list. Generating again rebuilds the datasets, which is why
  // the later part of this test asks for them anew instead of using these.
  TQbkXSDClientDataSet* pedido = list.GetItem(0);
  TQbkXSDClientDataSet* item = d->FindDataSet("item");
  // Lookups by name and by path ignore case: "item" finds Item, and the upper-case path finds
  // Pedido/Item/Parcela.
  TQbkXSDClientDataSet* parcela = d->FindDataSetByXPath("PEDIDO/ITEM/PARCELA");
  ASSERT_TRUE(pedido && item && parcela);
  EXPECT_EQ(d->GetMainDataSet(), pedido);
  EXPECT_EQ(item->XPath(), "Pedido/Item");
  EXPECT_EQ(item->Fields(0)->FieldName(), "Handle");
  // The first handle numbers the item itself, the second holds the handle of the order it belongs
  // to. Together with the index and the master field below, an item is tied to its order by
  // Handle_Pedido = Handle.
  EXPECT_EQ(item->Fields(1)->FieldName(), "Handle_Pedido");
  EXPECT_EQ(item->IndexFieldNames(), "Handle_Pedido");
  EXPECT_EQ(item->MasterFields(), "Handle");
  EXPECT_EQ(parcela->MasterName, "Item");  // maxOccurs 2 makes a dataset, 1 does not
  // The master keeps a link field at the very path of the detail dataset. It marks where the
  // detail belongs among the master's fields and holds no text to write.
  EXPECT_EQ(pedido->FindFieldByXPath("Pedido/Item"), pedido->FindField("Item"));
  EXPECT_NE(dynamic_cast<TQbkFieldLink*>(pedido->FindField("Item")), nullptr);

  // Mapped names, numbered duplicates, union, list, simple content, ignored path, attribute.
  EXPECT_TRUE(pedido->FindField("Observacao"));
  EXPECT_EQ(pedido->FindField("Observacao")->Size(), 255);
  EXPECT_EQ(XsdField(pedido->FindField("Codigo"))->GetXsdType(), "string");
  // No field stands at these three paths. The last is left out because the mapping lists
  // Pedido/Ignorado among its ignored paths.
  EXPECT_FALSE(pedido->FindFieldByXPath("Pedido/Lista"));
  EXPECT_FALSE(pedido->FindFieldByXPath("Pedido/Valor"));
  EXPECT_FALSE(pedido->FindFieldByXPath("Pedido/Ignorado"));
  // An attribute is a field like the others, told apart by the @ before the last name of its path.
  EXPECT_EQ(pedido->FindFieldByXPath("Pedido/@versao"), pedido->FindField("Versao"));
  EXPECT_TRUE(item->FindField("Descricao"));
  // Field names have to be unique within a dataset, so the second Descricao is numbered, while its
  // label keeps the name without the number.
  EXPECT_EQ(item->FindField("Descricao1")->DisplayLabel(), "Descricao");
  // A mandatory element gets a one-character tag-only field before its own field.
  EXPECT_EQ(pedido->FindField("Vazio")->Size(), 1);
  // Vazio takes no value: a TX2 that sets it is refused, and <Vazio/> is written without being
  // asked for, as the Tx2 test shows. Vazio1 is the element's own field.
  EXPECT_EQ(XsdField(pedido->FindField("Vazio"))->GetXsdType(), "xs:string");
  EXPECT_TRUE(pedido->FindField("Vazio1"));
  // Each file once, though they include themselves and each other.
  EXPECT_EQ(d->XmlSchemas().Count(), 2);

  // Field lengths from maxLength facets.
  d->UseFieldLength = true;
  // The flag is read while generating, so the tree has to be built again. Observacao had the
  // default 255 characters; with the 300 its schema allows it becomes a blob field.
  d->GenerateDataSets();
  EXPECT_NE(dynamic_cast<TqbkXSDBlobField*>(d->GetMainDataSet()->FindField("Observacao")), nullptr);

  // A deeper start node: nothing above it, paths from its name.
  d->SetXSDStartNode("Item");
  // Starting at Item leaves two datasets, Item and Parcela. Numero belongs to Pedido, above the
  // start node, and must be gone.
  d->GenerateDataSets();
  ASSERT_EQ(d->GetDataSets().Count(), 2);
  EXPECT_EQ(d->GetMainDataSet()->Name(), "Item");
  // The path of the start node's dataset is empty, yet the paths of its fields still begin with
  // its name, as in Item/Descricao.
  EXPECT_EQ(d->GetMainDataSet()->XPath(), "");
  EXPECT_TRUE(d->GetMainDataSet()->FindFieldByXPath("Item/Descricao"));
  EXPECT_FALSE(d->GetMainDataSet()->FindField("Numero"));
  EXPECT_EQ(d->FindDataSet("Parcela")->XPath(), "Item/Parcela");
}

TEST(XsdGeneration, ErrorsLeaveNothingBehind) {
  DataFolder folder("pedido");
  // One object goes through all these errors, so each step also shows that the error before it
  // left the object usable.
  TqbkCustomXsdDataset d;
  EXPECT_EQ(messageOf([&] { d.Generate("Pedido"); }), "Arquivo XSD não configurado.");
  // A missing file is reported by the setter, before a generation is tried.
  EXPECT_EQ(messageOf([&] { d.SetXsdFile(folder / "nada.xsd"); }), "Arquivo não encontrado: \"" + folder / "nada.xsd" + "\"");
  d.SetXsdFile(folder / "pedido.xsd");
  EXPECT_EQ(messageOf([&] { d.Generate("Nada"); }), "Nome do elemento \"Nada\" não encontrado no Schema XML");
  d.SetStartNode("Sumido");
  EXPECT_EQ(messageOf([&] { d.Generate("Pedido"); }), "Nó de início \"Sumido\" não encontrado no Schema XML");
  EXPECT_EQ(d.GetDataSets().Count(), 0);
  EXPECT_FALSE(d.GetGenerated());
  // The start node stays set across calls. Without clearing it, the next Generate would look for
  // "Sumido" again.
  d.SetStartNode("");
  d.Generate("Pedido");
  EXPECT_TRUE(d.GetGenerated());
  EXPECT_EQ(d.GetDataSets().Count(), 3);

  // The default namespace here is that of XML Schema itself, so the unprefixed TNada is looked up
  // there and found nowhere. Setting the file raises nothing; the reference is resolved while
  // generating.
  fb::writeFileAtomic(folder / "quebrado.xsd",
                      "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:q\">"
                      "<element name=\"A\" type=\"TNada\"/></schema>");
  d.SetXsdFile(folder / "quebrado.xsd");
  EXPECT_EQ(messageOf([&] { d.Generate("A"); }), "Referência \"TNada\" não encontrada");
  // The three datasets of the successful generation before are gone as well: a failed run does not
  // keep the old tree.
  EXPECT_EQ(d.GetDataSets().Count(), 0);

  // Filho has the type that contains it and occurs at most once, so it would be expanded in place
  // without end. A cycle through repeated elements is another matter, covered by the many-to-many
  // test below.
  fb::writeFileAtomic(folder / "recursivo.xsd",
                      "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" xmlns:r=\"urn:r\" targetNamespace=\"urn:r\">"
                      "<element name=\"No\" type=\"r:TNo\"/><complexType name=\"TNo\"><sequence>"
                      "<element name=\"Filho\" type=\"r:TNo\" minOccurs=\"0\"/></sequence></complexType></schema>");
  d.SetXsdFile(folder / "recursivo.xsd");
  EXPECT_NE(messageOf([&] { d.Generate("No"); }).find("Estrutura recursiva"), std::string::npos);
}

TEST(XsdGeneration, SchemasWithoutNamespaceAndWithUnqualifiedLocalElements) {
  TempDir dir;
  fb::writeFileAtomic(dir / "livre.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"A\"><xs:complexType>"
                      "<xs:sequence><xs:element name=\"B\" type=\"xs:string\"/></xs:sequence></xs:complexType></xs:element>"
                      "</xs:schema>");
  fb::writeFileAtomic(dir / "local.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:l\" targetNamespace=\"urn:l\">"
                      "<xs:element name=\"A\"><xs:complexType><xs:sequence><xs:element name=\"B\" type=\"xs:string\"/>"
                      "</xs:sequence></xs:complexType></xs:element></xs:schema>");
  // Neither schema sets elementFormDefault, so local elements are unqualified. In livre.xsd there
  // is no target namespace and nothing to declare. In local.xsd the global A is in urn:l but the
  // local B is in none, so the writer has to cancel the inherited default with xmlns="".
  for (const auto& [file, expected] : {std::pair<std::string, std::string>{"livre.xsd", "<A><B>x</B></A>"},
                                       {"local.xsd", "<A xmlns=\"urn:l\"><B xmlns=\"\">x</B></A>"}}) {
    // Without a mapping the file and the element are set by hand, and the document comes out
    // without an XML header.
    TqbkXSDDataset d;
    d.SetXsdFile((dir / file).string());
    d.SetXSDElementName("A");
    d.GenerateDataSets();
    auto* a = d.GetMainDataSet();
    a->Append();
    a->FieldByName("B")->SetAsString("x");
    a->Post();
    EXPECT_EQ(d.GetXML(), expected) << file;
  }
}

TEST(XsdGeneration, ManyToManyTypesMakeAnAssociativeDataset) {
  TempDir dir;
  // TAutor repeats TLivro and TLivro repeats TAutor. Since both sides are repeated, the cycle is
  // not refused but resolved with a dataset of links between the two.
  fb::writeFileAtomic(dir / "biblioteca.xsd",
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:b\" targetNamespace=\"urn:b\">"
                      "<xs:element name=\"Biblioteca\"><xs:complexType><xs:sequence>"
                      "<xs:element name=\"Autor\" type=\"TAutor\" maxOccurs=\"unbounded\"/>"
                      "</xs:sequence></xs:complexType></xs:element>"
                      "<xs:complexType name=\"TAutor\"><xs:sequence><xs:element name=\"Nome\" type=\"xs:string\"/>"
                      "<xs:element name=\"Livro\" type=\"TLivro\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
                      "</xs:sequence></xs:complexType>"
                      "<xs:complexType name=\"TLivro\"><xs:sequence><xs:element name=\"Titulo\" type=\"xs:string\"/>"
                      "<xs:element name=\"Autor\" type=\"TAutor\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
                      "</xs:sequence></xs:complexType></xs:schema>");
  TqbkCustomXsdDataset d;
  d.SetXsdFile((dir / "biblioteca.xsd").string());
  d.Generate("Biblioteca");
  TQbkXSDClientDataSet* assoc = d.FindDataSet("Autor_Livro");
  ASSERT_NE(assoc, nullptr);
  EXPECT_TRUE(assoc->Associativo);
  // The dataset is named after the two elements, its type after their two types.
  EXPECT_EQ(assoc->TypeName(), "TAutor_TLivro");
  EXPECT_EQ(assoc->MasterName, "Autor");
  // Both ends carry the name of the link dataset, so the association can be found from either
  // side.
  EXPECT_EQ(d.FindDataSet("Livro")->AssociationName, "Autor_Livro");
  EXPECT_EQ(d.FindDataSet("Autor")->AssociationName, "Autor_Livro");
  // The cast is unchecked and relies on Autor being a link field here. The flag marks the way
  // back, from the book to the author it was reached from.
  EXPECT_TRUE(static_cast<TQbkFieldLink*>(d.FindDataSet("Livro")->FindField("Autor"))->Bidirecional);

  // Each author's books are written inside that author's element, and the filters the writer
  // puts on the datasets are gone afterwards.
  TqbkXSDDataset w;
  w.SetXsdFile((dir / "biblioteca.xsd").string());
  w.SetXSDElementName("Biblioteca");
  w.GenerateDataSets();
  // Handles are numbered from 1 in insert order, so the rows need no explicit key: Ana, Bia and
  // Caio become 1, 2 and 3, and so do the three books. The pairs inserted below refer to these
  // numbers.
  auto add = [](TQbkXSDClientDataSet* ds, const char* field, std::vector<std::string> values) {
    for (const auto& v : values) {
      ds->Append();
      ds->FieldByName(field)->SetAsString(v);
      ds->Post();
    }
  };
  add(w.FindDataSet("Autor"), "Nome", {"Ana", "Bia", "Caio"});
  add(w.FindDataSet("Livro"), "Titulo", {"L1", "L2", "L3"});
  TQbkXSDClientDataSet* links = w.FindDataSet("Autor_Livro");
  // Author 1 gets books 1 and 2, author 2 gets book 3, and author 3 none, so Caio must come out
  // without a Livro element.
  for (auto [autor, livro] : {std::pair{1, 1}, {1, 2}, {2, 3}}) {
    links->Append();
    links->FieldByName("Handle_Autor")->SetAsInteger(autor);
    links->FieldByName("Handle_Livro")->SetAsInteger(livro);
    links->Post();
  }
  // Autor is a local, unqualified element, so it cancels the namespace of Biblioteca. Nome, Livro
  // and Titulo inherit that and need no declaration of their own.
  EXPECT_EQ(w.GetXML(),
            "<Biblioteca xmlns=\"urn:b\"><Autor xmlns=\"\"><Nome>Ana</Nome><Livro><Titulo>L1</Titulo></Livro>"
            "<Livro><Titulo>L2</Titulo></Livro></Autor><Autor xmlns=\"\"><Nome>Bia</Nome><Livro><Titulo>L3</Titulo></Livro>"
            "</Autor><Autor xmlns=\"\"><Nome>Caio</Nome></Autor></Biblioteca>");
  // A filter left on would hide books or links from whoever reads the datasets next; full counts
  // of three show that none remains.
  EXPECT_FALSE(w.FindDataSet("Livro")->Filtered());
  EXPECT_EQ(w.FindDataSet("Livro")->RecordCount(), 3);
  EXPECT_EQ(links->RecordCount(), 3);
}

// ---- the mapping-driven object

TEST(XsdDataset, ConfigurationAndLoading) {
  DataFolder folder("pedido");
  TqbkXSDDataset d;
  // The mapping file is read by section, so without a section the setter refuses the file.
  EXPECT_EQ(messageOf([&] { d.SetMappingFileName(folder / "Mapping.txt"); }),
            "Propriedade ConfigSection não configurada.");
  TqbkXSDDataset fresh;
  fresh.SetConfigSection("ENVIO");  // no mapping file yet: nothing changes
  EXPECT_EQ(fresh.GetXSDElementName(), "");
  fresh.SetMappingFileName(folder / "Mapping.txt");
  EXPECT_EQ(fresh.GetXSDElementName(), "Pedido");
  EXPECT_EQ(fresh.GetFieldNamesSection(), "Pedido");  // defaults to the element name
  EXPECT_EQ(fresh.IgnoredXPaths(), std::vector<std::string>{"Pedido/Ignorado"});
  EXPECT_EQ(fresh.RootAttributes().size(), 2u);

  // A fresh object writes the empty document: header, root, declarations, root attributes.
  EXPECT_EQ(fresh.GetXML(),
            "<?xml version=\"1.0\"?><Pedido xmlns=\"urn:teste:pedido\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:teste:pedido pedido.xsd\"/>");
  // Names are compared without regard to case, and the same handler object comes back for both
  // spellings.
  EXPECT_EQ(fresh.GetHandler("PEDIDO"), fresh.GetHandler("pedido"));
  EXPECT_EQ(messageOf([&] { fresh.GetHandler("Nada"); }), "DataSet Nada não foi encontrado");
  EXPECT_EQ(messageOf([&] { fresh.LoadFromXml(""); }), "XML não informado.");
  EXPECT_EQ(messageOf([&] { fresh.LoadFromXmlFile(folder / "nada.xml"); }),
            "O arquivo XML \"" + folder / "nada.xml" + "\" não foi encontrado.");
  EXPECT_EQ(messageOf([&] { fresh.SetFileName(folder / "nada.tx2"); }),
            "Arquivo não encontrado: \"" + folder / "nada.tx2" + "\"");
  // The file type decides which converter Load uses, and this type has none.
  fresh.SetFileType(TqbkFileType::ftRec);
  EXPECT_EQ(messageOf([&] { fresh.Load(); }), "Não há conversor para o tipo de arquivo ftRec.");
  // For a database the rows are handed over through the converter's ImportDataSet, so a plain Load
  // has nothing to read and says where to go instead.
  fresh.SetFileType(TqbkFileType::ftDatabase);
  EXPECT_NE(messageOf([&] { fresh.Load(); }).find("ImportDataSet"), std::string::npos);

  // Two loads add up.
  std::string tx2 = "formato=tx2\nINCLUIR\nNumero=1\nSALVAR\n";
  // In this text INCLUIR opens a record and SALVAR posts it. Loading does not empty the datasets
  // first, so the same text twice gives two records.
  auto twice = open(folder, "ENVIO");
  twice->LoadFromTx2(tx2);
  twice->LoadFromTx2(tx2);
  EXPECT_EQ(twice->GetHandler("Pedido")->RecordCount(), 2);

  // A text loaded after a file is read as given, not the file again.
  fb::writeFileAtomic(folder / "um.tx2", "formato=tx2\nINCLUIR\nNumero=arquivo\nSALVAR\n");
  auto both = open(folder, "ENVIO");
  both->LoadFromTx2(folder / "um.tx2");
  both->LoadFromTx2("formato=tx2\nINCLUIR\nNumero=texto\nSALVAR\n");
  auto* h = both->GetHandler("Pedido");
  std::vector<std::string> numbers;
  // The cursor is moved to the start first, since loading leaves it wherever the last record was
  // added.
  for (h->First(); !h->Eof(); h->Next()) numbers.push_back(h->FieldByName("Numero")->AsString());
  EXPECT_EQ(numbers, (std::vector<std::string>{"arquivo", "texto"}));

  // Writing reads only the datasets: the file loaded before may be gone.
  auto gone = open(folder, "ENVIO");
  gone->LoadFromTx2(folder / "um.tx2");
  fs::remove(folder / "um.tx2");
  EXPECT_NE(gone->GetXML().find("<Numero>arquivo</Numero>"), std::string::npos);

  std::vector<std::string> lines;
  TqbkXSDDataset none;
  EXPECT_EQ(messageOf([&] { none.WriteMappingTemplate(lines); }), "Datasets não foram gerados");
  twice->WriteMappingTemplate(lines);
  auto at = std::find(lines.begin(), lines.end(), "[comandos]");
  ASSERT_NE(at, lines.end());
  // The template writes the commands of each dataset together, so Item's insert stands two lines
  // after Pedido's, with the dataset name appended to the command.
  EXPECT_EQ(*(at + 1), "Pedido.Insert=INCLUIR");
  EXPECT_EQ(*(at + 3), "Item.Insert=INCLUIRITEM");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Observacao=Pedido/Obs"), lines.end());
}

// ---- TX2

TEST(Tx2, LinesCommandsAndTheirErrors) {
  DataFolder folder("pedido");
  struct Case {
    std::string body, expected;
    bool ignoreUnknown = false;
  };
  // The loop puts "formato=tx2" before each body, so the line numbers in the messages are one
  // higher than in the body: Desconhecido is the third line here and reported as Linha 4. The
  // literal "\x01" is split from "b" because a hex escape would swallow the letter. The text with
  // a NUL gives its length, 19, as it would otherwise end at that byte.
  const Case cases[] = {
      {"sem comando nenhum\n", "O Tx2 não possui nenhuma linha de comando do arquivo de mapeamento; nenhum registro foi carregado."},
      {"INCLUIR\nNumero=1\nMarca=x\nSALVAR\n", "Campo \"Marca\" não encontrado no DataSet \"Pedido\"."},
      {"INCLUIR\nNumero=1\nINCLUIRITEM\nMarca=x\n", "Campo \"Marca\" não encontrado no DataSet \"Item\"."},
      {"INCLUIR\nNumero=1\nDesconhecido=2\n", "Campo inválido: Desconhecido\rLinha 4"},
      {"INCLUIR\nlinha sem igual\n", "Campo inválido: \rLinha 3"},
      {"INCLUIRFANTASMA\n", "DataSet \"fantasma\" não encontrado na lista."},
      {"INCLUIR\nNumero=1\nVazio=x\n", "O campo \"Vazio\" é um campo de tag obrigatória e não deve conter valor"},
      // Values the document could not carry, whole and well-formed, are refused naming the field.
      {"INCLUIR\nNumero=a\x01" "b\n", "Campo \"Numero\" do DataSet \"Pedido\": o valor contém o caractere U+0001, que o XML não admite."},
      {std::string("INCLUIR\nNumero=a\0b\n", 19), "Campo \"Numero\" do DataSet \"Pedido\": o valor contém o caractere U+0000, que o XML não admite."},
      {"INCLUIR\nNumero=\xEF\xBF\xBF\n", "Campo \"Numero\" do DataSet \"Pedido\": o valor contém o caractere U+FFFF, que o XML não admite."},
      {"INCLUIR\nNumero=S\xE3o Paulo\n", "Campo \"Numero\" do DataSet \"Pedido\": o valor não é um texto UTF-8 válido."},
      {"INCLUIR\nObservacao=" + std::string(100000, 'x') + "\n",
       "Campo \"Observacao\" do DataSet \"Pedido\": o valor tem 100000 caracteres, mais que os 255 permitidos."},
      {"INCLUIR\nDesconhecido=2\nlinha sem igual\nINCLUIRFANTASMA\nCampoFantasma=1\nNumero=3\nSALVAR\n", "", true},
      // A record its insert opened and no post saved: named by its place and line, whether the
      // next insert of its dataset or the end of the text finds it open.
      {"INCLUIR\nNumero=1\nINCLUIRITEM\nDescricao=a\nincluiritem\nDescricao=b\nSALVARITEM\nSALVAR\n",
       "O registro 1 de \"Item\", aberto na linha 4 (INCLUIRITEM), não foi fechado com SALVARITEM antes da linha 6 "
       "(INCLUIRITEM)."},
      {"INCLUIR\nNumero=1\nINCLUIRITEM\nDescricao=a\nSALVARITEM\nINCLUIRITEM\nDescricao=b\nSALVAR\n",
       "O registro 2 de \"Item\", aberto na linha 7 (INCLUIRITEM), não foi fechado com SALVARITEM até o fim do TX2."},
      {"INCLUIR\nNumero=1\n", "O registro 1 de \"Pedido\", aberto na linha 2 (INCLUIR), não foi fechado com SALVAR até o fim do TX2."},
  };
  for (const auto& c : cases) {
    // A new object for each case, so records left by a load that stopped halfway cannot affect the
    // next.
    auto d = open(folder, "ENVIO");
    d->IgnoreUnknownElements = c.ignoreUnknown;
    EXPECT_EQ(messageOf([&] { d->LoadFromTx2("formato=tx2\n" + c.body); }), c.ignoreUnknown ? "(nothing raised)" : c.expected)
        << c.body;
  }
  auto d = open(folder, "ENVIO");
  // A field line ahead of the first INCLUIR raises nothing, although no record is open for it yet.
  EXPECT_EQ(messageOf([&] { d->LoadFromTx2("formato=tx2\nNumero=1\nINCLUIR\nSALVAR\n"); }), "(nothing raised)");
  // A field the mapping lists as having no place in the layout (TX2SemLugar) is taken and written
  // nowhere, while an unknown one is refused (above).
  auto semLugar = open(folder, "ENVIO");
  EXPECT_EQ(messageOf([&] { semLugar->LoadFromTx2("formato=tx2\nINCLUIR\ntransacao=9\nNumero=1\nSALVAR\n"); }),
            "(nothing raised)");
  const std::string semLugarXml = semLugar->GetXML();
  EXPECT_NE(semLugarXml.find("<Numero>1</Numero>"), std::string::npos) << semLugarXml;
  EXPECT_EQ(semLugarXml.find("Transacao"), std::string::npos) << semLugarXml;
  // A TX2 past the size bound is refused before it is read, naming the bound.
  const std::string grande = "formato=tx2\nINCLUIR\n" + std::string(fb::engine::kTamanhoMaximoTx2, 'x');
  // The message counts the whole text, not just the long line: the two lines in front add 20 bytes
  // to the bound of 10485760, giving 10485780. Given as content or as a file, the text must be
  // refused with the same words.
  const std::string mensagemGrande = "O TX2 tem " + std::to_string(grande.size()) +
                                     " bytes, mais que o limite de 10 MB (10485760 bytes) por TX2.";
  EXPECT_EQ(messageOf([&] { d->LoadFromTx2(grande); }), mensagemGrande);
  fb::writeFileAtomic(folder / "grande.tx2", grande);
  EXPECT_EQ(messageOf([&] { d->LoadFromTx2(folder / "grande.tx2"); }), mensagemGrande);
  auto early = open(folder, "ENVIO");
  // A text of several lines that does not begin with the format line is taken for bad content,
  // while a single path is taken for a file name and reported as missing.
  EXPECT_EQ(messageOf([&] { early->LoadFromTx2("INCLUIR\r\nNumero=1\r\nSALVAR"); }), "Conteúdo do Tx2 informado inválido.");
  EXPECT_EQ(messageOf([&] { early->LoadFromTx2(folder / "nada.tx2"); }),
            "Arquivo TX2 não foi encontrado no caminho \"" + folder / "nada.tx2" + "\"");
  auto mentions = open(folder, "ENVIO");  // a value that names a file is still a value
  mentions->LoadFromTx2("formato=tx2\nINCLUIR\nNumero=anexo.txt\nSALVAR\n");
  EXPECT_EQ(mentions->GetHandler("Pedido")->FieldByName("Numero")->AsString(), "anexo.txt");

  // A value of exactly the size allowed, tabs and accents included, is kept whole.
  auto cheio = open(folder, "ENVIO");
  // One tab, 253 letters and one accented letter make 255 characters but 256 bytes in UTF-8, so
  // this passes just because the limit counts characters.
  const std::string longo = "\t" + std::string(253, 'x') + "ç";
  cheio->LoadFromTx2("formato=tx2\nINCLUIR\nObservacao=" + longo + "\nSALVAR\n");
  EXPECT_EQ(cheio->GetHandler("Pedido")->FieldByName("Observacao")->AsString(), longo);
  // With the field sized from the schema, the schema's maxLength is the limit.
  auto esquema = open(folder, "ENVIO");
  esquema->UseFieldLength = true;
  EXPECT_EQ(messageOf([&] { esquema->LoadFromTx2("formato=tx2\nINCLUIR\nObservacao=" + std::string(301, 'x') + "\n"); }),
            "Campo \"Observacao\" do DataSet \"Pedido\": o valor tem 301 caracteres, mais que os 300 permitidos.");

  // Commands in any case, values as written after the first "=" (their own name included).
  auto ok = open(folder, "ENVIO");
  // Mixes command spellings with CRLF line ends. The carriage returns must not end up in the
  // values, and Numero keeps everything after its first equals sign.
  ok->LoadFromTx2(
      "formato=tx2\r\nincluir\r\nNumero=N=1 Numero=2\r\nVersao=1.00\r\nIncluirItem\r\nDescricao=a\r\n"
      "INCLUIRPARCELA\r\nValorParcela=10\r\nSALVARPARCELA\r\nSALVARITEM\r\nSALVAR\r\n");
  EXPECT_EQ(ok->GetHandler("Pedido")->FieldByName("Numero")->AsString(), "N=1 Numero=2");
  EXPECT_EQ(ok->GetHandler("Parcela")->RecordCount(), 1);
  EXPECT_EQ(ok->GetXML(),
            "<?xml version=\"1.0\"?><Pedido xmlns=\"urn:teste:pedido\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"urn:teste:pedido pedido.xsd\" versao=\"1.00\"><Numero>N=1 Numero=2</Numero><Vazio/>"
            "<Item><Descricao>a</Descricao><Parcela><Valor>10</Valor></Parcela></Item></Pedido>");
}

// ---- XML writing and reading

TEST(XmlWriting, RecordsCDataPrefixesAndXPathChoices) {
  DataFolder folder("pedido");
  auto d = open(folder, "ENVIO");
  // Clearing the root attributes and the header that the mapping supplies keeps the expected text
  // down to what the records produce.
  d->RootAttributes().clear();
  d->SetXMLHeader("");
  // An item that writes nothing, then items that do: each still gets its own element.
  d->LoadFromTx2(
      "formato=tx2\nINCLUIR\nNumero=7\nObservacao=<![CDATA[a < b]]>\nCodigo=<![CDATA[só o começo\n"
      "INCLUIRITEM\nSALVARITEM\nINCLUIRITEM\nDescricao=x\nSALVARITEM\nINCLUIRITEM\nDescricao=y\n"
      "INCLUIRPARCELA\nValorParcela=1\nSALVARPARCELA\nINCLUIRPARCELA\nValorParcela=2\nSALVARPARCELA\nSALVARITEM\nSALVAR\n");
  // A value wrapped in both CDATA markers is written as a CDATA section. Codigo has the opening
  // marker without the closing one, so it is ordinary text and its angle bracket is escaped. The
  // first item has no values and leaves no empty Item element.
  const std::string expected =
      "<Pedido xmlns=\"urn:teste:pedido\"><Numero>7</Numero><Obs><![CDATA[a < b]]></Obs>"
      "<Codigo>&lt;![CDATA[só o começo</Codigo><Vazio/><Item><Descricao>x</Descricao></Item>"
      "<Item><Descricao>y</Descricao><Parcela><Valor>1</Valor></Parcela><Parcela><Valor>2</Valor></Parcela></Item></Pedido>";
  EXPECT_EQ(d->GetXML(), expected);

  // Read back, the CDATA element keeps its markers and the document comes out the same.
  auto back = open(folder, "ENVIO");
  back->RootAttributes().clear();
  back->SetXMLHeader("");
  back->LoadFromXml(expected);
  EXPECT_EQ(back->GetHandler("Pedido")->FieldByName("Observacao")->AsString(), "<![CDATA[a < b]]>");
  EXPECT_EQ(back->GetXML(), expected);

  // With prefixes: the schema's own prefix for its namespace.
  d->UseNamespacePrefixes = true;
  // The flag was changed after loading and takes effect at once, since it is read each time the
  // XML is written.
  EXPECT_EQ(fb::startsWith(d->GetXML(), "<p:Pedido xmlns:p=\"urn:teste:pedido\"><p:Numero>7</p:Numero>"), true)
      << d->GetXML();

  // A field with two places needs a choice.
  d->UseNamespacePrefixes = false;
  // Numero now has two paths, index 0 being Pedido/Numero and index 1 Pedido/Obs. The writer will
  // not pick one by itself.
  XsdField(d->GetMainDataSet()->FindField("Numero"))->GetXPath().push_back("Pedido/Obs");
  EXPECT_EQ(messageOf([&] { d->GetXML(); }), "Campo \"Numero\" possui mais de um XPath.");
  // The callback outlives this call, so it keeps its own copy of the number. Fields other than
  // Numero leave the choice untouched.
  auto choose = [&](int which) {
    d->OnBeforeGenerateNode = [which](TField* f, int& chosen) {
      if (f->FieldName() == "Numero") chosen = which;
    };
  };
  choose(1);
  EXPECT_NE(d->GetXML().find("<Obs>7</Obs>"), std::string::npos);
  // -1 stands for no choice, and 5 below lies past the two paths; each has its own message.
  choose(-1);
  EXPECT_EQ(messageOf([&] { d->GetXML(); }), "XPath não escolhido para o campo \"Numero\".");
  choose(5);
  EXPECT_EQ(messageOf([&] { d->GetXML(); }), "XPath escolhido para o campo \"Numero\" inexistente.");
}

TEST(XmlReading, StructureMismatchAndImport) {
  DataFolder folder("pedido");
  auto d = open(folder, "ENVIO");
  // Caught by its own class instead of through messageOf, because the type of the exception
  // matters here as well as its text.
  try {
    d->LoadFromXml("<Outro xmlns=\"urn:teste:pedido\"/>");
    FAIL();
  } catch (const EqbkXSDEmptyParent& e) {
    EXPECT_EQ(e.message(), "Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
  }
  d->SetFileContent("");  // no text: the document read before is not read again
  EXPECT_EQ(messageOf([&] { d->Load(); }), "XML está vazio.");
  EXPECT_THROW(d->LoadFromXml("<Pedido>"), Exception);

  // Rows of another dataset, matched by dataset and field names.
  TqbkDataSet source;
  source.SetName("PEDIDO");
  source.AddFieldDef("numero", TFieldType::ftString, 10);
  source.AddFieldDef("outro", TFieldType::ftString, 10);
  source.CreateDataSet();
  // The middle row has an empty numero. Its other field holds a value but has no counterpart in
  // Pedido, so nothing of that row can be copied.
  for (const char* n : {"1", "", "3"}) {
    source.Append();
    source.FieldByName("numero")->SetAsString(n);
    source.FieldByName("outro")->SetAsString("x");
    source.Post();
  }
  // The converter follows the file type, so the type is set before asking for the converter that
  // takes rows.
  d->SetFileType(TqbkFileType::ftDatabase);
  d->GetConverter()->ImportDataSet(source);
  auto* h = d->GetHandler("Pedido");
  EXPECT_EQ(h->RecordCount(), 2);  // the row with nothing to copy adds no record
  h->First();
  EXPECT_EQ(h->FieldByName("Numero")->AsString(), "1");
}
