/*
 * Checks the municipality data from the key table to the generated files. A table key leads either
 * straight to a seven-digit code or to an alias, a second key that holds the code, and the helpers
 * here follow and classify those steps. The codes are then compared with the state and name that
 * ObterInformacaoMunicipio gives, and the dataset behind such data is checked for its fields,
 * record count and reloading. The last test runs the generator through the shell, so it needs
 * python3 and the source tree.
 */
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/TabelaCidades.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/ClientDataSet.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// The value of the first entry with the key, without regard to case ("" when there is none).
std::string lookup(std::string_view key) {
  // Scans in table order because some keys occur more than once and the first entry decides. Each
  // entry is expected to hold an equals sign.
  for (const auto& entry : TabelaCidades()) {
    auto eq = entry.find('=');
    if (fb::iequals(std::string_view(entry).substr(0, eq), key)) return entry.substr(eq + 1);
  }
  return {};
}

// Length alone is not enough: "ARACAJU" also has seven characters, but it is an alias and not a
// code.
bool isCode(const std::string& v) { return v.size() == 7 && fb::onlyDigits(v) == v; }

// A municipality name written as the keys write it.
std::string keyName(std::string_view name) {
  // The two strings pair up character by character, so they must stay equally long. "Abadia de
  // Goiás" becomes "ABADIADEGOIAS".
  std::string s = fb::replaceChars(name, "ÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑáàâãäéèêëíìîïóòôõöúùûüçñ",
                                   "AAAAAEEEEIIIIOOOOOUUUUCNaaaaaeeeeiiiiooooouuuucn");
  for (const char* c : {" ", "'", "-"}) s = fb::replaceAll(s, c, "");
  return fb::upper(s);
}

// The 26 states and the Federal District; used to tell whether the last two letters of a key are a
// state.
const std::set<std::string> kUfs{"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
                                 "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

}  // namespace

TEST(TabelaCidades, TheEntriesAndTheLookupsTheComponentReliesOn) {
  ASSERT_EQ(TabelaCidades().size(), 1639u);
  EXPECT_EQ(TabelaCidades().front(), "ABDONBATISTASC=" + lookup("ABDONBATISTASC"));
  // The two steps of an alias: ARACAJUSE gives ARACAJU, and ARACAJU gives the code.
  EXPECT_EQ(lookup("ARACAJUSE"), "ARACAJU");
  EXPECT_EQ(lookup("ARACAJU"), "2800308");
  EXPECT_TRUE(isCode(lookup("CHAPADAODOSULMS")));
  EXPECT_EQ(lookup("saopaulosp"), lookup("SAOPAULOSP"));
  EXPECT_EQ(lookup("SAOPAULOSP"), "SAOPAULO");
  EXPECT_EQ(lookup("SAOPAULO"), "3550308");
  EXPECT_EQ(lookup("PARATIRJ"), lookup("PARATYRJ"));

  std::map<std::string, std::vector<std::string>> values;
  // Keeps every value of a key in table order, so vals[0] is what lookup would return for it.
  for (const auto& e : TabelaCidades()) values[e.substr(0, e.find('='))].push_back(e.substr(e.find('=') + 1));
  for (const char* repeated : {"POUSOALEGREMG", "SANTATEREZINHADEITAIPUPR", "SANTOANTONIODOAMPAROMG", "SIDEROPOLISSC"}) {
    ASSERT_EQ(values[repeated].size(), 2u) << repeated;
    EXPECT_EQ(values[repeated][0], values[repeated][1]) << repeated;
    EXPECT_TRUE(isCode(values[repeated][0])) << repeated;
  }
  // The code comes before the alias, so a first-match lookup gets the code at once.
  EXPECT_EQ(values["CHAPADAODOSULMS"], (std::vector<std::string>{lookup("CHAPADAODOSULMS"), "CHAPADAODOSUL"}));

  int aliases = 0;
  for (const auto& [key, vals] : values) {
    // Judges a key by its first value only, so CHAPADAODOSULMS does not count as an alias.
    if (isCode(vals[0])) continue;
    ++aliases;
    // An alias is its key without the two state letters, as SAOPAULOSP gives SAOPAULO.
    EXPECT_EQ(vals[0], key.substr(0, key.size() - 2)) << key;
    EXPECT_TRUE(isCode(lookup(vals[0]))) << key << " -> " << vals[0];
  }
  EXPECT_EQ(aliases, 126);
}

