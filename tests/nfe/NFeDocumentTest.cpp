// The document component's life cycle and what tells the schema packages apart.
#include "NFeTestSupport.h"

#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDSVersoes.h"

#include "common/Paths.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <typeindex>
#include <typeinfo>

using namespace fb::nfe;
using namespace nfetest;

namespace {

bool tem(const std::string& xml, const std::string& trecho) { return xml.find(trecho) != std::string::npos; }

// Builds a note with one item and no extra parts, and returns its XML. The item's fields go over
// the Icms00 ones, so passing CST_N12 "60" turns the sample CST 00 item into a CST 60 one.
std::string notaSimples(TqbkNFeDataSets& ds, bool layout400, const Valores& cab, const Valores& item) {
  return Nota(ds, layout400, cab, {mais(Icms00(), item)}, [] {});
}

// A copy of a dictionary whose fields accept any value: codes outside the layout's lists reach the
// builders.
std::string dicionarioSemEnum(TVersaoManual versao) {
  // Static, so the directory outlives the call: the caller gets just a path, and the dictionary
  // behind it must still be there when a component loads it.
  static TempDir dir;
  std::string texto = fb::readFile(Dicionario(versao));
  // Removes the attribute together with the blank before it. The value pattern stops at the first
  // closing quote, so the attributes that follow on the same element stay in place.
  texto = std::regex_replace(texto, std::regex(" enum=\"[^\"]*\""), "");
  // One file name per manual version, so that a test using both kinds of package does not
  // overwrite one dictionary with the other. A second call for the same version writes the same
  // text again.
  const auto destino = dir / (std::string("livre-") + (versao == vm60 ? "vm60" : "vm50a") + ".xml");
  fb::writeFileAtomic(destino, texto);
  return destino.string();
}

void configurarLivre(TqbkNFeDataSets& ds, TVersaoEsquema esquema) {
  // The package goes first: changing it drops the dictionary already set, so in the opposite order
  // the component would be left without one.
  ds.SetVersaoEsquema(esquema);
  ds.SetXMLDicionario(dicionarioSemEnum(VersaoManualPorEsquema(esquema, "") >= 5 ? vm60 : vm50a));
}

// The fields the first packages read in place of the date-times.
const Valores kDatas200 = {{"dEmi_B09", "2010-05-10"}, {"dSaiEnt_B10", "2010-05-10"}, {"hSaiEnt_B10a", "10:00:00"}};

}  // namespace

