/*
 * Checks the parts the XSD dataset is built on: datasets linked by handles, their field classes
 * and handlers, the namespace table of a schema, the mapping file, and the serializer that turns
 * datasets into print data. The dataset tests share one small master and detail, built as the
 * schema generation would build it, and follow handles and cursors through inserts, cancels and
 * clearing. The print tests build a second pair tied by an ordinary id and compare the JSON with a
 * fixed text, then with the same data handed over in memory. In both pairs a master row has to be
 * current before its detail rows are added, because the detail takes its link value from it.
 */
#include "common/Paths.h"
#include "fiscal/engine/qbkNFSeXsdUtils.h"
#include "fiscal/engine/qbkSerializer5.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

using namespace fb::engine;

namespace {

// A master "Rps" and its detail "Servico", linked by handles as the generator links them.
struct Tree {
  // The list owns both datasets; the two pointers below just point into it and are valid as long
  // as the Tree lives.
  TqbkXsdDatasetList list;
  TQbkXSDClientDataSet* master;
  TQbkXSDClientDataSet* detail;

  Tree() {
    auto m = std::make_unique<TQbkXSDClientDataSet>();
    m->SetName("Rps");
    auto* h = m->CreateField<TQbkHandleField>("Handle");
    // A handle that mirrors its own dataset numbers that dataset's records. The raw pointer stays
    // good after the move into the list, since just the ownership changes hands.
    h->MirroredDataSet = m.get();
    m->CreateField<TqbkXSDStringField>("Numero", 15)->GetXPath().push_back("Rps/Numero");
    m->CreateDataSet();
    master = list.Add(std::move(m));

    auto d = std::make_unique<TQbkXSDClientDataSet>();
    d->SetName("Servico");
    d->SetXPath("Rps/Servico");
    d->CreateField<TQbkHandleField>("Handle")->MirroredDataSet = d.get();
    // This handle mirrors the master instead, so it receives the handle of the master's current
    // record when a detail is inserted. Its path is that of the whole detail dataset.
    auto* link = d->CreateField<TQbkHandleField>("Handle_Rps");
    link->MirroredDataSet = master;
    link->GetXPath().push_back("Rps/Servico");
    d->CreateField<TqbkXSDStringField>("Valor", 15)->GetXPath().push_back("Rps/Servico/Valor");
    d->CreateDataSet();
    // From here on the detail shows the rows whose Handle_Rps equals the Handle of the master's
    // current record, which is why record counts below depend on where the master stands.
    d->SetMasterSource(master->DataSource());
    d->SetMasterFields("Handle");
    d->SetIndexFieldNames("Handle_Rps");
    detail = list.Add(std::move(d));
  }
};

}  // namespace

TEST(XsdClientDataSet, HandlesAreNumberedInInsertOrderAndNeverReused) {
  Tree t;
  t.master->Append();
  t.master->Post();
  EXPECT_EQ(t.master->FieldByName("Handle")->AsInteger(), 1);
  t.master->Append();
  // The cancelled record has already used up number 2, so the next one gets 3 and a gap remains.
  t.master->Cancel();
  t.master->Append();
  t.master->Post();
  EXPECT_EQ(t.master->FieldByName("Handle")->AsInteger(), 3);
  EXPECT_EQ(t.master->LastHandle(), 3);
  t.master->EmptyDataSet();
  t.master->Append();
  // Read before posting: the number is given when the record is opened, not when it is saved.
  EXPECT_EQ(t.master->FieldByName("Handle")->AsInteger(), 4);  // emptying keeps the count
  t.master->Cancel();
}

