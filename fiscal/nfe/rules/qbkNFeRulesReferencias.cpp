/*
 * Checks the documents a note refers to: their access keys, CNPJ and CPF, models and duplicates,
 * and whether a complementary or return note carries the references its purpose calls for. Each
 * Check runs the base Check first, then reads note fields with Valor or walks a part with
 * Percorrer and calls Rejeitar on a failed test. ValorDaParte reads the record the walk currently
 * stands on, so the position of the part is state shared between the walk and the test. Rules
 * about repetition keep a Repeticoes for a single Check, so nothing carries over to the next note.
 */
#include "fiscal/nfe/rules/qbkNFeRulesReferencias.h"

#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace fb::nfe {

namespace {

// Moves the part from its first record to its end; `fn` returns false to stop there.
void Percorrer(TXmlDataSetNFe& parte, const std::function<bool()>& fn) {
  // Moves the part's own position, so a callback must not walk the same part again: the outer loop
  // would go on from wherever the inner one ended. A part without records never calls `fn`. The
  // callbacks in this file return true even after Rejeitar, so the walk goes on through the
  // remaining records.
  for (parte.First(); !parte.Eof(); parte.Next())
    if (!fn()) return;
}

// Repeated references: each taking record's text is compared whole with the earlier ones.
class Repeticoes {
 public:
  // The first sighting is stored and answers false; a later equal text answers true and is not
  // stored again. The texts A, B, A give false, false, true. The comparison is exact, so "001" and
  // "1" count as different.
  bool Repetido(const std::string& texto) {
    if (std::find(vistos_.begin(), vistos_.end(), texto) != vistos_.end()) return true;
    vistos_.push_back(texto);
    return false;
  }

 private:
  // Holds each distinct text once. The search is linear, which suits the number of references in
  // one note.
  std::vector<std::string> vistos_;
};

// A complementary note (purpose "2") with no reference, or with more than one.
bool ComplementarSemReferencia(const std::string& finalidade, TXmlDataSetNFe& nref) {
  // Counts records of any kind of reference, not just those with an NF-e key. Any purpose other
  // than the exact text "2" answers false.
  return finalidade == "2" && nref.RecordCount() == 0;
}
// Exactly one record fails both this test and ComplementarSemReferencia, so a complementary note
// passes with one reference: 0 records is caught there, 2 or more here.
bool ComplementarComVariasReferencias(const std::string& finalidade, TXmlDataSetNFe& nref) {
  return finalidade == "2" && nref.RecordCount() > 1;
}

}  // namespace

void TqbkNFeGB13::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  // Manual version 4 keeps the referenced key under another field name; the GB13 rows of the rule
  // tables name the matching field for their version.
  const char* campo = VersaoManual() == 4 ? "refNFe_BA02" : "refNFe_B13";
  Percorrer(nref, [&] {
    const std::string chave = ValorDaParte(nref, campo);
    // An empty key means the record holds no NF-e key, perhaps another kind of reference, and is
    // passed over instead of being judged as a bad key.
    if (!chave.empty() && !ValidarChaveNFe(chave, VersaoChave(), DiretorioLogErro())) Rejeitar();
    return true;
  });
}

void TqbkNFeGB13a_NT003_2013::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  Percorrer(nref, [&] {
    const std::string chave = ValorDaParte(nref, "refNFe_B13");
    // The model is taken from inside the key, not from a field of its own. A filled key that
    // decodes to any model but "55" is rejected, for example one with "65".
    if (!chave.empty() && DecodificarChaveNFe(chave, VersaoChave(), DiretorioLogErro()).Modelo != "55") Rejeitar();
    return true;
  });
}

void TqbkNFeGB13b_NT003_2013::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  // Local to the Check, so a key used in one note does not count as repeated in the next.
  Repeticoes repeticoes;
  Percorrer(nref, [&] {
    const std::string chave = ValorDaParte(nref, "refNFe_B13");
    if (!chave.empty() && repeticoes.Repetido(chave)) Rejeitar();
    return true;
  });
}

void TqbkNFeGB17::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  // Same choice by manual version as in TqbkNFeGB13, here for the CNPJ of the referenced note.
  const char* campo = VersaoManual() == 4 ? "CNPJ_BA06" : "CNPJ_B17";
  Percorrer(nref, [&] {
    const std::string cnpj = ValorDaParte(nref, campo);
    if (!cnpj.empty() && !CNPJValido(cnpj)) Rejeitar();
    return true;
  });
}

