// The DACTE print data: processed CT-e become print datasets and the print-data JSON that the
// outside server hands to the print engine; the document lines and their continuation, the
// quantity sums, the FS-DA code, batches, QR codes and phrases, the modals, the line delimiter,
// the messages of each step, the debug files.
#include "tests/cte/CTeDacteSupport.h"
#include "tests/report/DadosImpressaoJson.h"

#include "fiscal/cte/qbkCTeException.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <locale>
#include <fstream>
#include <functional>

using namespace fb::cte;
using namespace dactetest;
namespace fs = std::filesystem;

namespace {

// ---- the CT-e of the tests

// A road CT-e whose transport was originated by 10 documents: 6 previous ones (4 of an issuer with
// a CNPJ: three on paper, one electronic; 2 on paper of an issuer with a CPF) and 4 NF-e.
Roteiro rodoviarioDezDocumentos(const char* nCT = "1") {
  Roteiro r;
  cabecalho(r, nCT, "01");
  infNFe(r, 4);
  r.push_back({Passo::IncluirParte, "emiDocAnt", ""});
  campos(r, {{"CNPJ_284", "12345678000195"}, {"IE_286", "111222333444"}, {"UF_287", "SP"}, {"xNome_288", "EMISSOR ANTERIOR"}});
  r.push_back({Passo::IncluirParte, "idDocAnt", ""});
  grupo(r, "idDocAntPap", {{"tpDoc_291", "07"}, {"serie_292", "1"}, {"nDoc_294", "1001"}, {"dEmi_295", "2024-01-10"}});
  grupo(r, "idDocAntPap", {{"tpDoc_291", "10"}, {"serie_292", "2"}, {"nDoc_294", "1002"}, {"dEmi_295", "2024-01-10"}});
  grupo(r, "idDocAntPap", {{"tpDoc_291", "13"}, {"serie_292", "4"}, {"nDoc_294", "1003"}, {"dEmi_295", "2024-01-10"}});
  r.push_back({Passo::SalvarParte, "idDocAnt", ""});
  r.push_back({Passo::IncluirParte, "idDocAnt", ""});
  grupo(r, "idDocAntEle", {{"chCTe_1410", "35240112345678000195570010000000091000000095"}});
  r.push_back({Passo::SalvarParte, "idDocAnt", ""});
  r.push_back({Passo::SalvarParte, "emiDocAnt", ""});
  r.push_back({Passo::IncluirParte, "emiDocAnt", ""});
  campos(r, {{"CPF_285", "12345678901"}, {"IE_286", "998877665544"}, {"UF_287", "RJ"}, {"xNome_288", "TRANSPORTADOR AUTONOMO"}});
  r.push_back({Passo::IncluirParte, "idDocAnt", ""});
  grupo(r, "idDocAntPap", {{"tpDoc_291", "12"}, {"serie_292", "3"}, {"nDoc_294", "2001"}, {"dEmi_295", "2024-01-11"}});
  grupo(r, "idDocAntPap", {{"tpDoc_291", "08"}, {"serie_292", "5"}, {"nDoc_294", "2002"}, {"dEmi_295", "2024-01-11"}});
  r.push_back({Passo::SalvarParte, "idDocAnt", ""});
  r.push_back({Passo::SalvarParte, "emiDocAnt", ""});
  campos(r, {{"RNTRC_305", "12345678"}});
  r.push_back({Passo::Salvar, "", ""});
  return r;
}

// The steps with rows of a group added before the CT-e's end.
Roteiro mais(Roteiro r, const Roteiro& extra) {
  auto fim = r.end() - 1;
  r.insert(fim, extra.begin(), extra.end());
  return r;
}

// The steps without the rows of a group.
Roteiro sem(const Roteiro& r, const std::string& grupo) {
  Roteiro out;
  bool dentro = false;
  for (const auto& p : r) {
    if (p.tipo == Passo::IncluirParte && p.nome == grupo) dentro = true;
    if (!dentro) out.push_back(p);
    if (p.tipo == Passo::SalvarParte && p.nome == grupo) dentro = false;
  }
  return out;
}

// A road CT-e originated by an NF of the sender, whose cargo is measured in KG (gross weight
// twice, the measure once in mixed case), in TON and in M3.
Roteiro rodoviarioNotasEQuantidades() {
  Roteiro r;
  cabecalho(r, "5", "01");
  r = sem(r, "infQ");
  grupo(r, "infQ", {{"cUnid_274", "01"}, {"tpMed_275", "PESO BRUTO"}, {"qCarga_276", "100.5000"}});
  grupo(r, "infQ", {{"cUnid_274", "01"}, {"tpMed_275", "Peso Bruto"}, {"qCarga_276", "0.5000"}});
  grupo(r, "infQ", {{"cUnid_274", "02"}, {"tpMed_275", "PESO AFORADO"}, {"qCarga_276", "2.0000"}});
  grupo(r, "infQ", {{"cUnid_274", "00"}, {"tpMed_275", "CUBAGEM"}, {"qCarga_276", "1.2345"}});
  grupo(r, "infNF", {{"mod_1425", "01"}, {"serie_132", "1"}, {"nDoc_133", "4321"}, {"dEmi_134", "2024-01-10"},
                     {"vBC_135", "0.00"}, {"vICMS_136", "0.00"}, {"vBCST_137", "0.00"}, {"vST_138", "0.00"},
                     {"vProd_139", "900.00"}, {"vNF_140", "900.00"}, {"nCFOP_141", "5102"}});
  campos(r, {{"RNTRC_305", "12345678"}});
  r.push_back({Passo::Salvar, "", ""});
  return r;
}

// ---- reading the print data

using Json = printtest::Json;
using printtest::campo;
using printtest::coluna;
using printtest::detalhes;
using printtest::registros;

// The print data with the values that change with every signing key and authorisation blanked
// (signature fields, the protocol's number, time and digest), as the golden files keep it.
std::string semAssinatura(const std::string& texto) {
  return printtest::textoGolden(texto, [](const std::string& nome, std::string& valor) {
    if (nome.rfind("Campo", 0) != 0 && nome != "digVal_1496" && nome != "nProt_1495" && nome != "dhRecbto_1494" &&
        nome != "Id_1490")
      return false;
    valor = "*";
    return true;
  });
}

// Compares with the golden file tests/cte/data/dacte/<name>; FISCO_GOLDEN=1 rewrites it.
void conferirGolden(const std::string& nome, const std::string& texto) {
  printtest::conferirGolden("tests/cte/data/dacte", nome, texto);
}

class Dacte : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = home.path();
    s.programDir = home.path();
    fb::platform::setPlatformSettings(s);
    servidor.SetReportRenderer(gravador);
  }
  void TearDown() override { fb::platform::setPlatformSettings({}); }

  // The parameters of a print; a version given in `extra` replaces "3.00".
  std::string parametros(const std::string& extra = {}) const {
    const std::string versao = extra.find("VersaoManual=") == std::string::npos ? "VersaoManual=3.00\r\n" : "";
    return versao + "ModeloRetrato=retrato.rtm\r\nModeloPaisagem=paisagem.rtm\r\nMappingFileName=" +
           casa().mapping.string() + "\r\n" + extra;
  }
  // Runs an export and returns the print data handed to the print engine.
  std::string json(const std::string& xml, const std::string& extra = {}) {
    dacte.DefinirParametros(parametros(extra));
    dacte.DefinirXML(xml);
    dacte.Exportar();
    return gravador->chamadas.back().second.DadosImpressao;
  }

  TempDir home;
  fb::platform::TqbkKarstX servidor;
  fb::platform::TqbkCTeKarstUtils utils;
  std::shared_ptr<RenderizadorGravador> gravador = std::make_shared<RenderizadorGravador>();
  TqbkCTeDacte dacte{servidor, utils};
};

}  // namespace

