#include "fiscal/nfe/rules/qbkNFeRulesItens.h"

#include "common/Format.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <array>

namespace fb::nfe {

namespace {

// CFOPs of returns and of goods sent back.
constexpr std::array<const char*, 85> kCFOPDevolucao = {
    "1201", "1202", "1203", "1204", "1208", "1209", "1410", "1411", "1503", "1504", "1505", "1506", "1553",
    "1660", "1661", "1662", "1918", "1919", "2201", "2202", "2203", "2204", "2208", "2209", "2410", "2411",
    "2503", "2504", "2505", "2506", "2553", "2660", "2661", "2662", "2918", "2919", "3201", "3202", "3211",
    "3503", "3553", "5201", "5202", "5208", "5209", "5210", "5410", "5411", "5412", "5413", "5503", "5553",
    "5555", "5556", "5660", "5661", "5662", "5918", "5919", "5921", "6201", "6202", "6208", "6209", "6210",
    "6410", "6411", "6412", "6413", "6503", "6553", "6555", "6556", "6660", "6661", "6662", "6918", "6919",
    "6921", "7201", "7202", "7210", "7211", "7553", "7556"};

// CFOPs of fuel operations.
constexpr std::array<const char*, 60> kCFOPCombustivel = {
    "1651", "1652", "1653", "1658", "1659", "1660", "1661", "1662", "1663", "1664", "2651", "2652",
    "2653", "2658", "2659", "2660", "2661", "2662", "2663", "2664", "3651", "3652", "3653", "5651",
    "5652", "5653", "5654", "5655", "5656", "5657", "5658", "5659", "5660", "5661", "5662", "5663",
    "5664", "5665", "5666", "5667", "6651", "6652", "6653", "6654", "6655", "6656", "6657", "6658",
    "6659", "6660", "6661", "6662", "6663", "6664", "6665", "6666", "6667", "7651", "7654", "7667"};

}  // namespace

bool TqbkNFeGI01::CheckItem() { return Parte("DI").RecordCount() <= 100; }

bool TqbkNFeGI18::CheckItem() { return Parte("ADI").RecordCount() <= 100; }

bool TqbkNFeGY01::CheckItem() { return Parte("DUP").RecordCount() <= 120; }

bool TqbkNFeGI03::CheckItem() { return ValidarGTIN(Valor("cEAN_I03")); }

bool TqbkNFeGI12::CheckItem() { return ValidarGTIN(Valor("cEANTrib_I12")); }

bool TqbkNFeGI05_2::CheckItem() {
  const std::string ncm = Valor("NCM_I05");
  return !((ncm.size() == 2 && ncm != "00") || (ncm.size() != 2 && ncm.size() != 8));
}

bool TqbkNFeGI05_3::CheckItem() { return !(Valor("NCM_I05") == "00" && Valor("finNFe_B25") != "3"); }

// Part I alone shows the current item's records only.
void TqbkNFeGI05_10::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& i = Parte("I");
  for (i.First(); !i.Eof(); i.Next()) {
    const std::string ncm = ValorDaParte(i, "NCM_I05");
    if (ncm != "00" && ncm.size() != 8) Rejeitar();
  }
}

bool TqbkNFeGI08::CheckItem() { return !(Valor("tpNF_B11") == "1" && ComecaCom(CFOPItem(), "123")); }

bool TqbkNFeGI08_1::CheckItem() { return !(Valor("tpNF_B11") == "0" && ComecaCom(CFOPItem(), "567")); }

bool TqbkNFeGI08_2::CheckItem() { return !(ComecaCom(CFOPItem(), "37") && Valor("UF_E12") != "EX"); }

namespace {
const char* UFConsumo(std::uint8_t versao) { return versao == 4 ? "UFCons_LA06" : "UFCons_L120"; }
const char* ProdutoANP(std::uint8_t versao) { return versao == 4 ? "cProdANP_LA02" : "cProdANP_L102"; }
}  // namespace

