#include "fiscal/engine/qbkDataSet2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

using namespace fb::engine;

namespace {

// A table with a text of 10, an integer, a decimal and a date.
std::unique_ptr<TqbkDataSet> makeTable() {
  auto ds = std::make_unique<TqbkDataSet>();
  ds->SetName("tabela");
  ds->AddFieldDef("nome", TFieldType::ftString, 10);
  ds->AddFieldDef("qtd", TFieldType::ftInteger);
  ds->AddFieldDef("valor", TFieldType::ftCurrency);
  ds->AddFieldDef("data", TFieldType::ftDateTime);
  ds->CreateDataSet();
  return ds;
}

void add(TClientDataSet& ds, const std::string& nome, long long qtd) {
  ds.Append();
  ds.FieldByName("nome")->SetAsString(nome);
  ds.FieldByName("qtd")->SetAsInteger(qtd);
  ds.Post();
}

std::vector<std::string> names(TClientDataSet& ds, const char* field = "nome") {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field)->AsString());
  return out;
}

}  // namespace

TEST(ClientDataSet, TypedFieldsAndStates) {
  auto ds = makeTable();
  EXPECT_TRUE(ds->Active());
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_THROW(ds->FieldByName("nome")->SetAsString("x"), EDatabaseError);  // browsing
  EXPECT_THROW(ds->FieldByName("nada"), EDatabaseError);
  EXPECT_EQ(ds->FindField("NOME"), ds->Fields(0));  // names without regard to case

  ds->Append();
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  ds->FieldByName("nome")->SetAsString("ação e reação");  // cut to 10 characters, not bytes
  ds->FieldByName("qtd")->SetAsString(" 12 ");
  ds->FieldByName("valor")->SetAsString("1234.5");
  ds->FieldByName("data")->SetAsString("31/12/2026 10:20:30");
  EXPECT_THROW(ds->FieldByName("qtd")->SetAsString("doze"), EDatabaseError);
  EXPECT_EQ(ds->FieldByName("qtd")->AsInteger(), 12);  // a refused value leaves the old one
  ds->Post();
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->FieldByName("nome")->AsString(), "ação e rea");
  EXPECT_EQ(ds->FieldByName("valor")->AsString(), "1234.5");
  EXPECT_DOUBLE_EQ(ds->FieldByName("valor")->AsFloat(), 1234.5);
  EXPECT_EQ(ds->FieldByName("data")->AsDateTime().year, 2026);
  EXPECT_EQ(ds->FieldByName("data")->AsString(), "31/12/2026 10:20:30");

  // Edit and cancel restore the record; an empty text makes a field null.
  ds->Edit();
  ds->FieldByName("nome")->SetAsString("");
  EXPECT_TRUE(ds->FieldByName("nome")->IsNull());
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("nome")->AsString(), "ação e rea");

  // A pending record is posted when changed and dropped otherwise by the next append.
  ds->Append();
  ds->Append();
  EXPECT_EQ(ds->RecordCount(), 1);
  ds->FieldByName("nome")->SetAsString("dois");
  ds->Append();
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("nome")->AsString(), "dois");  // back on the record before the insert

  // Required fields are checked at post.
  ds->FieldByName("qtd")->SetRequired(true);
  ds->Append();
  ds->FieldByName("nome")->SetAsString("sem qtd");
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  ds->Cancel();

  // Edit on an empty table appends; Close discards the records and Open gives an empty table.
  ds->Close();
  EXPECT_FALSE(ds->Active());
  EXPECT_TRUE(ds->FieldByName("nome")->IsNull());
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->Edit();
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  ds->Cancel();

  // Built again with another structure.
  ds->Close();
  ds->ClearFieldDefs();
  ds->AddFieldDef("nome", TFieldType::ftMemo);
  ds->CreateDataSet();
  EXPECT_EQ(ds->FieldCount(), 1);
  EXPECT_EQ(ds->FieldByName("nome")->DataType(), TFieldType::ftMemo);
}

// A text handed over to a field is kept as the same text copied into it: cut to a text field's
// size in characters, whole in a memo, nothing for an empty one, read as a number by a number field.
TEST(ClientDataSet, ATextTakenOverIsKeptAsACopiedOne) {
  TqbkDataSet ds;
  ds.AddFieldDef("curto", TFieldType::ftString, 4);
  ds.AddFieldDef("livre", TFieldType::ftString);
  ds.AddFieldDef("memo", TFieldType::ftMemo);
  ds.AddFieldDef("qtd", TFieldType::ftInteger);
  ds.CreateDataSet();
  for (const char* campo : {"curto", "livre", "memo"})
    for (const std::string& texto : std::vector<std::string>{"ÁÇÃOxyz", "abc", "", "Ç" + std::string(5000, 'x')}) {
      SCOPED_TRACE(std::string(campo) + ": " + texto.substr(0, 12));
      ds.Append();
      ds.FieldByName(campo)->SetAsString(texto);
      const std::string copiado = ds.FieldByName(campo)->AsString();
      const bool nuloCopiado = ds.FieldByName(campo)->IsNull();
      ds.FieldByName(campo)->SetAsOwnedString(texto);
      EXPECT_EQ(ds.FieldByName(campo)->AsString(), copiado);
      EXPECT_EQ(ds.FieldByName(campo)->IsNull(), nuloCopiado);
      ds.Cancel();
    }
  ds.Append();
  ds.FieldByName("qtd")->SetAsOwnedString(" 42 ");
  EXPECT_EQ(ds.FieldByName("qtd")->AsInteger(), 42);
  EXPECT_THROW(ds.FieldByName("qtd")->SetAsOwnedString("x"), EDatabaseError);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("curto")->TextLimit(), 4u);
  EXPECT_EQ(ds.FieldByName("livre")->TextLimit(), 0u);
  EXPECT_EQ(ds.FieldByName("memo")->TextLimit(), 0u);
}