// ---- the originating documents

TEST_F(Dacte, RoadCTeWithTenDocumentsKeepsEightLinesAndContinuesTheRest) {
  const auto ctes = ctesAssinados(rodoviarioDezDocumentos());
  const std::string proc = processado(ctes[0]);
  ASSERT_EQ(schemaErrors(proc, "procCTe_v3.00.xsd"), std::vector<std::string>{});
  const std::string texto = json(proc);
  const Json j = Json::parse(texto);
  const auto cte = registros(j, "cteProc");
  ASSERT_EQ(cte.size(), 1u);
  const Json& r = cte[0];
  EXPECT_EQ(coluna(r, "DocumentosOriginarios", "tpDoc"),
            (std::vector<std::string>{"ATRE", "Carta", "Outros", "CT-E", "TIF", "DTA", "NF-E", "NF-E"}));
  EXPECT_EQ(coluna(r, "DocumentosOriginarios", "CpfCnpjChave"),
            (std::vector<std::string>{"12.345.678/0001-95", "12.345.678/0001-95", "12.345.678/0001-95",
                                      "CHAVE: 35240112345678000195570010000000091000000095", "123.456.789-01",
                                      "123.456.789-01", "CHAVE: 35240198765432000198550010000000011000000019",
                                      "CHAVE: 35240198765432000198550010000000021000000019"}));
  EXPECT_EQ(coluna(r, "DocumentosOriginarios", "SerieNroDoc"),
            (std::vector<std::string>{"1/1001", "2/1002", "4/1003", "", "3/2001", "5/2002", "", ""}));
  EXPECT_EQ(coluna(r, "DocumentosOriginariosContinuacao", "CpfCnpjChave"),
            (std::vector<std::string>{"CHAVE: 35240198765432000198550010000000031000000019",
                                      "CHAVE: 35240198765432000198550010000000041000000019"}));
  // The protocol, the phrases and the sums reach the main record and its details.
  EXPECT_EQ(campo(r, "nProt_1495"), protocoloDe(proc));
  EXPECT_EQ(campo(r, "nProt_1495").size(), 15u);
  EXPECT_EQ(campo(r, "cStat_1497"), "100");
  EXPECT_EQ(campo(r, "FraseHomologacao"), "SEM VALOR FISCAL");
  EXPECT_EQ(campo(r, "FraseContingencia"), TqbkCTeDacte::kFraseContingenciaPadrao);
  EXPECT_EQ(campo(r, "CodBarAdicional"), "");
  EXPECT_EQ(coluna(r, "DataSetCount", "CountComp"), std::vector<std::string>{"2"});
  EXPECT_EQ(coluna(r, "rodo", "RNTRC_305"), std::vector<std::string>{"12345678"});
  // The operation ran the export with the portrait model and emptied every dataset it kept.
  ASSERT_EQ(gravador->chamadas.size(), 1u);
  EXPECT_EQ(gravador->chamadas[0].first, "Exportar");
  EXPECT_EQ(fs::path(gravador->chamadas[0].second.Modelo).filename(), "retrato.rtm");
  for (const auto* ds : dacte.DataSetsImpressao()) EXPECT_TRUE(ds->IsEmpty()) << ds->Name();
  conferirGolden("rodoviario-dez-documentos.json", semAssinatura(texto));
}

