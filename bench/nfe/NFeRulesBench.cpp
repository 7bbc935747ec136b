// The official rules of manual version 4 (ValidarRegras(1) with pl_008h) over notes of 1, 50,
// 500 and 990 items (the layout's maximum), beside filling and saving the same notes. The rules
// walk the items once per rule, so their cost should grow with the items as filling does. The
// runs are interleaved and repeated (bench/PairedMain.cpp); the end of the output gives the ratio
// of the medians from each size to the next (990 against 500 items).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/CasaTemporaria.h"
#include "common/Format.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "fiscal/nfe/model/qbkNFeDicionarios.h"
#include "fiscal/nfe/rules/qbkNFeRules.h"
#include "platform/server/PlatformSettings.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

const fs::path& home() {
  static const fs::path h = [] {
    fs::path p = benchcasa::casaTemporaria("nfe-rules");
    fb::platform::PlatformSettings s;
    s.homeDir = p;
    s.programDir = p;
    fb::platform::setPlatformSettings(s);
    InstalarDicionariosNFe(p);
    // The note is dated 2019-05-10 10:00; the date rules compare it with the clock.
    fb::setClockSource([] { return fb::localTimePoint(fb::DateTime{2019, 5, 10, 10, 0, 0, 0}); });
    InstalarRegrasNFe();
    return p;
  }();
  return h;
}

void set(TqbkNFeDataSets& ds, const char* campo, const std::string& valor) { ds.Campo(campo).SetAsString(valor); }

std::string valor(int itens, const char* unitario) {
  return (fb::Decimal(itens) * *fb::Decimal::parse(unitario)).toFixed(2);
}

