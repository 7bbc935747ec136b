/*
 * Checks how ICMS on interstate sales to final consumers is shared between the states: whether
 * group NA is present when due, its rates and amounts, the totals in W and the tax situations
 * accepted for the recipient. Most rules leave early when the cut-over date or the note's header
 * fields do not apply, then walk part H item by item, reading the tax parts beside it. The walks
 * move the cursors of the shared data set. The code lists at the top are used by several rules, so
 * a change to one can alter more than one result.
 */
#include "fiscal/nfe/rules/qbkNFeRulesPartilha.h"

#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <array>

namespace fb::nfe {

namespace {

// Each cut-over is one minute past midnight of the month's first day, at offset -03:00. The rules
// pass these texts to DesdeCorte, so they must keep this one format.
constexpr const char* kCorte2016_01 = "2016-01-01T00:01:00-03:00";
constexpr const char* kCorte2016_04 = "2016-04-01T00:01:00-03:00";
constexpr const char* kCorte2016_07 = "2016-07-01T00:01:00-03:00";

// CFOPs outside the sharing between origin and destination states.
constexpr std::array<const char*, 52> kSemPartilha = {
    "1414", "1415", "1451", "1452", "1554", "1664", "1902", "1903", "1904", "1906", "1907", "1909", "1913",
    "1914", "1916", "1921", "1925", "2414", "2415", "2554", "2664", "2902", "2903", "2904", "2906", "2907",
    "2909", "2913", "2914", "2916", "2921", "2925", "5664", "5665", "5902", "5903", "5906", "5907", "5909",
    "5913", "5916", "5925", "6664", "6665", "6902", "6903", "6906", "6907", "6909", "6913", "6916", "6925"};

// Fuel product codes compared with cProdANP_LA02: they excuse a missing NA group in
// TqbkNFeNA01_20_NT003_2015 and make a present one wrong in TqbkNFeNA01_30_NT003_2015. As with the
// other arrays, the size must match the list: too small does not compile, too large leaves null
// pointers at the end.
constexpr std::array<const char*, 15> kCombustiveis = {
    "820101001", "820101010", "810102001", "810102004", "810102002", "810102003", "810101002", "810101001",
    "810101003", "220101003", "220101004", "220101002", "220101001", "220101005", "220101006"};

constexpr std::array<const char*, 4> kOrigensImportadas = {"1", "2", "3", "8"};
constexpr std::array<const char*, 6> kSulSudeste = {"SP", "RJ", "PR", "MG", "RS", "SC"};
constexpr std::array<const char*, 17> kNorteNordeste = {"AM", "RR", "AP", "PA", "TO", "RO", "AC", "MA", "PI",
                                                         "CE", "RN", "PE", "PB", "SE", "AL", "BA", "ES"};
// States where a recipient marked as exempt from registration (indicator 2) is accepted only on a
// note with substitution tax; see TqbkNFeE16a_30_NT003_2015.
constexpr std::array<const char*, 11> kIsentoNaoPermitido = {"AM", "BA", "CE", "GO", "MG", "MS",
                                                              "MT", "PE", "RN", "SE", "SP"};
// CFOPs that lift the restrictions on CST 50 and on CSOSN in the rules for N12 and N12a.
constexpr std::array<const char*, 6> kConsignacao = {"5915", "5916", "6915", "6916", "5912", "5913"};

}  // namespace

void TqbkNFeNA01_20_NT003_2015::Check() {
  TqbkNFeRule::Check();
  // Goes on only for an outgoing interstate sale to a final consumer who is not a contributor,
  // without the base in U and without group NA. Any other note is outside the rule.
  if (Valor("tpNF_B11") == "0" || Valor("idDest_B11a") != "2" || Valor("indFinal_B25a") != "1" ||
      Valor("indIEDest_E16a") != "9" || !Valor("vBC_U02").empty() || ParteInformada("NA"))
    return;
  // A return of notes from 2015 or earlier.
  auto devolucaoAntiga = [&] {
    TXmlDataSetNFe& nref = Parte("NREF");
    // Without referenced notes, or with a purpose other than 4 (return), the exception cannot
    // apply.
    if (nref.RecordCount() == 0 || ValorDaParte(Parte("B"), "finNFe_B25") != "4") return false;
    for (nref.First(); !nref.Eof(); nref.Next()) {
      const auto chave = DecodificarChaveNFe(ValorDaParte(nref, "refNFe_BA02"), vm50a, DiretorioLogErro());
      // One newer reference is enough to refuse the exception. The key's AAMM starts with the
      // two-digit year: 1512 gives 15 and passes, 1603 gives 16 and fails.
      if (StrToIntNFe(chave.AAMM.substr(0, 2)) > 15) return false;
    }
    return true;
  };
  bool descoberto = false;
  TXmlDataSetNFe& i = Parte("I");
  for (i.First(); !i.Eof(); i.Next()) {
    // Any one of these reasons excuses the missing group. The tests stop at the first that holds,
    // so the referenced notes are walked and their keys decoded only when the cheaper ones before
    // them fail.
    const bool coberto = !Valor("UFST_N24").empty() || !DesdeCorte(kCorte2016_07) ||
                         NaLista(ValorDaParte(i, "CFOP_I08"), kSemPartilha) ||
                         NaLista(ValorDaParte(Parte("L1"), "cProdANP_LA02"), kCombustiveis) || devolucaoAntiga() ||
                         Valor("UF_C12") == Valor("UF_G09");
    descoberto = !coberto;
  }
  if (descoberto) Rejeitar();
}

void TqbkNFeNA01_30_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_01)) return;
  TXmlDataSetNFe& h = Parte("H");
  for (h.First(); !h.Eof(); h.Next()) {
    // An item without the group has nothing to check here; whether it should have one is the
    // business of TqbkNFeNA01_20_NT003_2015.
    if (!ParteInformada("NA")) continue;
    // The group is accepted only on an interstate sale to a final consumer who is not a
    // contributor, without the base in U and without one of the listed fuels.
    if (Valor("idDest_B11a") != "2" || Valor("indFinal_B25a") != "1" || Valor("indIEDest_E16a") != "9" ||
        !Valor("vBC_U02").empty() ||
        (ParteInformada("L1") && NaLista(Valor("cProdANP_LA02"), kCombustiveis)))
      Rejeitar();
  }
}