// One print object prints one CT-e after another on the datasets it keeps: each export's print
// data are what a new object gives for that CT-e alone, whatever came before; a mapping file
// that changes between exports is read again.
TEST_F(Dacte, KeptDatasetsPrintEachCTeAsANewObjectWould) {
  const std::string dez = processado(ctesAssinados(rodoviarioDezDocumentos())[0]);
  const std::string notas = processado(ctesAssinados(rodoviarioNotasEQuantidades())[0]);
  auto novo = [&](const std::string& xml) {
    fb::platform::TqbkKarstX s;
    auto g = std::make_shared<RenderizadorGravador>();
    s.SetReportRenderer(g);
    TqbkCTeDacte d{s, utils};
    d.DefinirParametros(parametros());
    d.DefinirXML(xml);
    d.Exportar();
    return g->chamadas.back().second.DadosImpressao;
  };
  const std::string sozinhoDez = novo(dez), sozinhoNotas = novo(notas);
  for (const std::string* xml : {&dez, &notas, &notas, &dez})
    EXPECT_EQ(json(*xml), xml == &dez ? sozinhoDez : sozinhoNotas);

  // The mapping file changed (a field of the main record renamed): its datasets are made again.
  const std::string mapeamento = fb::readFile(casa().mapping);
  struct Restaurar {
    std::string texto;
    ~Restaurar() { fb::writeFileAtomic(casa().mapping, texto); }
  } restaurar{mapeamento};
  const std::string alterado = fb::replaceAll(mapeamento, "RNTRC_305", "RNTRC_ALTERADO");
  ASSERT_NE(alterado, mapeamento);
  fb::writeFileAtomic(casa().mapping, alterado);
  const Json j = Json::parse(json(dez));
  EXPECT_EQ(coluna(registros(j, "cteProc")[0], "rodo", "RNTRC_ALTERADO"), std::vector<std::string>{"12345678"});
}