TEST(NFeDocument, SchemaPackageChoosesTheClassAndDropsTheDictionary) {
  TqbkNFeDataSets ds;
  // With no package set, the component starts on pl_009g.
  EXPECT_NE(dynamic_cast<TqbkDS_pl009g*>(ds.Documento()), nullptr);
  ds.SetXMLDicionario(Dicionario(vm60));
  EXPECT_FALSE(ds.GetXMLDicionario().empty());
  ds.SetVersaoEsquema(pl_009);
  EXPECT_NE(dynamic_cast<TqbkDS_pl009*>(ds.Documento()), nullptr);
  // Both casts are needed to tell the classes apart: the first accepts pl_009 and anything derived
  // from it, the second rules out that the old pl_009g object is still there.
  EXPECT_EQ(dynamic_cast<TqbkDS_pl009g*>(ds.Documento()), nullptr);
  EXPECT_EQ(ds.GetXMLDicionario(), "");
  try {
    // Saving without a dictionary has to throw. The ADD_FAILURE after it catches a silent return,
    // which the catch block alone would let pass.
    ds.Salvar();
    ADD_FAILURE();
  } catch (const EqbkNfeDataSetConfigException& e) {
    EXPECT_STREQ(e.what(), "Arquivo Estrutura do XML não configurado.");
  }
  // Each package value creates the class of the same name.
  const std::type_index classes[] = {
      typeid(TqbkDS_pl005a), typeid(TqbkDS_pl005b), typeid(TqbkDS_pl005c), typeid(TqbkDS_pl005d),
      typeid(TqbkDS_pl005f), typeid(TqbkDS_pl006e), typeid(TqbkDS_pl006f), typeid(TqbkDS_pl006g),
      typeid(TqbkDS_pl006i), typeid(TqbkDS_pl006j), typeid(TqbkDS_pl006m), typeid(TqbkDS_pl006n),
      typeid(TqbkDS_pl006p), typeid(TqbkDS_pl006q), typeid(TqbkDS_pl006r), typeid(TqbkDS_pl006s),
      typeid(TqbkDS_pl006t), typeid(TqbkDS_pl006u), typeid(TqbkDS_pl006v), typeid(TqbkDS_pl008a),
      typeid(TqbkDS_pl008b), typeid(TqbkDS_pl008c), typeid(TqbkDS_pl008d), typeid(TqbkDS_pl008e),
      typeid(TqbkDS_pl008f), typeid(TqbkDS_pl008g), typeid(TqbkDS_pl008h), typeid(TqbkDS_pl008i),
      typeid(TqbkDS_pl008i1), typeid(TqbkDS_pl008i2), typeid(TqbkDS_pl009), typeid(TqbkDS_pl009g)};
  // Ties the list to the number of package values: a new value does not compile until its class is
  // listed here. The list must also follow the order of the enumeration, since the loop uses the
  // value as the index.
  static_assert(std::size(classes) == kVersaoEsquemaCount);
  for (int v = 0; v < kVersaoEsquemaCount; ++v) {
    auto doc = CriarDocumentoNFe(static_cast<TVersaoEsquema>(v));
    ASSERT_NE(doc, nullptr);
    // typeid on the dereferenced pointer gives the class of the object created, not the declared
    // type of the pointer. Unlike a dynamic_cast, it also rejects a class that merely derives from
    // the expected one.
    EXPECT_EQ(std::type_index(typeid(*doc)), classes[v]) << v;
  }
  // Inheritance does not simply follow the version numbers: 008a extends 006s and not the later
  // 006v, and 006e does not extend 005f. A change made in 006v therefore does not reach 008a by
  // itself.
  EXPECT_NE(dynamic_cast<TqbkDS_pl006s*>(CriarDocumentoNFe(pl_008a).get()), nullptr);
  EXPECT_EQ(dynamic_cast<TqbkDS_pl006v*>(CriarDocumentoNFe(pl_008a).get()), nullptr);
  EXPECT_EQ(dynamic_cast<TqbkDS_pl005f*>(CriarDocumentoNFe(pl_006e).get()), nullptr);
}

TEST(NFeDocument, NotesItemsPartsAndBills) {
  TqbkNFeDataSets ds;
  Configurar(ds, pl_009);
  // Opens a note just to read the handle it was given. The Cancelar that follows throws the note
  // away, but not the number it used.
  const int handleAntes = [&] {
    ds.Incluir();
    return static_cast<int>(ds.Documento()->Parte("B").FieldByName("handle")->AsInteger());
  }();
  ds.Cancelar();
  // Starts from an empty batch, because the end of the test expects exactly two notes in it and
  // compares the one at index 0.
  ds.GetLoteNFe().clear();
  const std::string primeira = notaSimples(ds, true, {}, {});
  EXPECT_EQ(ds.GetState(), fb::engine::TDataSetState::dsBrowse);
  // The counters go on across notes.
  EXPECT_EQ(ds.Documento()->Parte("B").FieldByName("handle")->AsInteger(), handleAntes + 1);

  ds.Incluir();
  EXPECT_EQ(ds.GetState(), fb::engine::TDataSetState::dsInsert);
  Preencher(ds, Cabecalho(true));
  // A second fill overwrites the number set by the header, so the two notes can be told apart in
  // the batch.
  Preencher(ds, {{"nNF_B08", "1235"}});
  ds.IncluirItem();
  Preencher(ds, mais(Item(1), Icms00()));
  ds.IncluirItem();  // posts the first item
  // One record and not two: the second item is still being inserted and does not count until it is
  // posted.
  EXPECT_EQ(ds.Documento()->Parte("H").RecordCount(), 1);
  Preencher(ds, mais(Item(2), Icms00()));
  EXPECT_EQ(ds.GetStateItem(), fb::engine::TDataSetState::dsInsert);
  ds.SalvarItem();
  EXPECT_EQ(ds.GetStateItem(), fb::engine::TDataSetState::dsBrowse);
  ds.IncluirCobranca();
  Preencher(ds, {{"nDup_Y08", "001"}, {"vDup_Y10", "10.00"}});
  ds.SalvarCobranca();
  EXPECT_EQ(ds.Documento()->Parte("DUP").RecordCount(), 1);
  try {
    // Asking for an unknown part fails without harming the open note; the Salvar further down
    // still writes it, bill included.
    ds.IncluirParte("SEMPARTE");
    ADD_FAILURE();
  } catch (const EqbkDataSetException& e) {
    EXPECT_STREQ(e.what(), "Parte SEMPARTE não encontrada.");
  }
  ds.Salvar();
  ASSERT_EQ(ds.GetLoteNFe().size(), 2u);
  // Saving the second note appends to the batch and leaves the first XML untouched.
  EXPECT_EQ(ds.GetLoteNFe()[0], primeira);
  EXPECT_TRUE(tem(ds.GetLoteNFe()[1], "<nNF>1235</nNF>"));
  EXPECT_TRUE(tem(ds.GetLoteNFe()[1], "<det nItem=\"2\">"));
  EXPECT_TRUE(tem(ds.GetLoteNFe()[1], "<cobr><dup><nDup>001</nDup><vDup>10.00</vDup></dup></cobr>"));
}