TEST(XsdClientDataSet, ADetailRecordAlwaysHasAMasterRecord) {
  Tree t;
  t.detail->Append();  // the empty master gets an empty record first
  EXPECT_EQ(t.master->RecordCount(), 1);
  EXPECT_EQ(t.master->FieldByName("Handle")->AsInteger(), 1);
  EXPECT_EQ(t.detail->FieldByName("Handle_Rps")->AsInteger(), 1);
  t.detail->FieldByName("Valor")->SetAsString("10.00");
  t.detail->Post();

  t.master->Append();  // master 2, still being inserted
  t.detail->Append();
  // Master 2 is not posted yet but already has its handle, so a detail can be attached to it while
  // both are open.
  EXPECT_EQ(t.detail->FieldByName("Handle_Rps")->AsInteger(), 2);
  t.detail->Post();
  t.master->Post();
  // Back on master 1 the detail shows its single row; the one inserted under master 2 is hidden,
  // not lost.
  t.master->First();
  EXPECT_EQ(t.detail->RecordCount(), 1);
  EXPECT_EQ(t.detail->FieldByName("Valor")->AsString(), "10.00");

  EXPECT_EQ(t.detail->FindFieldByXPath("RPS/SERVICO/VALOR"), t.detail->FieldByName("Valor"));
  // The path of the detail dataset itself leads to its link field, not to a field with a value.
  EXPECT_EQ(t.detail->FindFieldByXPath("Rps/Servico"), t.detail->FieldByName("Handle_Rps"));
  EXPECT_EQ(t.detail->FindFieldByXPath("Rps/Nada"), nullptr);
  EXPECT_EQ(t.list.FindByName("servico"), t.detail);
  EXPECT_EQ(t.list.FindByName("nada"), nullptr);
}

TEST(XsdClientDataSet, FieldClassesAndTheirInterface) {
  TQbkXSDClientDataSet ds;
  // Several types share a class: a small integer gives the integer field, BCD the currency field
  // and a time stamp the date field. Boolean has no class of its own here, so asking for the
  // interface gives null.
  ds.AddFieldDef("texto", TFieldType::ftString, 30);
  ds.AddFieldDef("inteiro", TFieldType::ftSmallint);
  ds.AddFieldDef("valor", TFieldType::ftBCD);
  ds.AddFieldDef("data", TFieldType::ftTimeStamp);
  ds.AddFieldDef("sim", TFieldType::ftBoolean);
  EXPECT_NE(dynamic_cast<TqbkXSDStringField*>(ds.FieldByName("texto")), nullptr);
  EXPECT_NE(dynamic_cast<TQbkXSDIntegerField*>(ds.FieldByName("inteiro")), nullptr);
  EXPECT_NE(dynamic_cast<TQbkXSDCurrencyField*>(ds.FieldByName("valor")), nullptr);
  EXPECT_NE(dynamic_cast<TQbkXSDDateTimeField*>(ds.FieldByName("data")), nullptr);
  EXPECT_EQ(XsdField(ds.FieldByName("sim")), nullptr);  // the toolkit's own class
  IqbkXSDField* f = XsdField(ds.FieldByName("texto"));
  EXPECT_TRUE(f->GetGenerateFieldInXML());
  EXPECT_FALSE(f->GetGeraTagVazia());
  // Quotes around an entry are taken off, while the blanks of the third entry stay. The text joins
  // the entries with commas and puts no quotes back.
  f->SetXPath({"a/b", "\"c d\"", " e "});
  EXPECT_EQ(f->GetXPathText(), "a/b,c d, e ");  // blanks inside quotes survive the trim
  TQbkFieldLink link;
  TQbkHandleField handle;
  // Links and handles exist to tie datasets together and are kept out of the XML by default.
  EXPECT_FALSE(link.GetGenerateFieldInXML());
  EXPECT_FALSE(handle.GetGenerateFieldInXML());
}

TEST(XsdHandlers, OneHandlerPerDatasetDoingOnlyWhatTheStateAllows) {
  Tree t;
  TqbkXsdClientDatasetHandlerList handlers;
  auto* h = handlers.GetHandler(t.master);
  EXPECT_EQ(handlers.GetHandler(t.master), h);
  EXPECT_EQ(h->GetName(), "hndlRps");
  EXPECT_EQ(handlers.FindByName("hndlRps"), h);
  // Handler names are compared exactly, unlike the dataset names in the list above.
  EXPECT_EQ(handlers.FindByName("hndlrps"), nullptr);
  // Blanks around a field name are ignored, here and in FieldByName below.
  EXPECT_TRUE(h->HasField(" Handle "));
  EXPECT_FALSE(h->HasField("Nada"));
  EXPECT_EQ(h->GetFieldNames(), "Handle;Numero");
  // The handler acts according to the dataset's state. Posting without an open record does
  // nothing, and the second Append leaves the open record alone, so one record results where three
  // calls might suggest two.
  h->Post();  // browsing: nothing
  h->Append();
  h->FieldByName(" Numero ")->SetAsString("7");
  h->Append();  // inserting: nothing
  h->Post();
  EXPECT_EQ(h->RecordCount(), 1);
  h->Edit();
  EXPECT_EQ(t.master->State(), TDataSetState::dsEdit);
  h->Post();
  h->First();
  EXPECT_FALSE(h->Eof());
  h->Next();
  EXPECT_TRUE(h->Eof());

  // Datasets generated again under the same names: the kept handlers reach the new ones.
  Tree again;
  // Handlers are kept by name. For a new dataset with a known name the old handler is pointed at
  // the new one, so code holding h now works on the second tree.
  EXPECT_EQ(handlers.GetHandler(again.master), h);
  EXPECT_EQ(h->DataSet(), again.master);
  EXPECT_EQ(handlers.GetHandlerByXPath(again.detail)->DataSet(), again.detail);
}