TEST(ClientDataSet, NavigationDeleteLocateAndIndex) {
  auto ds = makeTable();
  add(*ds, "c", 3);
  add(*ds, "a", 1);
  add(*ds, "b", 2);
  EXPECT_EQ(names(*ds), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("nome")->AsString(), "b");  // Eof stays on the last record
  ds->Last();
  ds->Prior();
  EXPECT_EQ(ds->RecNo(), 2);
  ds->Prior();
  ds->Prior();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("nome")->AsString(), "c");

  EXPECT_TRUE(ds->Locate("NOME", {std::string("A")}, {.caseInsensitive = true}));
  EXPECT_EQ(ds->FieldByName("qtd")->AsInteger(), 1);
  EXPECT_TRUE(ds->Locate("qtd;nome", {2LL, std::string("b")}));
  EXPECT_FALSE(ds->Locate("nome", {std::string("z")}));
  EXPECT_EQ(ds->FieldByName("nome")->AsString(), "b");  // a failed locate does not move

  ds->SetIndexFieldNames("qtd");
  EXPECT_EQ(names(*ds), (std::vector<std::string>{"a", "b", "c"}));
  ds->SetIndexFieldNames("");
  ds->Locate("nome", {std::string("a")});
  ds->Delete();
  EXPECT_EQ(ds->FieldByName("nome")->AsString(), "b");  // the next record becomes current
  EXPECT_EQ(names(*ds), (std::vector<std::string>{"c", "b"}));
  ds->EmptyDataSet();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->FieldCount(), 4);
}

// Records deleted here and there, appended again, edited and inserted keep their own values,
// over enough records to fill several storage chunks, and a table emptied, closed and rebuilt
// with other fields takes records of the new width.
TEST(ClientDataSet, RecordsKeepTheirValuesThroughDeletesReusesAndAStructureChange) {
  auto ds = makeTable();
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    add(*ds, "r" + std::to_string(i), i);
    expected.push_back("r" + std::to_string(i));
  }
  for (int i = 299; i >= 0; i -= 3) {
    ASSERT_TRUE(ds->Locate("qtd", {static_cast<long long>(i)}));
    ds->Delete();
    expected.erase(expected.begin() + i);
  }
  for (int i = 0; i < 50; ++i) {
    add(*ds, "n" + std::to_string(i), 1000 + i);
    expected.push_back("n" + std::to_string(i));
  }
  ASSERT_TRUE(ds->Locate("nome", {std::string("r1")}));
  ds->Edit();
  ds->FieldByName("nome")->SetAsString("editado");
  ds->Post();
  expected[1] = "editado";
  ds->Insert();
  ds->FieldByName("nome")->SetAsString("inserido");
  ds->Post();
  expected.insert(expected.begin() + 1, "inserido");
  EXPECT_EQ(names(*ds), expected);
  ASSERT_TRUE(ds->Locate("nome", {std::string("n49")}));
  EXPECT_EQ(ds->FieldByName("qtd")->AsInteger(), 1049);

  ds->EmptyDataSet();
  add(*ds, "depois", 1);
  EXPECT_EQ(names(*ds), std::vector<std::string>{"depois"});

  ds->Close();
  ds->ClearFields();
  ds->AddFieldDef("so", TFieldType::ftString, 5);
  ds->CreateDataSet();
  for (const char* v : {"x", "y"}) {
    ds->Append();
    ds->FieldByName("so")->SetAsString(v);
    ds->Post();
  }
  EXPECT_EQ(names(*ds, "so"), (std::vector<std::string>{"x", "y"}));
}

