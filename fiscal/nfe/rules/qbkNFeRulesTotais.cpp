/*
 * Checks the note totals of part W against values added up from the items, and calls Rejeitar when
 * they disagree. A sum rule is a row of constants that VerificarSoma interprets, so the two
 * generations of a rule share one row and differ only in tolerance. The note total is instead
 * rebuilt from the other W fields by TotalDaNota, and the SomaConfere rules add up optional item
 * values. The walks move the cursors of shared datasets, so a value read after a loop is read with
 * those cursors at their end.
 */
#include "fiscal/nfe/rules/qbkNFeRulesTotais.h"

#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

namespace fb::nfe {

using enum TqbkNFeItensSomados;

// Walks part H and reads the other parts once per item without moving them, so the H cursor must
// decide which item they show. The filter runs before the value is converted, so an item that does
// not count never has its field parsed.
void TqbkNFeRegraSoma::VerificarSoma(const TqbkNFeSoma& soma, const char* tolerancia) {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& valores = Parte(soma.parte);
  fb::Decimal total;
  for (h.First(); !h.Eof(); h.Next()) {
    bool conta = true;
    switch (soma.itens) {
      case Todos: break;
      case CSTNao51: conta = ValorDaParte(Parte("N"), "CST_N12") != "51"; break;
      // An item with CST "00" counts and one with "40" does not; CSTNao51 above is looser and
      // drops only "51".
      case CSTTributado: conta = !NaLista(ValorDaParte(Parte("N"), "CST_N12"), {"40", "41", "50", "51"}); break;
      case TotalComOrigem:
        conta = ValorDaParte(Parte("I"), "indTot_I17b") == "1" && !ValorDaParte(Parte("N"), "orig_N11").empty();
        break;
      case ComOrigem: conta = !ValorDaParte(Parte("N"), "orig_N11").empty(); break;
      case ComISSQN: conta = !ValorDaParte(Parte("U"), "vISSQN_U04").empty(); break;
    }
    if (conta) total += StrToFloatNFe(ValorDaParte(valores, soma.campo));
  }
  // The note total is read once, after the walk. Items of 10.00 and 20.40 give 30.40: against a
  // total of 30.00 that passes with tolerance "0.5", but a null tolerance rejects it.
  const fb::Decimal nota = StrToFloatNFe(Valor(soma.total));
  if (tolerancia ? !DentroDe(total, nota, tolerancia) : total != nota) Rejeitar();
}

namespace {
constexpr TqbkNFeSoma kGW03{"N", "vBC_N15", CSTNao51, "vBC_W03"};
constexpr TqbkNFeSoma kGW04{"N", "vICMS_N17", CSTTributado, "vICMS_W04"};
constexpr TqbkNFeSoma kGW05{"N", "vBCST_N21", Todos, "vBCST_W05"};
constexpr TqbkNFeSoma kGW06{"N", "vICMSST_N23", Todos, "vST_W06"};
constexpr TqbkNFeSoma kGW07{"I", "vProd_I11", TotalComOrigem, "vProd_W07"};
constexpr TqbkNFeSoma kGW08{"I", "vFrete_I15", Todos, "vFrete_W08"};
constexpr TqbkNFeSoma kGW09{"I", "vSeg_I16", Todos, "vSeg_W09"};
constexpr TqbkNFeSoma kGW10{"I", "vDesc_I17", Todos, "vDesc_W10"};
constexpr TqbkNFeSoma kGW11{"P", "vII_P04", Todos, "vII_W11"};
constexpr TqbkNFeSoma kGW12{"O", "vIPI_O14", Todos, "vIPI_W12"};
// GW13 and GW21 add the same PIS field under different filters: items with an origin go to
// vPIS_W13, items with an ISSQN value to vPIS_W21. GW14 and GW22 split COFINS the same way.
constexpr TqbkNFeSoma kGW13{"Q", "vPIS_Q09", ComOrigem, "vPIS_W13"};
constexpr TqbkNFeSoma kGW14{"S", "vCOFINS_S11", ComOrigem, "vCOFINS_W14"};
constexpr TqbkNFeSoma kGW15{"I", "vOutro_I17a", Todos, "vOutro_W15"};
constexpr TqbkNFeSoma kGW18{"I", "vProd_I11", ComISSQN, "vServ_W18"};
constexpr TqbkNFeSoma kGW19{"U", "vBC_U02", Todos, "vBC_W19"};
constexpr TqbkNFeSoma kGW20{"U", "vISSQN_U04", Todos, "vISS_W20"};
constexpr TqbkNFeSoma kGW21{"Q", "vPIS_Q09", ComISSQN, "vPIS_W21"};
constexpr TqbkNFeSoma kGW22{"S", "vCOFINS_S11", ComISSQN, "vCOFINS_W22"};
}  // namespace

// Pastes the name into both class names and the constant: GW03 defines TqbkNFeGW03::Check and
// TqbkNFeGW03_NT003_2012::Check, both over kGW03. A new rule therefore needs its constant, a line
// below and its declaration in the header.
#define FB_NFE_SOMAS(Nome, tolerancia2012)                                              \
  void TqbkNFe##Nome::Check() { VerificarSoma(k##Nome, "1"); }                          \
  void TqbkNFe##Nome##_NT003_2012::Check() { VerificarSoma(k##Nome, tolerancia2012); }

FB_NFE_SOMAS(GW03, "0.5")
FB_NFE_SOMAS(GW04, "0.5")
FB_NFE_SOMAS(GW05, "0.5")
FB_NFE_SOMAS(GW06, "0.5")
FB_NFE_SOMAS(GW07, "0.5")
FB_NFE_SOMAS(GW08, nullptr)
FB_NFE_SOMAS(GW09, "0.5")
FB_NFE_SOMAS(GW10, "0.5")
FB_NFE_SOMAS(GW11, "0.5")
FB_NFE_SOMAS(GW12, "0.5")
FB_NFE_SOMAS(GW13, "0.5")
FB_NFE_SOMAS(GW14, "0.5")
FB_NFE_SOMAS(GW15, "0.5")
FB_NFE_SOMAS(GW18, "0.5")
FB_NFE_SOMAS(GW19, "0.5")
FB_NFE_SOMAS(GW20, "0.5")
FB_NFE_SOMAS(GW21, "0.5")
FB_NFE_SOMAS(GW22, "0.5")

// The gate reads the current item; the sum covers every item with exonerated ICMS.
void TqbkNFeGW04a::Check() {
  TqbkNFeRule::Check();
  static constexpr std::initializer_list<const char*> kDesonerados = {"20", "30", "40", "70", "90"};
  TXmlDataSetNFe& n = Parte("N");
  if (!NaLista(ValorDaParte(n, "CST_N12"), kDesonerados)) return;
  fb::Decimal soma;
  TXmlDataSetNFe& h = Parte("H");
  // First() restarts the walk, so the sum covers the whole note whichever item opened the gate.
  // Items of CST "40" with 5.00 and "00" with 3.00 add up to 5.00.
  for (h.First(); !h.Eof(); h.Next())
    if (NaLista(ValorDaParte(n, "CST_N12"), kDesonerados)) soma += StrToFloatNFe(ValorDaParte(n, "vICMSDeson_N27a"));
  if (!DentroDe(soma, StrToFloatNFe(Valor("vICMSDeson_W04a")), "0.5")) Rejeitar();
}

namespace {
// vProd + vST + vFrete + vSeg + vOutro + vII + vIPI + vServ - vDesc of part W; vST is left out
// when the vehicle operation is a direct sale (tpOp_J02 "2").
template <typename Ler>
fb::Decimal TotalDaNota(Ler&& w, bool semST) {
  // With products 100, freight 10, ST 5 and discount 3 the result is 112, or 107 when semST is
  // set.
  fb::Decimal t;
  for (const char* campo : {"vProd_W07", "vFrete_W08", "vSeg_W09", "vOutro_W15", "vII_W11", "vIPI_W12", "vServ_W18"})
    t += StrToFloatNFe(w(campo));
  if (!semST) t += StrToFloatNFe(w("vST_W06"));
  return t - StrToFloatNFe(w("vDesc_W10"));
}
}  // namespace

void TqbkNFeGW16_NT003_2012::Check() {
  TqbkNFeRule::Check();
  if (Valor("tpNF_B11") != "1") return;
  TXmlDataSetNFe& w = Parte("W");
  const fb::Decimal total =
      TotalDaNota([&](const char* c) { return ValorDaParte(w, c); }, Valor("tpOp_J02") == "2");
  if (!DentroDe(StrToFloatNFe(Valor("vNF_W16")), total, "0.5")) Rejeitar();
}

void TqbkNFeGW16_NT005_2013::Check() {
  TqbkNFeRule::Check();
  // Only notes with tpNF_B11 "1" are checked, and a current CFOP starting with "3" also ends the
  // rule without a comparison.
  if (Valor("tpNF_B11") != "1" || ComecaCom(Valor("CFOP_I08"), "3")) return;
  TXmlDataSetNFe& w = Parte("W");
  const fb::Decimal desonerado = StrToFloatNFe(ValorDaParte(w, "vICMSDeson_W04a"));
  const fb::Decimal total =
      TotalDaNota([&](const char* c) { return ValorDaParte(w, c); }, Valor("tpOp_J02") == "2") - desonerado;
  const fb::Decimal vNF = StrToFloatNFe(Valor("vNF_W16"));
  // Two forms of the total pass: the one that ignores the exonerated ICMS, which must match
  // exactly, and the one that deducts it, within 1. With 100 before the deduction and 10
  // exonerated, 100.00 and 90.50 pass while 100.50 is rejected.
  if (vNF != total + desonerado && !DentroDe(vNF, total, "1")) Rejeitar();
}

// The tax burden of the items against the note's total: with no total, any burden rejects.
void TqbkNFeGW16b_NT003_2013::Check() {
  TqbkNFeRule::Check();
  fb::Decimal soma;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& m = Parte("M");
  for (h.First(); !h.Eof(); h.Next()) {
    // The field may not exist in the dataset, so its presence is tested before it is read; a
    // missing or empty value adds nothing.
    if (!m.CampoNFe("vTotTrib_M02")) continue;
    const std::string v = Valor("vTotTrib_M02");
    if (!v.empty()) soma += StrToFloatNFe(v);
  }
  TXmlDataSetNFe& w = Parte("W");
  for (w.First(); !w.Eof(); w.Next()) {
    const std::string total = w.CampoNFe("vTotTrib_W16a") ? ValorDaParte(w, "vTotTrib_W16a") : std::string();
    if (!total.empty()) {
      if (!DentroDe(soma, StrToFloatNFe(total), "1")) Rejeitar();
    } else if (soma > fb::Decimal(0)) {
      Rejeitar();
    }
  }
}

bool TqbkNFeRegraSomaUnica::SomaConfere(const char* parte, const char* campo, const char* total) {
  fb::Decimal soma;
  TXmlDataSetNFe& h = Parte("H");
  TXmlDataSetNFe& i = Parte("I");
  TXmlDataSetNFe& valores = Parte(parte);
  for (h.First(); !h.Eof(); h.Next())
    for (i.First(); !i.Eof(); i.Next()) {
      const std::string v = ValorDaParte(valores, campo);
      if (!v.empty()) soma += StrToFloatNFe(v);
    }
  const std::string nota = Valor(total);
  // A zero sum or an empty note total passes without a comparison, unlike GW16b above, where a
  // burden with no total is rejected. The true returned below is therefore not the outcome of the
  // comparison.
  if (!soma.isZero() && !nota.empty() && !DentroDe(soma, StrToFloatNFe(nota), "1")) Rejeitar();
  return true;
}

bool TqbkNFeGW16a::CheckItem() { return SomaConfere("M", "vTotTrib_M02", "vTotTrib_W16a"); }
bool TqbkNFeGW22b::CheckItem() { return SomaConfere("U", "vDeducao_U07", "vDeducao_W22b"); }
bool TqbkNFeGW22c::CheckItem() { return SomaConfere("U", "vOutro_U08", "vOutro_W22c"); }
bool TqbkNFeGW22d::CheckItem() { return SomaConfere("U", "vDescIncond_U09", "vDescIncond_W22d"); }
bool TqbkNFeGW22e::CheckItem() { return SomaConfere("U", "vDescCond_U10", "vDescCond_W22e"); }
bool TqbkNFeGW22f::CheckItem() { return SomaConfere("U", "vISSRet_U11", "vISSRet_W22f"); }

}  // namespace fb::nfe
