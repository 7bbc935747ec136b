// The MDF-e dataset engine: the fiscal engine run with the MDF-e profile, side by side with the
// engine's own rules on the same schemas, mapping files and documents.
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeXMLUtils.h"
#include "fiscal/mdfe/qbkXsdMDFeDataset.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace fb::mdfe;
namespace fs = std::filesystem;
namespace eng = fb::engine;

namespace {

const std::string kMdfeFolder = std::string(FISCO_SCHEMAS_DIR) + "/mdfe/PL_MDFe_300a";

// A small layout with each construct whose handling differs.
const char* const kXsd = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="urn:teste" targetNamespace="urn:teste"
           elementFormDefault="qualified">
  <xs:element name="item" type="xs:string"/>
  <xs:element name="doc">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="a" type="xs:string"/>
        <xs:element name="b" type="xs:string" minOccurs="0"/>
        <xs:element name="marca" minOccurs="0">
          <xs:complexType><xs:attribute name="cor" type="xs:string"/></xs:complexType>
        </xs:element>
        <xs:element name="valor" type="xs:string" minOccurs="0"/>
        <xs:element name="valor" minOccurs="0">
          <xs:complexType><xs:attribute name="moeda" type="xs:string"/></xs:complexType>
        </xs:element>
        <xs:element name="obs" type="xs:string" minOccurs="0"/>
        <xs:element name="nota" type="xs:string" minOccurs="0" maxOccurs="unbounded"/>
        <xs:element ref="item" minOccurs="0" maxOccurs="unbounded"/>
        <xs:element name="grupoComNomeMuitoMaisComprido" minOccurs="0" maxOccurs="unbounded">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="CNPJ" type="xs:string"/>
              <xs:element name="sub" minOccurs="0" maxOccurs="unbounded">
                <xs:complexType><xs:sequence><xs:element name="CNPJ" type="xs:string"/></xs:sequence></xs:complexType>
              </xs:element>
              <xs:element name="CNPJ" type="xs:string" minOccurs="0"/>
            </xs:sequence>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";

// doc/b is declared mandatory here though the schema makes it optional, and unknown elements are
// to be ignored: two settings the rule sets treat differently. The commands section ties the TX2
// words INCLUIR and SALVAR to inserting and posting a record of doc.
const char* const kMapping = R"([XML]
XsdFile=teste.xsd
XSDElementName=doc
IgnoreUnknownElements=1

[OBRIGATORIEDADE]
doc/b=true

[comandos]
doc.Insert=INCLUIR
doc.Post=SALVAR

[doc]
a=doc/a
b=doc/b
)";

// The mapping names the schema without a folder, so both files are written side by side. Each test
// owns its copy, which goes when the test ends.
struct Pasta {
  TempDir dir;
  Pasta() {
    fb::writeFileAtomic(dir.path() / "teste.xsd", kXsd);
    fb::writeFileAtomic(dir.path() / "Mapping.txt", kMapping);
  }
  std::string operator/(const std::string& f) const { return (dir.path() / f).string(); }
};

// The section is named before the mapping file, because SetMappingFileName reads the file at once,
// and the section is where the schema and the root element are given. The datasets can be
// generated only after that.
template <typename D>
std::unique_ptr<D> aberto(const Pasta& pasta) {
  auto d = std::make_unique<D>();
  d->SetConfigSection("XML");
  d->SetMappingFileName(pasta / "Mapping.txt");
  d->GenerateDataSets();
  return d;
}

// Every dataset with its fields: name, class and XPath list.
std::set<std::string> arvore(const eng::TqbkCustomXsdDataset& d) {
  // A set of text lines compares two trees whatever their order, and a failure prints the very
  // lines that differ.
  std::set<std::string> out;
  for (const auto& ds : d.GetDataSets()) {
    out.insert("DATASET " + ds->Name() + " " + ds->XPath() + " index=" + ds->IndexFieldNames() +
               " master=" + ds->MasterFields());
    for (const auto& f : ds->FieldList()) {
      // The first cast that succeeds names the class, so the order counts. A detail's link to its
      // master prints as a handle too.
      const char* cls = dynamic_cast<eng::TQbkHandleField*>(f.get())   ? "handle"
                        : dynamic_cast<eng::TQbkFieldLink*>(f.get())   ? "link"
                        : dynamic_cast<eng::TqbkXSDBlobField*>(f.get()) ? "blob"
                                                                        : "string";
      out.insert("  " + ds->Name() + "." + f->FieldName() + " " + cls + " " + eng::XsdField(f.get())->GetXPathText());
    }
  }
  return out;
}