bool TqbkNFeGI08_3::CheckItem() {
  if (!ComecaCom(CFOPItem(), "5")) return true;
  const std::string ufEmitente = Valor("UF_C12");
  return !(Valor("UF_E12") != ufEmitente && !Valor("IE_E17").empty() &&
           Valor(UFConsumo(VersaoManual())) != ufEmitente && Valor("modFrete_X02") != "9");
}

bool TqbkNFeGI08_4::CheckItem() {
  if (!ComecaCom(CFOPItem(), "1")) return true;
  const std::string ufEmitente = Valor("UF_C12");
  return !(Valor("UF_E12") != ufEmitente && !Valor("IE_C17").empty() &&
           Valor(UFConsumo(VersaoManual())) != ufEmitente);
}

bool TqbkNFeGI08_5::CheckItem() { return !(!ComecaCom(CFOPItem(), "15") && Valor("UF_E12") == Valor("UF_C12")); }

bool TqbkNFeGI08_5_NT005_2013::CheckItem() {
  return !(ComecaCom(CFOPItem(), "15") && ValorDaParte(Parte("B"), "idDest_B11a") != "1" &&
           Valor("UF_E12") == Valor("UF_C12"));
}

bool TqbkNFeGI08_7::CheckItem() {
  const std::string cfop = CFOPItem();
  return !(!ParteInformada("DI") && ComecaCom(cfop, "3") && !NaLista(cfop, {"3201", "3202", "3503", "3553"}));
}

bool TqbkNFeGI08_8::CheckItem() {
  return !(ComecaCom(CFOPItem(), "7") && (Valor("UFEmbarq_ZA02").empty() || Valor("xLocEmbarq_ZA03").empty()));
}

bool TqbkNFeGI08_8_NT005_2013::CheckItem() {
  return !(ComecaCom(CFOPItem(), "7") &&
           (Valor("UFSaidaPais_ZA02").empty() || Valor("xLocExporta_ZA03").empty()));
}

bool TqbkNFeGI08_9::CheckItem() {
  if (!ComecaCom(CFOPItem(), "37") || Valor("idDest_B11a") == "3") return true;
  TXmlDataSetNFe& i = Parte("I");
  for (i.First(); !i.Eof(); i.Next())
    if (!ComecaCom(ValorDaParte(i, "CFOP_I08"), "7") && Valor("UFCons_LA06") != "EX") return false;
  return true;
}

bool TqbkNFeGI08_10::CheckItem() { return !(ComecaCom(CFOPItem(), "26") && Valor("idDest_B11a") != "2"); }

bool TqbkNFeGI08_12::CheckItem() {
  const std::string cfop = CFOPItem();
  return !(Valor("finNFe_B25") == "4" && !NaLista(cfop, kCFOPDevolucao) &&
           !(Valor("indIEDest_E16a") == "9" && NaLista(cfop, {"1949", "2949"})));
}

bool TqbkNFeGI08_13::CheckItem() { return !(Valor("finNFe_B25") != "4" && NaLista(CFOPItem(), kCFOPDevolucao)); }

void TqbkNFeImportacaoSemGrupo::VerificarGrupo(const char* parte, std::initializer_list<const char*> dispensados) {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& i = Parte("I");
  for (i.First(); !i.Eof(); i.Next()) {
    const std::string cfop = ValorDaParte(i, "CFOP_I08");
    if (ComecaCom(cfop, "3") && !ParteInformada(parte)) {
      if (!NaLista(cfop, dispensados)) Rejeitar();
      return;
    }
  }
}

void TqbkNFeGI08_120_NT005_2013::Check() { VerificarGrupo("O", {"3202", "3211", "3503", "3553", "3949"}); }

void TqbkNFeGI08_130_NT005_2013::Check() { VerificarGrupo("P", {"3202", "3211", "3503", "3553"}); }

bool TqbkNFeGI17_10::CheckItem() {
  const std::string desconto = Valor("vDesc_I17");
  return desconto.empty() || StrToFloatNFe(desconto) <= StrToFloatNFe(Valor("vProd_I11"));
}

// ---- import, export and fuel ------------------------------------------------------------------