TEST(XsdHandlers, ByXPathMovingBackAndWholeListOperations) {
  Tree t;
  for (const char* n : {"1", "2", "3"}) {
    t.master->Append();
    t.master->FieldByName("Numero")->SetAsString(n);
    t.master->Post();
  }
  TqbkXsdClientDatasetHandlerList handlers;
  // Here the name is made from the path instead of the dataset name. The two kinds share one list,
  // so one dataset can have a handler of each kind.
  auto* byPath = handlers.GetHandlerByXPath(t.detail);
  EXPECT_EQ(byPath->GetName(), "hndlRps/Servico");
  EXPECT_EQ(handlers.GetHandlerByXPath(t.detail), byPath);
  EXPECT_EQ(handlers.FindByXPath("Rps/Servico"), byPath);
  EXPECT_NE(handlers.GetHandler(t.detail), byPath);  // by name is another handler
  auto* h = handlers.GetHandler(t.master);
  h->Last();
  EXPECT_EQ(h->FieldByName("Numero")->AsString(), "3");
  h->Prior();
  EXPECT_EQ(h->FieldByName("Numero")->AsString(), "2");

  // Handlers made for string fields only refuse the handle fields.
  handlers.StringFieldsOnly = true;
  auto* strict = handlers.GetHandlerByXPath(t.master);  // "hndl" + an empty XPath
  EXPECT_EQ(strict->GetName(), "hndl");
  EXPECT_EQ(strict->FieldByName("Numero"), t.master->FieldByName("Numero"));
  EXPECT_THROW(strict->FieldByName("Handle"), EDatabaseError);
  EXPECT_NO_THROW(h->FieldByName("Handle"));

  // Both datasets have an open insert now. Cancelling has to close both and leave the three posted
  // masters as they were.
  t.master->Append();
  t.detail->Append();
  t.list.CancelAll();
  EXPECT_EQ(t.master->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.detail->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.master->RecordCount(), 3);
  t.list.EmptyAll();
  EXPECT_EQ(t.master->RecordCount(), 0);
}

TEST(XmlSchema, NamespaceTable) {
  TqbkXmlSchema s;
  // No default namespace declared: the target namespace is taken as "xmlns" first.
  s.LoadXML("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:t\" targetNamespace=\"urn:t\"/>");
  // Two entries lead to urn:t, the added default and the declared t. The default was entered first
  // and is the one found.
  EXPECT_EQ(s.GetPrefix("urn:t"), "xmlns");
  // An empty prefix asks for the default namespace.
  EXPECT_EQ(s.GetNamespace(""), "urn:t");
  EXPECT_EQ(s.GetNamespace("t"), "urn:t");
  EXPECT_EQ(s.GetPrefix("http://www.w3.org/2001/XMLSchema"), "xmlns:xs");
  // Without elementFormDefault the local elements of a schema are unqualified, as the XML Schema
  // standard has it.
  EXPECT_TRUE(s.IsUnqualified());
  EXPECT_EQ(s.GetTargetNamespace(), "urn:t");
  // Three rows: the two declared prefixes and the default added from the target namespace.
  EXPECT_EQ(s.Namespaces().RecordCount(), 3);
  try {
    s.GetNamespace("zz");
    FAIL();
  } catch (const EqbkXSDException& e) {
    EXPECT_EQ(e.message(), "Não foi encontrado namespace com o prefixo \"zz\"");
  }
  try {
    s.GetPrefix("urn:zz");
    FAIL();
  } catch (const EqbkXSDException& e) {
    EXPECT_EQ(e.message(), "Não foi encontrado prefixo para o namespace \"urn:zz\"");
  }

  // Here the default namespace is declared, so no entry is added for a target, and the table is
  // built from this document alone.
  s.LoadXML("<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" elementFormDefault=\"qualified\"/>");
  EXPECT_FALSE(s.IsUnqualified());
  EXPECT_EQ(s.GetTargetNamespace(), "");
  EXPECT_EQ(s.GetNamespace(""), "http://www.w3.org/2001/XMLSchema");
  EXPECT_THROW(s.GetNamespace("t"), EqbkXSDException);  // the old table is gone
}