TEST(ClientDataSet, EventsRunInOrderAndValidationKeepsTheOldValue) {
  auto ds = makeTable();
  std::vector<std::string> log;
  ds->BeforeInsert = [&](TClientDataSet&) { log.push_back("BeforeInsert"); };
  ds->OnNewRecord = [&](TClientDataSet& d) {
    log.push_back("OnNewRecord");
    d.FieldByName("qtd")->SetAsInteger(7);  // values set here do not count as a change
  };
  ds->AfterInsert = [&](TClientDataSet& d) {
    log.push_back("AfterInsert");
    EXPECT_FALSE(d.Modified());
  };
  ds->BeforePost = [&](TClientDataSet&) { log.push_back("BeforePost"); };
  ds->AfterPost = [&](TClientDataSet&) { log.push_back("AfterPost"); };
  TField* nome = ds->FieldByName("nome");
  nome->OnValidate = [&](TField& f) {
    if (f.AsString() == "proibido") throw std::runtime_error("valor recusado");
  };
  nome->OnChange = [&](TField& f) { log.push_back("OnChange " + f.AsString()); };
  ds->Append();
  ds->Append();  // nothing changed: the first record is dropped
  EXPECT_EQ(ds->FieldByName("qtd")->AsInteger(), 7);
  nome->SetAsString("ok");
  EXPECT_THROW(nome->SetAsString("proibido"), std::runtime_error);
  EXPECT_EQ(nome->AsString(), "ok");
  ds->Post();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforeInsert", "OnNewRecord",
                                           "AfterInsert", "OnChange ok", "BeforePost", "AfterPost"}));
  EXPECT_EQ(ds->RecordCount(), 1);
}

TEST(ClientDataSet, Filters) {
  auto ds = makeTable();
  add(*ds, "Arroz", 1);
  add(*ds, "arroz doce", 2);
  add(*ds, "Feijão", 3);
  add(*ds, "O'Brien", 10);
  ds->Append();
  ds->FieldByName("qtd")->SetAsInteger(4);
  ds->Post();  // nome null

  struct Case {
    const char* filter;
    std::vector<std::string> expected;
    bool caseInsensitive = false;
  };
  const Case cases[] = {
      {"nome = 'Arroz'", {"Arroz"}},
      {"nome = 'arroz'", {"Arroz"}, true},
      {" qtd = 1 or qtd = 3", {"Arroz", "Feijão"}},
      {"qtd=3", {"Feijão"}},
      {"qtd >= 2 and not (qtd = 4)", {"arroz doce", "Feijão", "O'Brien"}},
      {"nome = 'O''Brien'", {"O'Brien"}},
      {"nome = 'arr*'", {"arroz doce"}},
      {"nome <> 'Arroz'", {"arroz doce", "Feijão", "O'Brien"}},  // null never compares
      {"nome is null", {""}},
      {"nome like '%oz%'", {"Arroz", "arroz doce"}},
      {"qtd in (1, 10)", {"Arroz", "O'Brien"}},
      {"[QTD] > 5", {"O'Brien"}},
      {"qtd > '2'", {"Feijão", "O'Brien", ""}},
  };
  for (const auto& c : cases) {
    ds->SetFilterOptions({.caseInsensitive = c.caseInsensitive});
    ds->SetFilter(c.filter);
    ds->SetFiltered(true);
    EXPECT_EQ(names(*ds), c.expected) << c.filter;
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.expected.size())) << c.filter;
    ds->SetFiltered(false);
  }
  EXPECT_EQ(ds->RecordCount(), 5);
  ds->SetFilterOptions({});

  // Text the grammar refuses, and a bare word that names no field, fail when applied.
  for (const char* bad : {"produto = ABC123", "nome = ", "qtd = 1 or", "(qtd = 1", "nome = 'x", "qtd ~ 1"}) {
    ds->SetFilter(bad);
    EXPECT_THROW(ds->SetFiltered(true), EDatabaseError) << bad;
    ds->SetFiltered(false);
  }

  ds->SetFilter("");
  ds->OnFilterRecord = [](TClientDataSet& d, bool& accept) { accept = d.FieldByName("qtd")->AsInteger() % 2 == 0; };
  ds->SetFiltered(true);
  EXPECT_EQ(names(*ds, "qtd"), (std::vector<std::string>{"2", "10", "4"}));
}