void TqbkNFeGB20_NT003_2013::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  Repeticoes repeticoes;
  Percorrer(nref, [&] {
    const std::string cnpj = ValorDaParte(nref, "CNPJ_B17");
    // Without this exit, records that hold other kinds of reference would all build the text
    // "###", and the second of them would be rejected as a repetition.
    if (cnpj.empty()) return true;
    // The "#" keeps neighbouring values apart. Series "1" with number "23" and series "12" with
    // number "3" would both end in "123" if simply joined; here they end in "1#23" and "12#3".
    const std::string texto = cnpj + "#" + ValorDaParte(nref, "mod_B18") + "#" + ValorDaParte(nref, "serie_B19") +
                              "#" + ValorDaParte(nref, "nNF_B20");
    if (repeticoes.Repetido(texto)) Rejeitar();
    return true;
  });
}

void TqbkNFeGB20d::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  const char* campo = VersaoManual() == 4 ? "CNPJ_BA13" : "CNPJ_B20d";
  Percorrer(nref, [&] {
    const std::string cnpj = ValorDaParte(nref, campo);
    if (!cnpj.empty() && !CNPJValido(cnpj)) Rejeitar();
    return true;
  });
}

void TqbkNFeGB20e::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  const char* campo = VersaoManual() == 4 ? "CPF_BA14" : "CPF_B20e";
  Percorrer(nref, [&] {
    const std::string cpf = ValorDaParte(nref, campo);
    if (!cpf.empty() && !CPFValido(cpf)) Rejeitar();
    return true;
  });
}

void TqbkNFeGB20ha_NT003_2013::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  Repeticoes repeticoes;
  Percorrer(nref, [&] {
    const std::string ie = ValorDaParte(nref, "IE_B20f");
    // Only records with an IE take part, for the same reason as the CNPJ test in
    // TqbkNFeGB20_NT003_2013.
    if (ie.empty()) return true;
    const std::string texto = ie + "#" + ValorDaParte(nref, "mod_B20g") + "#" + ValorDaParte(nref, "serie_B20h") +
                              "#" + ValorDaParte(nref, "nNF_B20ha");
    if (repeticoes.Repetido(texto)) Rejeitar();
    return true;
  });
}

void TqbkNFeGB20i::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  const char* campo = VersaoManual() == 4 ? "refCTe_BA19" : "refCTE_B20i";
  Percorrer(nref, [&] {
    const std::string chave = ValorDaParte(nref, campo);
    // The key of a referenced CT-e goes through the same validation as an NF-e key.
    if (!chave.empty() && !ValidarChaveNFe(chave, VersaoChave(), DiretorioLogErro())) Rejeitar();
    return true;
  });
}

void TqbkNFeGB20ia_NT003_2013::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  Percorrer(nref, [&] {
    const std::string chave = ValorDaParte(nref, "refCTe_B20i");
    // Counterpart of TqbkNFeGB13a_NT003_2013 for transport documents: the decoded model has to be
    // "57", so an NF-e key with "55" placed in this field is rejected.
    if (!chave.empty() && DecodificarChaveNFe(chave, VersaoChave(), DiretorioLogErro()).Modelo != "57") Rejeitar();
    return true;
  });
}

void TqbkNFeGB20m_NT003_2013::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NREF");
  Repeticoes repeticoes;
  Percorrer(nref, [&] {
    const std::string mod = ValorDaParte(nref, "mod_B20k");
    // The model decides whether the record takes part; without it the text would be "##" for each
    // record that is not a fiscal coupon, and the second would look repeated.
    if (mod.empty()) return true;
    const std::string texto = mod + "#" + ValorDaParte(nref, "nECF_B20l") + "#" + ValorDaParte(nref, "nCOO_B20m");
    if (repeticoes.Repetido(texto)) Rejeitar();
    return true;
  });
}

void TqbkNFeGB25::Check() {
  TqbkNFeRule::Check();
  if (ComplementarSemReferencia(Valor("finNFe_B25"), Parte("NREF"))) Rejeitar();
}

void TqbkNFeGB25_1::Check() {
  TqbkNFeRule::Check();
  if (ComplementarComVariasReferencias(Valor("finNFe_B25"), Parte("NREF"))) Rejeitar();
}

