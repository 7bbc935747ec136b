#include "fiscal/nfe/rules/qbkNFeRulesIdentificacao.h"

#include "common/Format.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"

#include <cstdlib>
#include <stdexcept>

namespace fb::nfe {

namespace {

// Characters 4 to 47 of ID_A03: the key after "NFe".
std::string ChaveDoId(const std::string& id) { return id.size() > 3 ? id.substr(3, 44) : std::string(); }

// Whole days between now and the date of the text (at midnight), in either direction.
bool MaisDeTrintaDias(const std::string& texto) {
  const fb::DateTime data = ConverterData(texto, "");
  const long long segundos = std::llabs(fb::DateTime::now().toEpochSeconds() - data.toEpochSeconds());
  return segundos / 86400 > 30;
}

// The date and time of a "YYYY-MM-DDThh:mm:ssTZD" text read as written (the zone ignored) lies
// more than 5 whole minutes after the current local date and time.
bool MaisDeCincoMinutosAFrente(const std::string& texto) {
  const std::string hora = ValidarHoraUTC(texto, "");
  if (hora.size() != 8) throw std::invalid_argument(fb::formatMessage("'%s' is not a valid time", hora));
  fb::DateTime momento = ConverterData(texto, "");
  auto parte = [&](std::size_t pos) {
    const std::string t = hora.substr(pos, 2);
    auto n = fb::parseInteger(t);
    if (!n) throw std::invalid_argument(fb::formatMessage("'%s' is not a valid time", hora));
    return static_cast<int>(*n);
  };
  momento.hour = parte(0);
  momento.minute = parte(3);
  momento.second = parte(6);
  if (!momento.valid()) throw std::invalid_argument(fb::formatMessage("'%s' is not a valid time", hora));
  fb::DateTime agora = fb::DateTime::now();
  agora.millisecond = 0;
  const long long diferenca = momento.toEpochSeconds() - agora.toEpochSeconds();
  return diferenca > 0 && diferenca / 60 > 5;
}

}  // namespace

void TqbkNFeGA03::Check() {
  TqbkNFeRule::Check();
  const auto chave = DecodificarChaveNFe(ChaveDoId(ValorDoCampo()), VersaoChave(), DiretorioLogErro());
  if (chave.DigitoVerificador != Valor("cDV_B23")) Rejeitar();
}

void TqbkNFeGB06::Check() {
  TqbkNFeRule::Check();
  const std::string mod = Valor("mod_B06");
  if (mod != "55" && mod != "65") Rejeitar();
}

void TqbkNFeGB06_1::Check() {
  TqbkNFeRule::Check();
  if (Valor("mod_B06") != "55") Rejeitar();
}

void TqbkNFeGB07::Check() {
  TqbkNFeRule::Check();
  const long long serie = StrToIntNFe(ValorDoCampo());
  if (serie >= 890 && serie <= 899) Rejeitar();
}

void TqbkNFeGB09::Check() {
  TqbkNFeRule::Check();
  if (MaisDeTrintaDias(ValorDoCampo())) Rejeitar();
}

void TqbkNFeGB09_1_NT003_2012::Check() {
  TqbkNFeRule::Check();
  if (MaisDeTrintaDias(ValorDoCampo()) && NaLista(ValorDaParte(Parte("B"), "tpEmis_B22"), {"1", "3", "6", "7"}))
    Rejeitar();
}

void TqbkNFeGB09_2::Check() {
  TqbkNFeRule::Check();
  if (MaisDeCincoMinutosAFrente(ValorDoCampo())) Rejeitar();
}

void TqbkNFeGB10_2::Check() {
  TqbkNFeRule::Check();
  if (Valor("tpNF_B11") == "1" && !Valor("dSaiEnt_B10").empty() &&
      DataPosterior(Valor("dSaiEnt_B10"), Valor("dEmi_B09")))
    Rejeitar();
}

void TqbkNFeGB10_3::Check() {
  TqbkNFeRule::Check();
  if (Valor("tpNF_B11") == "1" && !Valor("dhSaiEnt_B10").empty() &&
      DataPosterior(Valor("dhSaiEnt_B10"), Valor("dhEmi_B09")))
    Rejeitar();
}

void TqbkNFeGB10a::Check() {
  TqbkNFeRule::Check();
  if (!Valor("hSaiEnt_B10a").empty() && Valor("dSaiEnt_B10").empty()) Rejeitar();
}

void TqbkNFeGB12::Check() {
  TqbkNFeRule::Check();
  if (!ValidarCodigoMunicipio(Valor("cMunFG_B12"))) Rejeitar();
}

void TqbkNFeGB12_1::Check() {
  TqbkNFeRule::Check();
  if (Valor("cMunFG_B12").substr(0, 2) != Valor("cUF_B02")) Rejeitar();
}

void TqbkNFeGB21_2::Check() {
  TqbkNFeRule::Check();
  const std::string tpImp = Valor("tpImp_B21");
  if (tpImp == "4" || tpImp == "5") Rejeitar();
}

void TqbkNFeGB22::Check() {
  TqbkNFeRule::Check();
  if (Valor("tpEmis_B22") == "1" && (!Valor("dhCont_B28").empty() || !Valor("xJust_B29").empty())) Rejeitar();
}

void TqbkNFeGB22_1::Check() {
  TqbkNFeRule::Check();
  if (Valor("tpEmis_B22") == "9") Rejeitar();
}

void TqbkNFeGB22_3::Check() {
  TqbkNFeRule::Check();
  const std::string tpEmis = Valor("tpEmis_B22");
  if ((tpEmis == "3" || tpEmis == "6" || tpEmis == "7") && Valor("xJust_B29").empty()) Rejeitar();
}

void TqbkNFeGB23::Check() {
  TqbkNFeRule::Check();
  if (!ValidarChaveNFe(ChaveDoId(Valor("ID_A03")), VersaoChave(), DiretorioLogErro())) Rejeitar();
}

void TqbkNFeGB25b::Check() {
  TqbkNFeRule::Check();
  if (Valor("indPres_B25b") == "4") Rejeitar();
}

void TqbkNFeGB26::Check() {
  TqbkNFeRule::Check();
  const std::string proc = Valor("procEmi_B26");
  if (proc != "0" && proc != "3") Rejeitar();
}

void TqbkNFeGB26_1::Check() {
  TqbkNFeRule::Check();
  const std::string proc = Valor("procEmi_B26");
  if ((proc == "1" || proc == "2") && Valor("tpEmis_B22") != "1") Rejeitar();
}

void TqbkNFeGB28::Check() {
  TqbkNFeRule::Check();
  const std::string dhCont = Valor("dhCont_B28");
  if (dhCont.empty()) return;
  if (VersaoManual() == 4) {
    if (MaisDeCincoMinutosAFrente(ValorDoCampo()) || DataPosterior(Valor("dhEmi_B09"), dhCont)) Rejeitar();
  } else if (DataPosterior(Valor("dEmi_B09"), dhCont)) {
    Rejeitar();
  }
}

void TqbkNFeJ02_c_NT003_2012::Check() {
  TqbkNFeRule::Check();
  const std::string id = Valor("ID_A03");
  const long long ano = StrToIntNFe(id.size() > 5 ? id.substr(5, 2) : std::string());
  if (ano > fb::DateTime::now().year % 100 || ano < 6) Rejeitar();
}

void TqbkNFeB09_30_NT015_002::Check() {
  TqbkNFeRule::Check();
  if (DataPosterior(Valor("dhEmi_B09"), "2006-09-14T00:01:00-03:00")) Rejeitar();
}

void TqbkNFeGD01::Check() {
  TqbkNFeRule::Check();
  if (ParteInformada("D")) Rejeitar();
}

void TqbkNFeGD01_2::Check() {
  TqbkNFeRule::Check();
  const std::string proc = Valor("procEmi_B26");
  if (proc == "1" || proc == "2") Rejeitar();
}

}  // namespace fb::nfe