// Reads the dataset's current record; the dataset must exist, as the result of the search is used
// unchecked.
std::string campo(eng::TqbkCustomXsdDataset& d, const std::string& dataset, const std::string& nome) {
  return d.FindDataSet(dataset)->FieldByName(nome)->Text();
}

}  // namespace

// The official layout and its four modes come out of both rule sets as the same tree, but for
// the names of the handle fields: the MDF-e profile renames, it adds or drops nothing.
TEST(MDFeXsdEngine, OfficialTreesDifferOnlyInTheHandleNames) {
  const std::pair<const char*, const char*> esquemas[] = {{"enviMDFe_v3.00.xsd", "enviMDFe"},
                                                          {"mdfeModalRodoviario_v3.00.xsd", "rodo"},
                                                          {"mdfeModalAereo_v3.00.xsd", "aereo"},
                                                          {"mdfeModalAquaviario_v3.00.xsd", "aquav"},
                                                          {"mdfeModalFerroviario_v3.00.xsd", "ferrov"}};
  for (const auto& [xsd, elemento] : esquemas) {
    SCOPED_TRACE(xsd);
    eng::TqbkXSDDataset padrao;
    TqbkXSDMDFeDataset mdfe;
    std::set<std::string> traduzida;
    // Both objects get the same calls through the engine's type, so a difference in the trees
    // comes from the profile and not from the set-up.
    for (eng::TqbkXSDDataset* d : {static_cast<eng::TqbkXSDDataset*>(&padrao), static_cast<eng::TqbkXSDDataset*>(&mdfe)}) {
      d->SetXsdFile(kMdfeFolder + "/" + xsd);
      d->SetStartNode(elemento);
      d->Generate(elemento);
    }
    // Each line is copied, since it is rewritten. "index=Handle_doc master=Handle" becomes
    // "index=XSDDS_ID_doc" by the first replacement and "master=XSDDS_ID" by the third; the
    // second, with its dot and space, catches only a field named exactly Handle.
    for (std::string linha : arvore(padrao)) {
      linha = fb::replaceAll(linha, "Handle_", "XSDDS_ID_");
      linha = fb::replaceAll(linha, ".Handle ", ".XSDDS_ID ");
      linha = fb::replaceAll(linha, "=Handle", "=XSDDS_ID");
      traduzida.insert(linha);
    }
    // No master name in these layouts is long enough for the cut to 31 characters to matter.
    EXPECT_EQ(arvore(mdfe), traduzida);
    // Two empty trees would also be equal, so at least one dataset is required.
    EXPECT_GT(mdfe.GetDataSets().Count(), 0);
  }
}

