// The rule framework: number and date readings, the controller's modes, order, stop and
// exceptions, the rejection text and its log line, the item walk, and the maker's rules through
// the component's Salvar.
#include "NFeTestSupport.h"

#include "common/Format.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"
#include "fiscal/nfe/rules/qbkNFeRules.h"
#include "fiscal/nfe/rules/qbkNFeRulesIdentificacao.h"
#include "fiscal/nfe/rules/qbkNFeRulesLocais.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace fb::nfe;
using nfetest::Valores;

namespace {

std::string LerArquivo(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StrToFloatNFe, PointAndCommaReadTheSameExactNumber) {
  struct Caso {
    const char* texto;
    const char* valor;  // nullptr: conversion error
  } casos[] = {
      {"", "0"},           {"1.5", "1.5"},     {"1,5", "1.5"},         {"-0,25", "-0.25"},
      {"100.00", "100"},   {"0.0000000001", "0.0000000001"},          {"12", "12"},
      {"1.234,56", nullptr}, {"1,234.56", nullptr}, {"1.2.3", nullptr}, {"abc", nullptr},
      {"R$ 10", nullptr},  {".", nullptr},
  };
  for (const auto& c : casos) {
    if (!c.valor) {
      try {
        StrToFloatNFe(c.texto);
        ADD_FAILURE() << c.texto;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(c.texto) + "' is not a valid floating point value");
      }
      continue;
    }
    EXPECT_EQ(StrToFloatNFe(c.texto), *fb::Decimal::parse(c.valor)) << c.texto;
  }
  EXPECT_EQ(StrToFloatNFe("1.10") + StrToFloatNFe("2,20"), StrToFloatNFe("3.30"));
}

TEST(DataPosterior, ComparesDatesOnly) {
  EXPECT_TRUE(DataPosterior("2016-06-30T23:59:00-03:00", "2016-07-01T00:01:00-03:00"));
  EXPECT_FALSE(DataPosterior("2016-07-01T23:59:00-03:00", "2016-07-01T00:01:00-03:00"));
  EXPECT_FALSE(DataPosterior("2016-07-02", "2016-07-01T00:01:00+05:00"));
  EXPECT_THROW(DataPosterior("", "2016-07-01"), EqbkNFEConvertDateException);
}

// A rule that counts its checks and rejects when asked.
class RegraTeste : public TqbkNFeRule {
 public:
  RegraTeste(const std::string& nome, int& contador, bool rejeita, const std::string& codigo = "999",
             const std::string& campo = "x_B01")
      : TqbkNFeRule(nome, "Rejeição: teste", codigo, campo), contador_(contador), rejeita_(rejeita) {}
  void Check() override {
    TqbkNFeRule::Check();
    ++contador_;
    if (rejeita_) Rejeitar();
  }

 private:
  int& contador_;
  bool rejeita_;
};

class ItemTeste : public TqbkNFeTemplateItem {
 public:
  ItemTeste(std::vector<std::string>& vistos, const std::string& rejeitaNoItem)
      : TqbkNFeTemplateItem("ITEM", "Rejeição: item", "1", "nItem_H02"), vistos_(vistos), rejeita_(rejeitaNoItem) {}
  bool CheckItem() override {
    const std::string n = DataSet()->Campo("nItem_H02").AsString();
    vistos_.push_back(n + "/" + PartI()->FieldByName("cProd_I02")->AsString());
    return n != rejeita_;
  }

 private:
  std::vector<std::string>& vistos_;
  std::string rejeita_;
};