TEST(MappingFile, SectionsEntriesAndLimits) {
  TempDir dir;
  // Longer than the 512 characters that are kept of a line's value, to show where it is cut.
  std::string longValue(600, 'v');
  fb::writeFileAtomic(dir / "Mapping.txt",
                      "; comentário\n[ENVIAR]\nXsdFile=nfse.xsd\n[comandos]\nRps.Insert=INCLUIR\nRps.Post=SALVAR\n"
                      "[Comandos]\nRps.Insert=OUTRO\n[Rps]\nNumero=Rps/Numero\nNumeroDup=Rps/Numero\nLongo=" +
                          longValue +
                          "\n[OBRIGATORIEDADE]\nRps/Numero=TRUE\nRps/Serie=1\n[obrigatoriedade]\nRps/Tipo=true\n");
  TqbkMappingFile m;
  EXPECT_TRUE(m.IsEmpty());
  m.LoadFromFile((dir / "Mapping.txt").string());
  EXPECT_FALSE(m.IsEmpty());
  // The old entry must disappear: the list is replaced, not added to.
  std::vector<std::string> lines{"stale"};
  m.GetSectionValues("comandos", lines);
  // While reading, [Comandos] continues [comandos] although the case differs. Repeated names are
  // kept in file order, so Rps.Insert appears twice.
  EXPECT_EQ(lines, (std::vector<std::string>{"Rps.Insert=INCLUIR", "Rps.Post=SALVAR", "Rps.Insert=OUTRO"}));
  m.GetSectionValues("COMANDOS", lines);
  EXPECT_TRUE(lines.empty());  // section names are compared exactly
  // Looks from the value back to the name. Two names have this value, and the first in the section
  // is returned.
  EXPECT_EQ(m.FindName("Rps", "Rps/Numero"), "Numero");
  EXPECT_EQ(m.FindName("rps", "Rps/Numero"), "");
  EXPECT_EQ(m.FindName("Rps", std::string(512, 'v')), "Longo");  // cut to 512 characters
  EXPECT_TRUE(m.IsMandatory("Rps/Numero"));
  // TRUE and true count, 1 does not.
  EXPECT_FALSE(m.IsMandatory("Rps/Serie"));
  EXPECT_TRUE(m.IsMandatory("Rps/Tipo"));  // a repeated section continues the first
  EXPECT_FALSE(m.IsMandatory("rps/numero"));

  TqbkMappingFile missing;
  // A mapping that does not exist is no error and gives an empty object, unlike one that exists
  // but cannot be read.
  missing.LoadFromFile((dir / "nada.txt").string());
  EXPECT_TRUE(missing.IsEmpty());
  try {
    m.LoadFromFile(dir.path().string());  // a folder cannot be read as a file
    FAIL();
  } catch (const EqbkXSDException& e) {
    EXPECT_EQ(e.message(), "Erro ao carregar arquivo de Mapping.");
  }
  EXPECT_TRUE(m.IsEmpty());  // nothing of the file loaded before stays
  EXPECT_EQ(m.FindName("Rps", "Rps/Numero"), "");
}