TEST_F(Dacte, NotesOtherDocumentsAndQuantitySumsReadTheSameUnderAnyLocale) {
  const auto ctes = ctesAssinados(rodoviarioNotasEQuantidades());
  const std::string proc = processado(ctes[0]);
  ASSERT_EQ(schemaErrors(proc, "procCTe_v3.00.xsd"), std::vector<std::string>{});
  const std::string texto = json(proc);
  const Json r = registros(Json::parse(texto), "cteProc").at(0);
  // The NF names the sender (CNPJ_112), its series and number.
  EXPECT_EQ(coluna(r, "DocumentosOriginarios", "tpDoc"), std::vector<std::string>{"NF"});
  EXPECT_EQ(coluna(r, "DocumentosOriginarios", "CpfCnpjChave"), std::vector<std::string>{"98.765.432/0001-98"});
  EXPECT_EQ(coluna(r, "DocumentosOriginarios", "SerieNroDoc"), std::vector<std::string>{"1/4321"});
  // 100.5 + 0.5 KG; 2 TON is 2000 KG; the volume keeps its decimals; nothing else is measured.
  const auto calc = detalhes(r, "InfQCalc");
  ASSERT_EQ(calc.size(), 1u);
  EXPECT_EQ(campo(calc[0], "PesoBrutoInfQ"), "101");
  EXPECT_EQ(campo(calc[0], "PesoAforadoInfQ"), "2000");
  EXPECT_EQ(campo(calc[0], "CubagemInfQ"), "1,2345");
  EXPECT_EQ(campo(calc[0], "QtdeVolumesInfQ"), "0");
  conferirGolden("rodoviario-notas-quantidades.json", semAssinatura(texto));

  // A process locale with a decimal comma changes nothing.
  struct Virgula : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::locale antes = std::locale::global(std::locale(std::locale::classic(), new Virgula));
  std::string sobLocale;
  try {
    sobLocale = json(proc);
  } catch (...) {
    std::locale::global(antes);
    throw;
  }
  std::locale::global(antes);
  EXPECT_EQ(semAssinatura(sobLocale), semAssinatura(texto));
}

// ---- FS-DA, batches, QR code and phrases

TEST_F(Dacte, ContingencyCodeOfAnFsdaCTeAndOfAForeignIssuer) {
  Roteiro r = com(com(rodoviario(1), "tpEmis_15", "5"), "vTPrest_228", "1234.56");
  r = com(com(r, "dhEmi_13", "2024-01-07T09:00:00-03:00"), "vRec_229", "1234.56");
  const std::string proc = processado(ctesAssinados(r)[0]);
  ASSERT_EQ(schemaErrors(proc, "procCTe_v3.00.xsd"), std::vector<std::string>{});
  const Json cte = registros(Json::parse(json(proc)), "cteProc").at(0);
  // UF, tpEmis 5, the sender's CNPJ, the value in cents, ICMS own (vICMS given) and no ST, day 07.
  const std::string corpo = "35" "5" "98765432000198" "00000000123456" "1" "2" "07";
  EXPECT_EQ(campo(cte, "CodBarAdicional"), corpo + digitoModulo11(corpo));
  EXPECT_EQ(campo(cte, "CodBarAdicional").size(), 36u);

  // A hand-made foreign issuer (cUF "EX"): state 99 and 14 zeros in place of the document.
  std::string estrangeiro = fb::replaceAll(proc, "<cUF>35</cUF>", "<cUF>EX</cUF>");
  const Json ex = registros(Json::parse(json(estrangeiro)), "cteProc").at(0);
  const std::string corpoEx = "99" "5" "00000000000000" "00000000123456" "1" "2" "07";
  EXPECT_EQ(campo(ex, "CodBarAdicional"), corpoEx + digitoModulo11(corpoEx));
}