class Regras : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::setClockSource([] { return fb::localTimePoint({2019, 5, 10, 10, 0, 0, 0}); });
    InstalarRegrasNFe();
  }
  void TearDown() override {
    fb::setClockSource({});
    TqbkNFeDataSets::DefinirControladorRegras({});
  }

  // A plain note of `esquema` (recipient in SP) with the given items; not saved.
  void Nota(TqbkNFeDataSets& ds, TVersaoEsquema esquema, int itens, const Valores& extras = {}) {
    nfetest::Configurar(ds, esquema);
    ds.GetLoteNFe().clear();
    ds.Incluir();
    nfetest::Preencher(ds, nfetest::Cabecalho(false));
    nfetest::Preencher(ds, {{"dEmi_B09", "2019-05-10"}, {"UF_E12", "SP"}, {"cMun_E10", "3550308"},
                            {"xMun_E11", "SAO PAULO"}});
    nfetest::Preencher(ds, extras);
    for (int n = 1; n <= itens; ++n) {
      ds.IncluirItem();
      nfetest::Preencher(ds, nfetest::Item(n));
      nfetest::Preencher(ds, nfetest::Icms00());
      ds.SalvarItem();
    }
  }
};

TEST_F(Regras, ModesAndManualVersionsChooseWhatRuns) {
  // Without a document, the first rule that runs reports it: so a run that returns ran nothing.
  auto executar = [](TVersaoEsquema esquema, int modo) {
    TqbkControllerRulesNFe c;
    c.SetVersaoEsquema(esquema);
    c.Executar(modo);
  };
  for (auto esquema : {pl_005a, pl_005f, pl_009, pl_009g}) EXPECT_NO_THROW(executar(esquema, 1)) << esquema;
  for (auto esquema : {pl_006e, pl_006m, pl_008h}) {
    try {
      executar(esquema, 1);
      ADD_FAILURE() << esquema;
    } catch (const EqbkNFeRuleException& e) {
      EXPECT_STREQ(e.what(), "DataSet não configurado para validação da NFe.");
    }
  }
  EXPECT_THROW(executar(pl_009g, 0), EqbkNFeRuleException);  // the maker's rules, for every package
  EXPECT_NO_THROW(executar(pl_008h, 2));
  EXPECT_NO_THROW(executar(pl_008h, -1));

  // Rules reading the document directly check it too.
  std::vector<std::unique_ptr<TqbkNFeRule>> diretas;
  diretas.push_back(CriarRegra<TqbkNFeGX04_1>("GX04.1", 4, "m", "362", "CNPJ_X04"));
  diretas.push_back(CriarRegra<TqbkNFeGZA01>("GZA01", 4, "m", "355", ""));
  diretas.push_back(CriarRegra<TqbkNFeGZA01_1>("GZA01.1", 4, "m", "356", ""));
  for (auto& regra : diretas) EXPECT_THROW(regra->Check(), EqbkNFeRuleException) << regra->Name();

  // The official tables hold the rows of each manual; versions 1 and 5 none.
  EXPECT_TRUE(TabelaRegras(1).empty());
  EXPECT_TRUE(TabelaRegras(5).empty());
  EXPECT_EQ(TabelaRegrasQuill().size(), 4u);
}

TEST_F(Regras, RunStopsAtTheFirstRejectionAndSkipsExceptedNames) {
  TqbkNFeDataSets ds;
  Nota(ds, pl_008h, 0);
  int a = 0, b = 0, c = 0, d = 0;
  TqbkControllerRulesNFe ctl;
  ctl.SetDataSet(ds.Documento());
  ctl.Registrar(std::make_unique<RegraTeste>("GE12", a, false));
  ctl.Registrar(std::make_unique<RegraTeste>("GB25.2", b, true));
  ctl.Registrar(std::make_unique<RegraTeste>("GB25.2", c, true));
  ctl.Registrar(std::make_unique<RegraTeste>("GB25", d, false));
  EXPECT_THROW(ctl.ExecutarRegras(), EqbkNFeRuleException);
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{1, 1, 0, 0}));

  // "GB25.2" skips both rows of that name and GB25 with them; "GE12.1" skips GE12.
  ctl.SetExcecoes("GE12.1;GB25.2");
  EXPECT_NO_THROW(ctl.ExecutarRegras());
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_FALSE(ctl.RegraExcetuada(""));
  EXPECT_FALSE(ctl.RegraExcetuada("ge12"));

  // Executar runs what is registered and clears the list, also when a rule rejects.
  ctl.SetExcecoes("");
  ctl.SetVersaoEsquema(pl_009g);
  EXPECT_THROW(ctl.Executar(1), EqbkNFeRuleException);
  EXPECT_TRUE(ctl.Regras().empty());
  EXPECT_NO_THROW(ctl.Executar(1));
}