bool TqbkNFeGI23_b::CheckItem() { return !(Valor("tpViaTransp_I23a") == "1" && Valor("vAFRMM_I23b").empty()); }

bool TqbkNFeGI23_d::CheckItem() {
  return !(Valor("CNPJ_I23d").empty() && NaLista(Valor("tpIntermedio_I23c"), {"2", "3"}));
}

bool TqbkNFeGI23d_1::CheckItem() {
  return Valor("CNPJ_I23d").empty() || CNPJValido(ValorDaParte(Parte("DI"), "CNPJ_I23d"));
}

bool TqbkNFeGI23_e::CheckItem() {
  return !(Valor("UFTerceiro_I23e").empty() && NaLista(Valor("tpIntermedio_I23c"), {"2", "3"}));
}

// A clearance date in the future, or six whole years (of 365.25 days) or more in the past.
bool TqbkNFeGI23_10::CheckItem() {
  const std::string texto = ValorDaParte(Parte("DI"), "dDesemb_I23");
  if (texto.empty()) return true;
  const long long data = ConverterData(texto, DiretorioLogErro()).toEpochSeconds() / 86400;
  fb::DateTime agora = fb::DateTime::now();
  const long long hoje = fb::DateTime{agora.year, agora.month, agora.day, 0, 0, 0, 0}.toEpochSeconds() / 86400;
  if (data > hoje) return false;
  const long long dias = hoje - data;
  return dias * 4 < 6 * 1461;  // whole years = trunc(dias / 365.25) <= 5
}

bool TqbkNFeGI29_a::CheckItem() { return !(Valor("nDraw_I29a").empty() && NaLista(CFOPItem(), {"3127", "3211"})); }

// The builder writes detExport when either of its parts holds data; every item has a DETEXPORT
// record, used or not, so the records are not counted.
bool TqbkNFeGI50::CheckItem() {
  return !((ParteInformada("DETEXPORT") || ParteInformada("EXPORTIND")) && !ComecaCom(CFOPItem(), "37"));
}

bool TqbkNFeGI51::CheckItem() { return !(Valor("nDraw_I51").empty() && NaLista(CFOPItem(), {"7127", "7211"})); }

bool TqbkNFeGI54::CheckItem() {
  return Valor("chNFe_I54").empty() ||
         ValidarChaveNFe(ValorDaParte(Parte("EXPORTIND"), "chNFe_I54"), VersaoChave(), DiretorioLogErro());
}

bool TqbkNFeGI54_1::CheckItem() {
  if (Valor("chNFe_I54").empty()) return true;
  const std::string chave = ValorDaParte(Parte("EXPORTIND"), "chNFe_I54");
  return chave.size() >= 22 && chave.substr(20, 2) == "55";
}

bool TqbkNFeGL101_NT003_2012::CheckItem() {
  TXmlDataSetNFe& i = Parte("I");
  for (i.First(); !i.Eof(); i.Next())
    if (NaLista(ValorDaParte(i, "CFOP_I08"), kCFOPCombustivel) &&
        ValorDaParte(Parte("L1"), ProdutoANP(VersaoManual())).empty())
      return false;
  return true;
}

bool TqbkNFeGL102a::CheckItem() {
  return !(Valor("cProdANP_LA02") != "210203001" && !Valor("pMixGN_LA03").empty());
}

bool TqbkNFeGLA11_10::CheckItem() {
  return ValorDaParte(Parte("L1"), "nBico_LA12").empty() || NaLista(CFOPItem(), {"5656", "5667"});
}

bool TqbkNFeGLA16_10::CheckItem() {
  TXmlDataSetNFe& l1 = Parte("L1");
  const std::string final_ = ValorDaParte(l1, "vEncFin_LA16");
  return final_.empty() || StrToFloatNFe(final_) >= StrToFloatNFe(ValorDaParte(l1, "vEncIni_LA15"));
}

bool TqbkNFeGLB01_3::CheckItem() {
  const std::string recopi = Valor("nRECOPI_LB01");
  return recopi.empty() || recopi.size() == 20;
}

}  // namespace fb::nfe