TEST(NFeDocument, FailuresKeepTheNoteOpenAndCancelEmptiesIt) {
  TqbkNFeDataSets ds;
  Configurar(ds, pl_009);
  ds.Incluir();
  Valores cab = Cabecalho(true);
  Preencher(ds, cab);
  // Emptied after the header was filled in, so this is the one required field missing when Salvar
  // runs with the item still pending.
  ds.Campo("natOp_B04").SetAsString("");
  ds.IncluirItem();
  Preencher(ds, mais(Item(1), Icms00()));
  try {
    ds.Salvar();
    ADD_FAILURE();
  } catch (const EqbkNFeDataSetException& e) {
    EXPECT_STREQ(e.className(), "EqbkNFeDataSetException");
    // rfind with position 0 is a starts-with test. The text inside the second pair of brackets is
    // left out of the comparison.
    EXPECT_EQ(std::string(e.what()).rfind("O Campo [natOp_B04] referente a [", 0), 0u) << e.what();
  }
  // The failed note stays in insert state with its data, so the caller can correct the field and
  // save again, as the next step does.
  EXPECT_EQ(ds.GetState(), fb::engine::TDataSetState::dsInsert);
  EXPECT_TRUE(ds.GetLoteNFe().empty());

  // A key that cannot be built passes on as it is.
  ds.Campo("natOp_B04").SetAsString("VENDA");
  // natOp is valid again, so the series is what stops this save. The key needs it as a number, and
  // "A" cannot be converted.
  ds.Campo("serie_B07").SetAsString("A");
  try {
    ds.Salvar();
    ADD_FAILURE();
  } catch (const EqbkNFeCheckParams& e) {
    EXPECT_EQ(std::string(e.what()), "Falha ao montar chave da NFe - Motivo: A Série do Documento Fiscal \"A\" deve ser "
                                     "um número Inteiro.");
  }
  ds.Cancelar();
  EXPECT_EQ(ds.GetState(), fb::engine::TDataSetState::dsBrowse);
  // Goes through the list of parts instead of naming them, so a part added later is covered too.
  for (const auto& p : ds.GetListDataSets()) EXPECT_EQ(p->RecordCount(), 0) << p->Name();

  // Cancelling never posts (nor checks) a pending item that lacks a required field.
  ds.Incluir();
  Preencher(ds, cab);
  ds.IncluirItem();
  Preencher(ds, mais(Item(1), Icms00()));
  // A required item field is emptied while the item is pending. Had Cancelar posted the item
  // first, the required-field check would have thrown.
  ds.Campo("xProd_I04").SetAsString("");
  EXPECT_NO_THROW(ds.Cancelar());
  for (const auto& p : ds.GetListDataSets()) EXPECT_EQ(p->RecordCount(), 0) << p->Name();
}