TEST(XsdRoutines, FilesAndLists) {
  TempDir dir;
  fb::writeFileAtomic(dir / "Existe.xsd", "<x/>");
  EXPECT_EQ(ResolveExistingFile(""), "");
  // The name is matched without regard to case, and the spelling found on disk is returned, so
  // that later opens work on file systems that tell case apart.
  EXPECT_EQ(ResolveExistingFile((dir / "existe.XSD").string()), (dir / "Existe.xsd").string());
  try {
    ResolveExistingFile((dir / "nao.xsd").string());
    FAIL();
  } catch (const EqbkXSDFileNotFound& e) {
    EXPECT_EQ(e.message(), "Arquivo não encontrado: \"" + (dir / "nao.xsd").string() + "\"");
  }
  std::vector<std::string> cmds{"rps.insert=incluir", "semvalor", "rps.post=salvar"};
  // Searches the part after the equals sign, ignoring case, and returns the position counted from
  // 0. A line without that sign has no value and cannot match, not even by its whole text.
  EXPECT_EQ(IndexOfValue(cmds, "SALVAR"), 2);
  EXPECT_EQ(IndexOfValue(cmds, "semvalor"), -1);
  // An entry is quoted when it holds a blank, the delimiter or a quote, and a quote inside is
  // doubled.
  EXPECT_EQ(DelimitedText({"a", "b c", "d;e", "f\"g"}, ';'), "a;\"b c\";\"d;e\";\"f\"\"g\"");
}

// ---- print data

namespace {

struct PrintData {
  // The data sources take the addresses of the datasets, so the datasets are declared first and an
  // object of this struct must not be copied or moved.
  TqbkDataSet nota, itens;
  TDataSource notaSource{&nota}, itensSource{&itens};

  PrintData() {
    nota.SetName("Nota");
    nota.AddFieldDef("Numero", TFieldType::ftString, 10);
    nota.AddFieldDef("Obs", TFieldType::ftString, 60);
    nota.AddFieldDef("Id", TFieldType::ftInteger);
    nota.CreateDataSet();
    itens.SetName("Itens");
    itens.AddFieldDef("NotaId", TFieldType::ftInteger);
    itens.AddFieldDef("Descricao", TFieldType::ftString, 40);
    itens.CreateDataSet();
    itens.SetMasterSource(&notaSource);
    itens.SetMasterFields("Id");
    itens.SetIndexFieldNames("NotaId");
  }
  void addNota(int id, const std::string& numero, const std::string& obs) {
    nota.Append();
    nota.FieldByName("Id")->SetAsInteger(id);
    nota.FieldByName("Numero")->SetAsString(numero);
    nota.FieldByName("Obs")->SetAsString(obs);
    nota.Post();
  }
  // NotaId is not set here. The detail takes it from the current note, so items have to be added
  // right after the note they belong to.
  void addItem(const std::string& d) {
    itens.Append();
    itens.FieldByName("Descricao")->SetAsString(d);
    itens.Post();
  }
};

// A note of two items with quotes, a line break and a backslash, and a note without items.
void duasNotas(PrintData& p) {
  p.addNota(1, "001/A", "diz \"olá\"\nsegunda linha\\fim");
  p.addItem("Parafuso 1/2\"");
  p.addItem("Porca");
  p.addNota(2, "002", "");
}

}  // namespace

TEST(PrintDataSerializer, TwoLevelGolden) {
  PrintData p;
  duasNotas(p);
  std::vector<TDataSource*> list{&p.notaSource, &p.itensSource};
  // Filled beforehand to show that the text is replaced, not appended to.
  std::string json = "antes";
  SerializeDataSets(&list, json);
  // Slashes, quotes, line breaks and backslashes are escaped, and the integer fields are typed as
  // strings of size 0. The items stand inside each note's record after its fields, with the two
  // link fields named. Note 2 has no items and still gets one item record of empty values.
  const std::string golden =
      R"([{"Items":[[{"Value":"001\/A","Type":"string","Size":10,"Name":"Numero"},)"
      R"({"Value":"diz \"olá\"\nsegunda linha\\fim","Type":"string","Size":60,"Name":"Obs"},)"
      R"({"Value":"1","Type":"string","Size":0,"Name":"Id"},)"
      R"({"Items":[[{"Value":"1","Type":"string","Size":0,"Name":"NotaId"},)"
      R"({"Value":"Parafuso 1\/2\"","Type":"string","Size":40,"Name":"Descricao"}],)"
      R"([{"Value":"1","Type":"string","Size":0,"Name":"NotaId"},)"
      R"({"Value":"Porca","Type":"string","Size":40,"Name":"Descricao"}]],)"
      R"("IndexFieldNames":"NotaId","MasterFields":"Id","Type":"dataset","Name":"Itens"}],)"
      R"([{"Value":"002","Type":"string","Size":10,"Name":"Numero"},)"
      R"({"Value":"","Type":"string","Size":60,"Name":"Obs"},)"
      R"({"Value":"2","Type":"string","Size":0,"Name":"Id"},)"
      R"({"Items":[[{"Value":"","Type":"string","Size":0,"Name":"NotaId"},)"
      R"({"Value":"","Type":"string","Size":40,"Name":"Descricao"}]],)"
      R"("IndexFieldNames":"NotaId","MasterFields":"Id","Type":"dataset","Name":"Itens"}]],"Name":"Nota"}])";
  EXPECT_EQ(json, golden);
}