TEST_F(Regras, RejectionTextIsExactAndLoggedInTheDocumentFolder) {
  // The folder and its parent do not exist yet: setting it makes both (the log's append makes no
  // folder, so the line would be lost).
  TempDir raiz;
  const std::filesystem::path logs = raiz.path() / "Erros" / "NFe";
  TqbkNFeDataSets ds;
  ds.SetDiretorioLogErro(logs.string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  Nota(ds, pl_008h, 0);
  int n = 0;
  TqbkControllerRulesNFe ctl;
  ctl.SetDataSet(ds.Documento());
  ctl.Registrar(std::make_unique<RegraTeste>("GI01", n, true, "", ""));
  try {
    ctl.ExecutarRegras();
    FAIL();
  } catch (const EqbkNFeRuleException& e) {
    EXPECT_STREQ(e.what(), "[GI01]:  - Rejeição: teste.\r\nVerifique o Campo: ");
  }
  EXPECT_NE(LerArquivo(logs / "nfe_exception.log")
                .find("EqbkNFeRuleException : [GI01]:  - Rejeição: teste.\r\nVerifique o Campo: \r\n"),
            std::string::npos);
}

TEST_F(Regras, ItemRulesWalkTheItemsAndStopOnTheFailingOne) {
  TqbkNFeDataSets ds;
  Nota(ds, pl_008h, 0);
  std::vector<std::string> vistos;
  ItemTeste semItens(vistos, "1");
  semItens.SetDataSet(ds.Documento());
  EXPECT_NO_THROW(semItens.Check());
  EXPECT_TRUE(vistos.empty());

  TqbkNFeDataSets ds2;
  Nota(ds2, pl_008h, 3);
  ItemTeste regra(vistos, "2");
  regra.SetDataSet(ds2.Documento());
  EXPECT_THROW(regra.Check(), EqbkNFeRuleException);
  EXPECT_EQ(vistos, (std::vector<std::string>{"1/PROD1", "2/PROD2"}));
  EXPECT_EQ(ds2.Campo("nItem_H02").AsString(), "2");  // H stays on the failing item
}

TEST_F(Regras, SalvarRunsTheOfficialRulesAfterTheXmlAndAgainOnTheNextSave) {
  TqbkNFeDataSets ds;
  Nota(ds, pl_008h, 2, {{"serie_B07", "890"}});
  ds.SetValidaRegrasNegocio(true);
  try {
    ds.Salvar();
    FAIL();
  } catch (const EqbkNFeRuleException& e) {
    EXPECT_STREQ(e.what(),
                 "[GB07]: 266 - Rejeição: Série utilizada fora da faixa permitida no WebService (0-899).\r\n"
                 "Verifique o Campo: serie_B07");
  }
  ASSERT_EQ(ds.GetLoteNFe().size(), 1u);  // the XML is there
  EXPECT_NE(ds.GetLoteNFe().back().find("<serie>890</serie>"), std::string::npos);
  // A second Salvar registers the table again and stops at the same first rejection; excepting
  // it lets the rest of the table run.
  EXPECT_THROW(ds.Salvar(), EqbkNFeRuleException);
  // (This note's items read "SEM GTIN" and its totals are those of one item.)
  ds.SetExcecoesDeRegras("GB07 GI03 GI12 GW03 GW04 GW07 GW13 GW14 GW16 GW16a GW16b");
  EXPECT_NO_THROW(ds.Salvar());
}

// Reads one field of part NREF's current record, as the reference rules do.
class LeituraNREF : public TqbkNFeRule {
 public:
  LeituraNREF(std::string campo, std::string& lido)
      : TqbkNFeRule("LEITURA", "m", "1", ""), campo_(std::move(campo)), lido_(lido) {}
  void Check() override {
    TqbkNFeRule::Check();
    lido_ = ValorDaParte(Parte("NRef"), campo_);
  }

 private:
  std::string campo_;
  std::string& lido_;
};

TEST_F(Regras, NamesHeldElsewhereReadEmptyAndUnknownNamesEndTheRun) {
  TqbkNFeDataSets ds;
  Nota(ds, pl_008h, 0);
  ds.IncluirParte("NREF");
  ds.Campo("refNFe_BA02").SetAsString("35190512345678000195550010000000071000007771");
  ds.SalvarParte("NREF");
  std::string lido = "?";
  LeituraNREF regra("REFNFE_ba02", lido);
  regra.SetDataSet(ds.Documento());
  regra.Check();
  EXPECT_EQ(lido, "35190512345678000195550010000000071000007771");  // letter case ignored
  LeituraNREF outraParte("CNPJ_B17", lido);  // kept in MANAGER by the shipped dictionary
  outraParte.SetDataSet(ds.Documento());
  outraParte.Check();
  EXPECT_EQ(lido, "");
  LeituraNREF inexistente("mod_B20g", lido);
  inexistente.SetDataSet(ds.Documento());
  try {
    inexistente.Check();
    FAIL();
  } catch (const EqbkDataSetFieldNotFoundException& e) {
    EXPECT_STREQ(e.what(), "Campo mod_B20g não encontrado");
  }
}

struct CasoQuill {
  const char* nome;
  Valores campos;
  std::string excecoes;
  std::vector<std::string> presentes, ausentes;
};

TEST_F(Regras, MakersRulesShapeTheXml) {
  const CasoQuill casos[] = {
      {"destinatário no exterior",
       {{"UF_E12", "EX"}, {"cMun_E10", "9999999"}, {"xMun_E11", "EXTERIOR"}, {"cPais_E14", "1600"}},
       "",
       {"<dest><idEstrangeiro/><xNome>"},
       {"<CNPJ>98765432000198</CNPJ>", "<CPF>"}},
      {"destinatário com CPF", {{"CPF_E03", "11144477735"}}, "", {"<CPF>11144477735</CPF>"}, {"<CNPJ>98765432000198"}},
      {"código da nota 0", {{"cNF_B03", "0"}, {"nNF_B08", "4321"}}, "", {"<cNF>00004321</cNF>"}, {}},
      {"Quill3 excetuada", {{"cNF_B03", "0"}, {"nNF_B08", "4321"}}, "Quill3", {"<cNF>00000000</cNF>"}, {}},
  };
  for (const auto& c : casos) {
    TqbkNFeDataSets ds;
    Nota(ds, pl_008h, 1, c.campos);
    ds.SetValidaRegrasNegocioQuill(true);
    ds.SetExcecoesDeRegras(c.excecoes);
    ASSERT_NO_THROW(ds.Salvar()) << c.nome;
    const std::string xml = ds.GetLoteNFe().back();
    for (const auto& p : c.presentes) EXPECT_NE(xml.find(p), std::string::npos) << c.nome << ": " << p << "\n" << xml;
    for (const auto& a : c.ausentes) EXPECT_EQ(xml.find(a), std::string::npos) << c.nome << ": " << a << "\n" << xml;
  }
}

TEST_F(Regras, MakersRulesOnANoteWithoutItemsOrGroups) {
  TqbkNFeDataSets ds;
  Nota(ds, pl_008h, 0);
  ds.SetValidaRegrasNegocioQuill(true);
  ASSERT_NO_THROW(ds.Salvar());
  // Nothing was posted before the maker's rules ran, so the version was still empty.
  EXPECT_NE(ds.GetLoteNFe().back().find("<verProc>1.0</verProc>"), std::string::npos);
}

}  // namespace
