// Filling and writing an NF-e of 1, 50 and 500 items through the document component and the XML
// writing alone; then the notes it writes signed and validated through the outside-server layer
// side by side with xmlsec1 and libxml2 called directly (SignValidatePairs.h): writing a note
// should cost less than signing it.
#include <benchmark/benchmark.h>

#include "bench/CasaTemporaria.h"
#include "bench/platform/SignValidatePairs.h"

#include <filesystem>
#include <string>

#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "fiscal/nfe/model/qbkNFeDicionarios.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "platform/server/PlatformSettings.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

// The process-wide setting of these benchmarks: one temporary home holding the NF-e dictionaries,
// a test authority and an A1 certificate. The home comes first because each later step writes into
// it or points at it.
struct Ambiente {
  fs::path home;
  // Loaded from the same a1.pfx whose path goes into the signer settings below, so both forms
  // handed to the signing pairs stand for one certificate.
  fb::platform::CredentialPtr credencial;
  Ambiente() {
    home = benchcasa::casaTemporaria("nfe");
    fb::platform::PlatformSettings s;
    s.homeDir = home;
    s.programDir = home;
    fb::platform::setPlatformSettings(s);
    InstalarDicionariosNFe(home);
    // The authority is needed only to issue the certificate; a1.pfx and the loaded credential are
    // what the benchmarks use afterwards.
    auto ac = fb::platform::LocalCertificateAuthority::create(home / "ac");
    ac.issueA1(home / "a1.pfx", "senha", "EMPRESA TESTE LTDA", "12345678000195");
    // The password must match the one given to issueA1, and the one set again in the certificado
    // callback.
    credencial = fb::platform::loadPkcs12File(home / "a1.pfx", "senha");
  }
};

// Built on the first call and then shared, so the setup cost falls on whichever benchmark asks
// first, through configurar or a callback.
Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

void set(TqbkNFeDataSets& ds, const char* campo, const std::string& valor) { ds.Campo(campo).SetAsString(valor); }

// Fills one note in layout order: header, items, payment. It leaves the note unsaved; the callers
// run Salvar before reading GetLoteNFe().back().
void preencher(TqbkNFeDataSets& ds, int itens) {
  // Empties the batch, so a data set reused over many iterations doesn't carry earlier notes
  // along.
  ds.GetLoteNFe().clear();
  ds.Incluir();
  static const std::pair<const char*, const char*> kCabecalho[] = {
      {"versao_A02", "4.00"}, {"cUF_B02", "35"}, {"cNF_B03", "123"}, {"natOp_B04", "VENDA DE MERCADORIA"},
      {"mod_B06", "55"}, {"serie_B07", "1"}, {"nNF_B08", "1234"}, {"dhEmi_B09", "2019-05-10T10:00:00-03:00"},
      {"tpNF_B11", "1"}, {"idDest_B11a", "1"}, {"cMunFG_B12", "3550308"}, {"tpImp_B21", "1"}, {"tpEmis_B22", "1"},
      {"tpAmb_B24", "2"}, {"finNFe_B25", "1"}, {"indFinal_B25a", "0"}, {"indPres_B25b", "1"}, {"procEmi_B26", "0"},
      {"CNPJ_C02", "12345678000195"}, {"xNome_C03", "EMPRESA TESTE LTDA"}, {"xLgr_C06", "RUA DAS FLORES"},
      {"nro_C07", "100"}, {"xBairro_C09", "CENTRO"}, {"cMun_C10", "3550308"}, {"xMun_C11", "SAO PAULO"},
      {"UF_C12", "SP"}, {"CEP_C13", "01001000"}, {"IE_C17", "123456789012"}, {"CRT_C21", "3"},
      {"CNPJ_E02", "98765432000198"}, {"xNome_E04", "CLIENTE & FILHOS LTDA"}, {"xLgr_E06", "AVENIDA BRASIL"},
      {"nro_E07", "2000"}, {"xBairro_E09", "JARDIM"}, {"cMun_E10", "3304557"}, {"xMun_E11", "RIO DE JANEIRO"},
      {"UF_E12", "RJ"}, {"indIEDest_E16a", "1"}, {"IE_E17", "87654321"}, {"vBC_W03", "100.00"},
      {"vICMS_W04", "18.00"}, {"vICMSDeson_W04a", "0.00"}, {"vFCP_W04h", "0.00"}, {"vBCST_W05", "0.00"},
      {"vST_W06", "0.00"}, {"vFCPST_W06a", "0.00"}, {"vFCPSTRet_W06b", "0.00"}, {"vProd_W07", "100.00"},
      {"vFrete_W08", "0.00"}, {"vSeg_W09", "0.00"}, {"vDesc_W10", "0.00"}, {"vII_W11", "0.00"},
      {"vIPI_W12", "0.00"}, {"vIPIDevol_W12a", "0.00"}, {"vPIS_W13", "1.65"}, {"vCOFINS_W14", "7.60"},
      {"vOutro_W15", "0.00"}, {"vNF_W16", "100.00"}, {"modFrete_X02", "9"}};
  // The header is the same for every size, so differences between sizes come from the items.
  for (const auto& [c, v] : kCabecalho) set(ds, c, v);
  static const std::pair<const char*, const char*> kItem[] = {
      {"cEAN_I03", "SEM GTIN"}, {"NCM_I05", "84713012"}, {"CFOP_I08", "5102"}, {"uCom_I09", "UN"},
      {"qCom_I10", "1.0000"}, {"vUnCom_I10a", "100.0000000000"}, {"vProd_I11", "100.00"},
      {"cEANTrib_I12", "SEM GTIN"}, {"uTrib_I13", "UN"}, {"qTrib_I14", "1.0000"}, {"vUnTrib_I14a", "100.0000000000"},
      {"indTot_I17b", "1"}, {"vTotTrib_M02", "10.00"}, {"orig_N11", "0"}, {"CST_N12", "00"}, {"modBC_N13", "3"},
      {"vBC_N15", "100.00"}, {"pICMS_N16", "18.00"}, {"vICMS_N17", "18.00"}, {"CST_Q06", "01"}, {"vBC_Q07", "100.00"},
      {"pPIS_Q08", "1.65"}, {"vPIS_Q09", "1.65"}, {"CST_S06", "01"}, {"vBC_S07", "100.00"}, {"pCOFINS_S08", "7.60"},
      {"vCOFINS_S11", "7.60"}};
  // Counts from 1 because i is also the item number: with itens = 50 the last pass writes nItem
  // "50" and code "PROD50". Number, code and description vary; the kItem values repeat.
  for (int i = 1; i <= itens; ++i) {
    // The item must be opened before its fields are set, so that the values land in the new one.
    ds.IncluirItem();
    set(ds, "nItem_H02", std::to_string(i));
    set(ds, "cProd_I02", "PROD" + std::to_string(i));
    set(ds, "xProd_I04", "PRODUTO DE TESTE NUMERO " + std::to_string(i));
    for (const auto& [c, v] : kItem) set(ds, c, v);
  }
  ds.IncluirParte("YA");
  set(ds, "tPag_YA02", "01");
  set(ds, "vPag_YA03", "100.00");
  ds.SalvarParte("YA");
}