TEST(NFeDocument, RulesRunAroundTheXmlWhenSwitchedOn) {
  TqbkNFeDataSets ds;
  Configurar(ds, pl_009);
  ds.SetValidaRegrasNegocio(true);
  EXPECT_THROW(notaSimples(ds, true, {}, {}), EqbkNFeRuleException);  // no rules plugged in
  // The failure comes after the XML has entered the batch, so a caller that catches the exception
  // still finds the note there.
  EXPECT_EQ(ds.GetLoteNFe().size(), 1u);

  std::vector<int> modos;
  // The controller is set on the class, not on ds, so it serves other components as well. It holds
  // references to this test's locals and has to be removed before they go out of scope.
  TqbkNFeDataSets::DefinirControladorRegras(
      [&](TqbkNFeCustomDataSet&, int modo, const std::string& excecoes, TVersaoEsquema v) {
        modos.push_back(modo);
        EXPECT_EQ(excecoes, "Regra1");
        EXPECT_EQ(v, pl_009);
        // Mode 0 passes and mode 1 throws, so the expected list {0, 1} shows both the order of the
        // calls and that the first did not stop the save.
        if (modo == 1) throw EqbkNFeRuleException("[Regra]: 999 - rejeitada.\r\nVerifique o Campo: x", "");
      });
  ds.SetExcecoesDeRegras("Regra1");
  ds.SetValidaRegrasNegocioQuill(true);
  ds.Cancelar();
  EXPECT_THROW(notaSimples(ds, true, {}, {}), EqbkNFeRuleException);
  EXPECT_EQ(modos, (std::vector<int>{0, 1}));
  EXPECT_EQ(ds.GetLoteNFe().size(), 1u);  // the XML was already there when the rule failed
  // Unlike a missing field, which keeps the note in insert state, a rule that fails at this stage
  // finds the note already posted.
  EXPECT_EQ(ds.GetState(), fb::engine::TDataSetState::dsBrowse);
  // Without this reset a later test with rules switched on would call a lambda whose captured
  // vector no longer exists.
  TqbkNFeDataSets::DefinirControladorRegras(nullptr);
}

TEST(NFeDocument, KeyOfACpfIssuerAndTheConverterFolder) {
  TqbkNFeDataSets ds;
  Configurar(ds, pl_009);
  // The empty CNPJ clears the sample issuer's, leaving the CPF as the one document from which the
  // key can be built.
  const std::string xml = notaSimples(ds, true, {{"CNPJ_C02", ""}, {"CPF_C02a", "12345678909"}}, {});
  const std::string chave = ObterChaveInfNFe(xml);
  // The issuer's document takes 14 places after the state (2) and the year and month (4). A CPF
  // has 11 digits, so three zeros come before it.
  EXPECT_EQ(chave.substr(6, 14), "00012345678909");
  // In this layout the emission type takes position 34, so cNF starts at 35 and has 8 digits: 123
  // becomes 00000123.
  EXPECT_EQ(chave.substr(35, 8), "00000123");
  EXPECT_TRUE(tem(xml, "<cNF>00000123</cNF>"));
  EXPECT_TRUE(tem(xml, "<emit><CPF>12345678909</CPF>"));

  TqbkNFeConverter conv;
  conv.SetDiretorioTemplates("NFE/Templates");
  // A missing final slash is added, but an empty folder stays empty. Turned into "/", it would
  // point to the root of the file system.
  EXPECT_EQ(conv.DiretorioTemplates(), "NFE/Templates/");
  conv.SetDiretorioTemplates("");
  EXPECT_EQ(conv.DiretorioTemplates(), "");
}

