#include "fiscal/nfe/rules/qbkNFeRulesImpostos.h"

#include "common/Format.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <array>

namespace fb::nfe {

namespace {

constexpr std::array<const char*, 29> kIsencaoInterestadual = {
    "6201", "6202", "6208", "6209", "6210", "6410", "6411", "6412", "6413", "6503",
    "6553", "6555", "6556", "6660", "6661", "6662", "6664", "6665", "6902", "6903",
    "6906", "6907", "6909", "6913", "6916", "6918", "6919", "6921", "6925"};

constexpr std::array<const char*, 30> kZonaFranca1 = {
    "1203", "1204", "1208", "1209", "2203", "2204", "2208", "2209", "5109", "5110",
    "5151", "5152", "5658", "6109", "6110", "6122", "6123", "6151", "6152", "6910",
    "5910", "5120", "5651", "5652", "5654", "5655", "5659", "6120", "6658", "6659"};

constexpr std::array<const char*, 32> kZonaFranca2 = {
    "1203", "1204", "1208", "1209", "2203", "2204", "2208", "2209", "5109", "5110", "5120",
    "5151", "5152", "5651", "5652", "5654", "5655", "5658", "5659", "6109", "6110", "6120",
    "6122", "6123", "6151", "6152", "6651", "6652", "6654", "6655", "6658", "6659"};

}  // namespace

bool TqbkNFeGN12::CheckItem() {
  if (!ComecaCom(CFOPItem(), "7")) return true;
  const std::string crt = ValorDaParte(Parte("C"), "CRT_C21");
  TXmlDataSetNFe& n = Parte("N");
  return !((crt == "3" && ValorDaParte(n, "CST_N12") != "41") ||
           (crt == "1" && ValorDaParte(n, "CSOSN_N12a") != "300"));
}

// ---- the import rate ------------------------------------------------------------------------

bool TqbkNFeTaxaImportacao::TaxaAceita(char variante) {
  const bool v4 = VersaoManual() == 4;
  // 1. A complementary note of a document from before 2013.
  if (ValorDaParte(Parte("B"), "finNFe_B25") == "2") {
    TXmlDataSetNFe& nref = Parte("NREF");
    for (nref.First(); !nref.Eof(); nref.Next()) {
      const std::string chave = ValorDaParte(nref, "refNFe_B13");
      if (!chave.empty() && StrToIntNFe(chave.substr(2, 2)) < 13) return true;
      const std::string aamm = ValorDaParte(nref, "AAMM_B16");
      if (!aamm.empty() && StrToIntNFe(aamm.substr(0, 2)) < 13) return true;
    }
  }
  const std::string cfop = CFOPItem();
  if (cfop == "6929") return true;                                         // 2
  if (cfop == "6107" || cfop == "6108") return true;                       // 3
  if (NaLista(ValorDaParte(Parte("J"), "tpOp_J02"), {"2", "3"})) return true;  // 4
  if (variante == 'A' &&                                                   // 5
      NaLista(ValorDaParte(Parte("L1"), v4 ? "cProdANP_LA02" : "cProdANP_L102"),
              {"220101003", "220101004", "220101002", "220101001", "220101005", "220101006"}))
    return true;
  if (NaLista(cfop, kIsencaoInterestadual)) return true;                  // 6
  if (variante == 'C' && Valor("indIEDest_E16a") == "9") return true;     // 7
  if (!ComecaCom(cfop, "6")) return true;                                  // 8
  const std::string ie = ValorDaParte(Parte("E"), "IE_E17");
  if (ie.empty() || ie == "ISENTO") return true;                           // 9
  TXmlDataSetNFe& n = Parte("N");
  const std::string origem = ValorDaParte(n, "orig_N11");                 // 10
  if (variante == 'B' ? !NaLista(origem, {"1", "2", "3", "8"}) : !NaLista(origem, {"1", "2", "3"})) return true;
  if (!NaLista(ValorDaParte(n, "CST_N12"), {"00", "10", "20", "70", "90"})) return true;  // 11
  // 12. The date of a version-4 note is dhEmi_B09 for every variant (dEmi_B09 is empty there).
  const std::string data = ValorDaParte(Parte("B"), v4 ? "dhEmi_B09" : "dEmi_B09");
  if (ConverterData(data, DiretorioLogErro()) < fb::DateTime{2013, 1, 1, 0, 0, 0, 0}) return true;
  return StrToFloatNFe(ValorDaParte(n, "pICMS_N16")) <= fb::Decimal(4);
}

bool TqbkNFeGN16_NT005_2012::CheckItem() { return TaxaAceita('A'); }
bool TqbkNFeGN16_NT006_2013::CheckItem() { return TaxaAceita('B'); }
bool TqbkNFeGN16_04::CheckItem() { return TaxaAceita('C'); }

// ---- ICMS values ------------------------------------------------------------------------------

bool TqbkNFeGN16a::CheckItem() {
  TXmlDataSetNFe& n = Parte("N");
  if (ValorDaParte(n, "CST_N12") != "51") return true;
  return DentroDe(StrToFloatNFe(Valor("vICMSOp_N16a")),
                  Percentual(StrToFloatNFe(Valor("vBC_N15")), StrToFloatNFe(Valor("pICMS_N16"))), "1");
}

bool TqbkNFeGN16c::CheckItem() {
  if (ValorDaParte(Parte("N"), "CST_N12") != "51") return true;
  return DentroDe(StrToFloatNFe(Valor("vICMSDif_N16c")),
                  Percentual(StrToFloatNFe(Valor("vICMSOp_N16a")), StrToFloatNFe(Valor("pDif_N16b"))), "1");
}

bool TqbkNFeGN17::CheckItem() {
  if (!NaLista(ValorDaParte(Parte("N"), "CST_N12"), {"00", "10", "20", "51", "70", "90"}) ||
      ValorDaParte(Parte("B"), "finNFe_B25") != "1")
    return true;
  return DentroDe(StrToFloatNFe(Valor("vICMS_N17")),
                  Percentual(StrToFloatNFe(Valor("vBC_N15")), StrToFloatNFe(Valor("pICMS_N16"))), "1");
}

bool TqbkNFeGN17_NT005_2013::CheckItem() {
  if (Valor("CST_N12") != "51") return true;
  return DentroDe(StrToFloatNFe(Valor("vICMS_N17")),
                  StrToFloatNFe(Valor("vICMSOp_N16a")) - StrToFloatNFe(Valor("vICMSDif_N16c")), "1");
}

bool TqbkNFeGN17_2::CheckItem() {
  if (!NaLista(Valor("CST_N12"), {"00", "10", "20", "70", "90"}) || Valor("finNFe_B25") != "1") return true;
  return DentroDe(StrToFloatNFe(Valor("vICMS_N17")),
                  Percentual(StrToFloatNFe(Valor("vBC_N15")), StrToFloatNFe(Valor("pICMS_N16"))), "1");
}

// ---- free-zone exemption ------------------------------------------------------------------------

bool TqbkNFeGN28::CheckItem() { return !(Valor("motDesICMS_N28") == "7" && Valor("ISUF_E18").empty()); }

bool TqbkNFeGN28_1::CheckItem() {
  const std::string cfop = Valor("CFOP_I08");
  return !(Valor("motDesICMS_N28") == "7" && cfop != "6109" && cfop != "6110");
}

// Never rejects with the manual versions it is registered with.
void TqbkNFeGN28_2::Check() { TqbkNFeRule::Check(); }

bool TqbkNFeGN28_NT003_2012::CheckItem() {
  return !(Valor("motDesICMS_N28") == "7" && Valor("ISUF_E18").empty() && !ComecaCom(CFOPItem(), "12"));
}

bool TqbkNFeGN28_1_NT003_2012::CheckItem() {
  return !(Valor("motDesICMS_N28") == "7" && !NaLista(Valor("CFOP_I08"), kZonaFranca1));
}

bool TqbkNFeGN28_2_NT005_2013::CheckItem() {
  return !(Valor("motDesICMS_N28") == "7" && !NaLista(Valor("CFOP_I08"), kZonaFranca2));
}

// ---- IPI, PIS, COFINS ---------------------------------------------------------------------------

bool TqbkNFeGO09_10::CheckItem() {
  TXmlDataSetNFe& o = Parte("O");
  const std::string cst = ValorDaParte(o, "CST_O09");
  if (cst.empty()) return true;
  const std::string enq = ValorDaParte(o, "cEnq_O06");
  if ((cst == "02" || cst == "52") && !ComecaCom(enq, "3")) return false;
  if ((cst == "04" || cst == "54") && !ComecaCom(enq, "0")) return false;
  if ((cst == "05" || cst == "55") && !ComecaCom(enq, "1")) return false;
  return true;
}

bool TqbkNFeGQ01_2::CheckItem() {
  for (const char* campo : {"CST_Q06", "CST_Q02", "vBC_Q07", "pPIS_Q08", "vPIS_Q09", "qBCProd_Q10", "vAliqProd_Q11"})
    if (!Valor(campo).empty()) return true;
  return false;
}

bool TqbkNFeGS01_2::CheckItem() {
  for (const char* campo : {"CST_S06", "vBC_S07", "pCOFINS_S08", "qBCProd_S09", "vAliqProd_S10", "vCOFINS_S11"})
    if (!Valor(campo).empty()) return true;
  return false;
}

// ---- ISSQN (the current item, no walk) ----------------------------------------------------------

void TqbkNFeGU01::Check() {
  TqbkNFeRule::Check();
  if (ParteInformada("U") && Valor("IM_C19").empty()) Rejeitar();
}

void TqbkNFeGU05::Check() {
  TqbkNFeRule::Check();
  const std::string cMun = Valor("cMunFG_U05");
  if (!cMun.empty() && !ValidarCodigoMunicipio(cMun)) Rejeitar();
}

void TqbkNFeGU05_10::Check() {
  TqbkNFeRule::Check();
  const std::string cMun = Valor("cMunFG_U05");
  if (!cMun.empty() && !ValidarCodigoMunicipio(cMun) && Valor("UF_E12") != "EX") Rejeitar();
}

void TqbkNFeU14_10_NT015_002::Check() {
  TqbkNFeRule::Check();
  const std::string cMun = Valor("cMun_U14");
  if (!cMun.empty() && !ValidarCodigoMunicipio(cMun)) Rejeitar();
}

}  // namespace fb::nfe