TEST_F(Dacte, BatchOfThreeKeepsEachLineSumAndModalUnderItsOwnRecord) {
  Roteiro segunda = com(rodoviarioDezDocumentos("2"), "RNTRC_305", "87654321");
  Roteiro terceira = com(aereo(), "nCT_12", "3");
  // One batch authorised by the stand-in; the taker's three files printed together.
  std::string lote = "<lote>";
  for (const auto& proc :
       autoridade().autorizar({ctesAssinados(rodoviario(1))[0], ctesAssinados(segunda)[0], ctesAssinados(terceira)[0]}))
    lote += proc;
  lote += "</lote>";
  const std::string texto = json(lote);
  const auto ctes = registros(Json::parse(texto), "cteProc");
  ASSERT_EQ(ctes.size(), 3u);
  EXPECT_EQ(coluna(ctes[0], "DocumentosOriginarios", "tpDoc"), std::vector<std::string>{"NF-E"});
  EXPECT_EQ(coluna(ctes[1], "DocumentosOriginarios", "tpDoc").size(), 8u);
  EXPECT_EQ(coluna(ctes[1], "DocumentosOriginariosContinuacao", "tpDoc").size(), 2u);
  EXPECT_EQ(coluna(ctes[2], "DocumentosOriginariosContinuacao", "tpDoc").size(), 1u);  // the empty record
  EXPECT_EQ(coluna(ctes[0], "InfQCalc", "PesoBrutoInfQ"), std::vector<std::string>{"1500"});
  EXPECT_EQ(coluna(ctes[1], "InfQCalc", "QtdeVolumesInfQ"), std::vector<std::string>{"12"});
  EXPECT_EQ(coluna(ctes[0], "rodo", "RNTRC_305"), std::vector<std::string>{"12345678"});
  EXPECT_EQ(coluna(ctes[1], "rodo", "RNTRC_305"), std::vector<std::string>{"87654321"});
  EXPECT_EQ(coluna(ctes[2], "rodo", "RNTRC_305"), std::vector<std::string>{""});
  EXPECT_EQ(coluna(ctes[2], "aereo", "nMinu_357"), std::vector<std::string>{"123456789"});
  EXPECT_EQ(coluna(ctes[0], "aereo", "nMinu_357"), std::vector<std::string>{""});
  for (const auto& c : ctes) EXPECT_EQ(coluna(c, "DataSetCount", "CountComp"), std::vector<std::string>{"2"});
  conferirGolden("lote-tres.json", semAssinatura(texto));
}

TEST_F(Dacte, UnauthorisedCTeWithQrCodeAndThePhrases) {
  const std::string qr = "https://nfe.fazenda.sp.gov.br/CTeConsulta/qrCode?chCTe=35240112345678000195570010000000011000000016&tpAmb=2";
  Roteiro r = rodoviario(1);
  r.insert(r.end() - 1, Passo{Passo::Campo, "qrCodCTe_1500", qr});
  std::string cte = ctesAssinados(r)[0];
  cte = "<CTe xmlns=\"" + kNs + "\">" + cte.substr(5);
  ASSERT_EQ(schemaErrors(cte, "cte_v3.00.xsd"), std::vector<std::string>{});
  const struct {
    std::string extra, homologacao, contingencia;
  } casos[] = {
      {"", "SEM VALOR FISCAL", TqbkCTeDacte::kFraseContingenciaPadrao},
      {"FraseHomologacao=HOMOLOGA\r\nFraseContingencia=CONTINGENTE\r\n", "HOMOLOGA", "CONTINGENTE"},
      {"PreverDacte=TRUE\r\nFraseHomologacao=X\r\nFraseContingencia=Y\r\n", "PREVISÃO DACTE", "PREVISÃO DE DACTE"},
      {"PreverDacte=true\r\nFraseHomologacao= \r\nFraseContingencia=Y\r\n", "SEM VALOR FISCAL", "PREVISÃO DE DACTE"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.extra);
    const std::string texto = json(cte, "VersaoManual=3.00a\r\n" + c.extra);
    const Json reg = registros(Json::parse(texto), "cteProc").at(0);
    EXPECT_EQ(campo(reg, "qrCodCTe_1500"), qr);
    EXPECT_EQ(campo(reg, "nProt_1495"), "");
    EXPECT_EQ(campo(reg, "FraseHomologacao"), c.homologacao);
    EXPECT_EQ(campo(reg, "FraseContingencia"), c.contingencia);
    if (c.extra.find("PreverDacte") != std::string::npos && c.homologacao == "SEM VALOR FISCAL")
      conferirGolden("qrcode-sem-protocolo.json", semAssinatura(texto));
  }
  // Manual 3.00 prints the QR code the CT-e carries too.
  EXPECT_EQ(campo(registros(Json::parse(json(cte)), "cteProc").at(0), "qrCodCTe_1500"), qr);
}