void TqbkNFeNA09_10_NT003_2015::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& h = Parte("H");
  for (h.First(); !h.Eof(); h.Next())
    if (ParteInformada("NA") && StrToFloatNFe(Valor("pICMSInter_NA09")) == fb::Decimal(4) &&
        !NaLista(ValorDaParte(Parte("N"), "orig_N11"), kOrigensImportadas) && DesdeCorte(kCorte2016_07))
      Rejeitar();
}

void TqbkNFeNA09_20_NT003_2015::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& h = Parte("H");
  for (h.First(); !h.Eof(); h.Next()) {
    const fb::Decimal taxa = StrToFloatNFe(Valor("pICMSInter_NA09"));
    if ((taxa == fb::Decimal(7) || taxa == fb::Decimal(12)) &&
        !NaLista(ValorDaParte(Parte("N"), "orig_N11"), kOrigensImportadas) && DesdeCorte(kCorte2016_07))
      Rejeitar();
  }
}

void TqbkNFeNA09_30_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_07)) return;
  TXmlDataSetNFe& h = Parte("H");
  for (h.First(); !h.Eof(); h.Next()) {
    // An incoming return under one of the CFOPs outside the sharing is exempt from the rate check.
    if (Valor("finNFe_B25") == "4" && Valor("tpNF_B11") == "0" && NaLista(Valor("CFOP_I08"), kSemPartilha)) continue;
    const std::string texto = Valor("pICMSInter_NA09");
    // An absent rate must be left out before the conversion, or it would be judged as a number.
    if (texto.empty()) continue;
    const fb::Decimal taxa = StrToFloatNFe(texto);
    if (taxa == fb::Decimal(4)) continue;
    // Interstate rates are 4, 7 and 12; 4 was let through above, so a rate such as 18 is rejected
    // here.
    if (taxa != fb::Decimal(7) && taxa != fb::Decimal(12)) Rejeitar();
    if (taxa == fb::Decimal(7) && !NaLista(Valor("UF_C12"), kSulSudeste) && !NaLista(Valor("UF_E12"), kNorteNordeste))
      Rejeitar();
  }
}