void TqbkNFeGB25_2::Check() {
  TqbkNFeRule::Check();
  // The issuer comparison concerns complementary notes only; other purposes leave before the
  // references are read.
  if (Valor("finNFe_B25") != "2") return;
  const std::string cnpjEmitente = Valor("CNPJ_C02");
  TXmlDataSetNFe& nref = Parte("NREF");
  Percorrer(nref, [&] {
    const std::string chave = ValorDaParte(nref, "refNFe_B13");
    // Only the first 44 characters, the length of an access key, are decoded. The CNPJ inside the
    // key must equal the issuer's as text, so both need the same form, digits without punctuation.
    if (!chave.empty() &&
        DecodificarChaveNFe(chave.substr(0, 44), VersaoChave(), DiretorioLogErro()).CNPJ != cnpjEmitente)
      Rejeitar();
    const std::string cnpj = ValorDaParte(nref, "CNPJ_B17");
    // Covers references given by CNPJ instead of by key. The two tests are independent, so a
    // record with both values filled has to satisfy both.
    if (!cnpj.empty() && cnpj != cnpjEmitente) Rejeitar();
    return true;
  });
}

void TqbkNFeGB25_3::Check() {
  TqbkNFeRule::Check();
  // Same test as TqbkNFeGB25. kTabela4 lists both classes with code 254, so a change to the shared
  // helper alters both.
  if (ComplementarSemReferencia(Valor("finNFe_B25"), Parte("NREF"))) Rejeitar();
}

void TqbkNFeGB25_3_NT003_2013::Check() {
  TqbkNFeRule::Check();
  if (Valor("finNFe_B25") != "2") return;
  const std::string cUF = Valor("cUF_B02");
  TXmlDataSetNFe& nref = Parte("NREF");
  Percorrer(nref, [&] {
    const std::string chave = ValorDaParte(nref, "refNFe_B13");
    // The key has precedence: cUF_B15 is looked at only when the record has no key. With cUF_B02
    // "35", a key that decodes to "41" is rejected whatever cUF_B15 says.
    if (!chave.empty()) {
      if (DecodificarChaveNFe(chave, VersaoChave(), DiretorioLogErro()).cUF != cUF) Rejeitar();
    } else {
      const std::string uf = ValorDaParte(nref, "cUF_B15");
      // A record with neither a key nor a UF passes, since there is nothing to compare.
      if (!uf.empty() && uf != cUF) Rejeitar();
    }
    return true;
  });
}

void TqbkNFeGB25_4::Check() {
  TqbkNFeRule::Check();
  // Same test as TqbkNFeGB25_1, through the shared helper; both use code 255 in kTabela4.
  if (ComplementarComVariasReferencias(Valor("finNFe_B25"), Parte("NREF"))) Rejeitar();
}

void TqbkNFeGB25_7::Check() {
  TqbkNFeRule::Check();
  // The listed CFOPs are exempt from needing a reference. With purpose "4" and no NREF record,
  // "1202" passes and "5202" is rejected; a single NREF record is enough to pass with either.
  if (Valor("finNFe_B25") == "4" && Parte("NREF").RecordCount() == 0 &&
      !NaLista(ValorDaParte(Parte("I"), "CFOP_I08"), {"1201", "1202", "1410", "1411", "5921", "6921"}))
    Rejeitar();
}

void TqbkNFeBA02_40_NT015_002::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& nref = Parte("NRef");
  // The note's own key is composed from its fields instead of being read from ID_A03. It is built
  // once before the walk, because it is the same for every reference.
  const std::string propria =
      MontarChaveNFe(Valor("dhEmi_B09"), Valor("cUF_B02"), Valor("CNPJ_C02"), Valor("mod_B06"), Valor("serie_B07"),
                     Valor("nNF_B08"), Valor("tpEmis_B22"), Valor("cNF_B03"), DiretorioLogErro());
  Percorrer(nref, [&] {
    if (ValorDaParte(nref, "refNFe_BA02") == propria) Rejeitar();
    return true;
  });
}

void TqbkNFeI08_190_NT015_002::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& i = Parte("I");
  TXmlDataSetNFe& nref = Parte("NREF");
  Percorrer(i, [&] {
    // Only items with one of the two listed CFOPs need the reference; an item with "5102" passes
    // without the field being read.
    if (NaLista(ValorDaParte(i, "CFOP_I08"), {"3503", "7501"}) && ValorDaParte(nref, "refNFe_BA02").empty())
      Rejeitar();
    return true;
  });
}

}  // namespace fb::nfe
