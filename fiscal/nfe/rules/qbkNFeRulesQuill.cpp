#include "fiscal/nfe/rules/qbkNFeRulesQuill.h"

namespace fb::nfe {

// A recipient abroad carries no CNPJ, and its CPF is left out of the XML.
void TqbkNFeQuill1::Check() {
  TqbkNFeRule::Check();
  if (Valor("UF_E12") == "EX") {
    Escrever("CNPJ_E02", "");
    Escrever("CPF_E03", "NULL");
  }
}

// A recipient with a CPF: its CNPJ is left out of the XML.
void TqbkNFeQuill2::Check() {
  TqbkNFeRule::Check();
  const std::string cpf = Valor("CPF_E03");
  if (!cpf.empty() && !IgualSemCaixa(cpf, "NULL")) Escrever("CNPJ_E02", "NULL");
}

// A note without its own code takes its number as the code.
void TqbkNFeQuill3::Check() {
  TqbkNFeRule::Check();
  const std::string cNF = Valor("cNF_B03");
  if (cNF.empty() || cNF == "0") Escrever("cNF_B03", Valor("nNF_B08"));
}

void TqbkNFeQuill4::Check() {
  TqbkNFeRule::Check();
  if (Valor("verProc_B27").empty()) Escrever("verProc_B27", "1.0");
}

}  // namespace fb::nfe
