/*
 * Checks the parties of the note: the issuer (C) and the recipient (E), including their documents,
 * addresses, country and state registrations. Each Check runs the base Check, reads fields through
 * Valor and calls Rejeitar on a bad combination. Many recipient rules depend on idDest_B11a (1
 * internal, 2 interstate, 3 abroad) or on UF_E12 being "EX", and several come in pairs that test
 * the same field from each of these two sides. CFOP 6667 and the fuel consumption state open
 * exceptions for fuel sales.
 */
#include "fiscal/nfe/rules/qbkNFeRulesPartes.h"

#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <functional>

namespace fb::nfe {

namespace {

// The fuel-destination exception of GE12.2 and GE12.3: with UFCons_LA06 informed, part I is
// walked and the exception applies when some record's UFCons_LA06 (read through Campo) passes
// equality with UF_C12 matches `quandoIgual`.
bool ExcecaoCombustivel(TXmlDataSetNFe& parteI, const std::function<std::string(const char*)>& valor,
                        bool quandoIgual) {
  if (valor("UFCons_LA06").empty()) return false;
  const std::string ufEmitente = valor("UF_C12");
  for (parteI.First(); !parteI.Eof(); parteI.Next())
    if ((valor("UFCons_LA06") == ufEmitente) == quandoIgual) return true;
  return false;
}

}  // namespace

void TqbkNFeGC02::Check() {
  TqbkNFeRule::Check();
  const std::string cnpj = Valor("CNPJ_C02");
  if (!cnpj.empty() && !CNPJValido(cnpj)) Rejeitar();
}

void TqbkNFeGC02_a::Check() {
  TqbkNFeRule::Check();
  // An issuer identified by CPF is accepted only when part D is informed as well.
  if (!Valor("CPF_C02a").empty() && !ParteInformada("D")) Rejeitar();
}

void TqbkNFeGC02_a1::Check() {
  TqbkNFeRule::Check();
  const std::string cpf = Valor("CPF_C02a");
  if (!cpf.empty() && !CPFValido(cpf)) Rejeitar();
}

void TqbkNFeGC10::Check() {
  TqbkNFeRule::Check();
  // The issuer's municipality has no exemption: an empty code goes to the validator too.
  if (!ValidarCodigoMunicipio(Valor("cMun_C10"))) Rejeitar();
}

void TqbkNFeGC10_1::Check() {
  TqbkNFeRule::Check();
  // Code 3550308 gives 35, which must equal cUF_B02. On an empty code substr returns an empty
  // text, so the rule rejects it whenever cUF_B02 is filled.
  if (Valor("cMun_C10").substr(0, 2) != Valor("cUF_B02")) Rejeitar();
}

void TqbkNFeGC17::Check() {
  TqbkNFeRule::Check();
  if (Valor("IE_C17").empty()) Rejeitar();
}

void TqbkNFeGC18_14::Check() {
  TqbkNFeRule::Check();
  if (!Valor("IEST_C18").empty() && Valor("idDest_B11a") == "3") Rejeitar();
}

void TqbkNFeGC18_40::Check() {
  TqbkNFeRule::Check();
  const std::string iest = Valor("IEST_C18");
  // The emptiness test comes first because an empty IEST would otherwise equal an empty IE_C17 or
  // IE_E17 and be rejected.
  if (!iest.empty() && (iest == Valor("IE_C17") || iest == Valor("IE_E17"))) Rejeitar();
}

void TqbkNFeGE01::Check() {
  TqbkNFeRule::Check();
  if (Parte("E").RecordCount() == 0) Rejeitar();
}

void TqbkNFeGE02::Check() {
  TqbkNFeRule::Check();
  if (Valor("UF_E12") == "EX" && !Valor("CNPJ_E02").empty()) Rejeitar();
}

void TqbkNFeGE02_1::Check() {
  TqbkNFeRule::Check();
  // A recipient in the country needs one of the two documents; either is enough here, and their
  // check digits are left to TqbkNFeGE02_2 and TqbkNFeGE03.
  if (Valor("UF_E12") != "EX" && Valor("CNPJ_E02").empty() && Valor("CPF_E03").empty()) Rejeitar();
}

void TqbkNFeGE02_2::Check() {
  TqbkNFeRule::Check();
  const std::string cnpj = Valor("CNPJ_E02");
  if (!cnpj.empty() && !IgualSemCaixa(cnpj, "NULL") && !CNPJValido(cnpj)) Rejeitar();
}

void TqbkNFeGE03::Check() {
  TqbkNFeRule::Check();
  const std::string cpf = Valor("CPF_E03");
  if (!cpf.empty() && !IgualSemCaixa(cpf, "NULL") && !CPFValido(cpf)) Rejeitar();
}

void TqbkNFeGE03a::Check() {
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "3" && Valor("idEstrangeiro_E03a").empty()) Rejeitar();
}

void TqbkNFeGE03a_1::Check() {
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "2" && !Valor("idEstrangeiro_E03a").empty() && !ParteITemCFOP("6667")) Rejeitar();
}

// An internal operation with a foreign recipient must be presential (our reading of the
// authority's rule 722, beside 723's final-consumer test).
void TqbkNFeGE03a_2::Check() {
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "1" && !Valor("idEstrangeiro_E03a").empty() && Valor("indPres_B25b") != "1")
    Rejeitar();
}

// Beside TqbkNFeGE03a_2, which asks for a presential operation, this one asks that the foreign
// recipient of an internal operation be the final consumer. Such a note must satisfy both.
void TqbkNFeGE03a_3::Check() {
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "1" && !Valor("idEstrangeiro_E03a").empty() && Valor("indFinal_B25a") != "1")
    Rejeitar();
}