// The generation differences, each shown on the small layout.
TEST(MDFeXsdEngine, GenerationDiffersAsTheProfileSays) {
  Pasta pasta;
  auto padrao = aberto<eng::TqbkXSDDataset>(pasta);
  auto mdfe = aberto<TqbkXSDMDFeDataset>(pasta);
  const std::set<std::string> p = arvore(*padrao), m = arvore(*mdfe);
  struct Caso {
    const char* diferenca;
    const char* padrao;  // a line only the engine's rules give ("" none)
    const char* mdfe;    // a line only the MDF-e rules give ("" none)
  };
  // The master's name has 29 letters. The engine's "Handle_" plus 29 makes 36 characters, cut to
  // 31, hence the ending "MaisCom"; the MDF-e link has 9 + 29 = 38 and is kept whole. In the first
  // row the engine gives the mandatory doc/b a second field, b1, which the MDF-e rules do not
  // create.
  const Caso casos[] = {
      {"tag-only field of OBRIGATORIEDADE", "  doc.b1 string doc/b", ""},
      {"handle name", "  doc.Handle handle ", "  doc.XSDDS_ID handle "},
      {"link to the master, named in full",
       "  sub.Handle_grupoComNomeMuitoMaisCom handle doc/grupoComNomeMuitoMaisComprido/sub",
       "  sub.XSDDS_ID_grupoComNomeMuitoMaisComprido handle doc/grupoComNomeMuitoMaisComprido/sub"},
      {"detail index", "DATASET sub doc/grupoComNomeMuitoMaisComprido/sub index=Handle_grupoComNomeMuitoMaisCom master=Handle",
       "DATASET sub doc/grupoComNomeMuitoMaisComprido/sub index=XSDDS_ID_grupoComNomeMuitoMaisComprido master=XSDDS_ID"},
      {"reference with maxOccurs unbounded: own dataset / walked in place", "DATASET item doc/item index=Handle_doc master=Handle",
       "  doc.item string doc/item"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.diferenca);
    // Each line must be in one tree and absent from the other; an empty text means that side has
    // nothing to show.
    if (*c.padrao) {
      EXPECT_TRUE(p.count(c.padrao)) << c.padrao;
      EXPECT_FALSE(m.count(c.padrao)) << c.padrao;
    }
    if (*c.mdfe) {
      EXPECT_TRUE(m.count(c.mdfe)) << c.mdfe;
      EXPECT_FALSE(p.count(c.mdfe)) << c.mdfe;
    }
  }
  EXPECT_GT(std::string("XSDDS_ID_grupoComNomeMuitoMaisComprido").size(), 31u);
  // Content fields still take a number suffix; the MDF-e string field class is used.
  auto* grupo = mdfe->FindDataSet("grupoComNomeMuitoMaisComprido");
  // The schema names CNPJ twice in this group, and the second one becomes CNPJ1.
  EXPECT_NE(grupo->FindField("CNPJ1"), nullptr);
  EXPECT_NE(dynamic_cast<TqbkXSDMDFeStringField*>(grupo->FindField("CNPJ")), nullptr);
  // A new detail record carries its master's handle.
  grupo->Append();
  grupo->FieldByName("CNPJ")->SetAsString("1");
  grupo->Post();
  grupo->Append();
  grupo->FieldByName("CNPJ")->SetAsString("2");
  grupo->Post();
  auto* sub = mdfe->FindDataSet("sub");
  sub->Append();
  EXPECT_EQ(grupo->FieldByName("XSDDS_ID")->AsString(), "2");
  EXPECT_EQ(sub->FieldByName("XSDDS_ID_grupoComNomeMuitoMaisComprido")->AsString(), "2");
  EXPECT_EQ(sub->FieldByName("XSDDS_ID")->AsString(), "1");
  // The detail was only needed to see its handles, so it is dropped unposted.
  sub->Cancel();
}

TEST(MDFeXsdEngine, ReadingFollowsTheSingleChildLeafRule) {
  Pasta pasta;
  // Each element has a different set of child nodes: marca has none, valor has one text, and obs
  // has three, as the comment splits its text in two.
  const std::string xml =
      "<doc xmlns=\"urn:teste\"><a>A</a><marca cor=\"azul\"/><valor moeda=\"BRL\">12</valor>"
      "<obs>x<!--nota-->y</obs><nota>n1</nota><nota>n2</nota><grupoComNomeMuitoMaisComprido><CNPJ>9</CNPJ>"
      "</grupoComNomeMuitoMaisComprido></doc>";
  auto padrao = aberto<eng::TqbkXSDDataset>(pasta);
  auto mdfe = aberto<TqbkXSDMDFeDataset>(pasta);
  padrao->LoadFromXml(xml);
  mdfe->LoadFromXml(xml);
  struct Caso {
    const char* campo;
    const char* padrao;
    const char* mdfe;
  } const casos[] = {
      {"a", "A", "A"},
      {"cor", "", "azul"},   // an element without children is read through its attributes
      {"valor", "12", "12"}, // one text child: the element's own field ...
      {"moeda", "", ""},     // ... and its attributes are not read
      {"obs", "xy", ""},     // text, comment, text: no leaf, no field
  };
  for (const auto& c : casos) {
    EXPECT_EQ(campo(*padrao, "doc", c.campo), c.padrao) << c.campo;
    EXPECT_EQ(campo(*mdfe, "doc", c.campo), c.mdfe) << c.campo;
  }
  // A repeating simple element fills its own field, never the master link of the same path.
  auto* nota = mdfe->FindDataSet("nota");
  // An assertion that stops the test, because the reads below need the records.
  ASSERT_EQ(nota->RecordCount(), 2);
  // Moves to the first record whatever record the load left current.
  nota->First();
  EXPECT_EQ(nota->FieldByName("nota")->Text(), "n1");
  EXPECT_EQ(nota->FieldByName("XSDDS_ID_doc")->AsString(), "1");
  EXPECT_EQ(campo(*mdfe, "grupoComNomeMuitoMaisComprido", "CNPJ"), "9");
}