// A 3.10 note that passes table 4: n items of 100.00 at 18 per cent, totals to match.
void preencher(TqbkNFeDataSets& ds, int itens) {
  ds.GetLoteNFe().clear();
  ds.Incluir();
  static const std::pair<const char*, const char*> kCabecalho[] = {
      {"versao_A02", "3.10"}, {"cUF_B02", "35"}, {"cNF_B03", "123"}, {"natOp_B04", "VENDA DE MERCADORIA"},
      {"indPag_B05", "0"}, {"mod_B06", "55"}, {"serie_B07", "1"}, {"nNF_B08", "1234"},
      {"dhEmi_B09", "2019-05-10T10:00:00-03:00"}, {"dhSaiEnt_B10", "2019-05-10T11:00:00-03:00"},
      {"tpNF_B11", "1"}, {"idDest_B11a", "1"}, {"cMunFG_B12", "3550308"}, {"tpImp_B21", "1"},
      {"tpEmis_B22", "1"}, {"tpAmb_B24", "2"}, {"finNFe_B25", "1"}, {"indFinal_B25a", "0"},
      {"indPres_B25b", "1"}, {"procEmi_B26", "0"}, {"CNPJ_C02", "12345678000195"},
      {"xNome_C03", "EMPRESA TESTE LTDA"}, {"xLgr_C06", "RUA DAS FLORES"}, {"nro_C07", "100"},
      {"xBairro_C09", "CENTRO"}, {"cMun_C10", "3550308"}, {"xMun_C11", "SAO PAULO"}, {"UF_C12", "SP"},
      {"CEP_C13", "01001000"}, {"cPais_C14", "1058"}, {"xPais_C15", "BRASIL"}, {"IE_C17", "123456789012"},
      {"CRT_C21", "3"}, {"CNPJ_E02", "98765432000198"}, {"xNome_E04", "CLIENTE DE TESTE SA"},
      {"xLgr_E06", "AVENIDA BRASIL"}, {"nro_E07", "2000"}, {"xBairro_E09", "JARDIM"}, {"cMun_E10", "3550308"},
      {"xMun_E11", "SAO PAULO"}, {"UF_E12", "SP"}, {"CEP_E13", "01001000"}, {"cPais_E14", "1058"},
      {"xPais_E15", "BRASIL"}, {"indIEDest_E16a", "1"}, {"IE_E17", "87654321"}, {"vICMSDeson_W04a", "0.00"},
      {"vBCST_W05", "0.00"}, {"vST_W06", "0.00"}, {"vFrete_W08", "0.00"}, {"vSeg_W09", "0.00"},
      {"vDesc_W10", "0.00"}, {"vII_W11", "0.00"}, {"vIPI_W12", "0.00"}, {"vOutro_W15", "0.00"},
      {"modFrete_X02", "9"}};
  for (const auto& [c, v] : kCabecalho) set(ds, c, v);
  set(ds, "vBC_W03", valor(itens, "100"));
  set(ds, "vICMS_W04", valor(itens, "18"));
  set(ds, "vProd_W07", valor(itens, "100"));
  set(ds, "vPIS_W13", valor(itens, "1.65"));
  set(ds, "vCOFINS_W14", valor(itens, "7.60"));
  set(ds, "vNF_W16", valor(itens, "100"));
  set(ds, "vTotTrib_W16a", valor(itens, "10"));
  static const std::pair<const char*, const char*> kItem[] = {
      {"cEAN_I03", ""}, {"NCM_I05", "84713012"}, {"CFOP_I08", "5102"}, {"uCom_I09", "UN"},
      {"qCom_I10", "1.0000"}, {"vUnCom_I10a", "100.0000000000"}, {"vProd_I11", "100.00"},
      {"cEANTrib_I12", ""}, {"uTrib_I13", "UN"}, {"qTrib_I14", "1.0000"}, {"vUnTrib_I14a", "100.0000000000"},
      {"indTot_I17b", "1"}, {"vTotTrib_M02", "10.00"}, {"orig_N11", "0"}, {"CST_N12", "00"}, {"modBC_N13", "3"},
      {"vBC_N15", "100.00"}, {"pICMS_N16", "18.00"}, {"vICMS_N17", "18.00"}, {"CST_Q06", "01"},
      {"vBC_Q07", "100.00"}, {"pPIS_Q08", "1.65"}, {"vPIS_Q09", "1.65"}, {"CST_S06", "01"}, {"vBC_S07", "100.00"},
      {"pCOFINS_S08", "7.60"}, {"vCOFINS_S11", "7.60"}};
  for (int i = 1; i <= itens; ++i) {
    ds.IncluirItem();
    set(ds, "nItem_H02", std::to_string(i));
    set(ds, "cProd_I02", "PROD" + std::to_string(i));
    set(ds, "xProd_I04", "PRODUTO DE TESTE NUMERO " + std::to_string(i));
    for (const auto& [c, v] : kItem) set(ds, c, v);
    ds.SalvarItem();
  }
}

void configurar(TqbkNFeDataSets& ds) {
  ds.SetVersaoEsquema(pl_008h);
  ds.SetXMLDicionario(CaminhoDicionarioNFe(home(), vm50a, false).string());
}

// Filling the parts field by field and saving (the XML included).
void BM_PreencherESalvar(benchmark::State& state) {
  TqbkNFeDataSets ds;
  configurar(ds);
  for (auto _ : state) {
    preencher(ds, static_cast<int>(state.range(0)));
    ds.Salvar();
    benchmark::DoNotOptimize(ds.GetLoteNFe().back());
  }
}

// The whole of table 4 over the saved note.
void BM_RegrasTabela4(benchmark::State& state) {
  TqbkNFeDataSets ds;
  configurar(ds);
  preencher(ds, static_cast<int>(state.range(0)));
  ds.Salvar();
  ds.ValidarRegras(1);  // a note that does not pass fails the benchmark here, before timing
  for (auto _ : state) ds.ValidarRegras(1);
}

}  // namespace

BENCHMARK(BM_PreencherESalvar)->Arg(1)->Arg(50)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegrasTabela4)->Arg(1)->Arg(50)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond);