void TqbkNFeGE04::Check() {
  TqbkNFeRule::Check();
  if (Valor("xNome_E04").empty()) Rejeitar();
}

void TqbkNFeGE05::Check() {
  TqbkNFeRule::Check();
  if (Parte("E").RecordCount() == 0) Rejeitar();
}

void TqbkNFeGE10::Check() {
  TqbkNFeRule::Check();
  if (!IgualSemCaixa(Valor("UF_E12"), "EX") && !ValidarCodigoMunicipio(Valor("cMun_E10"))) Rejeitar();
}

void TqbkNFeGE10_1::Check() {
  TqbkNFeRule::Check();
  const std::string uf = Valor("UF_E12");
  // Compares the state prefix alone; whether the whole code exists is tested by TqbkNFeGE10.
  if (uf != "EX" && Valor("cMun_E10").substr(0, 2) != ObterCodigoUF(uf)) Rejeitar();
}

void TqbkNFeGE10_2::Check() {
  TqbkNFeRule::Check();
  if (Valor("UF_E12") == "EX" && Valor("cMun_E10") != "9999999") Rejeitar();
}

// Same requirement as TqbkNFeGE10_2, triggered by the destination indicator instead of the
// recipient's state.
void TqbkNFeGE10_2_NT005_2013::Check() {
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "3" && Valor("cMun_E10") != "9999999") Rejeitar();
}

void TqbkNFeGE12::Check() {
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "3" && Valor("UF_E12") != "EX") Rejeitar();
}

void TqbkNFeGE12_1::Check() {
  TqbkNFeRule::Check();
  // The same CFOP 6667 exception as in TqbkNFeGE03a_1, here for the recipient's state.
  if (Valor("idDest_B11a") == "2" && Valor("UF_E12") == "EX" && !ParteITemCFOP("6667")) Rejeitar();
}

void TqbkNFeGE12_2::Check() {
  TqbkNFeRule::Check();
  // An interstate note whose recipient is in the issuer's own state is rejected, unless the
  // recipient's CNPJ equals CNPJ_BA06 or the fuel is consumed in a state other than the issuer's.
  if (Valor("idDest_B11a") == "2" && IgualSemCaixa(Valor("UF_E12"), Valor("UF_C12")) &&
      Valor("CNPJ_E02") != Valor("CNPJ_BA06") &&
      !ExcecaoCombustivel(Parte("I"), [this](const char* c) { return Valor(c); }, false))
    Rejeitar();
}

void TqbkNFeGE12_3::Check() {
  // The opposite case: an internal note to another state. It passes when the buyer is the final
  // consumer or the fuel is consumed in the issuer's state.
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "1" && Valor("indFinal_B25a") == "0" &&
      !IgualSemCaixa(Valor("UF_E12"), Valor("UF_C12")) &&
      !ExcecaoCombustivel(Parte("I"), [this](const char* c) { return Valor(c); }, true))
    Rejeitar();
}

void TqbkNFeGE14::Check() {
  TqbkNFeRule::Check();
  const std::string pais = Valor("cPais_E14");
  // 1058 is Brazil's country code, so a recipient abroad must carry another one; a missing code is
  // rejected as well.
  if (Valor("UF_E12") == "EX" && (pais == "1058" || pais.empty())) Rejeitar();
}

void TqbkNFeGE14_NT005_2013::Check() {
  TqbkNFeRule::Check();
  const std::string pais = Valor("cPais_E14");
  if (Valor("idDest_B11a") == "3" && (pais == "1058" || pais.empty())) Rejeitar();
}

void TqbkNFeGE14_1::Check() {
  TqbkNFeRule::Check();
  if (Valor("UF_E12") != "EX" && Valor("cPais_E14") != "1058") Rejeitar();
}

void TqbkNFeGE14_1_NT005_2013::Check() {
  TqbkNFeRule::Check();
  const std::string idDest = Valor("idDest_B11a");
  // Each return lets one accepted case through: destination abroad, which TqbkNFeGE14_NT005_2013
  // handles, or country 1058; then an internal sale to an identified foreigner; then an interstate
  // one with CFOP 6667. Whatever is left has a foreign or empty country without a reason for it.
  if (idDest == "3" || Valor("cPais_E14") == "1058") return;
  if (idDest == "1" && !Valor("idEstrangeiro_E03a").empty()) return;
  if (idDest == "2" && ParteITemCFOP("6667")) return;
  Rejeitar();
}

void TqbkNFeGE16a::Check() {
  TqbkNFeRule::Check();
  if (Valor("idDest_B11a") == "3" && Valor("indIEDest_E16a") != "9") Rejeitar();
}

void TqbkNFeGE17::Check() {
  TqbkNFeRule::Check();
  const std::string ie = Valor("IE_E17");
  // Accepts the word "ISENTO" for a recipient abroad, while TqbkNFeGE17_3 rejects any filled
  // registration, that word included.
  if (Valor("UF_E12") == "EX" && !ie.empty() && ie != "ISENTO") Rejeitar();
}

void TqbkNFeGE17_1::Check() {
  TqbkNFeRule::Check();
  // Indicator 1 demands a registration and indicator 2, in TqbkNFeGE17_2, forbids one; neither
  // rule tests indicator 9.
  if (Valor("indIEDest_E16a") == "1" && Valor("IE_E17").empty()) Rejeitar();
}

void TqbkNFeGE17_2::Check() {
  TqbkNFeRule::Check();
  if (Valor("indIEDest_E16a") == "2" && !Valor("IE_E17").empty()) Rejeitar();
}

void TqbkNFeGE17_3::Check() {
  TqbkNFeRule::Check();
  if (!Valor("IE_E17").empty() && Valor("UF_E12") == "EX") Rejeitar();
}

}  // namespace fb::nfe