TEST(TabelaCidades, EveryCodeIsAMunicipalityOfTheKeysStateAndName) {
  std::map<std::string, std::string> aliasState;  // legacy key -> state of its alias
  // A full pass of its own, so that the checks below do not depend on whether an alias stands
  // before or after the key it points to.
  for (const auto& e : TabelaCidades()) {
    const std::string key = e.substr(0, e.find('=')), value = e.substr(e.find('=') + 1);
    if (!isCode(value)) aliasState[value] = key.substr(key.size() - 2);
  }
  for (const auto& e : TabelaCidades()) {
    const std::string key = e.substr(0, e.find('=')), value = e.substr(e.find('=') + 1);
    if (!isCode(value)) continue;
    std::string state, name = key;
    // These keys end in two letters that are no state, so the ending is dropped first. SAOPAULOTS
    // becomes SAOPAULO, whose state SP then comes from the alias SAOPAULOSP.
    if (key == "SAOPAULOTS") {
      name = "SAOPAULO";
    } else if (fb::endsWith(key, "UP")) {
      name = key.substr(0, key.size() - 2);
    }
    // The alias is asked first, so a bare name whose last letters happen to spell a state is not
    // cut short.
    if (aliasState.count(name)) {
      state = aliasState[name];
    } else if (kUfs.count(name.substr(name.size() - 2))) {
      state = name.substr(name.size() - 2);
      name.resize(name.size() - 2);
    }
    const std::string uf = ObterInformacaoMunicipio("CodIBGE", value, "UF");
    // With no state found from an alias or an ending, only the name is compared.
    if (!state.empty()) {
      EXPECT_EQ(uf, state) << key;
    }
    if (key != "PARATIRJ" && key != "MOGIMIRIMSP") {  // spelled otherwise in the IBGE list
      EXPECT_EQ(keyName(ObterInformacaoMunicipio("CodIBGE", value, "NomeMunicIBGE")), name) << key;
    }
  }
}

TEST(Municipios, TheDatasetHasTheTenFieldsAndEveryMunicipality) {
  fb::engine::TClientDataSet ds;
  // A field left from before, which the load must remove: exactly ten fields are expected
  // afterwards.
  ds.AddFieldDef("Antigo", fb::engine::TFieldType::ftString, 3);
  CarregarCidadesUtils(ds);
  struct Col {
    const char* name;
    fb::engine::TFieldType type;
    int size;
  } cols[] = {{"UF", fb::engine::TFieldType::ftString, 2},          {"NomeUF", fb::engine::TFieldType::ftString, 30},
              {"CodIBGE", fb::engine::TFieldType::ftInteger, 0},    {"NomeMunicIBGE", fb::engine::TFieldType::ftString, 60},
              {"CodSIAFI", fb::engine::TFieldType::ftString, 5},    {"NomeMunicSIAFI", fb::engine::TFieldType::ftString, 60},
              {"CodTOM", fb::engine::TFieldType::ftString, 5},      {"NomeMunicTOM", fb::engine::TFieldType::ftString, 60},
              {"CodDMS", fb::engine::TFieldType::ftString, 7},      {"NomeMunicDMS", fb::engine::TFieldType::ftString, 60}};
  // ASSERT, because the loop indexes the definitions by position; their order is checked too.
  ASSERT_EQ(ds.FieldDefs().size(), std::size(cols));
  for (std::size_t i = 0; i < std::size(cols); ++i) {
    EXPECT_EQ(ds.FieldDefs()[i].Name, cols[i].name);
    EXPECT_EQ(ds.FieldDefs()[i].DataType, cols[i].type) << cols[i].name;
    EXPECT_EQ(ds.FieldDefs()[i].Size, cols[i].size) << cols[i].name;
  }
  EXPECT_EQ(ds.RecordCount(), 5570);
  ASSERT_TRUE(ds.Locate("CodIBGE", {fb::engine::Variant{5200050LL}}));
  EXPECT_EQ(ds.FieldByName("CodSIAFI")->AsString(), "1050");
  EXPECT_EQ(ds.FieldByName("NomeMunicIBGE")->AsString(), "Abadia de Goiás");
  // A code of zeros is text and is kept as such, unlike the missing CodSIAFI of Aracaju below,
  // which is null.
  EXPECT_EQ(ds.FieldByName("CodDMS")->AsString(), "0000000");
  ASSERT_TRUE(ds.Locate("CodIBGE", {fb::engine::Variant{2800308LL}}));
  EXPECT_TRUE(fb::engine::isNull(ds.FieldByName("CodSIAFI")->Value()));

  // Loading again replaces the records; appending would give 11140.
  CarregarCidadesUtils(ds);
  EXPECT_EQ(ds.RecordCount(), 5570);
}