// Records appended to a view that is sorted, filtered or a master's range (linked by an integer or
// by a text, tied to the master record or not) stand where a view built anew puts them, and the
// one appended is the current record, or the first stands in when it is not shown: nulls and ties
// in the sort order, records a filter drops and a record posted with the other master's link
// value among them.
TEST(ClientDataSet, RecordsAppendedToAViewStandWhereAViewBuiltAnewPutsThem) {
  struct Config {
    const char* label;
    const char* index;        // without a master: the sort order
    const char* filter;       // "" for none
    const char* masterField;  // "" for no master
    bool tie = false;
  };
  const Config configs[] = {
      {"plain", "", "", ""},
      {"sorted", "qtd", "", ""},
      {"sorted on two fields, filtered", "qtd;nome", "qtd > 1 or qtd is null", ""},
      {"filtered", "", "qtd <> 3", ""},
      {"integer link", "Handle_nota", "", "Handle"},
      {"integer link, filtered", "Handle_nota", "qtd <> 1", "Handle"},
      {"text link", "chave", "", "chave"},
      {"text link, tied", "chave", "", "chave", true},
  };
  const std::optional<long long> qtds[] = {5, 1, 5, 3, std::nullopt, 1, 5, 2};
  for (const Config& c : configs) {
    TqbkDataSet nota, item;
    nota.AddFieldDef("Handle", TFieldType::ftInteger);
    nota.AddFieldDef("chave", TFieldType::ftString, 5);
    nota.CreateDataSet();
    for (long long h : {1, 2}) {
      nota.Append();
      nota.FieldByName("Handle")->SetAsInteger(h);
      nota.FieldByName("chave")->SetAsString(h == 1 ? "A" : "B");
      nota.Post();
    }
    nota.First();
    TDataSource notaSource(&nota);
    item.AddFieldDef("Handle_nota", TFieldType::ftInteger);
    item.AddFieldDef("chave", TFieldType::ftString, 5);
    item.AddFieldDef("nome", TFieldType::ftString, 5);
    item.AddFieldDef("qtd", TFieldType::ftInteger);
    item.CreateDataSet();
    item.SetIndexFieldNames(c.index);
    if (*c.masterField) {
      item.SetMasterSource(&notaSource);
      item.SetMasterFields(c.masterField);
      item.SetMasterRecordTie(c.tie);
    }
    if (*c.filter) {
      item.SetFilter(c.filter);
      item.SetFiltered(true);
    }
    for (std::size_t i = 0; i < std::size(qtds); ++i) {
      const std::string nome = "r" + std::to_string(i);
      const std::string label = std::string(c.label) + ", " + nome;
      item.Append();
      item.FieldByName("nome")->SetAsString(nome);
      if (qtds[i]) item.FieldByName("qtd")->SetAsInteger(*qtds[i]);
      if (i == 3) {  // posted with the other master's link value
        item.FieldByName("Handle_nota")->SetAsInteger(2);
        item.FieldByName("chave")->SetAsString("B");
      }
      item.Post();
      const int recNo = item.RecNo();
      const bool bof = item.Bof(), eof = item.Eof();
      const std::string current = item.FieldByName("nome")->AsString();
      const std::vector<std::string> shown = names(item);
      item.SetIndexFieldNames(c.index);  // the view built anew
      const std::vector<std::string> rebuilt = names(item);
      EXPECT_EQ(shown, rebuilt) << label;
      const auto at = std::find(rebuilt.begin(), rebuilt.end(), nome);
      if (at != rebuilt.end()) {
        EXPECT_EQ(recNo, at - rebuilt.begin() + 1) << label;
        EXPECT_EQ(current, nome) << label;
        EXPECT_FALSE(bof || eof) << label;
      } else {
        EXPECT_EQ(recNo, rebuilt.empty() ? 0 : 1) << label;
        EXPECT_TRUE(bof) << label;
      }
    }
    if (std::string(c.label) == "sorted") {
      EXPECT_EQ(names(item), (std::vector<std::string>{"r4", "r1", "r5", "r7", "r3", "r0", "r2", "r6"}));
    } else if (std::string(c.label) == "text link, tied") {
      EXPECT_EQ(names(item), (std::vector<std::string>{"r0", "r1", "r2", "r4", "r5", "r6", "r7"}));
    }
  }
}

TEST(ClientDataSet, MasterDetail) {
  TqbkDataSet master, detail;
  master.SetName("nota");
  master.AddFieldDef("Handle", TFieldType::ftInteger);
  master.AddFieldDef("numero", TFieldType::ftString, 10);
  master.CreateDataSet();
  TDataSource masterSource(&master);
  detail.SetName("item");
  detail.AddFieldDef("Handle_nota", TFieldType::ftInteger);
  detail.AddFieldDef("produto", TFieldType::ftString, 20);
  detail.CreateDataSet();
  detail.SetMasterSource(&masterSource);
  detail.SetMasterFields("Handle");
  detail.SetIndexFieldNames("Handle_nota");
  EXPECT_EQ(master.GetDetailDataSets(), std::vector<TClientDataSet*>{&detail});

  int handle = 0;
  master.OnNewRecord = [&](TClientDataSet& d) { d.FieldByName("Handle")->SetAsInteger(++handle); };
  for (int n = 1; n <= 2; ++n) {
    master.Append();
    master.FieldByName("numero")->SetAsString("N" + std::to_string(n));
    // Details added while the master record is still being inserted take its values.
    for (int i = 1; i <= n + 1; ++i) {
      detail.Append();
      EXPECT_EQ(detail.FieldByName("Handle_nota")->AsInteger(), n);
      detail.FieldByName("produto")->SetAsString("P" + std::to_string(n) + std::to_string(i));
      detail.Post();
    }
    EXPECT_EQ(detail.RecordCount(), n + 1);
    master.Post();
  }
  master.First();
  EXPECT_EQ(names(detail, "produto"), (std::vector<std::string>{"P11", "P12"}));
  master.Next();
  detail.First();
  EXPECT_EQ(detail.FieldByName("produto")->AsString(), "P21");
  detail.Next();
  master.First();  // the master moved: the detail is back on its first record
  EXPECT_TRUE(detail.Bof());
  EXPECT_EQ(detail.FieldByName("produto")->AsString(), "P11");

  // A pending detail record is posted when the master moves on.
  detail.Append();
  detail.FieldByName("produto")->SetAsString("P13");
  master.Next();
  master.First();
  EXPECT_EQ(detail.RecordCount(), 3);

  // An empty master shows no details; unlinking shows them all.
  master.EmptyDataSet();
  EXPECT_EQ(detail.RecordCount(), 0);
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(detail.RecordCount(), 6);
}