TEST(MDFeXsdEngine, WritingQuotesHiddenAndEmptyFields) {
  Pasta pasta;
  auto mdfe = aberto<TqbkXSDMDFeDataset>(pasta);
  auto padrao = aberto<eng::TqbkXSDDataset>(pasta);
  for (eng::TqbkXSDDataset* d : {static_cast<eng::TqbkXSDDataset*>(mdfe.get()), static_cast<eng::TqbkXSDDataset*>(padrao.get())}) {
    auto* doc = d->GetMainDataSet();
    doc->Append();
    // The value mixes bare quotes, a bare ampersand and one already escaped. The MDF-e side
    // escapes the bare one and leaves "R&amp;D" as it is; the engine escapes it again, which gives
    // "&amp;amp;".
    doc->FieldByName("a")->SetAsString("Ele disse \"oi\" e 'tchau' & R&amp;D <x>");
    doc->FieldByName("valor")->SetAsString("10");
    // Set after the value, so the field is hidden but not empty: the writers differ in whether
    // they still give it out.
    doc->FieldByName("valor")->SetVisible(false);
    doc->Post();
  }
  const std::string xml = mdfe->GetXML();
  EXPECT_NE(xml.find("<a>Ele disse &quot;oi&quot; e &apos;tchau&apos; &amp; R&amp;D &lt;x&gt;</a>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<valor>10</valor>"), std::string::npos) << xml;  // hidden, still written
  // The search has no closing bracket, so it rules out both an empty and a filled b; no other
  // element of this layout begins with that letter.
  EXPECT_EQ(xml.find("<b"), std::string::npos) << xml;                  // empty, though mandatory in the mapping
  const std::string semPerfil = padrao->GetXML();
  // The engine's rules on the same record: the hidden field is left out, and the empty mandatory
  // one is written as an empty element.
  EXPECT_EQ(semPerfil.find("<valor>10</valor>"), std::string::npos) << semPerfil;
  EXPECT_NE(semPerfil.find("<b/>"), std::string::npos) << semPerfil;
  EXPECT_NE(semPerfil.find("R&amp;amp;D"), std::string::npos) << semPerfil;
}

TEST(MDFeXsdEngine, ConfigurationFilesAndTx2) {
  Pasta pasta;
  // IgnoreUnknownElements of the section is not read.
  auto mdfe = aberto<TqbkXSDMDFeDataset>(pasta);
  auto padrao = aberto<eng::TqbkXSDDataset>(pasta);
  EXPECT_FALSE(mdfe->IgnoreUnknownElements);
  EXPECT_TRUE(padrao->IgnoreUnknownElements);
  EXPECT_EQ(mdfe->GetMappingFile().SectionSize(), 150);
  EXPECT_EQ(mdfe->GetMappingFile().NameSize(), 500);
  EXPECT_EQ(mdfe->GetMappingFile().ValueSize(), 512);

  // A missing mapping file is an empty mapping, not an error.
  TqbkXSDMDFeDataset semArquivo;
  semArquivo.SetConfigSection("XML");
  EXPECT_NO_THROW(semArquivo.SetMappingFileName(pasta / "naoExiste.txt"));
  EXPECT_TRUE(semArquivo.GetMappingFile().IsEmpty());
  // The schema's name comes from the mapping, so here it stays empty and nothing can be generated
  // from it.
  EXPECT_TRUE(semArquivo.GetXsdFile().empty());
  eng::TqbkXSDDataset padraoSemArquivo;
  padraoSemArquivo.SetConfigSection("XML");
  // The same call under the engine's rules fails at once, when the name is set and before any
  // load.
  EXPECT_THROW(padraoSemArquivo.SetMappingFileName(pasta / "naoExiste.txt"), eng::EqbkXSDFileNotFound);

  // TX2 only from files; content goes through FileContent.
  const std::string tx2 = "INCLUIR\r\na=do TX2\r\nSALVAR\r\n";
  // The argument is taken as a file name whatever it looks like, so the message quotes the whole
  // content as the file not found.
  EXPECT_EQ(MensagemDaExcecao<EqbkXSDMDFeException>([&] { mdfe->LoadFromTx2(tx2); }),
            "O arquivo TX2 \"" + tx2 + "\" não foi encontrado.");
  // Content needs its type set first, as nothing else here says that it is TX2; Load then converts
  // it.
  mdfe->SetFileType(eng::TqbkFileType::ftTx2);
  mdfe->SetFileContent(tx2);
  mdfe->Load();
  EXPECT_EQ(campo(*mdfe, "doc", "a"), "do TX2");
  fb::writeFileAtomic(pasta.dir.path() / "doc.tx2", "INCLUIR\r\na=do arquivo\r\nSALVAR\r\n");
  mdfe->LoadFromTx2(pasta / "doc.tx2");
  // Loading does not clear what is there: one record from the content and one from the file make
  // 2. EmptyAll, below, is what empties them.
  EXPECT_EQ(mdfe->GetMainDataSet()->RecordCount(), 2);
  // A converter used directly checks the file as soon as its name is set, with a message of its
  // own.
  auto conversor = eng::TqbkConvertFactory::CreateConverter(eng::TqbkFileType::ftTx2, mdfe.get());
  EXPECT_EQ(MensagemDaExcecao<EqbkXSDMDFeException>([&] { conversor->SetFileName(pasta / "nada.tx2"); }),
            "Arquivo " + (pasta / "nada.tx2") + " não encontrado");

  // EmptyAll keeps the datasets and their fields.
  const int datasets = mdfe->GetDataSets().Count();
  mdfe->EmptyAll();
  EXPECT_EQ(mdfe->GetDataSets().Count(), datasets);
  for (const auto& ds : mdfe->GetDataSets()) EXPECT_EQ(ds->RecordCount(), 0) << ds->Name();
  EXPECT_NE(mdfe->GetMainDataSet()->FindField("a"), nullptr);

  // Handlers give string fields only.
  auto* handler = mdfe->GetHandler("doc");
  EXPECT_NO_THROW(handler->FieldByName("a"));
  // The field exists in the dataset, but a handler refuses it, so callers cannot set handles
  // through one.
  EXPECT_THROW(handler->FieldByName("XSDDS_ID"), std::exception);
}