TEST(PrintDataSerializer, ListsAndEmptyDatasets) {
  PrintData p;
  std::string json = "inalterado";
  // Neither a null list nor an empty one touches the text.
  SerializeDataSets(nullptr, json);
  std::vector<TDataSource*> empty;
  SerializeDataSets(&empty, json);
  EXPECT_EQ(json, "inalterado");

  // An empty dataset gives one record of empty values; a detail whose master is not listed
  // stands at the top level.
  std::vector<TDataSource*> onlyDetail{&p.itensSource};
  // At the top level the dataset carries no link fields and no type, although it still has a
  // master source set.
  SerializeDataSets(&onlyDetail, json);
  EXPECT_EQ(json,
            R"([{"Items":[[{"Value":"","Type":"string","Size":0,"Name":"NotaId"},)"
            R"({"Value":"","Type":"string","Size":40,"Name":"Descricao"}]],"Name":"Itens"}])");
  // What counts is whether the dataset's master is among the listed sources, not whether it has
  // one.
  EXPECT_TRUE(IsDetailDataSet({&p.notaSource}, &p.itens));
  EXPECT_FALSE(IsDetailDataSet({&p.itensSource}, &p.nota));

  TqbkDataSet control;
  control.SetName("Controle");
  control.AddFieldDef("c", TFieldType::ftString, 5);
  control.CreateDataSet();
  control.Append();
  // The literal is split after the escape because b is a hex digit and would be read as part of
  // it.
  control.FieldByName("c")->SetAsString(std::string("a\x01" "b\tc"));
  control.Post();
  TDataSource s(&control);
  std::vector<TDataSource*> one{&s};
  SerializeDataSets(&one, json);
  EXPECT_EQ(json, R"([{"Items":[[{"Value":"a\u0001b\tc","Type":"string","Size":5,"Name":"c"}]],"Name":"Controle"}])");
}

namespace {
// A dataset as a comparable text: names, fields, details and the empty marks, in order.
void descrever(const fb::report::ReportDataset& ds, std::string& out) {
  // For a dataset X with one record a=1 this gives X[(a=1;)]. Details follow their record's fields
  // inside the same parentheses, and an empty record is marked, so it cannot pass for one whose
  // values happen to be blank.
  out += ds.name + "[";
  for (const auto& r : ds.records) {
    out += r.empty() ? "(vazio " : "(";
    for (const auto& [nome, valor] : r.fields) out += nome + "=" + valor + ";";
    for (const auto& d : r.details) descrever(d, out);
    out += ")";
  }
  out += "]";
}
std::string descrever(const fb::report::ReportData& data) {
  std::string out;
  for (const auto& ds : data.datasets()) descrever(ds, out);
  return out;
}
}  // namespace

// The print data handed over in memory are what the engine reads from the JSON text: the same
// records, fields, details and empty records (a master without items).
TEST(PrintDataSerializer, InMemoryDataAreWhatTheJsonReadsAs) {
  PrintData p;
  duasNotas(p);
  std::vector<TDataSource*> list{&p.notaSource, &p.itensSource};
  std::string json;
  SerializeDataSets(&list, json);
  // The JSON read back serves as the reference, and the data built without JSON must describe the
  // same.
  const std::string esperado = descrever(fb::report::ReportData::fromJson(json));
  EXPECT_EQ(descrever(DataSetsToReportData(list)), esperado);
  // Makes sure that the empty item record of note 2 really occurs in the reference; otherwise both
  // sides could lack it and still agree.
  EXPECT_NE(esperado.find("(vazio NotaId=;Descricao=;)"), std::string::npos) << esperado;

  std::vector<TDataSource*> onlyDetail{&p.itensSource};
  SerializeDataSets(&onlyDetail, json);
  EXPECT_EQ(descrever(DataSetsToReportData(onlyDetail)), descrever(fb::report::ReportData::fromJson(json)));
}