TEST(ClientDataSet, LinksSurviveEitherSideGoingFirst) {
  auto detail = std::make_unique<TqbkDataSet>();
  {
    TqbkDataSet master;
    master.AddFieldDef("Handle", TFieldType::ftInteger);
    master.CreateDataSet();
    TDataSource source(&master);
    detail->AddFieldDef("Handle_m", TFieldType::ftInteger);
    detail->CreateDataSet();
    detail->SetMasterSource(&source);
    detail->SetMasterFields("Handle");
    detail->SetIndexFieldNames("Handle_m");
  }
  EXPECT_EQ(detail->MasterSource(), nullptr);
  detail->Append();
  detail->Post();
  EXPECT_EQ(detail->RecordCount(), 1);

  auto master = std::make_unique<TqbkDataSet>();
  master->AddFieldDef("Handle", TFieldType::ftInteger);
  master->CreateDataSet();
  TDataSource source(master.get());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("Handle");
  master.reset();
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(detail->RecordCount(), 1);
}

// Text links are looked up through an index kept with the rows: appends, inserts in the middle,
// edits of the link value and deletions must all show in the detail's range, in row order.
// A write to the master's link field shows the detail its new range at once, whatever the case
// and the blanks of the names in MasterFields; a write to any other field leaves the detail where
// it stands.
TEST(ClientDataSet, DetailsFollowOnlyWritesToTheFieldsTheyLink) {
  TqbkDataSet master, detail;
  master.AddFieldDef("nome", TFieldType::ftString, 10);
  master.AddFieldDef("codigo", TFieldType::ftString, 5);
  master.CreateDataSet();
  TDataSource source(&master);
  detail.AddFieldDef("codigo_m", TFieldType::ftString, 5);
  detail.AddFieldDef("item", TFieldType::ftString, 5);
  detail.CreateDataSet();
  detail.SetMasterSource(&source);
  detail.SetMasterFields(" CODIGO ");
  detail.SetIndexFieldNames("codigo_m");
  for (auto [codigo, itens] : {std::pair{"A", std::vector<const char*>{"a1", "a2"}}, std::pair{"B", std::vector<const char*>{"b1"}}}) {
    master.Append();
    master.FieldByName("codigo")->SetAsString(codigo);
    master.Post();
    for (const char* item : itens) {
      detail.Append();
      detail.FieldByName("item")->SetAsString(item);
      detail.Post();
    }
  }
  master.Locate("codigo", {std::string("A")});
  detail.Last();
  master.Edit();
  master.FieldByName("nome")->SetAsString("outro");
  EXPECT_EQ(detail.FieldByName("item")->AsString(), "a2");
  master.FieldByName("codigo")->SetAsString("B");
  EXPECT_EQ(detail.FieldByName("item")->AsString(), "b1");
  EXPECT_EQ(detail.RecordCount(), 1);
  master.Cancel();
}

TEST(ClientDataSet, TextLinkedDetailsFollowEveryChangeOfTheRows) {
  TqbkDataSet master, detail;
  master.AddFieldDef("codigo", TFieldType::ftString, 5);
  master.CreateDataSet();
  TDataSource source(&master);
  detail.AddFieldDef("codigo_m", TFieldType::ftString, 5);
  detail.AddFieldDef("item", TFieldType::ftString, 5);
  detail.CreateDataSet();
  detail.SetMasterSource(&source);
  detail.SetMasterFields("codigo");
  detail.SetIndexFieldNames("codigo_m");
  for (const char* c : {"A", "B"}) {
    master.Append();
    master.FieldByName("codigo")->SetAsString(c);
    master.Post();
  }
  auto itens = [&](const char* codigo) {
    master.Locate("codigo", {std::string(codigo)});
    return names(detail, "item");
  };
  auto incluir = [&](const char* codigo, const char* item, bool append = true) {
    master.Locate("codigo", {std::string(codigo)});
    append ? detail.Append() : detail.Insert();
    detail.FieldByName("item")->SetAsString(item);
    detail.Post();
  };
  incluir("A", "a1");
  incluir("B", "b1");
  incluir("A", "a3");
  EXPECT_EQ(itens("A"), (std::vector<std::string>{"a1", "a3"}));
  // An insert before the current record keeps the row order in the range.
  master.Locate("codigo", {std::string("A")});
  detail.Last();
  incluir("A", "a2", false);
  EXPECT_EQ(itens("A"), (std::vector<std::string>{"a1", "a2", "a3"}));
  // Moving a row to the other master by editing its link value.
  master.Locate("codigo", {std::string("A")});
  detail.First();
  detail.Edit();
  detail.FieldByName("codigo_m")->SetAsString("B");
  detail.Post();
  EXPECT_EQ(itens("A"), (std::vector<std::string>{"a2", "a3"}));
  EXPECT_EQ(itens("B"), (std::vector<std::string>{"a1", "b1"}));  // row order
  master.Locate("codigo", {std::string("B")});
  detail.First();
  detail.Delete();
  EXPECT_EQ(itens("B"), (std::vector<std::string>{"b1"}));
  incluir("B", "b2");
  EXPECT_EQ(itens("B"), (std::vector<std::string>{"b1", "b2"}));
  // Editing another field keeps the row in its range and in its place.
  master.Locate("codigo", {std::string("B")});
  detail.First();
  detail.Edit();
  detail.FieldByName("item")->SetAsString("b0");
  detail.Post();
  EXPECT_EQ(itens("B"), (std::vector<std::string>{"b0", "b2"}));
  EXPECT_EQ(itens("A"), (std::vector<std::string>{"a2", "a3"}));
  // A master field of another type still compares by value ("7" and 7 are the same).
  TqbkDataSet numerico;
  numerico.AddFieldDef("n", TFieldType::ftInteger);
  numerico.CreateDataSet();
  numerico.Append();
  numerico.FieldByName("n")->SetAsInteger(7);
  numerico.Post();
  TDataSource fonte(&numerico);
  TqbkDataSet textos;
  textos.AddFieldDef("n_m", TFieldType::ftString, 5);
  textos.CreateDataSet();
  for (const char* v : {"7", "8"}) {
    textos.Append();
    textos.FieldByName("n_m")->SetAsString(v);
    textos.Post();
  }
  textos.SetMasterSource(&fonte);
  textos.SetMasterFields("n");
  textos.SetIndexFieldNames("n_m");
  EXPECT_EQ(names(textos, "n_m"), (std::vector<std::string>{"7"}));
}

