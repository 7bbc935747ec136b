// The official rule tables over one fixture: a valid two-item note (recipient in SP) that passes
// tables 2, 3 and 4 as it stands, and one row per case: the tables it runs on, the edits, and the
// outcome (pass, or one rule's exact rejection). The clock is fixed at 2019-05-10 10:00 unless
// the row sets it.
#include "NFeTestSupport.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"
#include "fiscal/nfe/rules/qbkNFeRules.h"
#include "fiscal/nfe/rules/qbkNFeRulesImpostos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <functional>
#include <set>
#include <typeinfo>
#include <optional>
#include <sstream>

using namespace fb::nfe;
using nfetest::Valores;

namespace {

namespace fs = std::filesystem;

// vm50a with the 2.00 reference names in NREF (the 2.00 builders read them there) and the
// producer-note names of that layout added.
const std::string& DicionarioReferencias200() {
  // The lambda that initialises this static does all the work on the first call, and later calls
  // return the stored path. The XML is thus rewritten once per process, not once per case. If the
  // lambda throws, the static stays uninitialised and the next call tries again.
  static const std::string caminho = [] {
    std::ifstream in(nfetest::Dicionario(vm50a), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string xml = ss.str();
    std::string novos;
    for (const char* nome : {"cUF_B15", "AAMM_B16", "CNPJ_B17", "mod_B18", "serie_B19", "nNF_B20", "cUF_B20b",
                             "AAMM_B20c", "CNPJ_B20d", "CPF_B20e", "IE_B20f", "refCTe_B20i", "mod_B20k", "nECF_B20l",
                             "nCOO_B20m"}) {
      // The closing quote belongs to the search text: without it, a name that is the start of a
      // longer one, such as nNF_B20 beside nNF_B20ha, could match the wrong element.
      const std::string inicio = std::string("<campo nome=\"") + nome + "\"";
      // The search starts at the MANAGER part, so an element of the same name in an earlier part
      // is left alone. If the name is not found, the substr call below throws std::out_of_range
      // rather than moving some other text.
      const auto p = xml.find(inicio, xml.find("<MANAGER>"));
      // One past the end of the element, counting the two characters of "/>". The element must be
      // self-closing, or the search would run on into a later one.
      const auto fim = xml.find("/>", p) + 2;
      // Start of the element's line: one past the previous line break, so that the indentation is
      // removed together with the element.
      const auto linha = xml.rfind('\n', p) + 1;
      std::string campo = xml.substr(p, fim - p);
      // The erased range takes one character more than the element, which is the line break when
      // the element ends its line. All offsets after this point shift, so every pass of the loop
      // searches again from the MANAGER tag. The text of the element was copied out before this.
      xml.erase(linha, fim + 1 - linha);
      // The moved element keeps its other attributes and gains a visible attribute just before its
      // size. The indentation and line break are put back because the original ones were erased
      // with the line.
      novos += "      " + fb::replaceAll(campo, " tamanho=", " visible=\"s\" tamanho=") + "\n";
    }
    // These three are not moved from MANAGER but written from scratch, all with the same size of 9
    // and as element nodes.
    for (const char* nome : {"mod_B20g", "serie_B20h", "nNF_B20ha"})
      novos += std::string("      <campo nome=\"") + nome + "\" tamanho=\"9\" visible=\"s\" tpnode=\"elemento\"/>\n";
    // The position is looked up only now, because the erasures above moved everything behind them.
    // It is the first closing campos tag after the NREF tag, so the new fields land inside that
    // part.
    const auto nref = xml.find("</campos>", xml.find("<NREF>"));
    // Inserting at the start of the closing tag's line, not at the tag itself, leaves that tag on
    // its own line below the new fields.
    xml.insert(xml.rfind('\n', nref) + 1, novos);
    const fs::path p = nfetest::Home() / "dic-referencias-200.xml";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the path is handed to a document that will read it.
    std::ofstream(p, std::ios::binary) << xml;
    return p.string();
  }();
  return caminho;
}

// An expected rejection, kept as its four parts so that a row can state them separately. The
// members stand in the order that R and the brace lists use: rule, code, field, message.
struct Rejeicao {
  std::string regra, codigo, campo, mensagem;
  // Builds the exact text the exception must carry. Rule GB07 with code 266 gives "[GB07]: 266 -
  // ", then the message, a full stop, a CR LF pair and "Verifique o Campo: serie_B07". The stop is
  // always added, so a message that already ends in one yields two, and an empty code leaves two
  // spaces before the dash.
  std::string Texto() const {
    return "[" + regra + "]: " + codigo + " - " + mensagem + ".\r\nVerifique o Campo: " + campo;
  }
};

using Acao = std::function<void(TqbkNFeDataSets&)>;

// One row of a table test. Rows are written as positional brace lists, so the order of the members
// is part of every row: moving one, or adding one in the middle, shifts the meaning of the values
// after it. A new member belongs at the end, with a default, so that the existing rows still
// compile and keep their sense.
struct Caso {
  const char* nome;
  std::vector<TVersaoEsquema> esquemas;
  Valores nota;                  // note-level fields
  // The last item stands before the first in a row. Many rules read just the current item, which
  // is the last one filled, so most rows need this member and can leave the next one out.
  Valores ultimoItem = {};       // fields of the second (last) item
  Valores primeiroItem = {};     // fields of the first item
  std::vector<Valores> refs = {};  // NREF records
  // Left empty, the row expects the note to pass. Executar then has to return an empty string.
  std::optional<Rejeicao> esperado = {};
  // Names of rules to skip, usually because an earlier rule would reject the same note first and
  // hide the one under test. A longer name also skips the rule whose name it contains: "GB25.2"
  // drops GB25 as well. Letter case counts.
  std::string excecoes = {};
  std::optional<fb::DateTime> relogio = {};
  // For faults that a save would overwrite or never produce, such as a wrong check digit in a
  // finished key. The save on this path does not switch rule checking on, so the rules first see
  // the note after the edit.
  Acao aposSalvar = {};          // edits after saving, then the rules run again
  // Takes precedence over aposSalvar: when this is true, that action is not run.
  bool semSalvar = false;        // the rules run over the pending note, before any XML
  // The record is cancelled after the row's note fields are filled in, so E fields given by the
  // same row are lost with it.
  bool semParteE = false;        // the recipient's record dropped: part E without records
  // Runs after the item's plain fields are set and before the item is saved, so its child records
  // belong to that item.
  Acao noUltimoItem = {};        // while the last item is pending (its repeated groups)
  Acao noPrimeiroItem = {};      // while the first item is pending
  Acao antesDeSalvar = {};       // after the items (note-level repeated groups)
  // Lets a test look at the document that the run leaves behind, which is otherwise destroyed when
  // Executar returns.
  Acao aoFim = {};               // after the run, whatever its outcome
};

// The note totals of the fixture's two items (each 100.00 at 18 per cent, PIS 1.65, COFINS 7.60,
// tax burden 10.00); the first item carries a real GTIN, the second none.
const Valores kTotaisDoisItens = {{"vBC_W03", "200.00"},  {"vICMS_W04", "36.00"},   {"vProd_W07", "200.00"},
                                  {"vPIS_W13", "3.30"},   {"vCOFINS_W14", "15.20"}, {"vNF_W16", "200.00"},
                                  {"vTotTrib_W16a", "20.00"}};
// A GTIN-13 whose last digit is right. The first twelve digits, weighted 1 and 3 in turn, add up
// to 73, and 7 more reach the next multiple of ten. The GI12 row ends the same number in 8 to
// break it.
const char* const kGTIN = "7891000315507";

// The digits in these names are rule tables, not schema packages: table 2 is run through pl_006e,
// table 3 through pl_006m and table 4 through pl_008h. A row with T34 therefore runs twice, on a
// new document each time.
const std::vector<TVersaoEsquema> T2{pl_006e}, T3{pl_006m}, T4{pl_008h}, T23{pl_006e, pl_006m},
    T34{pl_006m, pl_008h}, T234{pl_006e, pl_006m, pl_008h};

// Edits a field of a saved note (its record is posted).
void EditarSalvo(TqbkNFeDataSets& ds, const std::string& campo, const std::string& valor) {
  auto& f = ds.Campo(campo);
  // The field knows the part it belongs to, so callers name only the field. The record changed is
  // the one that part currently stands on, which for an item field is the current item.
  auto* parte = f.Parte();
  // The record was already posted by the save, so it has to be reopened before the value is set,
  // and posted again for the rules to read it as a stored one.
  parte->Edit();
  f.SetAsString(valor);
  parte->Post();
}

// Builds an access key whose date, series, emission type and numeric code are fixed. Keys from
// this helper differ only through the four arguments and the check digit that follows from them.
std::string Chave(const std::string& cUF, const std::string& cnpj, const std::string& mod, const std::string& nNF) {
  // The fixed "777" matters to the BA02.40 rows: they give the note cNF 777 and number 7, so that
  // its own key equals the one built for the emitter with number "7".
  return MontarChaveNFe("2019-05-10", cUF, cnpj, mod, "1", nNF, "1", "777", "");
}

// Valid and invalid identifiers come in pairs that differ only in their two check digits. For this
// CNPJ the mod 11 sums give 9 and then 5, so the ending 95 is right and the 00 of kCnpjInvalido is
// wrong. The CPF pair works alike, with 35 against 00. A rule that tests only the length would
// accept both.
const std::string kEmitente = "12345678000195";
const std::string kOutroCnpj = "98765432000198";
const std::string kCnpjInvalido = "12345678000100";
const std::string kCpf = "11144477735";
const std::string kCpfInvalido = "11144477700";

// Returns a key of the same length whose last digit is certain to be different. It works on its
// own copy, so the caller's key stays valid. The key must not be empty.
std::string ComDigitoErrado(std::string chave) {
  // A 9 wraps to 0 and any other digit goes up by one, so the result is still a single digit.
  chave.back() = chave.back() == '9' ? '0' : static_cast<char>(chave.back() + 1);
  return chave;
}

// Turns the fixture's recipient into a foreign one. The empty values matter as much as the others:
// they clear the CNPJ and the state registration, which a recipient abroad must not carry. The
// exit place satisfies GZA01. Rows that test one foreign rule start from this set and undo a
// single value.
const Valores kExportacao = {{"idDest_B11a", "3"},        {"UF_E12", "EX"},           {"cMun_E10", "9999999"},
                             {"xMun_E11", "EXTERIOR"},    {"cPais_E14", "1600"},      {"xPais_E15", "ESTADOS UNIDOS"},
                             {"CNPJ_E02", ""},            {"indIEDest_E16a", "9"},    {"IE_E17", ""},
                             {"idEstrangeiro_E03a", "ABC123"}, {"UFSaidaPais_ZA02", "SP"},
                             {"xLocExporta_ZA03", "SANTOS"}};

// A complete pick-up address in SP that passes the GF rules. The municipality code starts with 35,
// the code of SP. The rows replace it with 3550309 for a wrong check digit, or with 3304557, a
// valid code that belongs to RJ.
const Valores kRetirada = {{"CNPJ_F02", kEmitente}, {"xLgr_F03", "RUA A"},        {"nro_F04", "1"},
                           {"xBairro_F06", "CENTRO"}, {"cMun_F07", "3550308"},    {"xMun_F08", "SAO PAULO"},
                           {"UF_F09", "SP"}};
// The delivery counterpart, for the GG rules. Both sets are also used together in one row, to show
// that neither gets in the other's way.
const Valores kEntrega = {{"CNPJ_G02", kEmitente}, {"xLgr_G03", "RUA B"},        {"nro_G04", "2"},
                          {"xBairro_G06", "CENTRO"}, {"cMun_G07", "3550308"},    {"xMun_G08", "SAO PAULO"},
                          {"UF_G09", "SP"}};

using nfetest::mais;

// Runs rows against the official tables. Every run builds its own document, clock and rule set-up,
// so rows do not depend on each other or on their order. A new row needs data only, unless it has
// to act on the document at some step.
class TabelasDeRegras : public ::testing::Test {
 protected:
  // The clock source and the rule controller are process-wide, not members of a document. Left in
  // place, they would carry the last row's date and the rules over into whatever test runs next.
  void TearDown() override {
    fb::setClockSource({});
    TqbkNFeDataSets::DefinirControladorRegras({});
  }

  // Checks with EXPECT rather than ASSERT, so one failing row does not hide the ones after it. The
  // row's name and schema are printed with the failure, since all rows fail at the same source
  // line.
  void Verificar(const std::vector<Caso>& casos) {
    // A row without an expected rejection is compared with the empty string, which is what
    // Executar returns for a note that passes. Passing and rejecting rows therefore go through the
    // same comparison.
    for (const auto& c : casos)
      for (auto esquema : c.esquemas)
        EXPECT_EQ(Executar(c, esquema), c.esperado ? c.esperado->Texto() : "") << c.nome << " / " << esquema;
  }

  // Overload for rows held in a plain array, which does not convert to a vector. The size is
  // deduced from the argument, so adding a row needs no other change.
  template <std::size_t N>
  void Verificar(const Caso (&casos)[N]) {
    for (const auto& c : casos)
      for (auto esquema : c.esquemas)
        EXPECT_EQ(Executar(c, esquema), c.esperado ? c.esperado->Texto() : "") << c.nome << " / " << esquema;
  }

  // The outcome of the case on one schema package: empty when it passes, else the rejection.
  std::string Executar(const Caso& c, TVersaoEsquema esquema) {
    // Unless the row sets a clock, it reads 10:00 on the day the fixture's note is issued, which
    // keeps the note inside the date limits.
    const fb::DateTime relogio = c.relogio.value_or(fb::DateTime{2019, 5, 10, 10, 0, 0, 0});
    // The clock is captured by value because the source stays installed after this function
    // returns, until the next run or TearDown replaces it. A reference would then point to a dead
    // local.
    fb::setClockSource([relogio] { return fb::localTimePoint(relogio); });
    InstalarRegrasNFe();
    TqbkNFeDataSets ds;
    ds.SetVersaoEsquema(esquema);
    // The table 4 package runs on the dictionary as shipped, the two older ones on the variant
    // that keeps the 2.00 reference names in NREF. This is why rows for tables 2 and 3 write
    // refNFe_B13 while those for table 4 write refNFe_BA02.
    ds.SetXMLDicionario(esquema == pl_008h ? nfetest::Dicionario(vm50a) : DicionarioReferencias200());
    ds.GetLoteNFe().clear();
    ds.Incluir();
    // Values are laid down from general to particular: the header, the SP recipient, the totals of
    // two items and finally the row's own fields. The later write wins, so a row needs to list
    // only what it changes, and an empty value clears one of the defaults.
    nfetest::Preencher(ds, nfetest::Cabecalho(false));
    nfetest::Preencher(ds, {{"dEmi_B09", "2019-05-10"}, {"UF_E12", "SP"}, {"cMun_E10", "3550308"},
                            {"xMun_E11", "SAO PAULO"}});
    nfetest::Preencher(ds, kTotaisDoisItens);
    nfetest::Preencher(ds, c.nota);
    // Has to come after the fills above, which write into part E. Cancelling the pending record
    // leaves the part with no record at all, which is a different state from a record with empty
    // fields.
    if (c.semParteE) ds.Documento()->Parte("E").Cancel();
    // One NREF record per entry, saved one at a time. Two equal entries make two records, which is
    // what the duplicate rules need.
    for (const auto& ref : c.refs) {
      ds.IncluirParte("NREF");
      nfetest::Preencher(ds, ref);
      ds.SalvarParte("NREF");
    }
    // Two items, saved in order, so the second is the current one when the rules run. Rows that
    // put a fault on the first item alone use this to tell a rule that walks all items from one
    // that reads only the current item.
    for (int n = 1; n <= 2; ++n) {
      ds.IncluirItem();
      nfetest::Preencher(ds, nfetest::Item(n));
      nfetest::Preencher(ds, nfetest::Icms00());
      // One item with a GTIN and one without, so the fixture covers both forms in every run.
      nfetest::Preencher(ds, n == 1 ? Valores{{"cEAN_I03", kGTIN}, {"cEANTrib_I12", kGTIN}}
                                    : Valores{{"cEAN_I03", ""}, {"cEANTrib_I12", ""}});
      // Comes after the default item, its ICMS group and the GTIN, so the row can override or
      // clear any of them.
      nfetest::Preencher(ds, n == 1 ? c.primeiroItem : c.ultimoItem);
      // The item is still pending at this point. After SalvarItem its repeated groups could no
      // longer be added as part of the same entry.
      if (n == 2 && c.noUltimoItem) c.noUltimoItem(ds);
      if (n == 1 && c.noPrimeiroItem) c.noPrimeiroItem(ds);
      ds.SalvarItem();
    }
    // Note-level groups are added once both items are stored, and before any rule runs.
    if (c.antesDeSalvar) c.antesDeSalvar(ds);
    // Has to precede the calls below, because two of the three paths run the rules directly and
    // the other runs them inside Salvar.
    ds.SetExcecoesDeRegras(c.excecoes);
    try {
      // First path: rules only, over a note that was never saved. It serves notes that cannot be
      // saved at all, such as one without the emitter's state registration. No save has completed
      // the access key, so most of these rows except GA03 and GB23.
      if (c.semSalvar) {
        ds.ValidarRegras(1);
      } else if (c.aposSalvar) {
        // Second path: this save completes the key and its check digit, then the row's action
        // spoils the stored note, and the explicit rule run sees the damage. Editing before the
        // save would not do, since the save fills these values in.
        ds.Salvar();
        c.aposSalvar(ds);
        ds.ValidarRegras(1);
      } else {
        // Third path, and the usual one: the switch makes Salvar itself run the rules, as an
        // application would. It has to be set before the call.
        ds.SetValidaRegrasNegocio(true);
        ds.Salvar();
      }
    } catch (const EqbkNFeRuleException& e) {
      // The document still exists inside the handler, so the closing action can read it after a
      // rejection just as it can after a pass.
      if (c.aoFim) c.aoFim(ds);
      return e.what();
    } catch (const std::exception& e) {
      // The prefix keeps an unexpected error from matching either an empty result or a rejection
      // text, so the row fails and shows what was thrown.
      return std::string("outra exceção: ") + e.what();
    }
    if (c.aoFim) c.aoFim(ds);
    // The empty string stands for a note that passed.
    return {};
  }
};

// Shortens the rows. The arguments follow the member order of Rejeicao, with the message last and
// without its closing stop, which Texto adds.
Rejeicao R(const char* regra, const char* codigo, const char* campo, const char* mensagem) {
  return {regra, codigo, campo, mensagem};
}

const char* const kGB09 = "Rejeição: Data de Emissão muito atrasada";
const char* const kGB28 = "Rejeição: Data de entrada em contingência posterior a data de emissão";
// The trailing blank is part of the expected message: the rule's text reads "recebimento ." once
// the stop is added. Trimming it here would make the GB09.2 row fail.
const char* const kGB09_2 = "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento ";

// Rows about the key, the series, dates, contingency and the process of emission. The date rows
// come in pairs on both sides of a limit, so that a change of one unit in a rule is noticed.
TEST_F(TabelasDeRegras, IdentificationAndEmission) {
  // Worked limits: at 10:00 on May 10, midnight of June 10 is 30 days and 14 hours ahead and
  // passes table 2's GB09.1, while with the clock at 0:00 it is exactly 31 days and is rejected.
  // GB09.2 accepts 5 minutes and 59 seconds ahead but not 6 minutes. Series 890 to 899 are the
  // refused ones, so 889 and 900 pass.
  const Caso casos[] = {
      {"nota válida", T234, {}},
      {"GA03: dígito diferente do da chave", T234, {}, {}, {}, {},
       R("GA03", "502", "ID_A03",
         "Rejeição: Erro na Chave de Acesso - Campo ID não corresponde à concatenação dos campos correspondentes"),
       "", {}, [](TqbkNFeDataSets& ds) {
         // Changes the separate check digit field and leaves the key alone, so the two disagree. A
         // 9 becomes 0 because adding one would give two digits.
         const std::string dv = ds.Campo("cDV_B23").AsString();
         EditarSalvo(ds, "cDV_B23", dv == "9" ? "0" : std::to_string(std::stoi(dv) + 1));
       }},
      {"GB23: chave alterada, dígito mantido", T234, {}, {}, {}, {},
       R("GB23", "253", "cDV_B23", "Rejeição: Dígito Verificador da chave de acesso composta inválida"), "", {},
       [](TqbkNFeDataSets& ds) {
         // The stored Id has three letters before the 44 digits of the key, so index 40 is the
         // 38th digit, inside the numeric code. The final digit is not touched: GA03 still finds
         // it equal to the digit field, and the rejection has to come from GB23, which computes it
         // again.
         std::string id = ds.Campo("Id_A03").AsString();
         // Like the other edits, it wraps 9 to 0 to keep one digit in the place of one digit.
         id[40] = id[40] == '9' ? '0' : static_cast<char>(id[40] + 1);
         EditarSalvo(ds, "Id_A03", id);
       }},
      {"GB06: modelo fora da lista (nota pendente)", T4, {{"mod_B06", "57"}}, {}, {}, {},
       R("GB06", "765", "mod_B06", "Rejeição: Lote só poderá conter NF-e ou NFC-e"), "GA03", {}, {}, true},
      {"GB06.1: NFC-e", T4, {{"mod_B06", "65"}}, {}, {}, {},
       R("GB06.1", "450", "mod_B06", "Rejeição: Modelo da NF-e diferente de 55")},
      {"GB07: série 890", T234, {{"serie_B07", "890"}}, {}, {}, {},
       R("GB07", "266", "serie_B07", "Rejeição: Série utilizada fora da faixa permitida no WebService (0-899)")},
      {"GB07: série 899", T4, {{"serie_B07", "899"}}, {}, {}, {},
       R("GB07", "266", "serie_B07", "Rejeição: Série utilizada fora da faixa permitida no WebService (0-899)")},
      {"GB07: séries 889 e 900", T234, {{"serie_B07", "889"}}},
      {"GB07: série 900", T234, {{"serie_B07", "900"}}},
      {"GB09.1 (tabela 2): 31 dias atrás", T2, {{"dEmi_B09", "2019-04-09"}}, {}, {}, {},
       R("GB09.1", "228", "dEmi_B09", kGB09)},
      {"GB09.1 (tabela 2): 31 dias à frente, relógio às 10h", T2, {{"dEmi_B09", "2019-06-10"}}},
      {"GB09.1 (tabela 2): 31 dias à frente, relógio à 0h", T2, {{"dEmi_B09", "2019-06-10"}}, {}, {}, {},
       R("GB09.1", "228", "dEmi_B09", kGB09), "", fb::DateTime{2019, 5, 10, 0, 0, 0, 0}},
      {"GB09.1 (tabela 3): emissão normal antiga", T3, {{"dEmi_B09", "2019-04-01"}}, {}, {}, {},
       R("GB09.1", "228", "dEmi_B09", kGB09)},
      {"GB09.1 (tabela 3): contingência antiga passa", T3, {{"dEmi_B09", "2019-04-01"}, {"tpEmis_B22", "2"}}},
      {"GB09.1 (tabela 4): lê dhEmi", T4, {{"dhEmi_B09", "2019-04-01T10:00:00-03:00"}}, {}, {}, {},
       R("GB09.1", "228", "dhEmi_B09", kGB09)},
      {"GB09.2: 6 minutos à frente", T4, {{"dhEmi_B09", "2019-05-10T10:06:00-03:00"}}, {}, {}, {},
       R("GB09.2", "703", "dhEmi_B09", kGB09_2)},
      {"GB09.2: 5 minutos e 59 segundos à frente", T4, {{"dhEmi_B09", "2019-05-10T10:05:59-03:00"}}},
      {"GB09.2: 23:58 verificada às 00:01 do dia seguinte", T4,
       {{"dhEmi_B09", "2019-05-10T23:58:00-03:00"}, {"dhSaiEnt_B10", "2019-05-10T23:59:00-03:00"}}, {}, {}, {},
       {}, "", fb::DateTime{2019, 5, 11, 0, 1, 0, 0}},
      {"GB10.2: saída antes da emissão", T23, {{"dSaiEnt_B10", "2019-05-09"}}, {}, {}, {},
       R("GB10.2", "506", "dSaiEnt_B10", "Rejeição: Data de Saída menor que a Data de Emissão")},
      {"GB10.3: saída antes da emissão", T4, {{"dhSaiEnt_B10", "2019-05-09T10:00:00-03:00"}}, {}, {}, {},
       R("GB10.3", "506", "dhSaiEnt_B10", "Rejeição: Data de Saída menor que a Data de Emissão")},
      {"GB10a: hora de saída sem data", T23, {{"hSaiEnt_B10a", "11:00:00"}}, {}, {}, {},
       R("GB10a", "NT 2011.004 (Item 2.1)", "hSaiEnt_B10a",
         "Rejeição: Hora Saída (hSaiEnt_B10a) não pode ser informada sem sua respectiva Data de Saída "
         "(dSaiEnt_B10)")},
      {"GB12: dígito do município", T234, {{"cMunFG_B12", "3550309"}}, {}, {}, {},
       R("GB12", "270", "cMunFG_B12", "Rejeição: Código Município do fato gerador: dígito inválido")},
      {"GB12.1: município de outra UF", T234, {{"cMunFG_B12", "3304557"}}, {}, {}, {},
       R("GB12.1", "271", "cMunFG_B12", "Rejeição: Código do Município do Fato Gerador difere da UF do Emitente")},
      {"GB21.2: DANFE 4", T4, {{"tpImp_B21", "4"}}, {}, {}, {},
       R("GB21.2", "710", "tpImp_B21", "Rejeição: NF-e com formato de DANFE inválido")},
      {"GB22: justificativa em emissão normal", T234, {{"xJust_B29", "JUSTIFICATIVA DE CONTINGENCIA TESTE"}}, {}, {},
       {},
       R("GB22", "556", "tpEmis_B22",
         "Rejeição: Justificativa de entrada em Contingencia não deve ser informado para tipo de emissão Normal")},
      {"GB22.1 (tabelas 2 e 3)", T23, {{"tpEmis_B22", "9"}}, {}, {}, {},
       R("GB22.1", "557", "tpEmis_B22", "Rejeição: A Justificativa de entrada em Contingência deve ser informada")},
      {"GB22.1 (tabela 4)", T4, {{"tpEmis_B22", "9"}}, {}, {}, {},
       R("GB22.1", "711", "tpEmis_B22", "Rejeição: NF-e com contingência off-line ")},
      {"GB22.3: SVC sem justificativa", T4, {{"tpEmis_B22", "6"}}, {}, {}, {},
       R("GB22.3", "570", "tpEmis_B22",
         "Rejeição: Tipo de Emissão 3, 6 ou 7 só é válido nas contingências SCAN/SVC")},
      {"GB25b: entrega a domicílio", T4, {{"indPres_B25b", "4"}}, {}, {}, {},
       R("GB25b", "794", "indPres_B25b", "Rejeição: NF-e com indicativo de NFC-e com entrega a domicílio")},
      {"GB25.2 (processo): avulsa pelo fisco", T234, {{"procEmi_B26", "2"}}, {}, {}, {},
       R("GB25.2", "451", "procEmi_B26", "Rejeição: Processo de Emissão informado inválido")},
      {"GB25.2 (processo): 3 passa", T234, {{"procEmi_B26", "3"}}},
      {"GB26.1: avulsa em contingência", T4, {{"procEmi_B26", "1"}, {"tpEmis_B22", "2"}}, {}, {}, {},
       R("GB26.1", "370", "procEmi_B26", "Rejeição: Nota Fiscal Avulsa com tipo de emissão inválido")},
      {"GB28: contingência depois da emissão", T234,
       {{"tpEmis_B22", "2"}, {"dhCont_B28", "2019-05-11T09:00:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}},
       {}, {}, {}, R("GB28", "558", "dhCont_B28", kGB28), "", fb::DateTime{2019, 5, 11, 10, 0, 0, 0}},
      {"GB28 (tabela 4): contingência 6 minutos à frente do relógio", T4,
       {{"tpEmis_B22", "2"}, {"dhCont_B28", "2019-05-10T10:06:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}},
       {}, {}, {}, R("GB28", "558", "dhCont_B28", kGB28)},
      {"GB28 (tabela 4): contingência às 23:58 verificada às 00:01", T4,
       {{"tpEmis_B22", "2"}, {"dhEmi_B09", "2019-05-10T23:58:00-03:00"}, {"dhSaiEnt_B10", "2019-05-10T23:59:00-03:00"},
        {"dhCont_B28", "2019-05-10T23:58:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}},
       {}, {}, {}, {}, "", fb::DateTime{2019, 5, 11, 0, 1, 0, 0}},
      {"GB28 (tabelas 2 e 3): só a data conta", T23,
       {{"tpEmis_B22", "2"}, {"dhCont_B28", "2019-05-10T10:06:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}}},
      {"J02c: ano da chave 05", T34, {}, {}, {}, {},
       R("J02c", "615", "", "Rejeição: Chave de Acesso inválida (Ano < 06 ou Ano maior que Ano corrente)."), "GB23",
       {}, [](TqbkNFeDataSets& ds) {
         // Excepting GB23 is necessary in this row: the new year no longer fits the key's check
         // digit, and that rule would answer before J02c is reached.
         std::string id = ds.Campo("Id_A03").AsString();
         // After the three-letter prefix and the two digits of the state, index 5 is where the
         // two-digit year begins. Only the year is replaced, so the month and the length of the
         // key stay as they were.
         id.replace(5, 2, "05");
         EditarSalvo(ds, "Id_A03", id);
       }},
      {"J02c: ano seguinte ao do relógio", T34, {}, {}, {}, {},
       R("J02c", "615", "", "Rejeição: Chave de Acesso inválida (Ano < 06 ou Ano maior que Ano corrente)."), "",
       fb::DateTime{2018, 12, 31, 23, 0, 0, 0}},
      {"B09.30: antes de 2006-09-14", T4,
       {{"dhEmi_B09", "2006-09-13T10:00:00-03:00"}, {"tpEmis_B22", "2"}, {"dhSaiEnt_B10", ""}}, {}, {}, {},
       R("B09.30", "315", "dhEmi_B09",
         "Rejeição: Data da emissão da anterior ao início da autorização de Nota Fiscal na UF")},
      {"B09.30: 2006-09-14 passa", T4,
       {{"dhEmi_B09", "2006-09-14T10:00:00-03:00"}, {"tpEmis_B22", "2"}, {"dhSaiEnt_B10", ""}}},
      {"GD01: grupo do fisco", T234, {{"xOrgao_D03", "SEFAZ TESTE"}}, {}, {}, {},
       R("GD01", "403", "", "Rejeição: O grupo de informações da NF-e avulsa é de uso exclusivo do Fisco")},
      {"GD01.2: emissão pelo fisco sem o grupo", T4, {{"procEmi_B26", "1"}}, {}, {}, {},
       R("GD01.2", "369", "ProcEmi", "Rejeição: Não informado o grupo avulsa na emissão pelo Fisco"), "GB25.2"},
  };
  Verificar(casos);
}

// Rows about referenced documents and about the purpose of the note. They depend on how many NREF
// records exist and on whose key or number each one holds.
TEST_F(TabelasDeRegras, ReferencedDocumentsAndPurpose) {
  // Same state, emitter and model as the fixture's note. The four keys after it each change one
  // property besides the number: state, emitter, or the model of the document.
  const std::string propria = Chave("35", kEmitente, "55", "7");
  const std::string outraUF = Chave("33", kEmitente, "55", "8");
  const std::string outroEmitente = Chave("35", kOutroCnpj, "55", "9");
  // A freight document's key, model 57. GB20ia wants this model and rejects an invoice key put in
  // its place, while GB13a rejects the consumer note below where model 55 is wanted.
  const std::string cte = Chave("35", kEmitente, "57", "10");
  const std::string nfce = Chave("35", kEmitente, "65", "11");
  // Purpose 2 marks a complementary note. The GB25 rules then ask for one reference: none is
  // rejected with code 254 and two with code 255.
  const Valores complementar = {{"finNFe_B25", "2"}};
  // A paper model 1 reference in which only the number varies. Two calls with the same argument
  // are duplicates, since the rule compares CNPJ, model, series and number together.
  auto refNF = [](const char* nNF) {
    return Valores{{"CNPJ_B17", kEmitente}, {"cUF_B15", "35"}, {"AAMM_B16", "1905"}, {"mod_B18", "01"},
                   {"serie_B19", "1"},      {"nNF_B20", nNF}};
  };
  // The same idea for a producer's note, identified by the state registration instead of the CNPJ.
  auto refNFP = [](const char* nNF) {
    return Valores{{"IE_B20f", "123456"}, {"mod_B20g", "04"}, {"serie_B20h", "1"}, {"nNF_B20ha", nNF}};
  };
  // The same for a fiscal coupon, identified by model, order number and COO.
  auto refECF = [](const char* nCOO) {
    return Valores{{"mod_B20k", "2D"}, {"nECF_B20l", "1"}, {"nCOO_B20m", nCOO}};
  };
  // The pairs 12 and 1, 15 and 5, and 123 and 23 guard the duplicate checks against matching by
  // part of a text: the second number is contained in the first, yet it is a different document.
  // In table 4 some checks appear under two names, so the earlier one is excepted to let the later
  // one answer.
  const Caso casos[] = {
      {"GB13 (tabelas 2 e 3)", T23, {}, {}, {}, {{{"refNFe_B13", ComDigitoErrado(propria)}}},
       R("GB13", "547", "refNFe_B13",
         "Rejeição: Dígito Verificador da Chave de Acesso da NF-e Referenciada inválido.")},
      {"GB13 (tabela 4)", T4, {}, {}, {}, {{{"refNFe_BA02", ComDigitoErrado(propria)}}},
       R("GB13", "547", "refNFe_BA02",
         "Rejeição: Dígito Verificador da Chave de Acesso da NF-e Referenciada inválido.")},
      {"GB13a: NFC-e referenciada", T3, {}, {}, {}, {{{"refNFe_B13", nfce}}},
       R("GB13a", "679", "refNFe_B13", "Rejeição: Modelo da NF-e referenciada diferente de 55")},
      {"GB13b: a mesma chave duas vezes", T3, {}, {}, {}, {{{"refNFe_B13", propria}}, {{"refNFe_B13", propria}}},
       R("GB13b", "680", "refNFe_B13",
         "Rejeição: Duplicidade de NF-e referenciada (Chave de Acesso referenciada mais de uma vez)")},
      {"GB13b: chaves distintas", T3, {}, {}, {}, {{{"refNFe_B13", propria}}, {{"refNFe_B13", outraUF}}}},
      {"GB17 (tabelas 2 e 3)", T23, {}, {}, {}, {{{"CNPJ_B17", kCnpjInvalido}}},
       R("GB17", "548", "CNPJ_B17", "Rejeição: CNPJ da NF Referenciada inválido")},
      {"GB17 (tabela 4)", T4, {}, {}, {}, {{{"CNPJ_BA06", kCnpjInvalido}}},
       R("GB17", "548", "CNPJ_BA06", "Rejeição: CNPJ da NF Referenciada inválido")},
      {"GB20: a mesma NF modelo 1 duas vezes", T3, {}, {}, {}, {refNF("12"), refNF("12")},
       R("GB20", "681", "refNF_B20",
         "Rejeição: Duplicidade de NF Modelo 1 referenciada (CNPJ, Modelo, Série e Número)")},
      {"GB20: números 12 e 13", T3, {}, {}, {}, {refNF("12"), refNF("13")}},
      {"GB20: número 1 depois do 12 não é repetição", T3, {}, {}, {}, {refNF("12"), refNF("1")}},
      {"GB20d (tabelas 2 e 3)", T23, {}, {}, {}, {{{"CNPJ_B20d", kCnpjInvalido}}},
       R("GB20d", "549", "CNPJ_B20d", "Rejeição: CNPJ da NF Referenciada de produtor inválido")},
      {"GB20d (tabela 4)", T4, {}, {}, {}, {{{"CNPJ_BA13", kCnpjInvalido}}},
       R("GB20d", "549", "CNPJ_B20d", "Rejeição: CNPJ da NF Referenciada de produtor inválido")},
      {"GB20e (tabelas 2 e 3)", T23, {}, {}, {}, {{{"CPF_B20e", kCpfInvalido}}},
       R("GB20e", "550", "CPF_B20e", "Rejeição: CPF da NF Referenciada de produtor inválido")},
      {"GB20e (tabela 4)", T4, {}, {}, {}, {{{"CPF_BA14", kCpfInvalido}}},
       R("GB20e", "550", "CPF_B20e", "Rejeição: CPF da NF Referenciada de produtor inválido")},
      {"GB20ha: a mesma NF de produtor duas vezes", T3, {}, {}, {}, {refNFP("5"), refNFP("5")},
       R("GB20ha", "682", "refNFP_B20ha",
         "Rejeição: Duplicidade de NF de Produtor referenciada (IE, Modelo, Série e Número)")},
      {"GB20ha: número 5 depois do 15", T3, {}, {}, {}, {refNFP("15"), refNFP("5")}},
      {"GB20i (tabelas 2 e 3)", T23, {}, {}, {}, {{{"refCTe_B20i", ComDigitoErrado(cte)}}},
       R("GB20i", "552", "refCTe_B20i",
         "Rejeição: Dígito Verificador da Chave de Acesso do CT-e Referenciado inválido.")},
      {"GB20i (tabela 4)", T4, {}, {}, {}, {{{"refCTe_BA19", ComDigitoErrado(cte)}}},
       R("GB20i", "552", "refCTe_B20i",
         "Rejeição: Dígito Verificador da Chave de Acesso do CT-e Referenciado inválido.")},
      {"GB20ia: NF-e no lugar do CT-e", T3, {}, {}, {}, {{{"refCTe_B20i", propria}}},
       R("GB20ia", "683", "refCTe_B20i", "Rejeição: Modelo do CT-e referenciado diferente de 57")},
      {"GB20m: o mesmo cupom duas vezes", T3, {}, {}, {}, {refECF("123"), refECF("123")},
       R("GB20m", "684", "refECF_B20m",
         "Rejeição: Duplicidade de Cupom Fiscal referenciado (Modelo, Número de Ordem e COO)")},
      {"GB20m: COO 23 depois do 123", T3, {}, {}, {}, {refECF("123"), refECF("23")}},
      {"GB25: complementar sem referência", T234, complementar, {}, {}, {},
       R("GB25", "254", "finNFe_B25", "Rejeição: NF-e complementar não possui NF referenciada")},
      {"GB25.3 (tabela 4): a mesma verificação", T4, complementar, {}, {}, {},
       R("GB25.3", "254", "finNFe_B25", "Rejeição: NF-e complementar não possui NF referenciada"), "GB25;"},
      {"GB25.1: complementar com duas referências", T23, complementar, {}, {},
       {{{"refNFe_B13", propria}}, {{"refNFe_B13", outraUF}}},
       R("GB25.1", "255", "finNFe_B25", "Rejeição: NF-e complementar possui mais de uma NF referenciada")},
      {"GB25.1 (tabela 4)", T4, complementar, {}, {}, {{{"refNFe_BA02", propria}}, {{"refNFe_BA02", outraUF}}},
       R("GB25.1", "255", "finNFe_B25", "Rejeição: NF-e complementar possui mais de uma NF referenciada")},
      {"GB25.4 (tabela 4)", T4, complementar, {}, {}, {{{"refNFe_BA02", propria}}, {{"refNFe_BA02", outraUF}}},
       R("GB25.4", "255", "finNfe_B25", "Rejeição: NF-e complementar possui mais de uma NF referenciada"),
       "GB25.1"},
      {"GB25.2: chave de outro emitente", T23, complementar, {}, {}, {{{"refNFe_B13", outroEmitente}}},
       R("GB25.2", "269", "finNFe_B25",
         "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada")},
      {"GB25.2: NF modelo 1 de outro emitente", T23, complementar, {}, {},
       {mais(refNF("12"), {{"CNPJ_B17", kOutroCnpj}})},
       R("GB25.2", "269", "finNFe_B25",
         "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada")},
      {"GB25.2 (tabela 4): a chave do leiaute 2.00, de outro emitente", T4, complementar, {}, {},
       {{{"refNFe_BA02", propria}, {"refNFe_B13", outroEmitente}}},
       R("GB25.2", "269", "finNFe_B25",
         "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada")},
      {"GB25.2 (tabela 4, dicionário de fábrica): complementar com uma chave", T4, complementar, {}, {},
       {{{"refNFe_BA02", propria}}}},
      {"GB25.3 (tabela 3): chave de outra UF", T3, complementar, {}, {}, {{{"refNFe_B13", outraUF}}},
       R("GB25.3", "678", "retNFe_B13 ou cUF_B15", "Rejeição: NF referenciada com UF diferente da NF-e complementar")},
      {"GB25.3 (tabela 3): NF modelo 1 de outra UF", T3, complementar, {}, {},
       {mais(refNF("12"), {{"cUF_B15", "33"}})},
       R("GB25.3", "678", "retNFe_B13 ou cUF_B15", "Rejeição: NF referenciada com UF diferente da NF-e complementar")},
      {"GB25.7: devolução sem referência", T4, {{"finNFe_B25", "4"}}, {}, {}, {},
       R("GB25.7", "321", "finNFe_B25",
         "Rejeição: NF-e de devolução de mercadoria não possui documento fiscal referenciado")},
      {"GB25.7: CFOP 5921 no item corrente (o último)", T4, {{"finNFe_B25", "4"}}, {{"CFOP_I08", "5921"}}, {}, {}, {},
       "GI08.12"},
      {"BA02.40: a própria chave", T4, {{"cNF_B03", "777"}, {"nNF_B08", "7"}}, {}, {}, {{{"refNFe_BA02", propria}}},
       R("BA02.40", "316", "refNFe_BA02",
         "Rejeição: Nota Fiscal referenciada com a mesma Chave de Acesso da Nota Fiscal atual")},
      {"BA02.40: outra chave", T4, {{"cNF_B03", "777"}, {"nNF_B08", "7"}}, {}, {}, {{{"refNFe_BA02", outraUF}}}},
      {"I08.190: exportação indireta sem referência", T4, {}, {{"CFOP_I08", "7501"}}, {}, {},
       R("I08.190", "701", "CFOP_I08",
         "Rejeição: Não informado nota fiscal referenciada (CFOP de Exportação Indireta)"),
       "GI08.2 GI08.8 GN12"},
      {"I08.190: só o item corrente é lido", T4, {}, {}, {{"CFOP_I08", "7501"}}, {}, {}, "GI08.2 GI08.8 GN12"},
  };
  Verificar(casos);
}

// Rows about the identity and address of both parties. Most start from the SP recipient or from
// kExportacao and spoil one value. When two values have to change together, such as state and
// municipality, the row changes both so that the address rules do not answer first.
TEST_F(TabelasDeRegras, EmitterAndRecipient) {
  // With no record in part E, these recipient rules would reject the note before GE01 or GE05 is
  // reached. The GE05 row also adds GE01 and GE04 to the list.
  const std::string semE = "GE02.1 GE10 GE10.1 GE14.1";
  // The same fault can carry different texts and rule names by table, so several rules have one
  // row for tables 2 and 3 and another for table 4. The IE value ISENTO shows a real difference:
  // abroad it passes tables 2 and 3, but table 4 rejects it under GE17.3. The rows with CFOP 6667
  // set it on the last item, the one these rules read.
  const Caso casos[] = {
      {"GC02", T234, {{"CNPJ_C02", kCnpjInvalido}}, {}, {}, {},
       R("GC02", "207", "CNPJ_C02", "Rejeição: CNPJ do emitente inválido")},
      {"GC02a: CPF sem o grupo do fisco", T234, {{"CPF_C02a", kCpf}}, {}, {}, {},
       R("GC02a", "407", "CPF_C02a", "Rejeição: O CPF só pode ser informado no campo emitente para a NF-e avulsa")},
      {"GC02a.1 (tabelas 2 e 3)", T23, {{"CPF_C02a", kCpfInvalido}, {"xOrgao_D03", "SEFAZ"}}, {}, {}, {},
       R("GC02a.1", "401", "CPF_C02a", "Rejeição: CPF do remetente inválido")},
      {"GC02a.1 (tabela 4)", T4, {{"CPF_C02a", kCpfInvalido}, {"xOrgao_D03", "SEFAZ"}}, {}, {}, {},
       R("GC02a.1", "401", "CPF_C02a", "Rejeição: CPF do emitente inválido")},
      {"GC10", T234, {{"cMun_C10", "3550309"}}, {}, {}, {},
       R("GC10", "272", "cMun_C10", "Rejeição: Código Município deo emitente: Dígito inválido")},
      {"GC10.1", T234, {{"cMun_C10", "3304557"}}, {}, {}, {},
       R("GC10.1", "273", "cMun_C10", "Rejeição: Código Município do Emitente difere da UF do emitente")},
      {"GC17 (nota pendente: o modelo exige a IE ao gravar)", T234, {{"IE_C17", ""}}, {}, {}, {},
       R("GC17", "229", "IE_C17", "Rejeição: IE do Emitente não informada"), "GA03 GB23", {}, {}, true},
      {"GC18.14", T4, mais(kExportacao, {{"IEST_C18", "111222333"}}), {}, {}, {},
       R("GC18.14", "347", "IEST_C18",
         "Rejeição: Informada IE do substituto tributário em operação com o Exterior")},
      {"GC18.40", T4, {{"IEST_C18", "87654321"}}, {}, {}, {},
       R("GC18.40", "363", "IEST_C18",
         "Rejeição: IE do substituto tributário idêntica à IE do emitente ou do destinatário")},
      {"GC18.40: IE ST própria", T4, {{"IEST_C18", "111222333"}}},
      {"GE01: parte E vazia", T4, {}, {}, {}, {},
       R("GE01", "719", "", "Rejeição: NF-e sem a identificação do destinatário"), semE, {}, {}, false, true},
      {"GE05: parte E vazia", T4, {}, {}, {}, {},
       R("GE05", "726", "enderDest_E05", "Rejeição: NF-e sem a informação de endereço do destinatário"),
       semE + " GE01 GE04", {}, {}, false, true},
      {"GE02: CNPJ no exterior", T234, mais(kExportacao, {{"CNPJ_E02", kOutroCnpj}}), {}, {}, {},
       R("GE02", "507", "CNPJ_E02",
         "Rejeição: O CNPJ do Destinatário/remetente não deve ser informado em operação com o exterior")},
      {"exportação completa", T234, kExportacao},
      {"GE02.1: sem CNPJ nem CPF", T234, {{"CNPJ_E02", ""}}, {}, {}, {},
       R("GE02.1", "508", "CNPJ_E02", "Rejeição: O CNPJ com conteúdo nulo só é válido em operação com exterior")},
      {"GE02.2", T234, {{"CNPJ_E02", kCnpjInvalido}}, {}, {}, {},
       R("GE02.2", "208", "CNPJ_E02", "Rejeição: CNPJ do destinatário inválido")},
      {"GE02.2 e GE03: NULL não é verificado", T234, {{"CNPJ_E02", "null"}, {"CPF_E03", "NULL"}}},
      {"GE03", T234, {{"CPF_E03", kCpfInvalido}}, {}, {}, {},
       R("GE03", "237", "CPF_E03", "Rejeição: CPF do destinatário inválido")},
      {"GE03a: exterior sem idEstrangeiro", T4, mais(kExportacao, {{"idEstrangeiro_E03a", ""}}), {}, {}, {},
       R("GE03a", "720", "idEstrangeiro_E03a",
         "Rejeição: Na operação com Exterior deve ser informada tag idEstrangeiro")},
      {"GE03a.1: interestadual com idEstrangeiro", T4,
       {{"idDest_B11a", "2"}, {"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"idEstrangeiro_E03a", "ABC"}}, {}, {}, {},
       R("GE03a.1", "721", "idEstrangeiro_E03a", "Rejeição: Operação interestadual deve informar CNPJ ou CPF")},
      {"GE03a.1: CFOP 6667 no item corrente", T4,
       {{"idDest_B11a", "2"}, {"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"idEstrangeiro_E03a", "ABC"}, {"UF_X10", "EX"}},
       {{"CFOP_I08", "6667"}}, {}, {}, {}, "GL101"},
      {"GE03a.2: interna com idEstrangeiro não presencial", T4, {{"idEstrangeiro_E03a", "ABC"}, {"indPres_B25b", "2"}},
       {}, {}, {},
       R("GE03a.2", "722", "indPres_B25b",
         "Rejeição: Operação interna com idEstrangeiro informado deve ser presencial")},
      {"GE03a.3: interna com idEstrangeiro sem consumidor final", T4, {{"idEstrangeiro_E03a", "ABC"}}, {}, {}, {},
       R("GE03a.3", "723", "idEstrangeiro_E03a",
         "Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final")},
      {"GE04", T4, {{"xNome_E04", ""}}, {}, {}, {},
       R("GE04", "724", "xNome_E04", "Rejeição: NF-e sem o nome do destinatário")},
      {"GE10", T234, {{"cMun_E10", "3550309"}}, {}, {}, {},
       R("GE10", "274", "cMun_E10", "Rejeição: Código do Município do Destinatário: dígito inválido")},
      {"GE10.1", T234, {{"cMun_E10", "3304557"}}, {}, {}, {},
       R("GE10.1", "275", "cMun_E10", "Rejeição: Código do Município do Destinatário difere da UF do destinatário")},
      {"GE10.2 (tabelas 2 e 3): exterior com município", T23, mais(kExportacao, {{"cMun_E10", "3550308"}}), {}, {},
       {},
       R("GE10.2", "509", "cMun_E10",
         "Rejeição: Informado Código do Município Diferente de 9999999 para operação com exterior")},
      {"GE10.2 (tabela 4): exportação com município", T4, mais(kExportacao, {{"cMun_E10", "3550308"}}), {}, {}, {},
       R("GE10.2", "509", "cMun_E10",
         "Rejeição: Informado Código do Município Diferente de 9999999 para operação com exterior")},
      {"GE12: exportação com UF", T4, mais(kExportacao, {{"UF_E12", "SP"}}), {}, {}, {},
       R("GE12", "727", "UF_E12", "Rejeição: Operação com Exterior e UF diferente de EX"), "GE02.1 GE10 GE10.1 GI08.5"},
      {"GE12.1: interestadual para o exterior", T4,
       mais(kExportacao, {{"idDest_B11a", "2"}, {"idEstrangeiro_E03a", ""}}), {}, {}, {},
       R("GE12.1", "771", "UF_C12", "Rejeição: Operação Interestadual e UF de destino com EX"), "GE14.1"},
      {"GE12.1: CFOP 6667 no item corrente", T4,
       mais(kExportacao, {{"idDest_B11a", "2"}, {"idEstrangeiro_E03a", ""}, {"UF_X10", "EX"},
                          {"UFSaidaPais_ZA02", ""}, {"xLocExporta_ZA03", ""}}),
       {{"CFOP_I08", "6667"}}, {}, {}, {}, "GL101"},
      {"GE12.2: interestadual na mesma UF", T4, {{"idDest_B11a", "2"}}, {}, {}, {},
       R("GE12.2", "772", "UF_C12", "Rejeição: Operação Interestadual e UF de destino igual à UF do emitente"),
       "GI08.5"},
      {"GE12.2: combustível consumido em outra UF", T4, {{"idDest_B11a", "2"}}, {{"UFCons_LA06", "RJ"}}, {}, {}, {},
       "GI08.5"},
      {"GE12.3: interna para outra UF", T4, {{"UF_E12", "RJ"}, {"cMun_E10", "3304557"}}, {}, {}, {},
       R("GE12.3", "773", "UF_C12", "Rejeição: Operação Interna e UF de destino difere da UF do emitente")},
      {"GE12.3: consumidor final", T4, {{"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"indFinal_B25a", "1"}}},
      {"GE12.3: combustível consumido na UF do emitente", T4, {{"UF_E12", "RJ"}, {"cMun_E10", "3304557"}},
       {{"UFCons_LA06", "SP"}}},
      {"GE10.2 (tabela 4) lê idDest: exterior de operação interna", T4, mais(kExportacao, {{"idDest_B11a", "1"}}),
       {}, {}, {}, R("GE03a.3", "723", "idEstrangeiro_E03a",
                     "Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final")},
      {"GE14 (tabelas 2 e 3): exterior com país Brasil", T23, mais(kExportacao, {{"cPais_E14", "1058"}}), {}, {}, {},
       R("GE14", "510", "cPais_E14",
         "Rejeição: Operação com Exterior e Código País destinatário é 1058 (Brasil) ou não informado")},
      {"GE14 (tabela 4): exportação com país Brasil", T4, mais(kExportacao, {{"cPais_E14", "1058"}}), {}, {}, {},
       R("GE14", "510", "cPais_E14",
         "Rejeição: Operação com Exterior e Código País destinatário é 1058 (Brasil) ou não informado")},
      {"GE14.1: destinatário nacional sem país", T234, {{"cPais_E14", ""}, {"xPais_E15", ""}}, {}, {}, {},
       R("GE14.1", "511", "cPais_E14",
         "Rejeição: Não é de Operação com Exterior e Código País destinatário difere de 1058(Brasil)")},
      {"GE16.a: exportação para contribuinte", T4, mais(kExportacao, {{"indIEDest_E16a", "1"}}), {}, {}, {},
       R("GE16.a", "790", "indIEDest_E16a", "Rejeição: Operação com Exterior para destinatário Contribuinte de ICMS")},
      {"GE17: IE no exterior", T234, mais(kExportacao, {{"IE_E17", "123"}}), {}, {}, {},
       R("GE17", "210", "IE_E17", "Rejeição: IE do Destinatário inválida")},
      {"GE17: ISENTO no exterior (tabelas 2 e 3)", T23, mais(kExportacao, {{"IE_E17", "ISENTO"}})},
      {"GE17.3: ISENTO no exterior (tabela 4)", T4, mais(kExportacao, {{"IE_E17", "ISENTO"}}), {}, {}, {},
       R("GE17.3", "792", "IE_E17",
         "Rejeição: Informada a IE do destinatário para operação com destinatário no Exterior")},
      {"GE17.1: contribuinte sem IE", T4, {{"IE_E17", ""}}, {}, {}, {},
       R("GE17.1", "728", "IE_E17", "Rejeição: NF-e sem informação da IE do destinatário")},
      {"GE17.2: isento com IE", T4, {{"indIEDest_E16a", "2"}}, {}, {}, {},
       R("GE17.2", "791", "IE_E17",
         "Rejeição: NF-e com indicação de destinatário isentode IE, com a informação da IE do destinatário")},
  };
  Verificar(casos);
}

// Rows about pick-up and delivery places, the carrier, the exit place of an export and public
// purchases.
TEST_F(TabelasDeRegras, PlacesTransportAndExport) {
  // A complete carrier, so that each GX row fails for the one value it replaces or clears.
  const Valores transportador = {{"modFrete_X02", "0"}, {"CNPJ_X04", kOutroCnpj}, {"xNome_X06", "TRANSPORTES SA"},
                                 {"IE_X07", "123456"}, {"xEnder_X08", "RUA C"}, {"xMun_X09", "SAO PAULO"},
                                 {"UF_X10", "SP"}};
  // The two GX04.1 rows on fuel show the effect of item order: CFOP 5656 on the last item asks for
  // a carrier, while the same CFOP on the first item alone passes. GL101 is excepted in the rows
  // with CFOP 5656 because these items name no fuel product.
  const Caso casos[] = {
      {"retirada e entrega válidas", T234, mais(kRetirada, kEntrega)},
      {"GF02", T234, mais(kRetirada, {{"CNPJ_F02", kCnpjInvalido}}), {}, {}, {},
       R("GF02", "512", "CNPJ_F02", "Rejeição: CNPJ do local de Retirada inválido")},
      {"GF02a", T234, mais(kRetirada, {{"CNPJ_F02", ""}, {"CPF_F02a", kCpfInvalido}}), {}, {}, {},
       R("GF02a", "540", "CPF_F02a", "Rejeição: CPF do local de Retirada inválido")},
      {"GF07: exterior com município", T234, mais(kRetirada, {{"UF_F09", "EX"}}), {}, {}, {},
       R("GF07", "513", "cMun_F07",
         "Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF = EX")},
      {"GF07.2 e GG07.2: locais no exterior não têm código de UF", T234,
       mais(mais(kRetirada, {{"UF_F09", "EX"}, {"cMun_F07", "9999999"}}), mais(kEntrega, {{"UF_G09", "EX"}, {"cMun_G07", "9999999"}}))},
      {"GF07.1", T234, mais(kRetirada, {{"cMun_F07", "3550309"}}), {}, {}, {},
       R("GF07.1", "276", "cMun_F07", "Rejeição: Código Município do Local de Retirada: dígito inválido")},
      {"GF07.2", T234, mais(kRetirada, {{"cMun_F07", "3304557"}}), {}, {}, {},
       R("GF07.2", "277", "cMun_F07",
         "Rejeição: Código do Município do Local de Retirada difere da UF do Local de Retirada")},
      {"GG02", T234, mais(kEntrega, {{"CNPJ_G02", kCnpjInvalido}}), {}, {}, {},
       R("GG02", "514", "CNPJ_G02", "Rejeição: CNPJ do local de Entrega inválido")},
      {"GG02a", T234, mais(kEntrega, {{"CNPJ_G02", ""}, {"CPF_G02a", kCpfInvalido}}), {}, {}, {},
       R("GG02a", "541", "CPF_G02a", "Rejeição: CPF do local de Entrega inválido")},
      {"GG07", T234, mais(kEntrega, {{"UF_G09", "EX"}}), {}, {}, {},
       R("GG07", "515", "cMun_G07", "Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF = EX")},
      {"GG07.1", T234, mais(kEntrega, {{"cMun_G07", "3550309"}}), {}, {}, {},
       R("GG07.1", "279", "cMun_G07", "Rejeição: Código Município do Local de Entrega: dígito inválido")},
      {"GG07.2", T234, mais(kEntrega, {{"cMun_G07", "3304557"}}), {}, {}, {},
       R("GG07.2", "279", "cMun_G07",
         "Rejeição: Código do Município do Local de Entrega difere da UF do Local de Entrega")},
      {"G07.20: \"ex\" em minúsculas", T4, mais(kEntrega, {{"UF_G09", "ex"}, {"cMun_G07", "9999999"}}), {}, {}, {},
       R("G07.20", "278", "cMun_G07", "Rejeição: Código do munícípio do local de entrega inexistente"), "GG07.2"},
      {"GX04", T234, mais(transportador, {{"CNPJ_X04", kCnpjInvalido}}), {}, {}, {},
       R("GX04", "542", "CNPJ_X04", "Rejeição: CNPJ do transportador inválido")},
      {"GX05", T234, mais(transportador, {{"CNPJ_X04", ""}, {"CPF_X05", kCpfInvalido}}), {}, {}, {},
       R("GX05", "543", "CPF_X05", "Rejeição: CPF do transportador inválido")},
      {"GX07", T234, mais(transportador, {{"UF_X10", ""}}), {}, {}, {},
       R("GX07", "559", "UF_X10", "Rejeição: UF do Transportador não informada")},
      {"GX17", T234, {{"cMunFG_X17", "3550309"}}, {}, {}, {},
       R("GX17", "288", "cMunFG_X17", "Rejeição: Código do município do FG - Transporte: dígito inválido")},
      {"GX04.1: venda de combustível sem transportador", T4, {}, {{"CFOP_I08", "5656"}}, {}, {},
       R("GX04.1", "362", "CNPJ_X04", "Rejeição: Venda de combustível sem informação do Transportador"), "GL101"},
      {"GX04.1: transportador identificado", T4, transportador, {{"CFOP_I08", "5656"}}, {}, {}, {}, "GL101"},
      {"GX04.1: transportador do exterior", T4, {{"UF_X10", "EX"}}, {{"CFOP_I08", "5656"}}, {}, {}, {}, "GL101"},
      {"GX04.1: combustível só num item anterior", T4, {}, {}, {{"CFOP_I08", "5656"}}, {}, {}, "GL101"},
      {"GZA01: exportação sem local de saída", T4,
       mais(kExportacao, {{"UFSaidaPais_ZA02", ""}, {"xLocExporta_ZA03", ""}}), {}, {}, {},
       R("GZA01", "355", "", "Rejeição: Informar o local de saída do Pais no caso da exportação")},
      {"GZA01: um só local basta", T4, mais(kExportacao, {{"UFSaidaPais_ZA02", ""}})},
      {"GZA01.1: local de saída numa venda interna", T4, {{"xLocExporta_ZA03", "SANTOS"}}, {}, {}, {},
       R("GZA01.1", "356", "", "Rejeição: Informar o local de saída do Pais somente no caso da exportação")},
      {"GZB02: órgão público sem empenho", T4, {}, {{"motDesICMS_N28", "8"}}, {}, {},
       R("GZB02", "359", "xNEmp_ZB02", "Rejeição: NF-e de venda a Órgão Público sem informa a Nota de Empenho")},
      {"GZB02: com empenho", T4, {{"xNEmp_ZB02", "2019NE0001"}}, {{"motDesICMS_N28", "8"}}},
  };
  Verificar(casos);
}

// ---- items, product codes, CFOP, import, export and fuel ----------------------------------------

// Adds `n` records of a repeated group to the pending item or note.
Acao Registros(const char* parte, int n, Valores valores = {}) {
  // The captures are copies because the action runs long after this function has returned. For the
  // part name only the pointer is copied, so it must be a literal or something else that outlives
  // the action.
  return [=](TqbkNFeDataSets& ds) {
    // The records are identical, which is enough for rules that only count them. Passing 101 for a
    // limit of 100 gives the smallest count that is rejected, and 0 adds nothing.
    for (int k = 0; k < n; ++k) {
      // Open, fill and save must complete for one record before the next is opened.
      ds.IncluirParte(parte);
      nfetest::Preencher(ds, valores);
      ds.SalvarParte(parte);
    }
  };
}

// One import declaration that passes the GI23 rules: customs clearance falls on the fixture's own
// date, transport is not by sea, and the import is on the emitter's own account. The extra values
// replace defaults, so a row names only the one it wants to spoil.
Acao DI(Valores extras = {}) {
  return Registros("DI", 1,
                   mais({{"nDI_I19", "1234567890"}, {"dDI_I20", "2019-05-01"}, {"xLocDesemb_I21", "SANTOS"},
                         {"UFDesemb_I22", "SP"}, {"dDesemb_I23", "2019-05-10"}, {"tpViaTransp_I23a", "4"},
                         {"tpIntermedio_I23c", "1"}, {"cExportador_I24", "EXP01"}},
                        extras));
}

// The empty values undo the taxed ICMS group the fixture puts on every item. Changing only the CST
// would leave a base, a rate and an amount behind.
const Valores kIcms41 = {{"CST_N12", "41"}, {"modBC_N13", ""}, {"vBC_N15", ""}, {"pICMS_N16", ""}, {"vICMS_N17", ""}};

// An import: an entry from abroad; the first item's CFOP needs no declaration, the last carries one
// with its IPI and II groups.
const Valores kImportacao = mais(kExportacao, {{"tpNF_B11", "0"}, {"UFSaidaPais_ZA02", ""}, {"xLocExporta_ZA03", ""}});
// The II amounts are zero yet present, and that is enough for GI08.30, which asks whether the
// group was given. The row for that rule keeps the IPI fields and leaves these out; the row for
// GI08.20 leaves both out.
const Valores kItemImportado = {{"CFOP_I08", "3102"}, {"cEnq_O06", "999"}, {"CST_O09", "53"},
                                {"vBC_P02", "100.00"}, {"vDespAdu_P03", "0.00"}, {"vII_P04", "0.00"},
                                {"vIOF_P05", "0.00"}};

// An export: both items under an export CFOP, ICMS not taxed.
const Valores kExportacaoItens = mais(kExportacao, {{"UFEmbarq_ZA02", "SP"}, {"xLocEmbarq_ZA03", "SANTOS"},
                                                    {"vBC_W03", "0.00"}, {"vICMS_W04", "0.00"}});
// CFOP 7102 is an export code, so GN12 refuses taxed ICMS beside it. That is why the untaxed group
// is merged in, and why the matching note sets the ICMS totals to zero.
const Valores kItemExportado = mais(kIcms41, {{"CFOP_I08", "7102"}});

// Needed by the fuel rows: with CFOP 5656 on the current item, GX04.1 would otherwise stop the
// table before the fuel rules are reached.
const Valores kTransportador = {{"modFrete_X02", "0"}, {"CNPJ_X04", kOutroCnpj}, {"xNome_X06", "TRANSPORTES SA"},
                                {"IE_X07", "123456"}, {"xEnder_X08", "RUA C"}, {"xMun_X09", "SAO PAULO"},
                                {"UF_X10", "SP"}};
// A fuel item consumed in SP, the state of both parties, with the product code that GL101 asks
// for.
const Valores kCombustivel = {{"CFOP_I08", "5656"}, {"cProdANP_LA02", "320102001"}, {"descANP_LA03", "GASOLINA"},
                              {"UFCons_LA06", "SP"}};

// Rows about group limits, product codes and CFOP. A CFOP has to agree with the direction of the
// note, the states of both parties and idDest, so a row usually changes several of these to leave
// a single contradiction.
TEST_F(TabelasDeRegras, ItemsProductCodesAndCFOP) {
  const Valores rio = {{"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"xMun_E11", "RIO DE JANEIRO"}};
  // Purpose 4 is a return of goods. GI08.12 then accepts only return CFOPs, and GI08.13 refuses
  // those CFOPs on a note with another purpose.
  const Valores devolucao = {{"finNFe_B25", "4"}};
  // A return without a referenced document is stopped by GB25.7, so the GI08.12 rows carry this
  // reference to get past it.
  const std::vector<Valores> ref = {{{"refNFe_BA02", Chave("35", kOutroCnpj, "55", "9")}}};
  const char* const kNCM = "Rejeição: Obrigatória a informação do NCM completo";
  // Shared by GI08.4 in table 4 and by GI08.10, which both answer with code 732. The older tables
  // use code 522 and another text for GI08.4.
  const char* const kGI08_4_4 = "Rejeição: CFOP de operação interestadual e idDest <> 2";
  // The limit rows hold 101 declarations, 101 additions and 121 instalments, one above each limit.
  // They run on the pending note and expect an empty code and field. In the discount rows, 100.01
  // off a product of 100.00 is rejected by GI17.10 and 100.00 is accepted.
  const std::vector<Caso> casos = {
      {"GI01: 101 declarações de importação no item", T234, {}, {}, {}, {},
       R("GI01", "", "", "Número de ocorrências da Declaração de Importação maior que 100"), "GA03 GB23", {}, {},
       true, false, Registros("DI", 101, {{"nDI_I19", "1"}})},
      {"GI18: 101 adições", T234, {}, {}, {}, {},
       R("GI18", "", "", "Número de ocorrências das Adições maior que 100"), "GA03 GB23", {}, {}, true, false,
       [](TqbkNFeDataSets& ds) {
         // Calling DI gives an action, which the second pair of parentheses runs at once. The
         // declaration has to exist before the additions that belong to it are written.
         DI()(ds);
         Registros("ADI", 101, {{"nAdicao_I26", "1"}})(ds);
       }},
      {"GY01: 121 duplicatas", T234, {}, {}, {}, {},
       R("GY01", "", "", "Número de ocorrências do Grupo da Duplicata maior que 120"), "GA03 GB23", {}, {}, true,
       false, {}, {}, Registros("DUP", 121, {{"nDup_Y08", "1"}})},
      {"GI03: GTIN de zeros", T234, {}, {{"cEAN_I03", "00000000"}}, {}, {},
       R("GI03", "611", "cEAN_I03", "Rejeição: cEAN inválido")},
      {"GI12: dígito do GTIN", T234, {}, {{"cEANTrib_I12", "7891000315508"}}, {}, {},
       R("GI12", "612", "cEANTrib_I12", "Rejeição: cEANTrib inválido")},
      {"GI05.2: NCM de dois dígitos", T23, {}, {{"NCM_I05", "84"}}, {}, {}, R("GI05.2", "777", "NCM_I05", kNCM)},
      {"GI05.2: NCM de quatro dígitos", T23, {}, {{"NCM_I05", "8471"}}, {}, {}, R("GI05.2", "777", "NCM_I05", kNCM)},
      {"GI05.10: NCM de quatro dígitos", T4, {}, {{"NCM_I05", "8471"}}, {}, {}, R("GI05.10", "777", "NCM_I05", kNCM)},
      {"GI05.10: só o item corrente é lido", T4, {}, {}, {{"NCM_I05", "8471"}}},
      {"GI05.3: NCM 00 numa venda", T234, {}, {{"NCM_I05", "00"}}, {}, {},
       R("GI05.3", "471", "NCM_I05", "Rejeição: Informado NCM=00 indevidamente")},
      {"GI05.2 e GI05.3: NCM 00 numa nota de ajuste", T23, {{"finNFe_B25", "3"}}, {{"NCM_I05", "00"}}},
      {"GI08: CFOP de entrada numa saída", T234, {}, {{"CFOP_I08", "1102"}}, {}, {},
       R("GI08", "518", "CFOP_I08", "Rejeição: CFOP de entrada para NF-e de saída")},
      {"GI08.1: CFOP de saída numa entrada", T234, {{"tpNF_B11", "0"}}, {}, {}, {},
       R("GI08.1", "519", "CFOP_I08", "Rejeição: CFOP de saída para NF-e de entrada")},
      {"GI08.2: exportação para UF do país", T234, {}, {{"CFOP_I08", "7102"}}, {}, {},
       R("GI08.2", "520", "CFOP_I08",
         "Rejeição: CFOP de operação com exterior e UF destinatário difere de EX")},
      {"GI08.3: CFOP estadual para contribuinte de outra UF", T234, mais(rio, {{"modFrete_X02", "1"}}), {}, {}, {},
       R("GI08.3", "521", "CFOP_I08",
         "Rejeição: CFOP de Operação Estadual e UF do emitente difere da UF do destinatário para destinatário "
         "contribuinte do ICMS")},
      {"GI08.3: sem frete", T23, rio},
      {"GI08.3: consumido na UF do emitente", T4, mais(rio, {{"modFrete_X02", "1"}}), {{"UFCons_LA06", "SP"}},
       {{"UFCons_LA06", "SP"}}},
      {"GI08.4 (tabelas 2 e 3): entrada estadual de outra UF", T23, mais(rio, {{"tpNF_B11", "0"}}),
       {{"CFOP_I08", "1102"}}, {{"CFOP_I08", "1102"}}, {},
       R("GI08.4", "522", "CFOP_I08", "Rejeição: CFOP de Operação Estadual e UF emitente difere UF destinatário")},
      {"GI08.4 (tabela 4): código e texto novos", T4, mais(rio, {{"tpNF_B11", "0"}}), {{"CFOP_I08", "1102"}},
       {{"CFOP_I08", "1102"}}, {}, R("GI08.4", "732", "CFOP_I08", kGI08_4_4)},
      {"GI08.5 (tabelas 2 e 3): interestadual na mesma UF", T23, {}, {{"CFOP_I08", "6102"}}, {{"CFOP_I08", "6102"}},
       {},
       R("GI08.5", "523", "CFOP_I08",
         "Rejeição: CFOP não é de Operação Estadual e UF emitente igual UF destinatário")},
      {"GI08.10: CFOP interestadual e idDest 1", T4, {}, {{"CFOP_I08", "6102"}}, {{"CFOP_I08", "6102"}}, {},
       R("GI08.10", "732", "CFOP_I08", kGI08_4_4)},
      {"GI08.5 (tabela 4): CFOP interno e idDest 2", T4, {{"idDest_B11a", "2"}}, {}, {}, {},
       R("GI08.5", "733", "CFOP_I08", "Rejeição: CFOP de operação interna e idDest <> 1")},
      {"GI08.7: importação sem declaração", T234, kImportacao, {{"CFOP_I08", "3102"}}, {{"CFOP_I08", "3201"}}, {},
       R("GI08.7", "525", "CFOP_I08", "Rejeição: CFOP de importação e não informado dados da DI")},
      {"GI08.7: CFOP 3201 dispensa a declaração", T23, kImportacao, {{"CFOP_I08", "3201"}}, {{"CFOP_I08", "3201"}}},
      {"GI08.8 (tabelas 2 e 3): sem local de embarque", T23, kExportacao, kItemExportado, kItemExportado, {},
       R("GI08.8", "526", "CFOP_I08", "Rejeição: CFOP de Exportação e não informado Local de Embarque")},
      {"GI08.8 (tabela 4): sem local de exportação", T4, mais(kExportacaoItens, {{"xLocExporta_ZA03", ""}}),
       kItemExportado, kItemExportado, {},
       R("GI08.8", "526", "CFOP_I08", "Rejeição: CFOP de Exportação e não informado Local de Embarque")},
      {"exportação completa", T234, kExportacaoItens, kItemExportado, kItemExportado},
      {"GI08.9: importação com idDest 1", T4, mais(kImportacao, {{"idDest_B11a", "1"}}), {{"CFOP_I08", "3201"}},
       {{"CFOP_I08", "3201"}}, {},
       R("GI08.9", "731", "CFOP_I08", "Rejeição: CFOP de operação com Exterior e idDest <> 3"), "GB25.7"},
      {"GI08.12: devolução com CFOP de venda", T4, devolucao, {}, {}, ref,
       R("GI08.12", "327", "CFOP_I08",
         "Rejeição: CFOP inválido para Nota Fiscal com finalidade de devolução")},
      {"GI08.12 e GI08.13: devolução com CFOP 5202", T4, devolucao, {{"CFOP_I08", "5202"}}, {{"CFOP_I08", "5202"}},
       ref},
      {"GI08.12: devolução de não contribuinte com CFOP 1949", T4,
       mais(devolucao, {{"tpNF_B11", "0"}, {"indIEDest_E16a", "9"}, {"IE_E17", ""}}), {{"CFOP_I08", "1949"}},
       {{"CFOP_I08", "1949"}}, ref},
      {"GI08.13: venda com CFOP de devolução", T4, {}, {{"CFOP_I08", "5202"}}, {}, {},
       R("GI08.13", "328", "CFOP_I08",
         "Rejeição: CFOP de devolução de mercadoria para NF-e que não tem finalidade de devolução de mercadoria")},
      {"GI08.20: importação sem IPI", T4, kImportacao, {{"CFOP_I08", "3102"}}, kItemImportado, {},
       R("GI08.20", "597", "", "Rejeição: CFPO de importação e não informado dados de IPI"), "", {}, {}, false,
       false, DI(), DI()},
      {"GI08.30: importação sem II", T4, kImportacao, {{"CFOP_I08", "3102"}, {"cEnq_O06", "999"}, {"CST_O09", "53"}},
       kItemImportado, {},
       R("GI08.30", "599", "", "Rejeição: CFOP de Importação e não informado dados de II"), "", {}, {}, false, false,
       DI(), DI()},
      {"importação completa", T4, kImportacao, kItemImportado, kItemImportado, {}, {}, "", {}, {}, false,
       false, DI(), DI()},
      {"GI17.10: desconto maior que o produto", T4, {{"vDesc_W10", "100.01"}, {"vNF_W16", "99.99"}},
       {{"vDesc_I17", "100.01"}}, {}, {},
       R("GI17.10", "483", "vDesc_I17", "Rejeição: Valor do desconto maior que valor do produto"), "GW10"},
      {"GI17.10: desconto igual ao produto", T234, {{"vDesc_W10", "100.00"}, {"vNF_W16", "100.00"}},
       {{"vDesc_I17", "100.00"}}},
  };
  Verificar(casos);
}

// Rows that need a repeated group on an item. The declaration of the last item is the spoiled one,
// while the first item gets a valid declaration so that GI08.7 does not reject the note for
// lacking one.
TEST_F(TabelasDeRegras, ImportExportAndFuel) {
  // Gives the shared helper a name that says what the rows do with it. It takes the values that
  // differ from the valid declaration.
  auto importacao = [](Valores di) { return DI(std::move(di)); };
  const char* const kGI23_10 = "Rejeição: Data do Desembaraço Aduaneiro inválida";
  // The key of another company's invoice, as an indirect export would refer to it. GI54 gets it
  // with a wrong digit, and GI54.1 gets one of model 65.
  const std::string chaveExportada = Chave("35", kOutroCnpj, "55", "5");
  // Clearance dates around the limits, with the clock at 2019-05-10: the next day is rejected,
  // 2014-05-09, five years and a day back, still passes, and 2013-05-01 is rejected. For the fuel
  // pump readings, a final value equal to the initial 100.000 passes and 99.999 is rejected. A
  // RECOPI number needs 20 characters, so 19 fail.
  const std::vector<Caso> casos = {
      {"GI23.b: via marítima sem AFRMM", T4, kImportacao, kItemImportado, kItemImportado, {},
       R("GI23.b", "330", "vAFRMM_I23b", "Rejeição: Informar o Valor da AFRMM na importação por via marítima"), "",
       {}, {}, false, false, importacao({{"tpViaTransp_I23a", "1"}}), DI(), DI()},
      {"GI23.b: via marítima com AFRMM", T4, kImportacao, kItemImportado, kItemImportado, {}, {}, "", {}, {},
       false, false, importacao({{"tpViaTransp_I23a", "1"}, {"vAFRMM_I23b", "10.00"}}), DI(), DI()},
      {"GI23.d: por encomenda sem CNPJ", T4, kImportacao, kItemImportado, kItemImportado, {},
       R("GI23.d", "331", "CNPJ_I23d",
         "Rejeição: Informar o CNPJ do adquirente ou do encomendante nesta forma de importação"),
       "", {}, {}, false, false, importacao({{"tpIntermedio_I23c", "2"}, {"UFTerceiro_I23e", "SP"}}), DI(), DI()},
      {"GI23d.1: CNPJ inválido", T4, kImportacao, kItemImportado, kItemImportado, {},
       R("GI23d.1", "332", "CNPJ_I23d",
         "Rejeição: CNPJ do adquirente ou do encomendante da importação inválido"),
       "", {}, {}, false, false,
       importacao({{"tpIntermedio_I23c", "2"}, {"CNPJ_I23d", kCnpjInvalido}, {"UFTerceiro_I23e", "SP"}}), DI(), DI()},
      {"GI23.e: por conta e ordem sem UF", T4, kImportacao, kItemImportado, kItemImportado, {},
       R("GI23.e", "333", "UFTerceiro_I23e",
         "Rejeição: Informar a UF do adquirente ou do encomendante nesta forma de importação"),
       "", {}, {}, false, false, importacao({{"tpIntermedio_I23c", "3"}, {"CNPJ_I23d", kOutroCnpj}}), DI(), DI()},
      {"GI23.10: desembaraço amanhã", T4, kImportacao, kItemImportado, kItemImportado, {},
       R("GI23.10", "376", "dDesemb_I23", kGI23_10), "", {}, {}, false, false,
       importacao({{"dDesemb_I23", "2019-05-11"}}), DI(), DI()},
      {"GI23.10: cinco anos e um dia atrás", T4, kImportacao, kItemImportado, kItemImportado, {}, {}, "", {},
       {}, false, false, importacao({{"dDesemb_I23", "2014-05-09"}}), DI(), DI()},
      {"GI23.10: seis anos atrás", T4, kImportacao, kItemImportado, kItemImportado, {},
       R("GI23.10", "376", "dDesemb_I23", kGI23_10), "", {}, {}, false, false,
       importacao({{"dDesemb_I23", "2013-05-01"}}), DI(), DI()},
      {"GI29.a: drawback sem número", T4, kImportacao, mais(kItemImportado, {{"CFOP_I08", "3127"}}),
       kItemImportado, {},
       R("GI29.a", "334", "nDraw_I29a", "Rejeição: Número do processo de drawback não informado na importação"), "",
       {}, {}, false, false,
       [](TqbkNFeDataSets& ds) {
         // CFOP 3127 makes GI29.a look for a drawback number in the additions. This one is
         // complete except for that number, so the missing number is the only thing left to
         // reject.
         DI()(ds);
         Registros("ADI", 1, {{"nAdicao_I26", "1"}, {"nSeqAdic_I27", "1"}, {"cFabricante_I28", "FAB"}})(ds);
       },
       DI()},
      {"GI50: grupo de exportação numa venda interna", T4, {}, {{"nDraw_I51", "20190000001"}}, {}, {},
       R("GI50", "336", "detExport_I50",
         "Rejeição: Informado o grupo de exportação no item para CFOP que não é de exportação")},
      {"GI51: exportação com drawback sem número", T4, kExportacaoItens, mais(kItemExportado, {{"CFOP_I08", "7127"}}),
       kItemExportado, {},
       R("GI51", "338", "nDraw_I51", "Rejeição: Número do processo de drawback não informado na exportação")},
      {"GI54: chave da exportação indireta com dígito errado", T4, kExportacaoItens,
       mais(kItemExportado, {{"nRE_I53", "123456789012"}, {"chNFe_I54", ComDigitoErrado(chaveExportada)},
                             {"qExport_I55", "1.0000"}}),
       kItemExportado, {},
       R("GI54", "342", "chNFe_I54", "Rejeição: Chave de Acesso informada na Exportação Indireta com DV inválido")},
      {"GI54.1: chave de NFC-e", T4, kExportacaoItens,
       mais(kItemExportado, {{"nRE_I53", "123456789012"}, {"chNFe_I54", Chave("35", kOutroCnpj, "65", "5")},
                             {"qExport_I55", "1.0000"}}),
       kItemExportado, {},
       R("GI54.1", "343", "chNFe_I54", "Rejeição: Modelo da NF-e informada na Exportação Indireta diferente de 55")},
      {"GL101: combustível sem código do produto", T34, {}, {{"CFOP_I08", "5656"}}, {}, {},
       R("GL101", "660", "", "Rejeição: CFOP de Combustível e não informado grupo de combustível da NF-e.")},
      {"GL101: combustível com código do produto", T4, kTransportador, kCombustivel},
      {"GL102a: mistura de gás natural em outro produto", T4, kTransportador,
       mais(kCombustivel, {{"pMixGN_LA03", "10.00"}}), {}, {},
       R("GL102a", "461", "pMixGN_L102a",
         "Rejeição: Informado percentual de Gás Natural na mistura para produto diferente de GLP")},
      {"GLA11.10: encerrante em CFOP 5655", T4, kTransportador,
       mais(kCombustivel, {{"CFOP_I08", "5655"}, {"nBico_LA12", "1"}, {"nTanque_LA14", "1"},
                           {"vEncIni_LA15", "100.000"}, {"vEncFin_LA16", "101.000"}}),
       {}, {},
       R("GLA11.10", "379", "encerrante_LA11",
         "Rejeição: Grupo de Encerrante na NF-e (modelo 55) para CFOP diferente de venda de combustível para "
         "consumidor final")},
      {"GLA11.10 e GLA16.10: encerrante em CFOP 5656, final igual ao inicial", T4, kTransportador,
       mais(kCombustivel, {{"nBico_LA12", "1"}, {"nTanque_LA14", "1"}, {"vEncIni_LA15", "100.000"},
                           {"vEncFin_LA16", "100.000"}})},
      {"GLA16.10: encerrante final menor", T4, kTransportador,
       mais(kCombustivel, {{"nBico_LA12", "1"}, {"nTanque_LA14", "1"}, {"vEncIni_LA15", "100.000"},
                           {"vEncFin_LA16", "99.999"}}),
       {}, {},
       R("GLA16.10", "380", "vEncFin_LA16",
         "Rejeição: Valor do Encerrante final não é superior ao Encerrante inicial")},
      {"GLB01.3: RECOPI de 19 caracteres", T4, {}, {{"nRECOPI_LB01", "1234567890123456789"}}, {}, {},
       R("GLB01.3", "350", "nRECOPI_LB01", "Rejeição: Número RECOPI inválido")},
      {"GLB01.3: RECOPI de 20 caracteres", T4, {}, {{"nRECOPI_LB01", "12345678901234567890"}}},
  };
  Verificar(casos);
}

// ---- item taxes ----------------------------------------------------------------------------------

// An ISSQN service on the last item, with its totals.
const Valores kServico = {{"IM_C19", "12345"},      {"vServ_W18", "100.00"}, {"vBC_W19", "100.00"},
                          {"vISS_W20", "2.00"},     {"vPIS_W21", "1.65"},    {"vCOFINS_W22", "7.60"},
                          {"vNF_W16", "300.00"}};
// The amounts agree with kServico: 100.00 at 2 per cent is 2.00. The item keeps the fixture's ICMS
// group, so it counts both among the goods and among the services, and the note total becomes
// 200.00 + 100.00 = 300.00.
const Valores kItemServico = {{"vBC_U02", "100.00"}, {"vAliq_U03", "2.00"}, {"vISSQN_U04", "2.00"},
                              {"cMunFG_U05", "3550308"}, {"cListServ_U06", "01.01"}};

// An interstate sale of imported goods to a contributor in RJ.
const Valores kInterestadual = {{"idDest_B11a", "2"}, {"UF_E12", "RJ"}, {"cMun_E10", "3304557"},
                                {"xMun_E11", "RIO DE JANEIRO"}};
Valores ItemImportado(const char* aliquota, const char* icms) {
  return {{"CFOP_I08", "6102"}, {"orig_N11", "1"}, {"pICMS_N16", aliquota}, {"vICMS_N17", icms}};
}

// The ICMS of CST 51 (deferral) on the last item: base 1000 at 18 per cent.
Valores Diferimento(const char* operacao, const char* diferido) {
  // The right amounts are 1000.00 at 18 per cent = 180.00 for the operation, all of it deferred at
  // 100 per cent, which leaves 0.00 due. Callers move the first two away from 180.00 to find the
  // tolerance: 180.99 passes and 181.01 does not.
  return {{"CST_N12", "51"},        {"vBC_N15", "1000.00"},        {"pICMS_N16", "18.00"},
          {"vICMSOp_N16a", operacao}, {"pDif_N16b", "100.0000"},   {"vICMSDif_N16c", diferido},
          {"vICMS_N17", "0.00"}};
}

// Rows about ICMS, IPI, PIS, COFINS and ISSQN on the items. When a row changes an amount on an
// item it also adjusts the note's total, or excepts the total's rule, so that the item rule is the
// one that answers.
TEST_F(TabelasDeRegras, ItemTaxes) {
  const char* const kTaxa =
      "Rejeição: Alíquota do ICMS com valor superior a 4 por cento na operação de saída interestadual com produtos "
      "importados";
  // Table 3 registers the same message with a leading blank, and the comparison is exact. Table
  // 4's GN16_04 has no blank.
  const std::string kTaxaComBranco = std::string(" ") + kTaxa;
  const char* const kGN17 = "Rejeição: Valor do ICMS difere do produto BC e Alíquota";
  const char* const kGN12 = "Rejeição: Operação de Exportação com informação de ICMS incompatível";
  // Both items sell at 12 per cent of 100.00, so the ICMS total is 2 x 12.00 = 24.00.
  const Valores importado12 = mais(kInterestadual, {{"vICMS_W04", "24.00"}});
  // The accepted counterpart: at 4 per cent the total is 2 x 4.00 = 8.00.
  const Valores importado4 = mais(kInterestadual, {{"vICMS_W04", "8.00"}});
  // These are the totals of the first item alone, 100.00 and 18.00. The deferred item owes
  // nothing, and the row that passes shows that its base of 1000.00 is not part of the total
  // either.
  const Valores diferimento = {{"vBC_W03", "100.00"}, {"vICMS_W04", "18.00"}};
  // Clears the whole group. Adding CST_Q02 alone is then enough for GQ01_2 to see a PIS group, as
  // the row after it shows. The notes lower the PIS total to 1.65, the share of the first item.
  const Valores semPIS = {{"CST_Q06", ""}, {"vBC_Q07", ""}, {"pPIS_Q08", ""}, {"vPIS_Q09", ""}};
  // The SUFRAMA registration satisfies GN28, so the rows can reach the CFOP checks that follow it.
  const Valores zonaFranca = {{"ISUF_E18", "123456789"}};
  // The first generation of the import-rate test is reached only when the later one passes; it is
  // run on its own over the saved note.
  auto so = [](auto fabrica) {
    // The factory is captured by value, since the action outlives this call. What comes back fits
    // the aposSalvar slot of a row.
    return [fabrica](TqbkNFeDataSets& ds) {
      // The message "m" is a marker: a rejection reading "m" can come only from this direct call
      // and not from the table, whose rows carry real texts.
      auto regra = fabrica("GN16", 4, "m", "663", "orig_N11");
      // Must precede Check: a rule that has no document rejects the run for that reason, before it
      // looks at any value.
      regra->SetDataSet(ds.Documento());
      // A rejection leaves through Executar's handler like any other. If the rule passes, the
      // table runs next, with GN16 excepted there; the exception has no effect on this direct
      // call.
      regra->Check();
    };
  };
  // The 2012.005 generation. The table puts it after the 2013.006 one under the same name, so a
  // note that both refuse never gets this far in a normal run.
  const Acao variante = so(CriarRegra<TqbkNFeGN16_NT005_2012>);
  const Acao varianteB = so(CriarRegra<TqbkNFeGN16_NT006_2013>);
  // The tolerance on computed amounts is 1.00: ICMS of 17.00 against 18.00 passes and 16.99 does
  // not. CFOP 5910 separates two lists: GN28.1 accepts it and GN28_2 refuses it. The complementary
  // row passes at 12 per cent because the key it refers to dates from 2012.
  const std::vector<Caso> casos = {
      {"GN12 (tabela 2): exportação tributada", T2, kExportacaoItens, {{"CFOP_I08", "7102"}},
       kItemExportado, {}, R("GN12", "527", "CST_N12", kGN12), "GW03 GW04"},
      {"GN12 (tabelas 3 e 4): exportação tributada", T34, kExportacaoItens, {{"CFOP_I08", "7102"}},
       kItemExportado, {}, R("GN12", "527", "CST_N12 ou CSOSN_N12a", kGN12), "GW03 GW04"},
      {"GN12: simples nacional com CSOSN 300", T34, mais(kExportacaoItens, {{"CRT_C21", "1"}}),
       {{"CFOP_I08", "7102"}, {"CSOSN_N12a", "300"}}, mais(kItemExportado, {{"CSOSN_N12a", "300"}}), {}, {},
       "GW03 GW04"},
      {"GN16 (tabela 3): importado a 12 por cento", T3, importado12, ItemImportado("12.00", "12.00"),
       ItemImportado("12.00", "12.00"), {}, R("GN16", "663", "orig_N11", kTaxaComBranco.c_str())},
      {"GN16_04 (tabela 4): importado a 12 por cento", T4, importado12, ItemImportado("12.00", "12.00"),
       ItemImportado("12.00", "12.00"), {}, R("GN16_04", "663", "pICMS_N16", kTaxa)},
      {"GN16 e GN16_04: importado a 4 por cento", T34, importado4, ItemImportado("4.00", "4.00"),
       ItemImportado("4.00", "4.00")},
      {"GN16_04: nota 3.10 sem dEmi, a 12 por cento", T4, mais(importado12, {{"dEmi_B09", ""}}),
       ItemImportado("12.00", "12.00"), ItemImportado("12.00", "12.00"), {},
       R("GN16_04", "663", "pICMS_N16", kTaxa)},
      {"GN16 (2013.006): nota 3.10 sem dEmi, a 12 por cento", T4, mais(importado12, {{"dEmi_B09", ""}}),
       ItemImportado("12.00", "12.00"), ItemImportado("12.00", "12.00"), {},
       R("GN16", "663", "orig_N11", "m"), "GN16", {}, varianteB},
      {"GN16 (2012.005): nota 3.10 sem dEmi, a 12 por cento", T4, mais(importado12, {{"dEmi_B09", ""}}),
       ItemImportado("12.00", "12.00"), ItemImportado("12.00", "12.00"), {}, R("GN16", "663", "orig_N11", "m"), "GN16",
       {}, variante},
      {"GN16_04 e GN16: nota 3.10 sem dEmi, a 4 por cento", T4, mais(importado4, {{"dEmi_B09", ""}}),
       ItemImportado("4.00", "4.00"), ItemImportado("4.00", "4.00")},
      {"GN16 (2012.005): a 4 por cento", T4, mais(importado4, {{"dEmi_B09", ""}}), ItemImportado("4.00", "4.00"),
       ItemImportado("4.00", "4.00"), {}, {}, "GN16", {}, variante},
      {"GN16: complementar de nota de 2012", T3, mais(importado12, {{"finNFe_B25", "2"}}),
       ItemImportado("12.00", "12.00"), ItemImportado("12.00", "12.00"),
       {{{"refNFe_B13", MontarChaveNFe("2012-05-10", "35", kEmitente, "55", "1", "3", "1", "777", "")}}}},
      {"GN16a: CST 51 com ICMS da operação 180.99", T4, diferimento, Diferimento("180.99", "180.99")},
      {"GN16a: 181.01", T4, diferimento, Diferimento("181.01", "181.01"), {}, {},
       R("GN16a", "351", "vICMSOp_N16a", "Rejeição: Valor do ICMS da Operação no CST=51 difere do produto BC e Alíquota")},
      {"GN16c: diferido longe do produto", T4, diferimento, mais(Diferimento("180.00", "178.99"), {{"vICMS_N17", "1.01"}}),
       {}, {},
       R("GN16c", "352", "vICMSDif_N16c",
         "Rejeição: Valor do ICMS Diferido no CST=51 difere do produto Valor ICMS Operação e percentual diferimento")},
      {"GN17 (tabela 4): CST 51 com ICMS além da diferença", T4, mais(diferimento, {{"vICMS_W04", "19.01"}}),
       mais(Diferimento("180.00", "180.00"), {{"vICMS_N17", "1.01"}}), {}, {}, R("GN17", "528", "vICMS_N17", kGN17)},
      {"GN17 (tabelas 2 e 3): ICMS 16.99 sobre 18", T23, {{"vICMS_W04", "34.99"}}, {{"vICMS_N17", "16.99"}}, {}, {},
       R("GN17", "528", "vICMS_N17", kGN17)},
      {"GN17_2 (tabela 4): ICMS 16.99 sobre 18", T4, {{"vICMS_W04", "34.99"}}, {{"vICMS_N17", "16.99"}}, {}, {},
       R("GN17_2", "528", "vICMS_N17", kGN17)},
      {"GN17 e GN17_2: ICMS 17.00 sobre 18", T234, {{"vICMS_W04", "35.00"}}, {{"vICMS_N17", "17.00"}}},
      {"GN28 (tabela 2): ZFM sem SUFRAMA", T2, {}, {{"motDesICMS_N28", "7"}}, {}, {},
       R("GN28", "625", "motDesICMS_N28",
         "Rejeição: Inscrição SUFRAMA deve ser informada na venda com isenção para ZFM")},
      {"GN28 (tabelas 3 e 4): ZFM sem SUFRAMA", T34, {}, {{"motDesICMS_N28", "7"}}, {}, {},
       R("GN28", "625", "motDesICMS_N28",
         "Rejeição: Inscrição SUFRAMA deve ser informada na venda com isenção para ZFM")},
      {"GN28 (tabelas 3 e 4): entrada não é verificada", T34, {{"tpNF_B11", "0"}},
       {{"motDesICMS_N28", "7"}, {"CFOP_I08", "1203"}}, {{"CFOP_I08", "1102"}}, {}, {}, "GI08.13 GB25.7 GI08.12"},
      {"GN28.1 (tabela 2): CFOP 5102", T2, zonaFranca, {{"motDesICMS_N28", "7"}}, {}, {},
       R("GN28.1", "626", "motDesICMS_N28", "Rejeição: O CFOP de operação isenta para ZFM deve ser 6109 ou 6110")},
      {"GN28.1 (tabelas 3 e 4): CFOP 5102", T34, zonaFranca, {{"motDesICMS_N28", "7"}}, {}, {},
       R("GN28.1", "626", "motDesICMS_N28", "Rejeição: CFOP de operação isenta para ZFM diferente do previsto")},
      {"GN28_2: CFOP 5910 só na primeira lista", T4, zonaFranca, {{"motDesICMS_N28", "7"}, {"CFOP_I08", "5910"}}, {},
       {}, R("GN28_2", "626", "motDesICMS_N28", "Rejeição: CFOP de operação isenta para ZFM diferente do previsto")},
      {"GN28.1 (tabela 3): CFOP 5910", T3, zonaFranca, {{"motDesICMS_N28", "7"}, {"CFOP_I08", "5910"}}},
      {"GO09_10: IPI 52 com enquadramento 999", T4, {}, {{"cEnq_O06", "999"}, {"CST_O09", "52"}}, {}, {},
       R("GO09_10", "388", "cEnq_O06",
         "Rejeição: Código de Situação Tributária do IPI incompatível com o Código de Enquadramento Legal do IPI")},
      {"GO09_10: IPI 52 com enquadramento 301", T4, {}, {{"cEnq_O06", "301"}, {"CST_O09", "52"}}},
      {"GQ01_2: item sem PIS", T4, {{"vPIS_W13", "1.65"}}, semPIS, {}, {},
       R("GQ01_2", "745", "", "Rejeição: NF-e sem grupo do PIS")},
      {"GQ01_2: só CST_Q02", T4, {{"vPIS_W13", "1.65"}}, mais(semPIS, {{"CST_Q02", "07"}})},
      {"GS01_2: item sem COFINS", T4, {{"vCOFINS_W14", "7.60"}},
       {{"CST_S06", ""}, {"vBC_S07", ""}, {"pCOFINS_S08", ""}, {"vCOFINS_S11", ""}}, {}, {},
       R("GS01_2", "748", "", "Rejeição: NF-e sem grupo do COFINS")},
      {"serviço com ISSQN", T234, kServico, kItemServico},
      {"GU01: ISSQN sem inscrição municipal", T234, mais(kServico, {{"IM_C19", ""}}), kItemServico, {}, {},
       R("GU01", "530", "", "Rejeição: Operação com tributação de ISSQN sem informar a Inscrição Municipal")},
      {"GU01: o ISSQN só do primeiro item não é lido", T234, mais(kServico, {{"IM_C19", ""}}), {}, kItemServico},
      {"GU05 (tabelas 2 e 3): município do ISSQN", T23, kServico, mais(kItemServico, {{"cMunFG_U05", "3550309"}}),
       {}, {},
       R("GU05", "287", "cMunFG_U05", "Rejeição: Código do município de ocorrência do fato gerador do ISSQN")},
      {"GU05.10 (tabela 4): município do ISSQN", T4, kServico, mais(kItemServico, {{"cMunFG_U05", "3550309"}}), {},
       {}, R("GU05.10", "287", "cMunFG_U05", "Rejeição: Código Município do Fato Gerador de ISSQN inexistente")},
      {"U14.10: município de incidência", T4, kServico, mais(kItemServico, {{"cMun_U14", "3550309"}}), {}, {},
       R("U14.10", "389", "cMun_U14", "Rejeição: Código do Município ISSQN inexistente")},
  };
  Verificar(casos);
}

// ---- note totals ---------------------------------------------------------------------------------

TEST_F(TabelasDeRegras, NoteTotals) {
  // Each sum rule, in both generations, rejects a total 1.01 away from its items' sum.
  struct Soma {
    // Also used as the name of the generated row, so a failure report shows which sum was being
    // tested.
    const char* regra;
    const char* codigo;
    const char* campo;
    const char* mensagem;
    // The one total that is wrong, replacing the fixture's right value.
    Valores nota;
  };
  // The fixture's right totals are 200.00 for base and products, 36.00 for ICMS, 3.30 for PIS and
  // 15.20 for COFINS; totals not set there count as zero. Some rows go 1.01 above, such as 201.01,
  // and some 1.01 below, such as 34.99, so a rule that forgets one direction is noticed.
  const Soma somas[] = {
      {"GW03", "531", "", "Rejeição: Total da BC ICMS difere do somatório dos itens", {{"vBC_W03", "201.01"}}},
      {"GW04", "532", "", "Rejeição: Total do ICMS difere do somatório dos itens", {{"vICMS_W04", "34.99"}}},
      {"GW05", "533", "", "Rejeição: Total da BC ICMS-ST difere do somatório dos itens", {{"vBCST_W05", "1.01"}}},
      {"GW06", "534", "", "Rejeição: Total do ICMS-ST difere do somatório dos itens", {{"vST_W06", "1.01"}}},
      {"GW07", "564", "", "Rejeição: Total do Produto/Serviço difere do somatório dos itens",
       {{"vProd_W07", "198.99"}}},
      {"GW08", "535", "", "Rejeição: Total do Frete difere do somatório dos itens", {{"vFrete_W08", "1.01"}}},
      {"GW09", "536", "", "Rejeição: Total do Seguro difere do somatório dos itens", {{"vSeg_W09", "1.01"}}},
      {"GW10", "537", "", "Rejeição: Total do Desconto difere do somatório dos itens", {{"vDesc_W10", "1.01"}}},
      {"GW11", "601", "vII_P04", "Rejeição: Total do vII difere do somatório dos itens", {{"vII_W11", "1.01"}}},
      {"GW12", "538", "", "Rejeição: Total do IPI difere do somatório dos itens", {{"vIPI_W12", "1.01"}}},
      {"GW13", "602", "vPIS_Q09", "Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ICMS",
       {{"vPIS_W13", "4.31"}}},
      {"GW14", "603", "vCOFINS_S11", "Rejeição: Total do COFINS difere do somatório dos itens sujeitos ao ICMS",
       {{"vCOFINS_W14", "14.19"}}},
      {"GW15", "604", "vOutro_I17a", "Rejeição: Total do vOutro difere do somatório dos itens",
       {{"vOutro_W15", "1.01"}}},
      {"GW18", "605", "vProd_I11",
       "Rejeição: Total do vServ difere do somatório do vProd dos itens sujeito ao ISSQN", {{"vServ_W18", "1.01"}}},
      {"GW19", "606", "vBC_U02", "Rejeição: Total do vBC do ISS difere do somatório dos itens", {{"vBC_W19", "1.01"}}},
      {"GW20", "607", "vISSQN_U04", "Rejeição: Total do ISS difere do somatório dos itens", {{"vISS_W20", "1.01"}}},
      {"GW21", "608", "vPIS_Q09", "Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ISSQN",
       {{"vPIS_W21", "1.01"}}},
      {"GW22", "609", "vCOFINS_S11", "Rejeição: Total do COFINS difere do somatório dos itens sujeitos ao ISSQN",
       {{"vCOFINS_W22", "1.01"}}},
  };
  // A vector, because the rows generated from the sums and the hand-written ones below are run as
  // one list.
  std::vector<Caso> casos;
  // GW16 and GW16b check the note's total and the tax burden. They are excepted so that a changed
  // component cannot be answered by them in place of its own sum rule.
  for (const auto& soma : somas)
    casos.push_back({soma.regra, T234, soma.nota, {}, {}, {}, R(soma.regra, soma.codigo, soma.campo, soma.mensagem),
                     "GW16 GW16b"});

  const char* const kGW08 = "Rejeição: Total do Frete difere do somatório dos itens";
  const char* const kGW09 = "Rejeição: Total do Seguro difere do somatório dos itens";
  const char* const kGW16 = "Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF";
  const char* const kTrib = "Rejeição: Total do Valor Aproximado dos Tributos difere do somatório dos itens";
  // Each item carries 1.00 of relieved ICMS, so two of them need a total of 2.00. The base
  // reduction is 0.00, which leaves the normal ICMS amount unchanged.
  const Valores desonerado = {{"CST_N12", "20"}, {"pRedBC_N14", "0.00"}, {"vICMSDeson_N27a", "1.00"},
                              {"motDesICMS_N28", "9"}};
  // An empty value, not a zero: GW16b treats items with a tax burden and an empty total as a
  // mismatch, but accepts both being absent.
  const Valores semTributos = {{"vTotTrib_M02", ""}};
  // An import CFOP on an exit note, with the item checks that refuse it excepted.
  const std::string kImportacaoNaSaida = "GI08 GI08.2 GI08.7 GI08.9 GI08.13 GI08.20 GI08.30";
  // Tables 3 and 4 allow 0.50 on freight and insurance, table 2 more: insurance items of 0.66
  // against 0.16 pass, and 0.67 is rejected except in table 2. Freight of 1.10 + 2.20 must equal
  // 3.30 exactly, which binary floating point would miss. For GW16, 2.00 of relieved ICMS lowers
  // the expected total to 198.00, so 200.50 fails in the 2013.005 generation although 200.50
  // passes without relief.
  const std::vector<Caso> outros = {
      {"GW08 (tabela 2): frete 0.90 acima dos itens", T2, {{"vFrete_W08", "0.90"}}},
      {"GW08 (tabelas 3 e 4): frete 0.90 acima dos itens", T34, {{"vFrete_W08", "0.90"}, {"vNF_W16", "200.90"}}, {},
       {}, {}, R("GW08", "535", "", kGW08)},
      {"GW08: 1.10 + 2.20 é 3.30 exatamente", T234, {{"vFrete_W08", "3.30"}, {"vNF_W16", "203.30"}},
       {{"vFrete_I15", "2.20"}}, {{"vFrete_I15", "1.10"}}},
      {"GW09: seguro 0.66 contra 0.16", T234, {{"vSeg_W09", "0.16"}, {"vNF_W16", "200.16"}}, {{"vSeg_I16", "0.33"}},
       {{"vSeg_I16", "0.33"}}},
      {"GW09: seguro 0.67 contra 0.16", T34, {{"vSeg_W09", "0.16"}, {"vNF_W16", "200.16"}}, {{"vSeg_I16", "0.34"}},
       {{"vSeg_I16", "0.33"}}, {}, R("GW09", "536", "", kGW09)},
      {"GW09 (tabela 2): seguro 0.67 contra 0.16", T2, {{"vSeg_W09", "0.16"}}, {{"vSeg_I16", "0.34"}},
       {{"vSeg_I16", "0.33"}}},
      {"GW07, GW13, GW14: item sem origem fica de fora", T234,
       {{"vProd_W07", "100.00"}, {"vPIS_W13", "1.65"}, {"vCOFINS_W14", "7.60"}, {"vBC_W03", "100.00"},
        {"vICMS_W04", "18.00"}, {"vNF_W16", "100.00"}},
       {{"orig_N11", ""}, {"CST_N12", ""}, {"modBC_N13", ""}, {"vBC_N15", ""}, {"pICMS_N16", ""}, {"vICMS_N17", ""}},
       {}, {}, {}, "GW16 GW16b GN17 GN17_2"},
      {"GW04.a: ICMS desonerado em dois itens", T4, {{"vICMSDeson_W04a", "2.00"}}, desonerado, desonerado},
      {"GW04.a: total desonerado diferente", T4, {{"vICMSDeson_W04a", "3.00"}}, desonerado, desonerado, {},
       R("GW04.a", "795", "vICMSDeson_W04a", "Rejeição: Total do ICMS desonerado difere do somatório dos itens")},
      {"GW04.a: o último item decide se há verificação", T4, {}, {}, desonerado},
      {"GW04.a: desonerado só no último item", T4, {}, desonerado, {}, {},
       R("GW04.a", "795", "vICMSDeson_W04a", "Rejeição: Total do ICMS desonerado difere do somatório dos itens")},
      {"GW16 (2013.005): vNF 1.01 acima", T4, {{"vNF_W16", "201.01"}}, {}, {}, {}, R("GW16", "610", "vNF_W16", kGW16)},
      {"GW16 (2012.003): vNF 0.51 acima", T4, {{"vNF_W16", "200.51"}}, {}, {}, {}, R("GW16", "610", "vNF_W16", kGW16)},
      {"GW16: vNF 0.50 acima", T4, {{"vNF_W16", "200.50"}}},
      {"GW16 (2013.005): desonerado fora do total", T4, {{"vICMSDeson_W04a", "2.00"}, {"vNF_W16", "200.50"}},
       desonerado, mais(desonerado, {{"CFOP_I08", "3102"}}), {}, R("GW16", "610", "vNF_W16", kGW16), kImportacaoNaSaida},
      {"GW16 (2013.005): importação no item corrente (o último) não é verificada", T4,
       {{"vICMSDeson_W04a", "2.00"}, {"vNF_W16", "200.50"}}, mais(desonerado, {{"CFOP_I08", "3102"}}), desonerado,
       {}, {}, kImportacaoNaSaida},
      {"GW16: nota de entrada não é verificada", T4, {{"tpNF_B11", "0"}, {"vNF_W16", "999.00"}},
       {{"CFOP_I08", "1102"}}, {{"CFOP_I08", "1102"}}},
      {"GW16: o ICMS-ST fica de fora na venda direta", T4,
       {{"vST_W06", "5.00"}, {"vBCST_W05", "100.00"}, {"vNF_W16", "200.00"}},
       {{"CST_N12", "10"}, {"modBCST_N18", "4"}, {"vBCST_N21", "100.00"}, {"pICMSST_N22", "18.00"},
        {"vICMSST_N23", "5.00"}, {"tpOp_J02", "2"}}, {}, {}, {}, "N23.10 GNA01.30"},
      {"GW16b (tabela 3): tributos 21.01", T3, {{"vTotTrib_W16a", "21.01"}}, {}, {}, {},
       R("GW16b", "685", "vTotTrib_W16a", kTrib)},
      {"GW16a (tabela 4): tributos 21.01", T4, {{"vTotTrib_W16a", "21.01"}}, {}, {}, {},
       R("GW16a", "685", "vTotTrib_W16a", kTrib)},
      {"GW16b: tributos nos itens e total vazio", T34, {{"vTotTrib_W16a", ""}}, {}, {}, {},
       R("GW16b", "685", "vTotTrib_W16a", kTrib)},
      {"GW16a e GW16b: sem tributos nem total", T34, {{"vTotTrib_W16a", ""}}, semTributos, semTributos},
      {"GW22b: dedução do ISS", T4, mais(kServico, {{"vDeducao_W22b", "3.00"}}),
       mais(kItemServico, {{"vDeducao_U07", "5.00"}}), {}, {},
       R("GW22b", "364", "vDeducao_W22b", "Rejeição: Total do valor da dedução do ISS difere do somatório dos itens")},
      {"GW22b: total vazio não é verificado", T4, kServico, mais(kItemServico, {{"vDeducao_U07", "5.00"}})},
      {"GW22c: outras retenções", T4, mais(kServico, {{"vOutro_W22c", "3.00"}}),
       mais(kItemServico, {{"vOutro_U08", "5.00"}}), {}, {},
       R("GW22c", "365", "vOutro_W22c", "Rejeição: Total de outras retenções difere do somatório dos itens")},
      {"GW22d: desconto incondicionado", T4, mais(kServico, {{"vDescIncond_W22d", "3.00"}}),
       mais(kItemServico, {{"vDescIncond_U09", "5.00"}}), {}, {},
       R("GW22d", "366", "vDescIncond_W22d",
         "Rejeição: Total do desconto incondicionado ISS difere do somatório dos itens")},
      {"GW22e: desconto condicionado", T4, mais(kServico, {{"vDescCond_W22e", "3.00"}}),
       mais(kItemServico, {{"vDescCond_U10", "5.00"}}), {}, {},
       R("GW22e", "367", "vDescCond_W22e", "Rejeição: Total do desconto condicionado ISS difere do somatório dos itens")},
      {"GW22f: ISS retido", T4, mais(kServico, {{"vISSRet_W22f", "3.00"}}),
       mais(kItemServico, {{"vISSRet_U11", "5.00"}}), {}, {},
       R("GW22f", "368", "vISSRet_W22f", "Rejeição: Total de ISS retido difere do somatório dos itens")},
  };
  // Appended after the generated rows. Order has no effect on the outcome, since every run starts
  // from a new document.
  casos.insert(casos.end(), outros.begin(), outros.end());
  Verificar(casos);
}

// ---- interstate sales to final consumers ---------------------------------------------------------

// An interstate sale to a non-contributor final consumer in RJ, imported goods at 12 per cent
// with the destination group filled.
const Valores kPartilha = {{"idDest_B11a", "2"},      {"indFinal_B25a", "1"},  {"indIEDest_E16a", "9"},
                           {"IE_E17", ""},            {"UF_E12", "RJ"},        {"cMun_E10", "3304557"},
                           {"xMun_E11", "RIO DE JANEIRO"}, {"vFCPUFDest_W04c", "4.00"}, {"vICMSUFDest_W04e", "12.00"},
                           {"vICMSUFRemet_W04g", "0.00"}};
// The amounts follow from the rates: 18 less 12 leaves 6 per cent of 100.00, or 6.00, all for the
// destination at a share of 100 per cent, and the poverty fund takes 2 per cent, or 2.00. Two such
// items give the 12.00 and 4.00 that kPartilha states. The share of 100 is the one NA11.10 wants
// for 2019.
const Valores kItemPartilha = {{"CFOP_I08", "6102"},          {"orig_N11", "1"},
                               {"vBCUFDest_NA03", "100.00"},   {"pFCPUFDest_NA05", "2.00"},
                               {"pICMSUFDest_NA07", "18.00"},  {"pICMSInter_NA09", "12.00"},
                               {"pICMSInterPart_NA11", "100.00"}, {"vFCPUFDest_NA13", "2.00"},
                               {"vICMSUFDest_NA15", "6.00"},   {"vICMSUFRemet_NA17", "0.00"}};

// Takes a plain date and sets emission at 10:00 and exit at 11:00, so the exit is never before the
// emission. Rows that use it set the clock to the same day, or the emission date rules would
// reject the note as too old.
Valores EmitidaEm(const char* data) {
  const std::string d = data;
  return {{"dhEmi_B09", d + "T10:00:00-03:00"}, {"dhSaiEnt_B10", d + "T11:00:00-03:00"}};
}
// Ten o'clock on the given day, the same time at which EmitidaEm issues the note.
fb::DateTime Dia(int ano, int mes, int dia) { return {ano, mes, dia, 10, 0, 0, 0}; }

// Rows about sharing ICMS between the two states. Several of these rules depend on the emission
// date, so rows come in pairs around the day a rule starts to apply.
TEST_F(TabelasDeRegras, InterstateFinalConsumers) {
  const char* const kNA01_20 = "Rejeição: Não informado o grupo de ICMS para a UF de destino";
  const char* const kNA11 =
      "Rejeição: Percentual do ICMS interestadual para a UF de destino difere do previsto para o ano da data de "
      "emissão";
  const char* const kNA13 =
      "Rejeição: Valor do ICMS relativo ao Fundo de Combate à Pobreza na UF de destino difere do calculado";
  const char* const kN23 = "Rejeição: Operação com ICMS-ST sem informação do CEST";
  // An interstate sale of imported goods without the destination group. GNA01.20 rejects it from
  // 2016-07-01 on, and 2016-06-30 still passes.
  const Valores semGrupo = {{"CFOP_I08", "6102"}, {"orig_N11", "1"}};
  // The note-level totals are cleared along with the items' group, otherwise the W04 sum rules
  // would have a total with nothing behind it.
  const Valores semGrupoNota = mais(kPartilha, {{"vFCPUFDest_W04c", ""}, {"vICMSUFDest_W04e", ""},
                                                {"vICMSUFRemet_W04g", ""}});
  // Changes only the share of the destination state and keeps the rest of a valid group, so
  // NA11.10 is the rule under test.
  auto partilha = [](const char* pct) { return mais(kItemPartilha, {{"pICMSInterPart_NA11", pct}}); };
  // A tax substitution group without a CEST, which is what N23.10 rejects. Rows about other rules
  // that use it have to except N23.10.
  const Valores st = {{"CST_N12", "10"}, {"modBCST_N18", "4"}, {"vBCST_N21", "100.00"}, {"pICMSST_N22", "18.00"},
                      {"vICMSST_N23", "5.00"}};
  // Totals for one such item. The substitution tax is added to the note: 200.00 + 5.00 = 205.00.
  const Valores stNota = {{"vBCST_W05", "100.00"}, {"vST_W06", "5.00"}, {"vNF_W16", "205.00"}};
  // A registered recipient in another state, unlike kPartilha, whose recipient is not a
  // contributor. The destination group must therefore be absent, and rows that set one of its
  // fields except GNA01.30.
  const Valores rio = {{"idDest_B11a", "2"}, {"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"xMun_E11", "RIO"}};
  const Valores interestadual = {{"CFOP_I08", "6102"}};
  // The share accepted by NA11.10 follows the emission year: 40 for 2016, 60 for 2017, 80 for 2018
  // and 100 for 2019, with no check in 2015 or 2020. NA13.10 allows a difference of 0.01: 2.00 at
  // 2 per cent is 0.04, so 0.05 passes and 0.06 does not. N16.20 refuses 12 per cent from SP to BA
  // but accepts it from SP to RJ.
  const std::vector<Caso> casos = {
      {"partilha completa", T4, kPartilha, kItemPartilha, kItemPartilha},
      {"GNA01.20: sem o grupo da UF de destino", T4, semGrupoNota, semGrupo, semGrupo, {},
       R("GNA01.20", "694", "ICMSUFDest_NA07", kNA01_20)},
      {"GNA01.20: 2016-06-30", T4, mais(semGrupoNota, EmitidaEm("2016-06-30")), semGrupo, semGrupo, {}, {}, "",
       Dia(2016, 6, 30)},
      {"GNA01.20: 2016-07-01", T4, mais(semGrupoNota, EmitidaEm("2016-07-01")), semGrupo, semGrupo, {},
       R("GNA01.20", "694", "ICMSUFDest_NA07", kNA01_20), "", Dia(2016, 7, 1)},
      {"GNA01.20: CFOP sem partilha", T4, semGrupoNota, {{"CFOP_I08", "6909"}, {"orig_N11", "1"}}, semGrupo},
      {"GNA01.30: grupo para contribuinte", T4, mais(kPartilha, {{"indFinal_B25a", "0"}}), kItemPartilha,
       kItemPartilha, {},
       R("GNA01.30", "695", "ICMSUFDest_NA07",
         "Rejeição: Informado indevidamente o grupo de ICMS para a UF de destino")},
      {"GNA09.10: 4 por cento para produto nacional", T4, kPartilha,
       mais(kItemPartilha, {{"pICMSInter_NA09", "4.00"}, {"orig_N11", "0"}}), kItemPartilha, {},
       R("GNA09.10", "697", "pICMSInter_NA09",
         "Rejeição: Alíquota interestadual do ICMS para produtos importados com origem diferente dos previstos ")},
      {"NA09.20: 12 por cento para produto nacional", T4, kPartilha, mais(kItemPartilha, {{"orig_N11", "0"}}),
       kItemPartilha, {},
       R("NA09.20", "697", "pICMSInter_NA09",
         "Rejeição: Alíquota interestadual do ICMS com origem diferente do previsto")},
      {"GNA09.30: de GO para RJ a 7 por cento", T4, mais(kPartilha, {{"UF_C12", "GO"}}),
       mais(kItemPartilha, {{"pICMSInter_NA09", "7.00"}}), kItemPartilha, {},
       R("GNA09.30", "698", "pICMSInter_NA09",
         "Rejeição: Alíquota interestadual do ICMS imcompátivel com as UF envolvidas na operação"),
       "GC10.1"},
      {"GNA09.30: de SP para BA a 7 por cento", T4,
       mais(kPartilha, {{"UF_E12", "BA"}, {"cMun_E10", "2927408"}, {"xMun_E11", "SALVADOR"}}),
       mais(kItemPartilha, {{"pICMSInter_NA09", "7.00"}}), mais(kItemPartilha, {{"pICMSInter_NA09", "7.00"}})},
      {"NA11.10: 2019 com 80 por cento", T4, kPartilha, partilha("80.00"), kItemPartilha, {},
       R("NA11.10", "699", "pICMSInterPart_NA11", kNA11)},
      {"NA11.10: 2015-12-31 não é verificada", T4, mais(kPartilha, EmitidaEm("2015-12-31")), partilha("50.00"),
       partilha("50.00"), {}, {}, "", Dia(2015, 12, 31)},
      {"NA11.10: 2016-01-01 com 50 por cento", T4, mais(kPartilha, EmitidaEm("2016-01-01")), partilha("50.00"),
       partilha("50.00"), {}, R("NA11.10", "699", "pICMSInterPart_NA11", kNA11), "", Dia(2016, 1, 1)},
      {"NA11.10: 2016 com 40", T4, mais(kPartilha, EmitidaEm("2016-08-01")), partilha("40.00"), partilha("40.00"), {},
       {}, "", Dia(2016, 8, 1)},
      {"NA11.10: 2017 com 60", T4, mais(kPartilha, EmitidaEm("2017-08-01")), partilha("60.00"), partilha("60.00"), {},
       {}, "", Dia(2017, 8, 1)},
      {"NA11.10: 2017 com 40", T4, mais(kPartilha, EmitidaEm("2017-08-01")), partilha("40.00"), partilha("60.00"), {},
       R("NA11.10", "699", "pICMSInterPart_NA11", kNA11), "", Dia(2017, 8, 1)},
      {"NA11.10: 2018 com 80", T4, mais(kPartilha, EmitidaEm("2018-08-01")), partilha("80.00"), partilha("80.0"), {},
       {}, "", Dia(2018, 8, 1)},
      {"NA11.10: 2020 com qualquer valor", T4, mais(kPartilha, EmitidaEm("2020-08-01")), partilha("37.00"),
       partilha("37.00"), {}, {}, "", Dia(2020, 8, 1)},
      {"NA13.10: 1000 a 2 por cento com 20.00", T4, mais(kPartilha, {{"vFCPUFDest_W04c", "22.00"}}),
       mais(kItemPartilha, {{"vBCUFDest_NA03", "1000.00"}, {"vFCPUFDest_NA13", "20.00"}}), kItemPartilha},
      {"NA13.10: 1000 a 2 por cento com 20.02", T4, mais(kPartilha, {{"vFCPUFDest_W04c", "22.02"}}),
       mais(kItemPartilha, {{"vBCUFDest_NA03", "1000.00"}, {"vFCPUFDest_NA13", "20.02"}}), kItemPartilha, {},
       R("NA13.10", "793", "vFCPUFDest_NA13", kNA13)},
      {"NA13.10: 2.00 a 2 por cento com 0.05", T4, mais(kPartilha, {{"vFCPUFDest_W04c", "2.05"}}),
       mais(kItemPartilha, {{"vBCUFDest_NA03", "2.00"}, {"vFCPUFDest_NA13", "0.05"}}), kItemPartilha},
      {"NA13.10: 2.00 a 2 por cento com 0.06", T4, mais(kPartilha, {{"vFCPUFDest_W04c", "2.06"}}),
       mais(kItemPartilha, {{"vBCUFDest_NA03", "2.00"}, {"vFCPUFDest_NA13", "0.06"}}), kItemPartilha, {},
       R("NA13.10", "793", "vFCPUFDest_NA13", kNA13)},
      {"W04c.10: total do FCP", T4, mais(kPartilha, {{"vFCPUFDest_W04c", "5.01"}}), kItemPartilha, kItemPartilha, {},
       R("W04c.10", "798", "vFCPUFDest_W04c",
         "Rejeição: Valor total do ICMS relativo Fundo de Combate à Pobreza (FCP) da UF de destino difere do "
         "somatório do valor dos itens")},
      {"W04e.10: total da UF de destino", T4, mais(kPartilha, {{"vICMSUFDest_W04e", "13.01"}}), kItemPartilha,
       kItemPartilha, {},
       R("W04e.10", "799", "vICMSUFDest_W04e",
         "Rejeição: Valor do ICMS de partilha da UF do destinatário difere do somatório dos itens")},
      {"W04g.10: total da UF do remetente", T4, mais(kPartilha, {{"vICMSUFRemet_W04g", "1.01"}}), kItemPartilha,
       kItemPartilha, {},
       R("W04g.10", "800", "vICMSUFRemet_W04g",
         "Rejeição: Valor total do ICMS Interestadual da UF do remetente difere do somatório dos itens")},
      {"E16a.30: isento de IE em SP sem ST", T4, {{"indIEDest_E16a", "2"}, {"IE_E17", ""}}, {}, {}, {},
       R("E16a.30", "805", "indIEDest_E16a",
         "Rejeição: A SEFAZ do destinatário não permite Contribuinte Isento de Inscrição Estadual.")},
      {"E16a.30: com ST", T4, mais({{"indIEDest_E16a", "2"}, {"IE_E17", ""}}, stNota), st, {}, {}, {}, "N23.10"},
      {"N12.70: CST 10 para não contribuinte", T4, kPartilha, mais(kItemPartilha, {{"CST_N12", "90"}}),
       kItemPartilha, {},
       R("N12.70", "508", "indIEDest_E16a", "Rejeição: CST incompatível na operação com Não Contribuinte.")},
      {"N12.70: em consignação", T4, kPartilha, mais(kItemPartilha, {{"CST_N12", "90"}, {"CFOP_I08", "6916"}}),
       kItemPartilha, {}, {}, "GI08.12 GI08.13 GNA01"},
      {"N12.80: CST 50 para isento de IE", T4, mais(rio, {{"indIEDest_E16a", "2"}, {"IE_E17", ""}}),
       {{"CFOP_I08", "6102"}, {"CST_N12", "50"}}, interestadual, {},
       R("N12.80", "529", "indIEDest_E16a",
         "Rejeição: CST incompatível na operação com Contribuinte Isento de Inscrição Estadual"),
       "GW04"},
      {"N12a.70: CSOSN 101 para não contribuinte", T4, kPartilha,
       mais(kItemPartilha, {{"CSOSN_N12a", "101"}}), kItemPartilha, {},
       R("N12a.70", "600", "CSOSN_N12a", "Rejeição: CSOSN incompatível na operação com Não Contribuinte"),
       "N12.70"},
      {"N16.20: 12 por cento de SP para BA", T4, mais(rio, {{"UF_E12", "BA"}, {"cMun_E10", "2927408"}}),
       {{"CFOP_I08", "6102"}, {"pICMSInter_NA09", "12.00"}}, interestadual, {},
       R("N16.20", "693", "orig_N11", "Rejeição: Alíquota de ICMS superior a definida para a operação interestadual")},
      {"N16.20: só o item corrente é lido", T4, mais(rio, {{"UF_E12", "BA"}, {"cMun_E10", "2927408"}}), interestadual,
       {{"CFOP_I08", "6102"}, {"pICMSInter_NA09", "12.00"}}, {}, {}, "GNA01.30 NA09.20"},
      {"N16.20: 12 por cento de SP para RJ", T4, rio, {{"CFOP_I08", "6102"}, {"pICMSInter_NA09", "12.00"}},
       interestadual, {}, {}, "GNA01.30 NA09.20"},
      {"N23.10: ST sem CEST em 2016-04-01", T4, mais(stNota, EmitidaEm("2016-04-01")), st, {}, {},
       R("N23.10", "806", "vICMSST_N23", kN23), "", Dia(2016, 4, 1)},
      {"N23.10: 2016-03-31", T4, mais(stNota, EmitidaEm("2016-03-31")), st, {}, {}, {}, "", Dia(2016, 3, 31)},
      {"N23.10: com CEST", T4, stNota, mais(st, {{"CEST_I05c", "0100100"}})},
  };
  Verificar(casos);
}

// On the shipped dictionary a destination value "NULL" is replaced by "0.00", and the document
// keeps it after the run.
TEST_F(TabelasDeRegras, ANullDestinationShareReadsZeroAfterTheRun) {
  // Filled by the row's closing action. If the run ends before that action, it stays empty and the
  // last comparison fails too.
  std::string lido;
  // The destination total is 6.00, not 12.00: the last item's NULL counts as zero, so only the
  // first item's 6.00 is left. The long tail of defaults is there to reach aoFim, the last member
  // of the row.
  const Caso caso{"W04e.10 e W04g.10: NULL", T4, mais(kPartilha, {{"vICMSUFDest_W04e", "6.00"}}),
                  mais(kItemPartilha, {{"vICMSUFDest_NA15", "NULL"}, {"vICMSUFRemet_NA17", "NULL"}}), kItemPartilha,
                  {}, {}, "", {}, {}, false, false, {}, {}, {},
                  [&](TqbkNFeDataSets& ds) {
                    auto& h = ds.Documento()->Parte("H");
                    // Rules that walk the items move the current record, so the position after a
                    // run is not relied on. The NULL values were put on the last item.
                    h.Last();
                    lido = ds.Campo("vICMSUFDest_NA15").AsString() + "/" + ds.Campo("vICMSUFRemet_NA17").AsString();
                  }};
  // Calls Executar directly, so the schema is the argument and the row's own list is not read. An
  // empty result means that no sum rule stumbled on the text NULL.
  EXPECT_EQ(Executar(caso, pl_008h), "");
  // Reading the values back after the run shows that the replacement was written into the document
  // and not just used in the sum.
  EXPECT_EQ(lido, "0.00/0.00");
}

// The tables: their sizes, first and last rows, the names registered twice and the rows of another
// version byte; every official class is registered at least once.
TEST(TabelasDeRegrasLinhas, CountsLandmarksAndClasses) {
  // These counts are a tripwire: adding or dropping a row in a table has to be matched here on
  // purpose.
  EXPECT_EQ(TabelaRegras(2).size(), 91u);
  EXPECT_EQ(TabelaRegras(3).size(), 103u);
  EXPECT_EQ(TabelaRegras(4).size(), 185u);
  std::set<std::string> classes;
  // Gives the class behind a table row. It has to build the rule to find out, because the row
  // holds only a factory function.
  auto classe = [](const TqbkNFeRegistroRegra& r) {
    // The row's own values are passed in the order the factory expects: name, version, message,
    // code and field.
    auto regra = r.criar(r.nome, r.versao, r.mensagem, r.codigo, r.campo);
    // The rule type is polymorphic, so typeid on the object gives the concrete class and not the
    // base. The text of a type name depends on the compiler, so the checks below search it for a
    // fragment and never compare it whole.
    return std::string(typeid(*regra).name());
  };
  // Keeps the names in table order, which is also the order in which the rules run.
  auto nomes = [](int tabela) {
    std::vector<std::string> v;
    for (const auto& r : TabelaRegras(tabela)) v.push_back(r.nome);
    return v;
  };
  for (int t : {2, 3, 4}) {
    const auto v = nomes(t);
    EXPECT_EQ(v.front(), "GA03");
    // Two rows of each table share this name, one about the purpose of the note and one about its
    // process of emission. Excepting the name skips both.
    EXPECT_EQ(std::count(v.begin(), v.end(), "GB25.2"), 2) << t;
    for (const auto& r : TabelaRegras(t)) classes.insert(classe(r));
  }
  // The set spans all three tables. They hold 91 + 103 + 185 = 379 rows, but many rows use the
  // same class, so the number of distinct classes is smaller.
  EXPECT_EQ(classes.size(), 224u);
  EXPECT_EQ(nomes(2).back(), "GI05.3");
  EXPECT_EQ(nomes(3).back(), "GW16b");
  EXPECT_EQ(nomes(4).back(), "I08.190");
  // Both generations of the import-rate rule are registered under one name, the newer first. As a
  // run stops at its first rejection, this order decides which of them answers.
  for (int t : {3, 4}) {
    std::vector<std::string> gn16;
    for (const auto& r : TabelaRegras(t))
      if (std::string(r.nome) == "GN16") gn16.push_back(classe(r));
    // ASSERT and not EXPECT, since the next two lines index the list and would read past its end
    // if a row were missing.
    ASSERT_EQ(gn16.size(), 2u) << t;
    EXPECT_NE(gn16[0].find("GN16_NT006_2013"), std::string::npos);
    EXPECT_NE(gn16[1].find("GN16_NT005_2012"), std::string::npos);
  }
  // Collects the rows of table 4 whose version value is not 4, in table order. They are expected
  // to be one GI08.8 row and both GW16 rows, each with version 3.
  std::vector<std::string> versao3;
  for (const auto& r : TabelaRegras(4))
    if (r.versao != 4) versao3.push_back(std::string(r.nome) + ":" + std::to_string(r.versao));
  EXPECT_EQ(versao3, (std::vector<std::string>{"GI08.8:3", "GW16:3", "GW16:3"}));
  // The order matters as it does for GN16: a total 1.01 too high is refused by the 2013.005
  // generation, and one only 0.51 too high gets past it and is refused by the 2012.003 one.
  std::vector<std::string> gw16;
  for (const auto& r : TabelaRegras(4))
    if (std::string(r.nome) == "GW16") gw16.push_back(classe(r));
  // Guards the two index accesses below in the same way as the GN16 check.
  ASSERT_EQ(gw16.size(), 2u);
  EXPECT_NE(gw16[0].find("GW16_NT005_2013"), std::string::npos);
  EXPECT_NE(gw16[1].find("GW16_NT003_2012"), std::string::npos);
}

}  // namespace
