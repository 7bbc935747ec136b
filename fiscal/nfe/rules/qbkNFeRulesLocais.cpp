#include "fiscal/nfe/rules/qbkNFeRulesLocais.h"

#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

namespace fb::nfe {

void TqbkNFeGF02::Check() {
  TqbkNFeRule::Check();
  const std::string cnpj = Valor("CNPJ_F02");
  // An absent field may arrive empty or as the text "NULL" in any case; both are exempt, so the
  // check digits are tested only on a real number.
  if (!cnpj.empty() && !IgualSemCaixa(cnpj, "NULL") && !CNPJValido(cnpj)) Rejeitar();
}

void TqbkNFeGF02_a::Check() {
  TqbkNFeRule::Check();
  const std::string cpf = Valor("CPF_F02a");
  if (!cpf.empty() && !IgualSemCaixa(cpf, "NULL") && !CPFValido(cpf)) Rejeitar();
}

void TqbkNFeGF07::Check() {
  TqbkNFeRule::Check();
  // For a place abroad the municipality must be exactly 9999999; an empty code is rejected too.
  if (Valor("UF_F09") == "EX" && Valor("cMun_F07") != "9999999") Rejeitar();
}

void TqbkNFeGF07_1::Check() {
  TqbkNFeRule::Check();
  const std::string uf = Valor("UF_F09");
  // With a national state filled in, an empty municipality is not exempt: it goes to the validator
  // like any other code.
  if (!uf.empty() && !IgualSemCaixa(uf, "EX") && !ValidarCodigoMunicipio(Valor("cMun_F07"))) Rejeitar();
}

void TqbkNFeGF07_2::Check() {
  TqbkNFeRule::Check();
  // A place abroad has no state code: it is exempt.
  const std::string cMun = Valor("cMun_F07");
  const std::string uf = Valor("UF_F09");
  // The first two digits of a municipality code are its state's code: 3550308 gives 35, which must
  // match the code of SP.
  if (!cMun.empty() && !IgualSemCaixa(uf, "EX") && cMun.substr(0, 2) != ObterCodigoUF(uf)) Rejeitar();
}

void TqbkNFeGG02::Check() {
  TqbkNFeRule::Check();
  const std::string cnpj = Valor("CNPJ_G02");
  if (!cnpj.empty() && !IgualSemCaixa(cnpj, "NULL") && !CNPJValido(cnpj)) Rejeitar();
}

void TqbkNFeGG02_a::Check() {
  TqbkNFeRule::Check();
  const std::string cpf = Valor("CPF_G02a");
  if (!cpf.empty() && !IgualSemCaixa(cpf, "NULL") && !CPFValido(cpf)) Rejeitar();
}

void TqbkNFeGG07::Check() {
  TqbkNFeRule::Check();
  if (Valor("UF_G09") == "EX" && Valor("cMun_G07") != "9999999") Rejeitar();
}

void TqbkNFeGG07_1::Check() {
  TqbkNFeRule::Check();
  const std::string uf = Valor("UF_G09");
  if (!uf.empty() && !IgualSemCaixa(uf, "EX") && !ValidarCodigoMunicipio(Valor("cMun_G07"))) Rejeitar();
}

void TqbkNFeGG07_2::Check() {
  TqbkNFeRule::Check();
  // A place abroad has no state code: it is exempt.
  const std::string cMun = Valor("cMun_G07");
  const std::string uf = Valor("UF_G09");
  if (!cMun.empty() && !IgualSemCaixa(uf, "EX") && cMun.substr(0, 2) != ObterCodigoUF(uf)) Rejeitar();
}

// Same test as TqbkNFeGG07_1, but "EX" is compared exactly, so "ex" would go on to the
// municipality check.
void TqbkNFeG07_20_NT015_002::Check() {
  TqbkNFeRule::Check();
  const std::string uf = Valor("UF_G09");
  if (!uf.empty() && uf != "EX" && !ValidarCodigoMunicipio(Valor("cMun_G07"))) Rejeitar();
}

void TqbkNFeGX04::Check() {
  TqbkNFeRule::Check();
  const std::string cnpj = Valor("CNPJ_X04");
  // Unlike the F and G rules, the text "NULL" gets no exemption here and reaches the validator.
  if (!cnpj.empty() && !CNPJValido(cnpj)) Rejeitar();
}

// Sales of fuel need an identified carrier.
void TqbkNFeGX04_1::Check() {
  TqbkNFeRule::Check();
  TXmlDataSetNFe& i = Parte("I");
  for (i.First(); !i.Eof(); i.Next()) {
    const bool combustivel =
        NaLista(ValorDaParte(i, "CFOP_I08"),
                {"1651", "1652", "1653", "1658", "1659", "1660", "1661", "1662", "2651", "2652", "2653", "2658",
                 "2659", "2660", "2661", "2662", "5651", "5652", "5653", "5654", "5655", "5656", "5657", "5658",
                 "5659", "5660", "5661", "5662", "5666", "5667", "6651", "6652", "6653", "6654", "6655", "6656",
                 "6657", "6658", "6659", "6660", "6661", "6662", "6666", "6667", "7651", "7654", "7667"});
    // Only fuel items of a note with purpose 1 and a carrier outside "EX" go on to the
    // identification test.
    if (!combustivel || Valor("finNFe_B25") != "1" || Valor("UF_X10") == "EX") continue;
    const std::string cnpj = Valor("CNPJ_X04");
    const std::string cpf = Valor("CPF_X05");
    // One document is enough, but each one informed must be valid: a good CNPJ beside a bad CPF is
    // still rejected.
    if ((cnpj.empty() && cpf.empty()) || (!cnpj.empty() && !CNPJValido(cnpj)) || (!cpf.empty() && !CPFValido(cpf)))
      Rejeitar();
  }
}

void TqbkNFeGX05::Check() {
  TqbkNFeRule::Check();
  const std::string cpf = Valor("CPF_X05");
  if (!cpf.empty() && !CPFValido(cpf)) Rejeitar();
}

void TqbkNFeGX07::Check() {
  TqbkNFeRule::Check();
  // A state registration means nothing without the state that issued it.
  if (!Valor("IE_X07").empty() && Valor("UF_X10").empty()) Rejeitar();
}

void TqbkNFeGX17::Check() {
  TqbkNFeRule::Check();
  const std::string cMun = Valor("cMunFG_X17");
  if (!cMun.empty() && !ValidarCodigoMunicipio(cMun)) Rejeitar();
}

namespace {
bool AlgumLocalExportacao(const std::string& uf, const std::string& local, const std::string& despacho) {
  return !uf.empty() || !local.empty() || !despacho.empty();
}
}  // namespace

// An outgoing note to abroad needs at least one of the three export places; it is rejected only
// when all are empty.
void TqbkNFeGZA01::Check() {
  TqbkNFeRule::Check();
  if (Valor("tpNF_B11") == "1" && Valor("idDest_B11a") == "3" &&
      !AlgumLocalExportacao(Valor("UFSaidaPais_ZA02"), Valor("xLocExporta_ZA03"), Valor("xLocDespacho_ZA04")))
    Rejeitar();
}

void TqbkNFeGZA01_1::Check() {
  TqbkNFeRule::Check();
  // The reverse of TqbkNFeGZA01: a single filled place is enough to reject an incoming note or one
  // whose destination is not abroad.
  if (AlgumLocalExportacao(Valor("UFSaidaPais_ZA02"), Valor("xLocExporta_ZA03"), Valor("xLocDespacho_ZA04")) &&
      (Valor("tpNF_B11") == "0" || Valor("idDest_B11a") != "3"))
    Rejeitar();
}

void TqbkNFeGZB02::Check() {
  TqbkNFeRule::Check();
  if (Valor("motDesICMS_N28") == "8" && Valor("xNEmp_ZB02").empty()) Rejeitar();
}

}  // namespace fb::nfe