// The destination state's share by the year of emission (2016 40%, up to 2019 100%).
void TqbkNFeNA11_10_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_01)) return;
  const int ano = ConverterData(Valor("dhEmi_B09"), DiretorioLogErro()).year;
  if (ano < 2016 || ano > 2019) return;
  // Grows by 20 points a year: 2016 gives 1 * 20 + 20 = 40, 2017 gives 60, 2018 gives 80 and 2019
  // gives 100. The formula would pass 100 from 2020 on, hence the year limits above.
  const fb::Decimal esperado((ano - 2015) * 20 + 20);
  TXmlDataSetNFe& h = Parte("H");
  for (h.First(); !h.Eof(); h.Next()) {
    if (!ParteInformada("NA")) continue;
    const std::string texto = Valor("pICMSInterPart_NA11");
    if (!texto.empty() && StrToFloatNFe(texto) != esperado) Rejeitar();
  }
}

void TqbkNFeNA13_10_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_01)) return;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& na = Parte("NA");
  for (h.First(); !h.Eof(); h.Next()) {
    const fb::Decimal esperado =
        Percentual(StrToFloatNFe(ValorDaParte(na, "vBCUFDest_NA03")), StrToFloatNFe(ValorDaParte(na, "pFCPUFDest_NA05")));
    const fb::Decimal valor = StrToFloatNFe(ValorDaParte(na, "vFCPUFDest_NA13"));
    // The poverty fund amount must match base times rate within 0.01: a base of 1000 at 2 percent
    // expects 20, so 25 is rejected. When both amounts are zero there is nothing to compare.
    if (esperado + valor > fb::Decimal(0) && !DentroDe(valor, esperado, "0.01")) Rejeitar();
  }
}

void TqbkNFeW04c_10_NT003_2015::Check() {
  TqbkNFeRule::Check();
  fb::Decimal soma;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& na = Parte("NA");
  for (h.First(); !h.Eof(); h.Next()) {
    if (!ParteInformada("NA")) continue;
    const std::string v = ValorDaParte(na, "vFCPUFDest_NA13");
    // A "NULL" amount is left out of the sum and the document stays as it is, whereas
    // VerificarTotal rewrites it.
    if (!IgualSemCaixa(v, "NULL")) soma += StrToFloatNFe(v);
  }
  if (!DentroDe(soma, StrToFloatNFe(ValorDaParte(Parte("W"), "vFCPUFDest_W04c")), "1")) Rejeitar();
}

void TqbkNFeTotalPartilha::VerificarTotal(const char* campoItem, const std::string& total) {
  fb::Decimal soma;
  TXmlDataSetNFe& h = Parte("H");
  for (h.First(); !h.Eof(); h.Next()) {
    if (!ParteInformada("NA")) continue;
    // The replacement must come before the next line, which reads the field again and converts it
    // to a number.
    if (Valor(campoItem) == "NULL") Escrever(campoItem, "0.00");
    soma += StrToFloatNFe(Valor(campoItem));
  }
  // The tolerance of 1 absorbs the rounding of the items: three of 33.33 add up to 99.99 and still
  // agree with a total of 100.00.
  if (!DentroDe(soma, StrToFloatNFe(total), "1")) Rejeitar();
}

void TqbkNFeW04e_10_NT003_2015::Check() {
  TqbkNFeRule::Check();
  // The total is read before VerificarTotal starts its walk and is converted only after it.
  VerificarTotal("vICMSUFDest_NA15", Valor("vICMSUFDest_W04e"));
}

void TqbkNFeW04g_10_NT003_2015::Check() {
  TqbkNFeRule::Check();
  VerificarTotal("vICMSUFRemet_NA17", ValorDaParte(Parte("W"), "vICMSUFRemet_W04g"));
}

void TqbkNFeE16a_30_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_07) || Valor("indIEDest_E16a") != "2" || !NaLista(Valor("UF_E12"), kIsentoNaoPermitido))
    return;
  fb::Decimal st, stRetido;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& n = Parte("N");
  for (h.First(); !h.Eof(); h.Next()) {
    st += StrToFloatNFe(ValorDaParte(n, "vICMSST_N23"));
    stRetido += StrToFloatNFe(ValorDaParte(n, "vICMSSTRet_N27"));
  }
  // Sums over all items, so one item with substitution tax, charged or withheld earlier, is enough
  // for the whole note to pass.
  if (!(st > fb::Decimal(0)) && !(stRetido > fb::Decimal(0))) Rejeitar();
}