TEST(MDFeXsdEngine, FailuresWriteNoLogAndOutsideXmlResolvesNothing) {
  Pasta pasta;
  TempDir logs;
  // The component and the engine each have their own log folder setting. Both point to the same
  // empty folder, so a log written by either would show.
  DefinirPastaLogErro(logs.path().string());
  eng::SetNFSeErrorLogFolder(logs.path().string());
  auto mdfe = aberto<TqbkXSDMDFeDataset>(pasta);
  EXPECT_THROW(mdfe->LoadFromTx2("nada"), EqbkXSDMDFeException);
  EXPECT_THROW(mdfe->LoadFromXml("<outro/>"), EqbkXSDEmptyParent);
  EXPECT_THROW(mdfe->GetHandler("naoExiste"), EqbkXSDMDFeException);
  // Checked before Validar is called, as that call does write a log.
  EXPECT_TRUE(fs::is_empty(logs.path()));
  // Validar, which the engine never calls, is the one check whose failure is logged.
  auto* doc = mdfe->GetMainDataSet();
  auto* a = dynamic_cast<TMDFeXmlField*>(doc->FieldByName("a"));
  ASSERT_NE(a, nullptr);
  // The allowed values are given separated by commas and come back one to a line, each ended by a
  // carriage return and line feed.
  a->SetEnum("1,2");
  a->SetDica("um ou dois");
  EXPECT_EQ(a->GetEnum(), "1\r\n2\r\n");
  doc->Append();
  // Storing a value outside the list raises nothing; it is refused only when Validar is called.
  a->SetAsString("3");
  EXPECT_EQ(MensagemDaExcecao<EqbkMDFeDataSetException>([&] { a->Validar(); }),
            "Conteúdo 3 é inválido para o campo a [a].\r\nDica: um ou dois");
  doc->Cancel();
  EXPECT_TRUE(fs::exists(logs.path() / "mdfe_exception.log"));
  // Both settings outlast this test while the temporary folder does not, so they are cleared here.
  DefinirPastaLogErro("");
  eng::SetNFSeErrorLogFolder("");

  // An external entity in a document from outside is never read.
  fb::writeFileAtomic(pasta.dir.path() / "segredo.txt", "SEGREDO");
  const std::string doctype = "<!DOCTYPE doc [<!ENTITY s SYSTEM \"file://" + (pasta / "segredo.txt") +
                              "\">]><doc xmlns=\"urn:teste\"><a>&s;</a></doc>";
  TqbkMDFeXPath x;
  // Either outcome is accepted, a refused document or one loaded without the entity. What matters
  // is that the text of the file does not turn up.
  try {
    x.LoadXML(doctype);
    EXPECT_EQ(x.GetXML().find("SEGREDO"), std::string::npos);
  } catch (const std::exception&) {
  }
  try {
    mdfe->LoadFromXml(doctype);
  } catch (const std::exception&) {
  }
  // A load that succeeded adds its record at the end, so that is the one read.
  mdfe->GetMainDataSet()->Last();
  EXPECT_EQ(mdfe->GetMainDataSet()->FieldByName("a")->Text().find("SEGREDO"), std::string::npos);
}
