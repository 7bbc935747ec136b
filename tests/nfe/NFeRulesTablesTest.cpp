// The official rule tables over one fixture: a valid two-item note (recipient in SP) that passes
// tables 2, 3 and 4 as it stands, and one row per case: the tables it runs on, the edits, and the
// outcome (pass, or one rule's exact rejection). The clock is fixed at 2019-05-10 10:00 unless
// the row sets it.
#include "NFeTestSupport.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "fiscal/nfe/model/qbkXMLDataSetNFe.h"
#include "fiscal/nfe/rules/qbkNFeRules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

using namespace fb::nfe;
using nfetest::Valores;

namespace {

namespace fs = std::filesystem;

// vm50a with the 2.00 reference names in NREF (the 2.00 builders read them there) and the
// producer-note names of that layout added.
const std::string& DicionarioReferencias200() {
  static const std::string caminho = [] {
    std::ifstream in(nfetest::Dicionario(vm50a), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string xml = ss.str();
    std::string novos;
    for (const char* nome : {"cUF_B15", "AAMM_B16", "CNPJ_B17", "mod_B18", "serie_B19", "nNF_B20", "cUF_B20b",
                             "AAMM_B20c", "CNPJ_B20d", "CPF_B20e", "IE_B20f", "refCTe_B20i", "mod_B20k", "nECF_B20l",
                             "nCOO_B20m"}) {
      const std::string inicio = std::string("<campo nome=\"") + nome + "\"";
      const auto p = xml.find(inicio, xml.find("<MANAGER>"));
      const auto fim = xml.find("/>", p) + 2;
      const auto linha = xml.rfind('\n', p) + 1;
      std::string campo = xml.substr(p, fim - p);
      xml.erase(linha, fim + 1 - linha);
      novos += "      " + fb::replaceAll(campo, " tamanho=", " visible=\"s\" tamanho=") + "\n";
    }
    for (const char* nome : {"mod_B20g", "serie_B20h", "nNF_B20ha"})
      novos += std::string("      <campo nome=\"") + nome + "\" tamanho=\"9\" visible=\"s\" tpnode=\"elemento\"/>\n";
    const auto nref = xml.find("</campos>", xml.find("<NREF>"));
    xml.insert(xml.rfind('\n', nref) + 1, novos);
    const fs::path p = nfetest::Home() / "dic-referencias-200.xml";
    std::ofstream(p, std::ios::binary) << xml;
    return p.string();
  }();
  return caminho;
}

struct Rejeicao {
  std::string regra, codigo, campo, mensagem;
  std::string Texto() const {
    return "[" + regra + "]: " + codigo + " - " + mensagem + ".\r\nVerifique o Campo: " + campo;
  }
};

using Acao = std::function<void(TqbkNFeDataSets&)>;

struct Caso {
  const char* nome;
  std::vector<TVersaoEsquema> esquemas;
  Valores nota;                  // note-level fields
  Valores ultimoItem = {};       // fields of the second (last) item
  Valores primeiroItem = {};     // fields of the first item
  std::vector<Valores> refs = {};  // NREF records
  std::optional<Rejeicao> esperado = {};
  std::string excecoes = {};
  std::optional<fb::DateTime> relogio = {};
  Acao aposSalvar = {};          // edits after saving, then the rules run again
  bool semSalvar = false;        // the rules run over the pending note, before any XML
  bool semParteE = false;        // the recipient's record dropped: part E without records
};

const std::vector<TVersaoEsquema> T2{pl_006e}, T3{pl_006m}, T4{pl_008h}, T23{pl_006e, pl_006m},
    T34{pl_006m, pl_008h}, T234{pl_006e, pl_006m, pl_008h};

// Edits a field of a saved note (its record is posted).
void EditarSalvo(TqbkNFeDataSets& ds, const std::string& campo, const std::string& valor) {
  auto& f = ds.Campo(campo);
  auto* parte = f.Parte();
  parte->Edit();
  f.SetAsString(valor);
  parte->Post();
}

std::string Chave(const std::string& cUF, const std::string& cnpj, const std::string& mod, const std::string& nNF) {
  return MontarChaveNFe("2019-05-10", cUF, cnpj, mod, "1", nNF, "1", "777", "");
}

const std::string kEmitente = "12345678000195";
const std::string kOutroCnpj = "98765432000198";
const std::string kCnpjInvalido = "12345678000100";
const std::string kCpf = "11144477735";
const std::string kCpfInvalido = "11144477700";

std::string ComDigitoErrado(std::string chave) {
  chave.back() = chave.back() == '9' ? '0' : static_cast<char>(chave.back() + 1);
  return chave;
}

const Valores kExportacao = {{"idDest_B11a", "3"},        {"UF_E12", "EX"},           {"cMun_E10", "9999999"},
                             {"xMun_E11", "EXTERIOR"},    {"cPais_E14", "1600"},      {"xPais_E15", "ESTADOS UNIDOS"},
                             {"CNPJ_E02", ""},            {"indIEDest_E16a", "9"},    {"IE_E17", ""},
                             {"idEstrangeiro_E03a", "ABC123"}, {"UFSaidaPais_ZA02", "SP"},
                             {"xLocExporta_ZA03", "SANTOS"}};

const Valores kRetirada = {{"CNPJ_F02", kEmitente}, {"xLgr_F03", "RUA A"},        {"nro_F04", "1"},
                           {"xBairro_F06", "CENTRO"}, {"cMun_F07", "3550308"},    {"xMun_F08", "SAO PAULO"},
                           {"UF_F09", "SP"}};
const Valores kEntrega = {{"CNPJ_G02", kEmitente}, {"xLgr_G03", "RUA B"},        {"nro_G04", "2"},
                          {"xBairro_G06", "CENTRO"}, {"cMun_G07", "3550308"},    {"xMun_G08", "SAO PAULO"},
                          {"UF_G09", "SP"}};

using nfetest::mais;

class TabelasDeRegras : public ::testing::Test {
 protected:
  void TearDown() override {
    fb::setClockSource({});
    TqbkNFeDataSets::DefinirControladorRegras({});
  }

  template <std::size_t N>
  void Verificar(const Caso (&casos)[N]) {
    for (const auto& c : casos)
      for (auto esquema : c.esquemas)
        EXPECT_EQ(Executar(c, esquema), c.esperado ? c.esperado->Texto() : "") << c.nome << " / " << esquema;
  }

  // The outcome of the case on one schema package: empty when it passes, else the rejection.
  std::string Executar(const Caso& c, TVersaoEsquema esquema) {
    const fb::DateTime relogio = c.relogio.value_or(fb::DateTime{2019, 5, 10, 10, 0, 0, 0});
    fb::setClockSource([relogio] { return fb::localTimePoint(relogio); });
    InstalarRegrasNFe();
    TqbkNFeDataSets ds;
    ds.SetVersaoEsquema(esquema);
    ds.SetXMLDicionario(esquema == pl_008h ? nfetest::Dicionario(vm50a) : DicionarioReferencias200());
    ds.GetLoteNFe().clear();
    ds.Incluir();
    nfetest::Preencher(ds, nfetest::Cabecalho(false));
    nfetest::Preencher(ds, {{"dEmi_B09", "2019-05-10"}, {"UF_E12", "SP"}, {"cMun_E10", "3550308"},
                            {"xMun_E11", "SAO PAULO"}});
    nfetest::Preencher(ds, c.nota);
    if (c.semParteE) ds.Documento()->Parte("E").Cancel();
    for (const auto& ref : c.refs) {
      ds.IncluirParte("NREF");
      nfetest::Preencher(ds, ref);
      ds.SalvarParte("NREF");
    }
    for (int n = 1; n <= 2; ++n) {
      ds.IncluirItem();
      nfetest::Preencher(ds, nfetest::Item(n));
      nfetest::Preencher(ds, nfetest::Icms00());
      nfetest::Preencher(ds, n == 1 ? c.primeiroItem : c.ultimoItem);
      ds.SalvarItem();
    }
    ds.SetExcecoesDeRegras(c.excecoes);
    try {
      if (c.semSalvar) {
        ds.ValidarRegras(1);
      } else if (c.aposSalvar) {
        ds.Salvar();
        c.aposSalvar(ds);
        ds.ValidarRegras(1);
      } else {
        ds.SetValidaRegrasNegocio(true);
        ds.Salvar();
      }
    } catch (const EqbkNFeRuleException& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("outra exceção: ") + e.what();
    }
    return {};
  }
};

Rejeicao R(const char* regra, const char* codigo, const char* campo, const char* mensagem) {
  return {regra, codigo, campo, mensagem};
}

const char* const kGB09 = "Rejeição: Data de Emissão muito atrasada";
const char* const kGB28 = "Rejeição: Data de entrada em contingência posterior a data de emissão";
const char* const kGB09_2 = "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento ";

TEST_F(TabelasDeRegras, IdentificationAndEmission) {
  const Caso casos[] = {
      {"nota válida", T234, {}},
      {"GA03: dígito diferente do da chave", T234, {}, {}, {}, {},
       R("GA03", "502", "ID_A03",
         "Rejeição: Erro na Chave de Acesso - Campo ID não corresponde à concatenação dos campos correspondentes"),
       "", {}, [](TqbkNFeDataSets& ds) {
         const std::string dv = ds.Campo("cDV_B23").AsString();
         EditarSalvo(ds, "cDV_B23", dv == "9" ? "0" : std::to_string(std::stoi(dv) + 1));
       }},
      {"GB23: chave alterada, dígito mantido", T234, {}, {}, {}, {},
       R("GB23", "253", "cDV_B23", "Rejeição: Dígito Verificador da chave de acesso composta inválida"), "", {},
       [](TqbkNFeDataSets& ds) {
         std::string id = ds.Campo("Id_A03").AsString();
         id[40] = id[40] == '9' ? '0' : static_cast<char>(id[40] + 1);
         EditarSalvo(ds, "Id_A03", id);
       }},
      {"GB06: modelo fora da lista (nota pendente)", T4, {{"mod_B06", "57"}}, {}, {}, {},
       R("GB06", "765", "mod_B06", "Rejeição: Lote só poderá conter NF-e ou NFC-e"), "GA03", {}, {}, true},
      {"GB06.1: NFC-e", T4, {{"mod_B06", "65"}}, {}, {}, {},
       R("GB06.1", "450", "mod_B06", "Rejeição: Modelo da NF-e diferente de 55")},
      {"GB07: série 890", T234, {{"serie_B07", "890"}}, {}, {}, {},
       R("GB07", "266", "serie_B07", "Rejeição: Série utilizada fora da faixa permitida no WebService (0-899)")},
      {"GB07: série 899", T4, {{"serie_B07", "899"}}, {}, {}, {},
       R("GB07", "266", "serie_B07", "Rejeição: Série utilizada fora da faixa permitida no WebService (0-899)")},
      {"GB07: séries 889 e 900", T234, {{"serie_B07", "889"}}},
      {"GB07: série 900", T234, {{"serie_B07", "900"}}},
      {"GB09.1 (tabela 2): 31 dias atrás", T2, {{"dEmi_B09", "2019-04-09"}}, {}, {}, {},
       R("GB09.1", "228", "dEmi_B09", kGB09)},
      {"GB09.1 (tabela 2): 31 dias à frente, relógio às 10h", T2, {{"dEmi_B09", "2019-06-10"}}},
      {"GB09.1 (tabela 2): 31 dias à frente, relógio à 0h", T2, {{"dEmi_B09", "2019-06-10"}}, {}, {}, {},
       R("GB09.1", "228", "dEmi_B09", kGB09), "", fb::DateTime{2019, 5, 10, 0, 0, 0, 0}},
      {"GB09.1 (tabela 3): emissão normal antiga", T3, {{"dEmi_B09", "2019-04-01"}}, {}, {}, {},
       R("GB09.1", "228", "dEmi_B09", kGB09)},
      {"GB09.1 (tabela 3): contingência antiga passa", T3, {{"dEmi_B09", "2019-04-01"}, {"tpEmis_B22", "2"}}},
      {"GB09.1 (tabela 4): lê dhEmi", T4, {{"dhEmi_B09", "2019-04-01T10:00:00-03:00"}}, {}, {}, {},
       R("GB09.1", "228", "dhEmi_B09", kGB09)},
      {"GB09.2: 6 minutos à frente", T4, {{"dhEmi_B09", "2019-05-10T10:06:00-03:00"}}, {}, {}, {},
       R("GB09.2", "703", "dhEmi_B09", kGB09_2)},
      {"GB09.2: 5 minutos e 59 segundos à frente", T4, {{"dhEmi_B09", "2019-05-10T10:05:59-03:00"}}},
      {"GB09.2: 23:58 verificada às 00:01 do dia seguinte", T4,
       {{"dhEmi_B09", "2019-05-10T23:58:00-03:00"}, {"dhSaiEnt_B10", "2019-05-10T23:59:00-03:00"}}, {}, {}, {},
       {}, "", fb::DateTime{2019, 5, 11, 0, 1, 0, 0}},
      {"GB10.2: saída antes da emissão", T23, {{"dSaiEnt_B10", "2019-05-09"}}, {}, {}, {},
       R("GB10.2", "506", "dSaiEnt_B10", "Rejeição: Data de Saída menor que a Data de Emissão")},
      {"GB10.3: saída antes da emissão", T4, {{"dhSaiEnt_B10", "2019-05-09T10:00:00-03:00"}}, {}, {}, {},
       R("GB10.3", "506", "dhSaiEnt_B10", "Rejeição: Data de Saída menor que a Data de Emissão")},
      {"GB10a: hora de saída sem data", T23, {{"hSaiEnt_B10a", "11:00:00"}}, {}, {}, {},
       R("GB10a", "NT 2011.004 (Item 2.1)", "hSaiEnt_B10a",
         "Rejeição: Hora Saída (hSaiEnt_B10a) não pode ser informada sem sua respectiva Data de Saída "
         "(dSaiEnt_B10)")},
      {"GB12: dígito do município", T234, {{"cMunFG_B12", "3550309"}}, {}, {}, {},
       R("GB12", "270", "cMunFG_B12", "Rejeição: Código Município do fato gerador: dígito inválido")},
      {"GB12.1: município de outra UF", T234, {{"cMunFG_B12", "3304557"}}, {}, {}, {},
       R("GB12.1", "271", "cMunFG_B12", "Rejeição: Código do Município do Fato Gerador difere da UF do Emitente")},
      {"GB21.2: DANFE 4", T4, {{"tpImp_B21", "4"}}, {}, {}, {},
       R("GB21.2", "710", "tpImp_B21", "Rejeição: NF-e com formato de DANFE inválido")},
      {"GB22: justificativa em emissão normal", T234, {{"xJust_B29", "JUSTIFICATIVA DE CONTINGENCIA TESTE"}}, {}, {},
       {},
       R("GB22", "556", "tpEmis_B22",
         "Rejeição: Justificativa de entrada em Contingencia não deve ser informado para tipo de emissão Normal")},
      {"GB22.1 (tabelas 2 e 3)", T23, {{"tpEmis_B22", "9"}}, {}, {}, {},
       R("GB22.1", "557", "tpEmis_B22", "Rejeição: A Justificativa de entrada em Contingência deve ser informada")},
      {"GB22.1 (tabela 4)", T4, {{"tpEmis_B22", "9"}}, {}, {}, {},
       R("GB22.1", "711", "tpEmis_B22", "Rejeição: NF-e com contingência off-line ")},
      {"GB22.3: SVC sem justificativa", T4, {{"tpEmis_B22", "6"}}, {}, {}, {},
       R("GB22.3", "570", "tpEmis_B22",
         "Rejeição: Tipo de Emissão 3, 6 ou 7 só é válido nas contingências SCAN/SVC")},
      {"GB25b: entrega a domicílio", T4, {{"indPres_B25b", "4"}}, {}, {}, {},
       R("GB25b", "794", "indPres_B25b", "Rejeição: NF-e com indicativo de NFC-e com entrega a domicílio")},
      {"GB25.2 (processo): avulsa pelo fisco", T234, {{"procEmi_B26", "2"}}, {}, {}, {},
       R("GB25.2", "451", "procEmi_B26", "Rejeição: Processo de Emissão informado inválido")},
      {"GB25.2 (processo): 3 passa", T234, {{"procEmi_B26", "3"}}},
      {"GB26.1: avulsa em contingência", T4, {{"procEmi_B26", "1"}, {"tpEmis_B22", "2"}}, {}, {}, {},
       R("GB26.1", "370", "procEmi_B26", "Rejeição: Nota Fiscal Avulsa com tipo de emissão inválido")},
      {"GB28: contingência depois da emissão", T234,
       {{"tpEmis_B22", "2"}, {"dhCont_B28", "2019-05-11T09:00:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}},
       {}, {}, {}, R("GB28", "558", "dhCont_B28", kGB28), "", fb::DateTime{2019, 5, 11, 10, 0, 0, 0}},
      {"GB28 (tabela 4): contingência 6 minutos à frente do relógio", T4,
       {{"tpEmis_B22", "2"}, {"dhCont_B28", "2019-05-10T10:06:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}},
       {}, {}, {}, R("GB28", "558", "dhCont_B28", kGB28)},
      {"GB28 (tabela 4): contingência às 23:58 verificada às 00:01", T4,
       {{"tpEmis_B22", "2"}, {"dhEmi_B09", "2019-05-10T23:58:00-03:00"}, {"dhSaiEnt_B10", "2019-05-10T23:59:00-03:00"},
        {"dhCont_B28", "2019-05-10T23:58:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}},
       {}, {}, {}, {}, "", fb::DateTime{2019, 5, 11, 0, 1, 0, 0}},
      {"GB28 (tabelas 2 e 3): só a data conta", T23,
       {{"tpEmis_B22", "2"}, {"dhCont_B28", "2019-05-10T10:06:00-03:00"}, {"xJust_B29", "JUSTIFICATIVA TESTE OK"}}},
      {"J02c: ano da chave 05", T34, {}, {}, {}, {},
       R("J02c", "615", "", "Rejeição: Chave de Acesso inválida (Ano < 06 ou Ano maior que Ano corrente)."), "GB23",
       {}, [](TqbkNFeDataSets& ds) {
         std::string id = ds.Campo("Id_A03").AsString();
         id.replace(5, 2, "05");
         EditarSalvo(ds, "Id_A03", id);
       }},
      {"J02c: ano seguinte ao do relógio", T34, {}, {}, {}, {},
       R("J02c", "615", "", "Rejeição: Chave de Acesso inválida (Ano < 06 ou Ano maior que Ano corrente)."), "",
       fb::DateTime{2018, 12, 31, 23, 0, 0, 0}},
      {"B09.30: antes de 2006-09-14", T4,
       {{"dhEmi_B09", "2006-09-13T10:00:00-03:00"}, {"tpEmis_B22", "2"}, {"dhSaiEnt_B10", ""}}, {}, {}, {},
       R("B09.30", "315", "dhEmi_B09",
         "Rejeição: Data da emissão da anterior ao início da autorização de Nota Fiscal na UF")},
      {"B09.30: 2006-09-14 passa", T4,
       {{"dhEmi_B09", "2006-09-14T10:00:00-03:00"}, {"tpEmis_B22", "2"}, {"dhSaiEnt_B10", ""}}},
      {"GD01: grupo do fisco", T234, {{"xOrgao_D03", "SEFAZ TESTE"}}, {}, {}, {},
       R("GD01", "403", "", "Rejeição: O grupo de informações da NF-e avulsa é de uso exclusivo do Fisco")},
      {"GD01.2: emissão pelo fisco sem o grupo", T4, {{"procEmi_B26", "1"}}, {}, {}, {},
       R("GD01.2", "369", "ProcEmi", "Rejeição: Não informado o grupo avulsa na emissão pelo Fisco"), "GB25.2"},
  };
  Verificar(casos);
}

TEST_F(TabelasDeRegras, ReferencedDocumentsAndPurpose) {
  const std::string propria = Chave("35", kEmitente, "55", "7");
  const std::string outraUF = Chave("33", kEmitente, "55", "8");
  const std::string outroEmitente = Chave("35", kOutroCnpj, "55", "9");
  const std::string cte = Chave("35", kEmitente, "57", "10");
  const std::string nfce = Chave("35", kEmitente, "65", "11");
  const Valores complementar = {{"finNFe_B25", "2"}};
  auto refNF = [](const char* nNF) {
    return Valores{{"CNPJ_B17", kEmitente}, {"cUF_B15", "35"}, {"AAMM_B16", "1905"}, {"mod_B18", "01"},
                   {"serie_B19", "1"},      {"nNF_B20", nNF}};
  };
  auto refNFP = [](const char* nNF) {
    return Valores{{"IE_B20f", "123456"}, {"mod_B20g", "04"}, {"serie_B20h", "1"}, {"nNF_B20ha", nNF}};
  };
  auto refECF = [](const char* nCOO) {
    return Valores{{"mod_B20k", "2D"}, {"nECF_B20l", "1"}, {"nCOO_B20m", nCOO}};
  };
  const Caso casos[] = {
      {"GB13 (tabelas 2 e 3)", T23, {}, {}, {}, {{{"refNFe_B13", ComDigitoErrado(propria)}}},
       R("GB13", "547", "refNFe_B13",
         "Rejeição: Dígito Verificador da Chave de Acesso da NF-e Referenciada inválido.")},
      {"GB13 (tabela 4)", T4, {}, {}, {}, {{{"refNFe_BA02", ComDigitoErrado(propria)}}},
       R("GB13", "547", "refNFe_BA02",
         "Rejeição: Dígito Verificador da Chave de Acesso da NF-e Referenciada inválido.")},
      {"GB13a: NFC-e referenciada", T3, {}, {}, {}, {{{"refNFe_B13", nfce}}},
       R("GB13a", "679", "refNFe_B13", "Rejeição: Modelo da NF-e referenciada diferente de 55")},
      {"GB13b: a mesma chave duas vezes", T3, {}, {}, {}, {{{"refNFe_B13", propria}}, {{"refNFe_B13", propria}}},
       R("GB13b", "680", "refNFe_B13",
         "Rejeição: Duplicidade de NF-e referenciada (Chave de Acesso referenciada mais de uma vez)")},
      {"GB13b: chaves distintas", T3, {}, {}, {}, {{{"refNFe_B13", propria}}, {{"refNFe_B13", outraUF}}}},
      {"GB17 (tabelas 2 e 3)", T23, {}, {}, {}, {{{"CNPJ_B17", kCnpjInvalido}}},
       R("GB17", "548", "CNPJ_B17", "Rejeição: CNPJ da NF Referenciada inválido")},
      {"GB17 (tabela 4)", T4, {}, {}, {}, {{{"CNPJ_BA06", kCnpjInvalido}}},
       R("GB17", "548", "CNPJ_BA06", "Rejeição: CNPJ da NF Referenciada inválido")},
      {"GB20: a mesma NF modelo 1 duas vezes", T3, {}, {}, {}, {refNF("12"), refNF("12")},
       R("GB20", "681", "refNF_B20",
         "Rejeição: Duplicidade de NF Modelo 1 referenciada (CNPJ, Modelo, Série e Número)")},
      {"GB20: números 12 e 13", T3, {}, {}, {}, {refNF("12"), refNF("13")}},
      {"GB20: número 1 depois do 12 não é repetição", T3, {}, {}, {}, {refNF("12"), refNF("1")}},
      {"GB20d (tabelas 2 e 3)", T23, {}, {}, {}, {{{"CNPJ_B20d", kCnpjInvalido}}},
       R("GB20d", "549", "CNPJ_B20d", "Rejeição: CNPJ da NF Referenciada de produtor inválido")},
      {"GB20d (tabela 4)", T4, {}, {}, {}, {{{"CNPJ_BA13", kCnpjInvalido}}},
       R("GB20d", "549", "CNPJ_B20d", "Rejeição: CNPJ da NF Referenciada de produtor inválido")},
      {"GB20e (tabelas 2 e 3)", T23, {}, {}, {}, {{{"CPF_B20e", kCpfInvalido}}},
       R("GB20e", "550", "CPF_B20e", "Rejeição: CPF da NF Referenciada de produtor inválido")},
      {"GB20e (tabela 4)", T4, {}, {}, {}, {{{"CPF_BA14", kCpfInvalido}}},
       R("GB20e", "550", "CPF_B20e", "Rejeição: CPF da NF Referenciada de produtor inválido")},
      {"GB20ha: a mesma NF de produtor duas vezes", T3, {}, {}, {}, {refNFP("5"), refNFP("5")},
       R("GB20ha", "682", "refNFP_B20ha",
         "Rejeição: Duplicidade de NF de Produtor referenciada (IE, Modelo, Série e Número)")},
      {"GB20ha: número 5 depois do 15", T3, {}, {}, {}, {refNFP("15"), refNFP("5")}},
      {"GB20i (tabelas 2 e 3)", T23, {}, {}, {}, {{{"refCTe_B20i", ComDigitoErrado(cte)}}},
       R("GB20i", "552", "refCTe_B20i",
         "Rejeição: Dígito Verificador da Chave de Acesso do CT-e Referenciado inválido.")},
      {"GB20i (tabela 4)", T4, {}, {}, {}, {{{"refCTe_BA19", ComDigitoErrado(cte)}}},
       R("GB20i", "552", "refCTe_B20i",
         "Rejeição: Dígito Verificador da Chave de Acesso do CT-e Referenciado inválido.")},
      {"GB20ia: NF-e no lugar do CT-e", T3, {}, {}, {}, {{{"refCTe_B20i", propria}}},
       R("GB20ia", "683", "refCTe_B20i", "Rejeição: Modelo do CT-e referenciado diferente de 57")},
      {"GB20m: o mesmo cupom duas vezes", T3, {}, {}, {}, {refECF("123"), refECF("123")},
       R("GB20m", "684", "refECF_B20m",
         "Rejeição: Duplicidade de Cupom Fiscal referenciado (Modelo, Número de Ordem e COO)")},
      {"GB20m: COO 23 depois do 123", T3, {}, {}, {}, {refECF("123"), refECF("23")}},
      {"GB25: complementar sem referência", T234, complementar, {}, {}, {},
       R("GB25", "254", "finNFe_B25", "Rejeição: NF-e complementar não possui NF referenciada")},
      {"GB25.3 (tabela 4): a mesma verificação", T4, complementar, {}, {}, {},
       R("GB25.3", "254", "finNFe_B25", "Rejeição: NF-e complementar não possui NF referenciada"), "GB25;"},
      {"GB25.1: complementar com duas referências", T23, complementar, {}, {},
       {{{"refNFe_B13", propria}}, {{"refNFe_B13", outraUF}}},
       R("GB25.1", "255", "finNFe_B25", "Rejeição: NF-e complementar possui mais de uma NF referenciada")},
      {"GB25.1 (tabela 4)", T4, complementar, {}, {}, {{{"refNFe_BA02", propria}}, {{"refNFe_BA02", outraUF}}},
       R("GB25.1", "255", "finNFe_B25", "Rejeição: NF-e complementar possui mais de uma NF referenciada")},
      {"GB25.4 (tabela 4)", T4, complementar, {}, {}, {{{"refNFe_BA02", propria}}, {{"refNFe_BA02", outraUF}}},
       R("GB25.4", "255", "finNfe_B25", "Rejeição: NF-e complementar possui mais de uma NF referenciada"),
       "GB25.1"},
      {"GB25.2: chave de outro emitente", T23, complementar, {}, {}, {{{"refNFe_B13", outroEmitente}}},
       R("GB25.2", "269", "finNFe_B25",
         "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada")},
      {"GB25.2: NF modelo 1 de outro emitente", T23, complementar, {}, {},
       {mais(refNF("12"), {{"CNPJ_B17", kOutroCnpj}})},
       R("GB25.2", "269", "finNFe_B25",
         "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada")},
      {"GB25.2 (tabela 4): a chave do leiaute 2.00, de outro emitente", T4, complementar, {}, {},
       {{{"refNFe_BA02", propria}, {"refNFe_B13", outroEmitente}}},
       R("GB25.2", "269", "finNFe_B25",
         "Rejeição: CNPJ Emitente da NF Complementar difere do CNPJ da NF Referenciada")},
      {"GB25.2 (tabela 4, dicionário de fábrica): complementar com uma chave", T4, complementar, {}, {},
       {{{"refNFe_BA02", propria}}}},
      {"GB25.3 (tabela 3): chave de outra UF", T3, complementar, {}, {}, {{{"refNFe_B13", outraUF}}},
       R("GB25.3", "678", "retNFe_B13 ou cUF_B15", "Rejeição: NF referenciada com UF diferente da NF-e complementar")},
      {"GB25.3 (tabela 3): NF modelo 1 de outra UF", T3, complementar, {}, {},
       {mais(refNF("12"), {{"cUF_B15", "33"}})},
       R("GB25.3", "678", "retNFe_B13 ou cUF_B15", "Rejeição: NF referenciada com UF diferente da NF-e complementar")},
      {"GB25.7: devolução sem referência", T4, {{"finNFe_B25", "4"}}, {}, {}, {},
       R("GB25.7", "321", "finNFe_B25",
         "Rejeição: NF-e de devolução de mercadoria não possui documento fiscal referenciado")},
      {"GB25.7: CFOP 5921 no item corrente (o último)", T4, {{"finNFe_B25", "4"}}, {{"CFOP_I08", "5921"}}},
      {"BA02.40: a própria chave", T4, {{"cNF_B03", "777"}, {"nNF_B08", "7"}}, {}, {}, {{{"refNFe_BA02", propria}}},
       R("BA02.40", "316", "refNFe_BA02",
         "Rejeição: Nota Fiscal referenciada com a mesma Chave de Acesso da Nota Fiscal atual")},
      {"BA02.40: outra chave", T4, {{"cNF_B03", "777"}, {"nNF_B08", "7"}}, {}, {}, {{{"refNFe_BA02", outraUF}}}},
      {"I08.190: exportação indireta sem referência", T4, {}, {{"CFOP_I08", "7501"}}, {}, {},
       R("I08.190", "701", "CFOP_I08",
         "Rejeição: Não informado nota fiscal referenciada (CFOP de Exportação Indireta)")},
      {"I08.190: só o item corrente é lido", T4, {}, {}, {{"CFOP_I08", "7501"}}},
  };
  Verificar(casos);
}

TEST_F(TabelasDeRegras, EmitterAndRecipient) {
  const std::string semE = "GE02.1 GE10 GE10.1 GE14.1";
  const Caso casos[] = {
      {"GC02", T234, {{"CNPJ_C02", kCnpjInvalido}}, {}, {}, {},
       R("GC02", "207", "CNPJ_C02", "Rejeição: CNPJ do emitente inválido")},
      {"GC02a: CPF sem o grupo do fisco", T234, {{"CPF_C02a", kCpf}}, {}, {}, {},
       R("GC02a", "407", "CPF_C02a", "Rejeição: O CPF só pode ser informado no campo emitente para a NF-e avulsa")},
      {"GC02a.1 (tabelas 2 e 3)", T23, {{"CPF_C02a", kCpfInvalido}, {"xOrgao_D03", "SEFAZ"}}, {}, {}, {},
       R("GC02a.1", "401", "CPF_C02a", "Rejeição: CPF do remetente inválido")},
      {"GC02a.1 (tabela 4)", T4, {{"CPF_C02a", kCpfInvalido}, {"xOrgao_D03", "SEFAZ"}}, {}, {}, {},
       R("GC02a.1", "401", "CPF_C02a", "Rejeição: CPF do emitente inválido")},
      {"GC10", T234, {{"cMun_C10", "3550309"}}, {}, {}, {},
       R("GC10", "272", "cMun_C10", "Rejeição: Código Município deo emitente: Dígito inválido")},
      {"GC10.1", T234, {{"cMun_C10", "3304557"}}, {}, {}, {},
       R("GC10.1", "273", "cMun_C10", "Rejeição: Código Município do Emitente difere da UF do emitente")},
      {"GC17 (nota pendente: o modelo exige a IE ao gravar)", T234, {{"IE_C17", ""}}, {}, {}, {},
       R("GC17", "229", "IE_C17", "Rejeição: IE do Emitente não informada"), "GA03 GB23", {}, {}, true},
      {"GC18.14", T4, mais(kExportacao, {{"IEST_C18", "111222333"}}), {}, {}, {},
       R("GC18.14", "347", "IEST_C18",
         "Rejeição: Informada IE do substituto tributário em operação com o Exterior")},
      {"GC18.40", T4, {{"IEST_C18", "87654321"}}, {}, {}, {},
       R("GC18.40", "363", "IEST_C18",
         "Rejeição: IE do substituto tributário idêntica à IE do emitente ou do destinatário")},
      {"GC18.40: IE ST própria", T4, {{"IEST_C18", "111222333"}}},
      {"GE01: parte E vazia", T4, {}, {}, {}, {},
       R("GE01", "719", "", "Rejeição: NF-e sem a identificação do destinatário"), semE, {}, {}, false, true},
      {"GE05: parte E vazia", T4, {}, {}, {}, {},
       R("GE05", "726", "enderDest_E05", "Rejeição: NF-e sem a informação de endereço do destinatário"),
       semE + " GE01 GE04", {}, {}, false, true},
      {"GE02: CNPJ no exterior", T234, mais(kExportacao, {{"CNPJ_E02", kOutroCnpj}}), {}, {}, {},
       R("GE02", "507", "CNPJ_E02",
         "Rejeição: O CNPJ do Destinatário/remetente não deve ser informado em operação com o exterior")},
      {"exportação completa", T234, kExportacao},
      {"GE02.1: sem CNPJ nem CPF", T234, {{"CNPJ_E02", ""}}, {}, {}, {},
       R("GE02.1", "508", "CNPJ_E02", "Rejeição: O CNPJ com conteúdo nulo só é válido em operação com exterior")},
      {"GE02.2", T234, {{"CNPJ_E02", kCnpjInvalido}}, {}, {}, {},
       R("GE02.2", "208", "CNPJ_E02", "Rejeição: CNPJ do destinatário inválido")},
      {"GE02.2 e GE03: NULL não é verificado", T234, {{"CNPJ_E02", "null"}, {"CPF_E03", "NULL"}}},
      {"GE03", T234, {{"CPF_E03", kCpfInvalido}}, {}, {}, {},
       R("GE03", "237", "CPF_E03", "Rejeição: CPF do destinatário inválido")},
      {"GE03a: exterior sem idEstrangeiro", T4, mais(kExportacao, {{"idEstrangeiro_E03a", ""}}), {}, {}, {},
       R("GE03a", "720", "idEstrangeiro_E03a",
         "Rejeição: Na operação com Exterior deve ser informada tag idEstrangeiro")},
      {"GE03a.1: interestadual com idEstrangeiro", T4,
       {{"idDest_B11a", "2"}, {"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"idEstrangeiro_E03a", "ABC"}}, {}, {}, {},
       R("GE03a.1", "721", "idEstrangeiro_E03a", "Rejeição: Operação interestadual deve informar CNPJ ou CPF")},
      {"GE03a.1: CFOP 6667 no item corrente", T4,
       {{"idDest_B11a", "2"}, {"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"idEstrangeiro_E03a", "ABC"}, {"UF_X10", "EX"}},
       {{"CFOP_I08", "6667"}}},
      {"GE03a.2: interna com idEstrangeiro não presencial", T4, {{"idEstrangeiro_E03a", "ABC"}, {"indPres_B25b", "2"}},
       {}, {}, {},
       R("GE03a.2", "722", "indPres_B25b",
         "Rejeição: Operação interna com idEstrangeiro informado deve ser presencial")},
      {"GE03a.3: interna com idEstrangeiro sem consumidor final", T4, {{"idEstrangeiro_E03a", "ABC"}}, {}, {}, {},
       R("GE03a.3", "723", "idEstrangeiro_E03a",
         "Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final")},
      {"GE04", T4, {{"xNome_E04", ""}}, {}, {}, {},
       R("GE04", "724", "xNome_E04", "Rejeição: NF-e sem o nome do destinatário")},
      {"GE10", T234, {{"cMun_E10", "3550309"}}, {}, {}, {},
       R("GE10", "274", "cMun_E10", "Rejeição: Código do Município do Destinatário: dígito inválido")},
      {"GE10.1", T234, {{"cMun_E10", "3304557"}}, {}, {}, {},
       R("GE10.1", "275", "cMun_E10", "Rejeição: Código do Município do Destinatário difere da UF do destinatário")},
      {"GE10.2 (tabelas 2 e 3): exterior com município", T23, mais(kExportacao, {{"cMun_E10", "3550308"}}), {}, {},
       {},
       R("GE10.2", "509", "cMun_E10",
         "Rejeição: Informado Código do Município Diferente de 9999999 para operação com exterior")},
      {"GE10.2 (tabela 4): exportação com município", T4, mais(kExportacao, {{"cMun_E10", "3550308"}}), {}, {}, {},
       R("GE10.2", "509", "cMun_E10",
         "Rejeição: Informado Código do Município Diferente de 9999999 para operação com exterior")},
      {"GE12: exportação com UF", T4, mais(kExportacao, {{"UF_E12", "SP"}}), {}, {}, {},
       R("GE12", "727", "UF_E12", "Rejeição: Operação com Exterior e UF diferente de EX"), "GE02.1 GE10 GE10.1"},
      {"GE12.1: interestadual para o exterior", T4,
       mais(kExportacao, {{"idDest_B11a", "2"}, {"idEstrangeiro_E03a", ""}}), {}, {}, {},
       R("GE12.1", "771", "UF_C12", "Rejeição: Operação Interestadual e UF de destino com EX"), "GE14.1"},
      {"GE12.1: CFOP 6667 no item corrente", T4,
       mais(kExportacao, {{"idDest_B11a", "2"}, {"idEstrangeiro_E03a", ""}, {"UF_X10", "EX"},
                          {"UFSaidaPais_ZA02", ""}, {"xLocExporta_ZA03", ""}}),
       {{"CFOP_I08", "6667"}}},
      {"GE12.2: interestadual na mesma UF", T4, {{"idDest_B11a", "2"}}, {}, {}, {},
       R("GE12.2", "772", "UF_C12", "Rejeição: Operação Interestadual e UF de destino igual à UF do emitente")},
      {"GE12.2: combustível consumido em outra UF", T4, {{"idDest_B11a", "2"}}, {{"UFCons_LA06", "RJ"}}},
      {"GE12.3: interna para outra UF", T4, {{"UF_E12", "RJ"}, {"cMun_E10", "3304557"}}, {}, {}, {},
       R("GE12.3", "773", "UF_C12", "Rejeição: Operação Interna e UF de destino difere da UF do emitente")},
      {"GE12.3: consumidor final", T4, {{"UF_E12", "RJ"}, {"cMun_E10", "3304557"}, {"indFinal_B25a", "1"}}},
      {"GE12.3: combustível consumido na UF do emitente", T4, {{"UF_E12", "RJ"}, {"cMun_E10", "3304557"}},
       {{"UFCons_LA06", "SP"}}},
      {"GE10.2 (tabela 4) lê idDest: exterior de operação interna", T4, mais(kExportacao, {{"idDest_B11a", "1"}}),
       {}, {}, {}, R("GE03a.3", "723", "idEstrangeiro_E03a",
                     "Rejeição: Operação interna com idEstrangeiro informado deve ser para consumidor final")},
      {"GE14 (tabelas 2 e 3): exterior com país Brasil", T23, mais(kExportacao, {{"cPais_E14", "1058"}}), {}, {}, {},
       R("GE14", "510", "cPais_E14",
         "Rejeição: Operação com Exterior e Código País destinatário é 1058 (Brasil) ou não informado")},
      {"GE14 (tabela 4): exportação com país Brasil", T4, mais(kExportacao, {{"cPais_E14", "1058"}}), {}, {}, {},
       R("GE14", "510", "cPais_E14",
         "Rejeição: Operação com Exterior e Código País destinatário é 1058 (Brasil) ou não informado")},
      {"GE14.1: destinatário nacional sem país", T234, {{"cPais_E14", ""}, {"xPais_E15", ""}}, {}, {}, {},
       R("GE14.1", "511", "cPais_E14",
         "Rejeição: Não é de Operação com Exterior e Código País destinatário difere de 1058(Brasil)")},
      {"GE16.a: exportação para contribuinte", T4, mais(kExportacao, {{"indIEDest_E16a", "1"}}), {}, {}, {},
       R("GE16.a", "790", "indIEDest_E16a", "Rejeição: Operação com Exterior para destinatário Contribuinte de ICMS")},
      {"GE17: IE no exterior", T234, mais(kExportacao, {{"IE_E17", "123"}}), {}, {}, {},
       R("GE17", "210", "IE_E17", "Rejeição: IE do Destinatário inválida")},
      {"GE17: ISENTO no exterior (tabelas 2 e 3)", T23, mais(kExportacao, {{"IE_E17", "ISENTO"}})},
      {"GE17.3: ISENTO no exterior (tabela 4)", T4, mais(kExportacao, {{"IE_E17", "ISENTO"}}), {}, {}, {},
       R("GE17.3", "792", "IE_E17",
         "Rejeição: Informada a IE do destinatário para operação com destinatário no Exterior")},
      {"GE17.1: contribuinte sem IE", T4, {{"IE_E17", ""}}, {}, {}, {},
       R("GE17.1", "728", "IE_E17", "Rejeição: NF-e sem informação da IE do destinatário")},
      {"GE17.2: isento com IE", T4, {{"indIEDest_E16a", "2"}}, {}, {}, {},
       R("GE17.2", "791", "IE_E17",
         "Rejeição: NF-e com indicação de destinatário isentode IE, com a informação da IE do destinatário")},
  };
  Verificar(casos);
}

TEST_F(TabelasDeRegras, PlacesTransportAndExport) {
  const Valores transportador = {{"modFrete_X02", "0"}, {"CNPJ_X04", kOutroCnpj}, {"xNome_X06", "TRANSPORTES SA"},
                                 {"IE_X07", "123456"}, {"xEnder_X08", "RUA C"}, {"xMun_X09", "SAO PAULO"},
                                 {"UF_X10", "SP"}};
  const Caso casos[] = {
      {"retirada e entrega válidas", T234, mais(kRetirada, kEntrega)},
      {"GF02", T234, mais(kRetirada, {{"CNPJ_F02", kCnpjInvalido}}), {}, {}, {},
       R("GF02", "512", "CNPJ_F02", "Rejeição: CNPJ do local de Retirada inválido")},
      {"GF02a", T234, mais(kRetirada, {{"CNPJ_F02", ""}, {"CPF_F02a", kCpfInvalido}}), {}, {}, {},
       R("GF02a", "540", "CPF_F02a", "Rejeição: CPF do local de Retirada inválido")},
      {"GF07: exterior com município", T234, mais(kRetirada, {{"UF_F09", "EX"}}), {}, {}, {},
       R("GF07", "513", "cMun_F07",
         "Rejeição: Código Município do Local de Retirada deve ser 9999999 para UF = EX")},
      {"GF07.2: exterior com 9999999 (nenhuma UF tem o código)", T234,
       mais(kRetirada, {{"UF_F09", "EX"}, {"cMun_F07", "9999999"}}), {}, {}, {},
       R("GF07.2", "277", "cMun_F07",
         "Rejeição: Código do Município do Local de Retirada difere da UF do Local de Retirada")},
      {"GF07.1", T234, mais(kRetirada, {{"cMun_F07", "3550309"}}), {}, {}, {},
       R("GF07.1", "276", "cMun_F07", "Rejeição: Código Município do Local de Retirada: dígito inválido")},
      {"GF07.2", T234, mais(kRetirada, {{"cMun_F07", "3304557"}}), {}, {}, {},
       R("GF07.2", "277", "cMun_F07",
         "Rejeição: Código do Município do Local de Retirada difere da UF do Local de Retirada")},
      {"GG02", T234, mais(kEntrega, {{"CNPJ_G02", kCnpjInvalido}}), {}, {}, {},
       R("GG02", "514", "CNPJ_G02", "Rejeição: CNPJ do local de Entrega inválido")},
      {"GG02a", T234, mais(kEntrega, {{"CNPJ_G02", ""}, {"CPF_G02a", kCpfInvalido}}), {}, {}, {},
       R("GG02a", "541", "CPF_G02a", "Rejeição: CPF do local de Entrega inválido")},
      {"GG07", T234, mais(kEntrega, {{"UF_G09", "EX"}}), {}, {}, {},
       R("GG07", "515", "cMun_G07", "Rejeição: Código Município do Local de Entrega deve ser 9999999 para UF = EX")},
      {"GG07.1", T234, mais(kEntrega, {{"cMun_G07", "3550309"}}), {}, {}, {},
       R("GG07.1", "279", "cMun_G07", "Rejeição: Código Município do Local de Entrega: dígito inválido")},
      {"GG07.2", T234, mais(kEntrega, {{"cMun_G07", "3304557"}}), {}, {}, {},
       R("GG07.2", "279", "cMun_G07",
         "Rejeição: Código do Município do Local de Entrega difere da UF do Local de Entrega")},
      {"G07.20: \"ex\" em minúsculas", T4, mais(kEntrega, {{"UF_G09", "ex"}, {"cMun_G07", "9999999"}}), {}, {}, {},
       R("G07.20", "278", "cMun_G07", "Rejeição: Código do munícípio do local de entrega inexistente"), "GG07.2"},
      {"GX04", T234, mais(transportador, {{"CNPJ_X04", kCnpjInvalido}}), {}, {}, {},
       R("GX04", "542", "CNPJ_X04", "Rejeição: CNPJ do transportador inválido")},
      {"GX05", T234, mais(transportador, {{"CNPJ_X04", ""}, {"CPF_X05", kCpfInvalido}}), {}, {}, {},
       R("GX05", "543", "CPF_X05", "Rejeição: CPF do transportador inválido")},
      {"GX07", T234, mais(transportador, {{"UF_X10", ""}}), {}, {}, {},
       R("GX07", "559", "UF_X10", "Rejeição: UF do Transportador não informada")},
      {"GX17", T234, {{"cMunFG_X17", "3550309"}}, {}, {}, {},
       R("GX17", "288", "cMunFG_X17", "Rejeição: Código do município do FG - Transporte: dígito inválido")},
      {"GX04.1: venda de combustível sem transportador", T4, {}, {{"CFOP_I08", "5656"}}, {}, {},
       R("GX04.1", "362", "CNPJ_X04", "Rejeição: Venda de combustível sem informação do Transportador")},
      {"GX04.1: transportador identificado", T4, transportador, {{"CFOP_I08", "5656"}}},
      {"GX04.1: transportador do exterior", T4, {{"UF_X10", "EX"}}, {{"CFOP_I08", "5656"}}},
      {"GX04.1: combustível só num item anterior", T4, {}, {}, {{"CFOP_I08", "5656"}}},
      {"GZA01: exportação sem local de saída", T4,
       mais(kExportacao, {{"UFSaidaPais_ZA02", ""}, {"xLocExporta_ZA03", ""}}), {}, {}, {},
       R("GZA01", "355", "", "Rejeição: Informar o local de saída do Pais no caso da exportação")},
      {"GZA01: um só local basta", T4, mais(kExportacao, {{"UFSaidaPais_ZA02", ""}})},
      {"GZA01.1: local de saída numa venda interna", T4, {{"xLocExporta_ZA03", "SANTOS"}}, {}, {}, {},
       R("GZA01.1", "356", "", "Rejeição: Informar o local de saída do Pais somente no caso da exportação")},
      {"GZB02: órgão público sem empenho", T4, {}, {{"motDesICMS_N28", "8"}}, {}, {},
       R("GZB02", "359", "xNEmp_ZB02", "Rejeição: NF-e de venda a Órgão Público sem informa a Nota de Empenho")},
      {"GZB02: com empenho", T4, {{"xNEmp_ZB02", "2019NE0001"}}, {{"motDesICMS_N28", "8"}}},
  };
  Verificar(casos);
}

}  // namespace