void TqbkNFeN12_70_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_07) || ParteInformada("J") || Valor("tpNF_B11") == "0") return;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& n = Parte("N");
  for (h.First(); !h.Eof(); h.Next()) {
    // Items with one of these CSTs are passed over. The first item that is not ends the walk, and
    // those after it are not examined.
    if (Valor("indIEDest_E16a") != "9" || NaLista(ValorDaParte(n, "CST_N12"), {"00", "20", "40", "41", "60"}))
      continue;
    if (!NaLista(Valor("tpOp_J02"), {"3", "2"}) && !NaLista(CFOPItem(), kConsignacao)) Rejeitar();
    return;
  }
}

void TqbkNFeN12_80_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_07) || Valor("indIEDest_E16a") != "2") return;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& n = Parte("N");
  for (h.First(); !h.Eof(); h.Next()) {
    const std::string cst = ValorDaParte(n, "CST_N12");
    // CST 51 (deferral) is refused under any CFOP, while 50 (suspension) is accepted when the
    // item's CFOP is in the consignment list.
    if (cst == "51" || (cst == "50" && !NaLista(CFOPItem(), kConsignacao))) Rejeitar();
  }
}

void TqbkNFeN12a_70_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_07) || Valor("indIEDest_E16a") != "9" || Valor("tpNF_B11") == "0") return;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& n = Parte("N");
  for (h.First(); !h.Eof(); h.Next()) {
    const std::string csosn = ValorDaParte(n, "CSOSN_N12a");
    // An empty CSOSN is exempt, since the item may carry a CST instead.
    if (!csosn.empty() && !NaLista(csosn, {"102", "103", "300", "400", "500"}) && !NaLista(CFOPItem(), kConsignacao))
      Rejeitar();
  }
}

// The current item only (no walk).
void TqbkNFeN16_20_NT003_2015::Check() {
  TqbkNFeRule::Check();
  const std::string ufEmitente = Valor("UF_C12");
  // Leaves out delivery in the issuer's own state, recipients who are not contributors, operation
  // types 2 and 3, returns, CFOPs that do not begin with 6 and the listed origins.
  if (ufEmitente == Valor("UF_G09") || Valor("indIEDest_E16a") == "9" ||
      NaLista(ValorDaParte(Parte("J"), "tpOp_J02"), {"2", "3"}) || Valor("finNFe_B25") == "4" ||
      !ComecaCom(CFOPItem(), "6") || NaLista(Valor("orig_N11"), kOrigensImportadas))
    return;
  const fb::Decimal taxa = StrToFloatNFe(ValorDaParte(Parte("NA"), "pICMSInter_NA09"));
  // Above 12 is rejected for any pair of states. Between the two listed groups the ceiling is 7:
  // 12 from SP to BA is rejected, while 12 from SP to MG passes.
  if (taxa > fb::Decimal(12) ||
      (taxa > fb::Decimal(7) && NaLista(ufEmitente, kSulSudeste) && NaLista(Valor("UF_E12"), kNorteNordeste)))
    Rejeitar();
}

void TqbkNFeN23_10_NT003_2015::Check() {
  TqbkNFeRule::Check();
  if (!DesdeCorte(kCorte2016_04) || ParteInformada("NA")) return;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& n = Parte("N");
  for (h.First(); !h.Eof(); h.Next()) {
    const std::string st = ValorDaParte(n, "vICMSST_N23");
    // Rejects only when everything holds at once: no CEST, a substitution amount other than zero,
    // a CST or CSOSN from the lists and no UFST_N24. An item uses either CST or CSOSN, so a match
    // in one list is enough.
    if (Valor("CEST_I05c").empty() && !st.empty() && !StrToFloatNFe(st).isZero() &&
        (NaLista(ValorDaParte(n, "CST_N12"), {"10", "30", "60", "70", "90"}) ||
         NaLista(ValorDaParte(n, "CSOSN_N12a"), {"201", "202", "203", "500", "900"})) &&
        ValorDaParte(n, "UFST_N24").empty())
      Rejeitar();
  }
}

}  // namespace fb::nfe