TEST(NFeDocument, GroupsOfTheLayout400) {
  TqbkNFeDataSets ds;
  // The dictionary without value lists lets the made-up fuel code and the other codes below
  // through to the builders, which choose the groups.
  configurarLivre(ds, pl_009);
  // Fuel code of the list with CST 60: ICMSST; another code: ICMS60.
  std::string xml = Nota(ds, true, {},
                         {{{"orig_N11", "0"}, {"CST_N12", "60"}, {"cProdANP_LA02", "320102001"},
                           {"descANP_LA03", "GASOLINA"}, {"UFCons_LA06", "SP"}},
                          {{"orig_N11", "0"}, {"CST_N12", "60"}, {"cProdANP_LA02", "999999999"},
                           {"descANP_LA03", "OUTRO"}, {"UFCons_LA06", "SP"}},
                          {{"orig_N11", "0"}, {"CST_N12", "41"}, {"vICMSSTDest_N32", "1.00"}},
                          mais(Icms00(), {{"CST_O09", "52"}, {"cEnq_O06", "999"}}),
                          mais(Icms00(), {{"CST_Q06", "05"}, {"CST_S06", "10"}})},
                         [] {});
  EXPECT_TRUE(tem(xml, "<det nItem=\"1\">"));
  EXPECT_TRUE(tem(xml, "<ICMS><ICMSST><orig>0</orig><CST>60</CST>"));
  EXPECT_TRUE(tem(xml, "<ICMS><ICMS60><orig>0</orig><CST>60</CST></ICMS60></ICMS>"));
  EXPECT_TRUE(tem(xml, "<ICMS><ICMSST><orig>0</orig><CST>41</CST>"));
  EXPECT_TRUE(tem(xml, "<IPI><cEnq>999</cEnq><IPINT><CST>52</CST></IPINT></IPI>"));
  // The first and the last occurrence are at the same place, so there is a single IPI group; the
  // line above has shown that there is at least one.
  EXPECT_EQ(xml.find("<IPI>"), xml.rfind("<IPI>"));  // the other items have no CST_O09
  // The closing imposto tag right after PIS is what shows that nothing was written for COFINS.
  EXPECT_TRUE(tem(xml, "<PIS><PISNT><CST>05</CST></PISNT></PIS></imposto>"));  // CST 10: no COFINS group
  // No payment record: the layout's "no payment" detail.
  EXPECT_TRUE(tem(xml, "<pag><detPag><tPag>90</tPag><vPag>0.00</vPag></detPag></pag>"));
  EXPECT_FALSE(tem(xml, "<cBarra>"));

  TqbkNFeDataSets g;
  Configurar(g, pl_009g);
  const Valores st = {{"orig_N11", "0"}, {"CST_N12", "10"}, {"modBC_N13", "3"}, {"vBC_N15", "1.00"},
                      {"pICMS_N16", "1.00"}, {"vICMS_N17", "1.00"}, {"modBCST_N18", "4"}, {"vBCST_N21", "1.00"},
                      {"pICMSST_N22", "1.00"}, {"vICMSST_N23", "1.00"}, {"vICMSSTDeson_N33a", "1.00"},
                      {"motDesICMSST_N33b", "9"}, {"cBarra_I03a", "ABC123"}};
  // The same item goes through both packages. pl_009 leaves out the fields it does not write,
  // without raising an error, and pl_009g places them in the group.
  const std::string x009 = notaSimples(ds, true, {}, st);
  const std::string x009g = notaSimples(g, true, {}, st);
  EXPECT_FALSE(tem(x009, "<vICMSSTDeson>"));
  EXPECT_FALSE(tem(x009, "<cBarra>"));
  EXPECT_TRUE(tem(x009g, "<vICMSSTDeson>1.00</vICMSSTDeson><motDesICMSST>9</motDesICMSST></ICMS10>"));
  EXPECT_TRUE(tem(x009g, "<cEAN>SEM GTIN</cEAN><cBarra>ABC123</cBarra>"));
  // Partition when the ST state is given.
  const std::string part = notaSimples(ds, true, {}, mais(st, {{"UFST_N24", "RJ"}, {"pBCOp_N25", "100.00"}}));
  EXPECT_TRUE(tem(part, "<ICMS><ICMSPart>"));
  EXPECT_FALSE(tem(part, "<ICMS10>"));
}