// Many masters, their details added round-robin (so a key's rows are not side by side), read with
// the master walked forwards, backwards and out of order, and rows appended to old keys after the
// master has been walked: every range holds its rows in row order, and a master without details
// shows none.
TEST(ClientDataSet, TextLinkedRangesHoldOverManyKeysInAnyWalkingOrder) {
  TqbkDataSet master, detail;
  master.AddFieldDef("codigo", TFieldType::ftString, 5);
  master.CreateDataSet();
  TDataSource source(&master);
  detail.AddFieldDef("codigo_m", TFieldType::ftString, 5);
  detail.AddFieldDef("item", TFieldType::ftString, 10);
  detail.CreateDataSet();
  detail.SetMasterSource(&source);
  detail.SetMasterFields("codigo");
  detail.SetIndexFieldNames("codigo_m");
  const int kMestres = 150;
  std::vector<std::vector<std::string>> esperado(kMestres);
  for (int m = 0; m < kMestres; ++m) {
    master.Append();
    master.FieldByName("codigo")->SetAsString("M" + std::to_string(m));
    master.Post();
  }
  auto incluir = [&](int m, int n) {
    master.Locate("codigo", {"M" + std::to_string(m)});
    detail.Append();
    std::string item = std::to_string(m) + "." + std::to_string(n);
    detail.FieldByName("item")->SetAsString(item);
    detail.Post();
    esperado[m].push_back(item);
  };
  for (int n = 0; n < 3; ++n)
    for (int m = 0; m < kMestres; ++m)
      if (m % 4 > n) incluir(m, n);  // 0, 1, 2 or 3 rows a master
  auto conferir = [&](const std::vector<int>& ordem) {
    for (int m : ordem) {
      ASSERT_TRUE(master.Locate("codigo", {"M" + std::to_string(m)}));
      EXPECT_EQ(names(detail, "item"), esperado[m]) << "M" << m;
    }
  };
  std::vector<int> frente, tras, salteado;
  for (int m = 0; m < kMestres; ++m) frente.push_back(m);
  tras.assign(frente.rbegin(), frente.rend());
  for (int m = 0; m < kMestres; ++m) salteado.push_back((m * 37) % kMestres);
  conferir(frente);
  conferir(tras);
  conferir(salteado);
  // Walking the master with Next reads each range in turn.
  int m = 0;
  for (master.First(); !master.Eof(); master.Next(), ++m) EXPECT_EQ(names(detail, "item"), esperado[m]) << "M" << m;
  EXPECT_EQ(m, kMestres);
  incluir(0, 9);
  incluir(148, 9);
  incluir(4, 9);  // a master that had no details
  conferir(salteado);
  conferir(frente);
}

