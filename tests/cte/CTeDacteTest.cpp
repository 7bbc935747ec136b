// The DACTE print data: processed CT-e become print datasets and the print-data JSON that the
// outside server hands to the print engine; the document lines and their continuation, the
// quantity sums, the FS-DA code, batches, QR codes and phrases, the modals, the line delimiter,
// the messages of each step, the debug files.
#include "tests/cte/CTeDacteSupport.h"

#include "fiscal/cte/qbkCTeException.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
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

// The steps with a field's value replaced (the first occurrence of that name).
Roteiro com(Roteiro r, const std::string& campo, const std::string& valor) {
  for (auto& p : r)
    if (p.tipo == Passo::Campo && p.nome == campo) {
      p.valor = valor;
      return r;
    }
  ADD_FAILURE() << "sem campo " << campo;
  return r;
}

// The steps with rows of a group added before the CT-e's end.
Roteiro mais(Roteiro r, const Roteiro& extra) {
  auto fim = r.end() - 1;
  r.insert(fim, extra.begin(), extra.end());
  return r;
}

std::string processado(const std::string& cte) {
  return "<cteProc xmlns=\"" + kNs + "\" versao=\"3.00\">" + cte + protocolo(cte) + "</cteProc>";
}

// ---- reading the print data

using Json = nlohmann::json;

// The records of a dataset: at the top level, or nested under the given record.
std::vector<Json> registros(const Json& lista, const std::string& nome) {
  for (const auto& ds : lista)
    if (ds.value("Name", "") == nome) return ds["Items"].get<std::vector<Json>>();
  return {};
}
std::vector<Json> detalhes(const Json& registro, const std::string& nome) {
  for (const auto& f : registro)
    if (f.value("Type", "") == "dataset" && f.value("Name", "") == nome) return f["Items"].get<std::vector<Json>>();
  return {};
}
std::string campo(const Json& registro, const std::string& nome) {
  for (const auto& f : registro)
    if (f.value("Name", "") == nome && f.contains("Value")) return f["Value"].get<std::string>();
  return "(ausente)";
}
// One field of every record of a detail, in order.
std::vector<std::string> coluna(const Json& registro, const std::string& detalhe, const std::string& nome) {
  std::vector<std::string> out;
  for (const auto& r : detalhes(registro, detalhe)) out.push_back(campo(r, nome));
  return out;
}

// The print data with the values that change with every signing key blanked (signature fields and
// the protocol's digest), as the golden files keep it.
std::string semAssinatura(const std::string& texto) {
  Json j = Json::parse(texto);
  std::function<void(Json&)> limpar = [&](Json& v) {
    if (v.is_object()) {
      const std::string nome = v.value("Name", "");
      if (v.contains("Value") && (nome.rfind("Campo", 0) == 0 || nome == "digVal_1496")) v["Value"] = "*";
      for (auto& [k, x] : v.items()) limpar(x);
    } else if (v.is_array()) {
      for (auto& x : v) limpar(x);
    }
  };
  limpar(j);
  // One field a line; datasets and records open their own lines.
  std::string out;
  std::function<void(const Json&, int)> escrever = [&](const Json& v, int nivel) {
    const std::string margem(nivel, ' ');
    if (v.is_array()) {
      out += margem + "[\n";
      for (const auto& x : v) escrever(x, nivel + 1);
      out += margem + "]\n";
    } else if (v.contains("Items")) {
      Json cabeca = v;
      cabeca.erase("Items");
      out += margem + cabeca.dump() + "\n";
      escrever(v["Items"], nivel + 1);
    } else {
      out += margem + v.dump() + "\n";
    }
  };
  escrever(j, 0);
  return out;
}

// Compares with the golden file tests/cte/data/dacte/<name>; FISCO_GOLDEN=1 rewrites it.
void conferirGolden(const std::string& nome, const std::string& texto) {
  const fs::path arquivo = fs::path(FISCO_SOURCE_DIR) / "tests/cte/data/dacte" / nome;
  if (std::getenv("FISCO_GOLDEN")) {
    fs::create_directories(arquivo.parent_path());
    std::ofstream(arquivo, std::ios::binary) << texto;
  }
  ASSERT_TRUE(fs::exists(arquivo)) << arquivo;
  EXPECT_EQ(fb::readFile(arquivo), texto) << nome;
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

  std::string parametros(const std::string& extra = {}) const {
    return "VersaoManual=3.00\r\nModeloRetrato=retrato.rtm\r\nModeloPaisagem=paisagem.rtm\r\nMappingFileName=" +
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
  EXPECT_EQ(campo(r, "nProt_1495"), "135240000000123");
  EXPECT_EQ(campo(r, "FraseHomologacao"), "SEM VALOR FISCAL");
  EXPECT_EQ(campo(r, "FraseContingencia"), TqbkCTeDacte::kFraseContingenciaPadrao);
  EXPECT_EQ(campo(r, "CodBarAdicional"), "");
  EXPECT_EQ(coluna(r, "DataSetCount", "CountComp"), std::vector<std::string>{"2"});
  EXPECT_EQ(coluna(r, "rodo", "RNTRC_305"), std::vector<std::string>{"12345678"});
  // The operation ran the export with the portrait model and freed every dataset.
  ASSERT_EQ(gravador->chamadas.size(), 1u);
  EXPECT_EQ(gravador->chamadas[0].first, "Exportar");
  EXPECT_EQ(fs::path(gravador->chamadas[0].second.Modelo).filename(), "retrato.rtm");
  EXPECT_TRUE(dacte.DataSetsImpressao().empty());
  conferirGolden("rodoviario-dez-documentos.json", semAssinatura(texto));
}