TEST(NFeDocument, WhatTellsTheOlderPackagesApart) {
  // Layout 2.00: hSaiEnt in ide, CST 41 with only the destination ST value is ICMS40, CST 05 of
  // PIS outside the 2.00 list gives an empty PIS, ISSQN after II.
  TqbkNFeDataSets e;
  Configurar(e, pl_006e);
  const std::string x006e =
      Nota(e, false, kDatas200, {{{"orig_N11", "0"}, {"CST_N12", "41"}, {"vICMSSTDest_N32", "1.00"}}}, [] {});
  EXPECT_TRUE(tem(x006e, "<dSaiEnt>2010-05-10</dSaiEnt><hSaiEnt>10:00:00</hSaiEnt>"));
  EXPECT_TRUE(tem(x006e, "<ICMS><ICMS40><orig>0</orig><CST>41</CST></ICMS40></ICMS>"));
  // The key opens with state 35 and then year and month: the issue date 2010-05-10 gives 1005.
  EXPECT_TRUE(tem(x006e, "<infNFe Id=\"NFe351005"));  // key from dEmi_B09

  TqbkNFeDataSets a8;
  Configurar(a8, pl_008a);
  const std::string x008a = Nota(a8, false, kDatas200, {Icms00()}, [] {});
  EXPECT_FALSE(tem(x008a, "<hSaiEnt>"));
  EXPECT_TRUE(tem(x008a, "<dhSaiEnt>"));

  // PIS with a code outside the lists: empty group for 005f and 006g, nothing from 008a on.
  for (TVersaoEsquema v : {pl_005f, pl_006g, pl_008a}) {
    TqbkNFeDataSets ds;
    configurarLivre(ds, v);
    const std::string xml = Nota(ds, false, kDatas200, {mais(Icms00(), {{"CST_Q06", "10"}})}, [] {});
    // One assertion covers both outcomes: the empty group must be there for 005f and 006g and must
    // be absent for 008a.
    EXPECT_EQ(tem(xml, "<PIS></PIS>"), v != pl_008a) << v;
    EXPECT_FALSE(tem(xml, "<PISAliq>")) << v;
  }
  // CST 05: NT from 006g on, empty in 005f.
  TqbkNFeDataSets f;
  Configurar(f, pl_005f);
  EXPECT_TRUE(tem(Nota(f, false, kDatas200, {mais(Icms00(), {{"CST_Q06", "05"}})}, [] {}), "<PIS></PIS>"));

  // 008h: ICMSUFDest, no rastro, no pag.
  TqbkNFeDataSets h;
  Configurar(h, pl_008h);
  const std::string x008h = Nota(h, false, {}, {mais(Icms00(), {{"vBCUFDest_NA03", "1.00"}})}, [&] {});
  EXPECT_TRUE(tem(x008h, "<ICMSUFDest><vBCUFDest>1.00</vBCUFDest></ICMSUFDest>"));
  EXPECT_FALSE(tem(x008h, "<pag>"));
  EXPECT_FALSE(tem(x008h, "<rastro>"));

  // 1.10: the whole part I in prod, the ICMS group from the part named by the CST, a 9-digit cNF.
  TqbkNFeDataSets b;
  Configurar(b, pl_005a);
  const std::string x005a = Nota(b, false, kDatas200, {Icms00()}, [] {});
  EXPECT_TRUE(tem(x005a, "<cNF>000000123</cNF>"));
  EXPECT_TRUE(tem(x005a, "<ICMS><ICMS00><orig>0</orig><CST>00</CST>"));
  const std::string chave = ObterChaveInfNFe(x005a);
  // The 1.10 key has no emission type digit, so cNF starts one place earlier, at 34, and fills 9
  // digits.
  EXPECT_EQ(chave.substr(34, 9), "000000123");
  // The parts are 35, 1005, 12345678000195, 55, 001, 000001234, 000000123 and the check digit.
  // With weights 2 to 9 repeating from the right, the sum is 481; 481 modulo 11 is 8, and 11 - 8 =
  // 3.
  EXPECT_EQ(chave, "35100512345678000195550010000012340000001233");  // check digit worked out by hand
}