TEST(Municipios, ObterInformacaoMunicipioAndItsMessages) {
  EXPECT_EQ(ObterInformacaoMunicipio("CodIBGE", "5200050", "CodSIAFI"), "1050");
  EXPECT_EQ(ObterInformacaoMunicipio("codibge", "2800308", "NomeMunicIBGE"), "Aracaju");
  EXPECT_EQ(ObterInformacaoMunicipio("CodSIAFI", "1050", "CodIBGE"), "5200050");
  // An unknown code and a known municipality whose wanted field is null give the same message,
  // which names the column searched and not the one wanted. An unknown result column carries the
  // dataset's own error text.
  struct Case {
    const char *column, *value, *result, *message;
  } cases[] = {
      {"CodIBGE", "9999999", "CodSIAFI", "Informação do município não encontrada: CodIBGE; Valor buscado: 9999999"},
      {"CodIBGE", "2800308", "CodSIAFI", "Informação do município não encontrada: CodIBGE; Valor buscado: 2800308"},
      {"CodIBGE", "2800308", "CodCEP",
       "Problema ao buscar informações da cidades no arquivos Cidades.db: Field 'CodCEP' not found"},
  };
  for (const auto& c : cases) {
    try {
      ObterInformacaoMunicipio(c.column, c.value, c.result);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << c.message;
    } catch (const EqbkNFSeException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Municipios, TheNamesFileHasOneLinePerMunicipality) {
  const std::string text =
      fb::readFile(fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Templates/Impressao/municipios.txt");
  const auto lines = fb::split(text, '\n');
  EXPECT_EQ(lines.size(), 5571u);  // the last line ends with a line feed
  // The line feeds on both sides make the match cover a whole line.
  EXPECT_NE(text.find("\n2800308=Aracaju/SE\n"), std::string::npos);
  EXPECT_NE(text.find("\n5200050=Abadia de Goiás/GO\n"), std::string::npos);
  EXPECT_TRUE(fb::isValidUtf8(text));
}

TEST(Municipios, TheGeneratorGivesTheCommittedOutputsByteForByte) {
  // The generator writes here, so the committed files stay as they are for the comparison.
  TempDir out;
  const fs::path src(FISCO_SOURCE_DIR);
  const std::string command =
      "python3 '" + (src / "tools/nfse-data/gerar").string() + "' --saida '" + out.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Comparing inside EXPECT_TRUE makes a difference print the file's name instead of both whole
  // contents.
  for (const char* file : {"fiscal/nfse/tabelas/cidades.tsv", "fiscal/engine/tabelas/municipios.tsv",
                           "fiscal/nfse/dados/Templates/Impressao/municipios.txt", "fiscal/nfse/dados/nfseLocais.ini"})
    EXPECT_TRUE(fb::readFile(out / file) == fb::readFile(src / file)) << file;
}