// Two master records with the same link value: untied they share their details; tied, each
// keeps the details added under it, also one level further down and while the master record is
// still being inserted.
TEST(ClientDataSet, RecordTieKeepsDetailsWithTheMasterRecordTheyWereAddedUnder) {
  TqbkDataSet nota, item, lote;
  nota.AddFieldDef("nNF", TFieldType::ftString, 9);
  nota.CreateDataSet();
  item.AddFieldDef("nNF", TFieldType::ftString, 9);
  item.AddFieldDef("Item", TFieldType::ftString, 3);
  item.AddFieldDef("xProd", TFieldType::ftString, 20);
  item.CreateDataSet();
  lote.AddFieldDef("Item", TFieldType::ftString, 3);
  lote.AddFieldDef("nLote", TFieldType::ftString, 20);
  lote.CreateDataSet();
  TDataSource notaSource(&nota), itemSource(&item);
  item.SetMasterSource(&notaSource);
  item.SetMasterFields("nNF");
  item.SetIndexFieldNames("nNF");
  lote.SetMasterSource(&itemSource);
  lote.SetMasterFields("Item");
  lote.SetIndexFieldNames("Item");

  for (std::string n : {"A", "B"}) {
    nota.Append();
    nota.FieldByName("nNF")->SetAsString("000000001");
    item.Append();
    item.FieldByName("Item")->SetAsString("1");
    item.FieldByName("xProd")->SetAsString("PRODUTO " + n);
    lote.Append();
    lote.FieldByName("nLote")->SetAsString("LOTE " + n);
    lote.Post();
    item.Post();
    EXPECT_NE(nota.CurrentRecordId(), 0u);
    nota.Post();
  }

  nota.First();
  EXPECT_EQ(names(item, "xProd"), (std::vector<std::string>{"PRODUTO A", "PRODUTO B"}));
  item.First();
  EXPECT_EQ(names(lote, "nLote"), (std::vector<std::string>{"LOTE A", "LOTE B"}));

  item.SetMasterRecordTie(true);
  lote.SetMasterRecordTie(true);
  for (std::string n : {"A", "B"}) {
    EXPECT_EQ(names(item, "xProd"), std::vector<std::string>{"PRODUTO " + n});
    item.First();
    EXPECT_EQ(names(lote, "nLote"), std::vector<std::string>{"LOTE " + n});
    nota.Next();
  }
  // The link values still count: a record tied to the master but with another value is hidden.
  nota.First();
  item.First();
  item.Edit();
  item.FieldByName("nNF")->SetAsString("000000002");
  item.Post();
  EXPECT_EQ(item.RecordCount(), 0);
}

// Details nobody reads while their master moves catch up when they are read: whichever level is
// read first shows the record, position and range of the master's last record, and an insert or
// an edit lands under it; a detail with a scroll handler still follows each move as it happens.
TEST(ClientDataSet, DetailsReadAfterTheirMasterMovedShowItsLastRecord) {
  TqbkDataSet nota, item, lote, obs;
  nota.AddFieldDef("nNF", TFieldType::ftString, 3);
  nota.CreateDataSet();
  item.AddFieldDef("nNF", TFieldType::ftString, 3);
  item.AddFieldDef("Item", TFieldType::ftString, 3);
  item.CreateDataSet();
  lote.AddFieldDef("Item", TFieldType::ftString, 3);
  lote.AddFieldDef("nLote", TFieldType::ftString, 5);
  lote.CreateDataSet();
  obs.AddFieldDef("nNF", TFieldType::ftString, 3);
  obs.AddFieldDef("texto", TFieldType::ftString, 5);
  obs.CreateDataSet();
  TDataSource notaSource(&nota), itemSource(&item);
  for (auto [detalhe, fonte, campo] : {std::tuple{&item, &notaSource, "nNF"}, std::tuple{&lote, &itemSource, "Item"},
                                       std::tuple{&obs, &notaSource, "nNF"}}) {
    detalhe->SetMasterSource(fonte);
    detalhe->SetMasterFields(campo);
    detalhe->SetIndexFieldNames(campo);
  }
  auto set = [](TClientDataSet& ds, const char* campo, const std::string& v) { ds.FieldByName(campo)->SetAsString(v); };
  for (int n = 1; n <= 3; ++n) {
    nota.Append();
    set(nota, "nNF", std::to_string(n));
    for (int i = 1; i <= n; ++i) {
      item.Append();
      set(item, "Item", std::to_string(n * 10 + i));
      lote.Append();
      set(lote, "nLote", "L" + std::to_string(n * 10 + i));
      lote.Post();
      item.Post();
    }
    obs.Append();
    set(obs, "texto", "O" + std::to_string(n));
    obs.Post();
    nota.Post();
  }
  std::vector<std::string> vistos;
  obs.AfterScroll = [&](TClientDataSet& ds) { vistos.push_back(ds.FieldByName("texto")->AsString()); };

  nota.First();
  item.Last();
  nota.Next();
  nota.Next();
  EXPECT_EQ(vistos, (std::vector<std::string>{"O1", "O2", "O3"}));
  EXPECT_TRUE(lote.Bof());  // the grandchild first
  EXPECT_EQ(lote.FieldByName("nLote")->AsString(), "L31");
  EXPECT_EQ(item.RecNo(), 1);
  EXPECT_EQ(item.RecordCount(), 3);
  EXPECT_EQ(names(item, "Item"), (std::vector<std::string>{"31", "32", "33"}));

  nota.First();
  item.Append();
  EXPECT_EQ(item.FieldByName("nNF")->AsString(), "1");
  set(item, "Item", "12");
  item.Post();
  nota.Last();
  item.Edit();
  set(item, "Item", "30");
  item.Post();
  nota.First();
  EXPECT_EQ(names(item, "Item"), (std::vector<std::string>{"11", "12"}));
  nota.Last();
  EXPECT_EQ(names(item, "Item"), (std::vector<std::string>{"30", "32", "33"}));
  nota.First();
  nota.Last();
  EXPECT_TRUE(lote.Eof());  // the note's first item, 30, has no lot

  nota.Append();
  set(nota, "nNF", "4");
  nota.Post();
  EXPECT_TRUE(lote.Eof());
  EXPECT_TRUE(item.Eof());
  EXPECT_TRUE(item.IsEmpty());
  EXPECT_EQ(obs.FieldByName("texto")->AsString(), "");
}