// Each package writes its change and its parent does not.
TEST(NFeDocument, EachPackageChangeShowsAgainstItsParent) {
  struct Caso {
    TVersaoEsquema pai, filho;
    // Fields laid over the Icms00 item. An empty set, as in the 006q and 006r case, means that the
    // sample data already holds the value looked for.
    Valores item;
    const char* trecho;
  } casos[] = {
      {pl_005b, pl_005c, {{"CST_N12", "60"}, {"vBCST_N21", "1.00"}, {"vICMSST_N23", "2.00"}},
       "<ICMS60><orig>0</orig><CST>60</CST><vBCST>1.00</vBCST><vICMSST>2.00</vICMSST></ICMS60>"},
      {pl_005b, pl_005c, {{"cProdANP_L102", "1"}, {"vBCICMS_L110", "1.00"}}, "<ICMSComb><vBCICMS>1.00</vBCICMS>"},
      {pl_005d, pl_005f, {{"CST_Q06", "49"}}, "<PIS><PISOutr><CST>49</CST>"},
      {pl_005d, pl_006e, {{"vBC_U02", "1.00"}}, "</ICMS><ISSQN><vBC>1.00</vBC>"},
      {pl_006f, pl_006g, {{"CST_Q06", "49"}}, "<PIS><PISOutr><CST>49</CST>"},
      {pl_006q, pl_006r, {}, "<imposto><vTotTrib>10.00</vTotTrib><ICMS>"},
      {pl_006r, pl_006s, {{"nFCI_I70", "B01F70AF-10BF-4B1F-848C-65FF57F616FE"}}, "<nFCI>"},
      {pl_008f, pl_008g, {{"CEST_I05c", "0100100"}}, "</NCM><CEST>0100100</CEST>"},
      {pl_008f, pl_008g, {{"cProdANP_LA02", "1"}, {"nBico_LA12", "1"}}, "<encerrante><nBico>1</nBico>"},
  };
  for (const auto& c : casos) {
    std::string xml[2];
    // Index 0 is the parent and 1 the child. Both get the same header and item, so a fragment
    // found in just one of them comes from the package.
    for (int i = 0; i < 2; ++i) {
      TqbkNFeDataSets ds;
      configurarLivre(ds, i == 0 ? c.pai : c.filho);
      xml[i] = Nota(ds, false, kDatas200, {mais(Icms00(), c.item)}, [] {});
    }
    EXPECT_FALSE(tem(xml[0], c.trecho)) << c.pai << " " << c.trecho;
    EXPECT_TRUE(tem(xml[1], c.trecho)) << c.filho << " " << c.trecho << "\n" << xml[1];
  }
}

// A dictionary that lacks a field a builder names fails the note with the field's name.
TEST(NFeDocument, AFieldMissingFromTheDictionaryFailsWithItsName) {
  static TempDir dir;
  std::string texto = fb::readFile(Dicionario(vm60));
  // Takes out the whole element of that field. If the pattern matched nothing, the field would
  // still exist and the test would end at ADD_FAILURE.
  texto = std::regex_replace(texto, std::regex("<campo nome=\"xCampo_Z05\"[^>]*/>"), "");
  const auto semCampo = dir / "sem-xCampo.xml";
  fb::writeFileAtomic(semCampo, texto);
  TqbkNFeDataSets ds;
  ds.SetVersaoEsquema(pl_009);
  ds.SetXMLDicionario(semCampo.string());
  try {
    // Only the text field is filled in here. Naming xCampo_Z05 would throw in this lambda, and the
    // test would no longer show that the builder is what asks for the field.
    Nota(ds, true, {}, {Icms00()}, [&] {
      ds.IncluirParte("OBSCONT");
      ds.Campo("xTexto_Z06").SetAsString("texto");
      ds.SalvarParte("OBSCONT");
    });
    ADD_FAILURE();
  } catch (const EqbkDataSetFieldNotFoundException& e) {
    EXPECT_STREQ(e.what(), "Campo xCampo_Z05 não encontrado");
  }
  EXPECT_TRUE(ds.GetLoteNFe().empty());
}

TEST(NFeDocument, PlacesWithoutDocumentAndEmptyTags) {
  TqbkNFeDataSets ds;
  Configurar(ds, pl_009);
  const std::string xml = notaSimples(ds, true,
                                      {{"xLgr_F03", "RUA X"}, {"nro_F04", "1"}, {"xBairro_F06", "B"},
                                       {"cMun_F07", "3550308"}, {"xMun_F08", "SAO PAULO"}, {"UF_F09", "SP"}},
                                      {{"cEAN_I03", ""}});
  // The address has neither CNPJ nor CPF, yet the group keeps an empty CNPJ tag in its short form.
  // The empty cEAN below is written as an opening and a closing tag, so the two cases are not
  // interchangeable in the text.
  EXPECT_TRUE(tem(xml, "<retirada><CNPJ/><xLgr>RUA X</xLgr>"));
  EXPECT_TRUE(tem(xml, "<cEAN></cEAN>"));  // an empty value of a field written even when empty
  // No delivery field was filled in, so that group is left out altogether instead of being written
  // empty.
  EXPECT_FALSE(tem(xml, "<entrega>"));
}