// Goes before the first preencher on a data set. Its call to ambiente() also makes sure the
// dictionary is installed before its path is used.
void configurar(TqbkNFeDataSets& ds) {
  ds.SetVersaoEsquema(pl_009);
  ds.SetXMLDicionario(CaminhoDicionarioNFe(ambiente().home, vm60, false).string());
}

// Filling the parts field by field and saving (the XML included), as the robot does per note.
void BM_PreencherESalvar(benchmark::State& state) {
  // One data set serves all iterations, so its construction and configuration stay out of the
  // timing.
  TqbkNFeDataSets ds;
  configurar(ds);
  for (auto _ : state) {
    preencher(ds, static_cast<int>(state.range(0)));
    ds.Salvar();
    benchmark::DoNotOptimize(ds.GetLoteNFe().back());
  }
}

// Writing the infNFe of a filled note.
void BM_EscreverXml(benchmark::State& state) {
  TqbkNFeDataSets ds;
  configurar(ds);
  preencher(ds, static_cast<int>(state.range(0)));
  ds.Salvar();
  // Only the conversion repeats; the filling and Salvar above are done once, untimed.
  for (auto _ : state) benchmark::DoNotOptimize(ds.Documento()->ConverterAuto());
  // The size shown is that of the text Salvar stored, not of the timed conversions' results.
  state.SetLabel(std::to_string(ds.GetLoteNFe().back().size()) + " bytes");
}

// The note as the robot signs it: the written infNFe inside its NFe element.
signpairs::Documento notaEscrita(int itens) {
  TqbkNFeDataSets ds;
  configurar(ds);
  preencher(ds, itens);
  ds.Salvar();
  // The saved text is the bare infNFe, so the NFe element and its namespace are added here.
  const std::string nfe = "<NFe xmlns=\"" + std::string(kNFeNamespace) + "\">" + ds.GetLoteNFe().back() + "</NFe>";
  // The second value is the Id the signature refers to: "NFe" followed by the access key read from
  // the text.
  return {nfe, "NFe" + ObterChaveInfNFe(nfe)};
}

// Initialising this constant runs the registration before main. The source's callbacks are filled
// in before registrar() is called.
const bool registrado = [] {
  auto& f = signpairs::fonte();
  f.documento = notaEscrita;
  f.certificado = [](fb::platform::TSignerSettings& s) {
    s.CaminhoCertificado = (ambiente().home / "a1.pfx").string();
    s.SenhaCertificado = "senha";
  };
  // ambiente() is reached only when a callback runs, so assigning them here doesn't create the
  // home or the certificate.
  f.credencial = [] { return ambiente().credencial; };
  return signpairs::registrar();
}();

}  // namespace

// The argument is the number of items; from 50 to 500 they grow tenfold, which shows how the cost
// scales.
BENCHMARK(BM_PreencherESalvar)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscreverXml)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