// A detail's scroll handler may move another master (whose details are notified in turn), take a
// sibling off the master or put a new one on while its master's move is being notified: every
// detail that was on the master when it moved follows that move, and one put on meanwhile shows
// the master's record when read.
TEST(ClientDataSet, DetailsFollowAMoveWhateverTheirHandlersDoMeanwhile) {
  // With a few details on the master, and with more than a notification keeps on the stack.
  for (int quietos : {0, 70}) {
    SCOPED_TRACE(quietos);
    auto tabela = [](std::initializer_list<const char*> campos) {
      auto ds = std::make_unique<TqbkDataSet>();
      for (const char* c : campos) ds->AddFieldDef(c, TFieldType::ftString, 5);
      ds->CreateDataSet();
      return ds;
    };
    auto linha = [](TClientDataSet& ds, std::initializer_list<std::pair<const char*, std::string>> valores) {
      ds.Append();
      for (const auto& [campo, valor] : valores) ds.FieldByName(campo)->SetAsString(valor);
      ds.Post();
    };
    auto nota = tabela({"nNF"}), outra = tabela({"nNF"});
    std::vector<std::unique_ptr<TqbkDataSet>> detalhes, daOutra;
    for (int i = 0; i < 4; ++i) detalhes.push_back(tabela({"nNF", "texto"}));
    for (int i = 0; i < 2; ++i) daOutra.push_back(tabela({"nNF", "texto"}));
    auto novo = tabela({"nNF", "texto"});
    for (const char* n : {"1", "2"}) {
      linha(*nota, {{"nNF", n}});
      linha(*outra, {{"nNF", n}});
      for (std::size_t i = 0; i < detalhes.size(); ++i)
        linha(*detalhes[i], {{"nNF", n}, {"texto", "d" + std::to_string(i) + "-" + n}});
      for (std::size_t i = 0; i < daOutra.size(); ++i)
        linha(*daOutra[i], {{"nNF", n}, {"texto", "o" + std::to_string(i) + "-" + n}});
      linha(*novo, {{"nNF", n}, {"texto", std::string("n-") + n}});
    }
    TDataSource fonte(nota.get()), fonteOutra(outra.get());
    auto ligar = [](TClientDataSet& detalhe, TDataSource* f) {
      detalhe.SetMasterSource(f);
      detalhe.SetMasterFields("nNF");
      detalhe.SetIndexFieldNames("nNF");
    };
    for (auto& d : detalhes) ligar(*d, &fonte);
    std::vector<std::unique_ptr<TqbkDataSet>> semHandler;
    for (int i = 0; i < quietos; ++i) ligar(*semHandler.emplace_back(tabela({"nNF", "texto"})), &fonte);
    for (auto& d : daOutra) ligar(*d, &fonteOutra);

    std::vector<std::string> vistos;
    auto registrar = [&](TClientDataSet& ds) { vistos.push_back(ds.FieldByName("texto")->AsString()); };
    for (auto& d : detalhes) d->AfterScroll = registrar;
    for (auto& d : daOutra) d->AfterScroll = registrar;
    // The first detail moves the other master; the second takes the fourth off and puts a new one on.
    detalhes[0]->AfterScroll = [&](TClientDataSet& ds) {
      registrar(ds);
      if (outra->FieldByName("nNF")->AsString() == "1") outra->Next();
    };
    detalhes[1]->AfterScroll = [&](TClientDataSet& ds) {
      registrar(ds);
      if (detalhes[3]->MasterSource()) {
        detalhes[3]->SetMasterSource(nullptr);
        ligar(*novo, &fonte);
      }
    };
    nota->First();
    outra->First();
    vistos.clear();

    nota->Next();
    // What the detail taken off shows is no longer the master's business.
    std::erase_if(vistos, [](const std::string& v) { return v.rfind("d3-", 0) == 0; });
    EXPECT_EQ(vistos, (std::vector<std::string>{"d0-2", "o0-2", "o1-2", "d1-2", "d2-2"}));
    EXPECT_EQ(detalhes[2]->FieldByName("texto")->AsString(), "d2-2");
    EXPECT_EQ(names(*novo, "texto"), (std::vector<std::string>{"n-2"}));
    nota->First();
    EXPECT_EQ(names(*novo, "texto"), (std::vector<std::string>{"n-1"}));
    EXPECT_EQ(names(*detalhes[2], "texto"), (std::vector<std::string>{"d2-1"}));
  }
}