// ---- the modals and the line delimiter

TEST_F(Dacte, AirAndWaterwayModalsAndALineDelimiterInTheObservations) {
  // The waterway CT-e was originated by other documents: a declaration (which names the sender)
  // and one of another kind (only its number and description).
  Roteiro w = sem(aquaviario(), "infNFe");
  w = mais(w, [] {
    Roteiro o;
    grupo(o, "infOutros", {{"tpDoc_159", "00"}, {"nDoc_161", "DEC-1"}, {"dEmi_162", "2024-01-10"}});
    grupo(o, "infOutros", {{"tpDoc_159", "99"}, {"descOutros_160", "ROMANEIO DE CARGA"}, {"nDoc_161", "R-77"}});
    return o;
  }());
  Roteiro a = com(aereo(), "xObs_87", "PRIMEIRA LINHA||SEGUNDA LINHA");
  a = mais(a, [] {
    Roteiro o;
    grupo(o, "ObsFisco", {{"xCampo_92", "Fisco"}, {"xTexto_93", "A||B"}});
    return o;
  }());
  const struct {
    const char* nome;
    Roteiro roteiro;
    const char* modal;
    const char* campo;
    const char* valor;
  } casos[] = {
      {"aereo.json", a, "aereo", "nMinu_357", "123456789"},
      {"aquaviario.json", w, "aquav", "xNavio_372", "NAVIO TESTE"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string proc = processado(ctesAssinados(c.roteiro)[0]);
    ASSERT_EQ(schemaErrors(proc, "procCTe_v3.00.xsd"), std::vector<std::string>{});
    const std::string texto = json(proc, "LineDelimiter=||\r\n");
    const Json r = registros(Json::parse(texto), "cteProc").at(0);
    EXPECT_EQ(coluna(r, c.modal, c.campo), std::vector<std::string>{c.valor});
    EXPECT_EQ(coluna(r, "rodo", "RNTRC_305"), std::vector<std::string>{""});
    if (std::string(c.modal) == "aereo") {
      EXPECT_EQ(campo(r, "xObs_87"), "PRIMEIRA LINHA\r\nSEGUNDA LINHA");
      EXPECT_EQ(coluna(r, "ObsFisco", "xTexto_93"), std::vector<std::string>{"A\r\nB"});
      EXPECT_EQ(coluna(r, "ObsCont", "xTexto_90"), std::vector<std::string>{"P-001"});
    } else {
      EXPECT_EQ(coluna(r, "DocumentosOriginarios", "tpDoc"), (std::vector<std::string>{"Declaração", "Outros"}));
      EXPECT_EQ(coluna(r, "DocumentosOriginarios", "CpfCnpjChave"), (std::vector<std::string>{"98.765.432/0001-98", ""}));
      EXPECT_EQ(coluna(r, "DocumentosOriginarios", "SerieNroDoc"), (std::vector<std::string>{"DEC-1", "R-77"}));
      EXPECT_EQ(coluna(r, "DocumentosOriginarios", "descOutros_160"), (std::vector<std::string>{"", "ROMANEIO DE CARGA"}));
      // The waterway's container documents keep their own dataset beside the CT-e's infNF.
      const Json aquav = detalhes(r, "aquav").at(0);
      EXPECT_EQ(detalhes(detalhes(aquav, "detCont").at(0), "infNF_aquav").size(), 1u);
    }
    conferirGolden(c.nome, semAssinatura(texto));
  }
}

// ---- messages, the freeing of datasets and the debug files

TEST_F(Dacte, EveryFailingStepEndsAsTheCTeExceptionWithItsTextAndFreesTheDatasets) {
  const std::string bom = processado(ctesAssinados(rodoviario(1))[0]);
  const std::string semModal = fb::replaceAll(bom, "<modal>01</modal>", "");
  const struct {
    std::string parametros, xml, mensagem;
  } casos[] = {
      {parametros(), "", "XML para impressão do Dacte está vazio, ou não é um XML válido para impressão"},
      {parametros(), "<nada/>", "XML para impressão do Dacte está vazio, ou não é um XML válido para impressão"},
      {"VersaoManual=3.00\r\nModeloRetrato=r.rtm\r\nMappingFileName=" + (home.path() / "nao-existe.txt").string(), bom,
       "MappingFile não configurado ou arquivo inexistente."},
      {"VersaoManual=3.00\r\nModeloRetrato=r.rtm\r\n", bom, "MappingFile não configurado ou arquivo inexistente."},
      {"VersaoManual=3.00\r\nMappingFileName=" + casa().mapping.string(), bom,
       "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois."},
      {parametros(), semModal, "Não foi possível descobrir o modal utilizado (campo \"modal\" não foi encontrado)"},
      {parametros(), fb::replaceAll(bom, "<modal>01</modal>", "<modal>07</modal>"),
       "Modal presente no XmlTomadorServico não é suportado: \"07\""},
      {parametros(), fb::replaceAll(bom, "</infModal>", "</infModal><infModal versaoModal=\"3.00\"/>"),
       "Conteúdo dos modais inválido (encontrado mais de um nó de modal)"},
      {parametros("VersaoManual=4.00\r\n"), bom,
       "Versão do Manual informada: 4.00 não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a"},
      {parametros("VersaoManual=\r\n"), bom,
       "Versão do Manual informada:  não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 ou 2.00a ou 3.00 ou 3.00a"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    dacte.DefinirParametros(c.parametros);
    dacte.DefinirXML(c.xml);
    try {
      dacte.Imprimir();
      ADD_FAILURE() << "nada lançado";
    } catch (const EqbkCTeException& e) {
      EXPECT_EQ(std::string(e.className()), "EqbkCTeException");
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
    EXPECT_TRUE(dacte.DataSetsImpressao().empty());
  }
  EXPECT_TRUE(gravador->chamadas.empty());
  // An unknown modal element inside infModal names that element.
  std::string trem = fb::replaceAll(fb::replaceAll(bom, "<rodo>", "<trem>"), "</rodo>", "</trem>");
  dacte.DefinirParametros(parametros());
  dacte.DefinirXML(trem);
  EXPECT_EQ(messageOf([&] { dacte.Imprimir(); }), "Modal presente no XmlTomadorServico não é suportado: \"trem\"");
  // The same object prints again afterwards.
  EXPECT_NO_THROW(json(bom));
}

TEST_F(Dacte, DebugModeWritesTheDatasetsXmlIntoTheHome) {
  const fs::path trabalho = fs::current_path();
  const std::string proc = processado(ctesAssinados(rodoviario(1))[0]);
  json(proc, "DebugMode=True\r\n");
  ASSERT_TRUE(fs::exists(home.path() / "XmlDados0.xml"));
  EXPECT_FALSE(fs::exists(trabalho / "XmlDados0.xml"));
  const std::string dados = fb::readFile(home.path() / "XmlDados0.xml");
  EXPECT_NE(dados.find("<cteProc"), std::string::npos);
  EXPECT_NE(dados.find("<nProt>" + protocoloDe(proc) + "</nProt>"), std::string::npos) << dados.substr(0, 400);
}
