// CT-e of the 3.00 layout built the robot's way: a list of steps (rows, group rows, fields) that
// fills the document dataset field by field or as TX2, the road, air, waterway and railway CT-e
// the tests share, and the signing of every CTe of a batch as the component does before sending.
#pragma once

#include "common/Text.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeDataSet.h"
#include "platform/server/XmlSigner.h"
#include "tests/common/TempDir.h"
#include "tests/cte/CTeTestSupport.h"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ctetest {

using fb::cte::TqbkCTeDataSet;

// Builds sample CT-e data as an ordered list of steps and replays that list into a TqbkCTeDataSet
// or prints it as TX2 text, so one source feeds both entry routes. A builder for one transport
// mode calls cabecalho first, then infNFe, then adds its own fields and groups and closes with
// Salvar. The dataset comes from casa().abrir(), is filled by aplicar and is turned into XML by
// gerar. From there assinar signs the CTes inside a batch, while elemento and comXmlns cut out one
// element and make it readable on its own.
inline const std::string kPacotes = std::string(FISCO_SCHEMAS_DIR) + "/cte";

// Every CTe of the batch signed, as the component does before sending.
inline std::string assinar(std::string xml) {
  // Text up to pos has already been copied to out. What lies between two CTes is copied unchanged,
  // and a batch without a "<CTe>" comes back as it was.
  std::size_t pos = 0;
  std::string out;
  while (true) {
    auto a = xml.find("<CTe>", pos);
    if (a == std::string::npos) break;
    // The 6 is the length of "</CTe>", so b points just past the end tag and the slice holds the
    // whole element.
    auto b = xml.find("</CTe>", a) + 6;
    std::string cte = xml.substr(a, b - a);
    // The Id value is taken as 47 characters: the prefix "CTe" plus the 44 digits of the access
    // key. The 4 skips over Id=" itself.
    std::string id = cte.substr(cte.find("Id=\"") + 4, 47);
    fb::platform::SignatureOptions options;
    options.elementName = "infCte";
    options.referenceId = id;
    options.signatureLastInParent = true;
    // The namespace is declared on CTe before signing because canonicalization includes the
    // namespace in scope, and infCte inherits it from its ancestors in the finished batch. Signing
    // the bare "<CTe>" would give a digest that does not match there. substr(5) drops the original
    // "<CTe>".
    std::string s = fb::platform::signXml("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">" + cte.substr(5), options, credential());
    // An XML declaration is allowed only at the start of a document, so it has to go before the
    // CTe returns to the middle of the batch.
    if (s.rfind("<?xml", 0) == 0) s = s.substr(s.find("?>") + 2);
    s = fb::trim(s);
    // Puts the plain start tag back, since the declaration was needed for the signing alone;
    // everything after the first '>' stays exactly as signed.
    s = "<CTe>" + s.substr(s.find('>') + 1);
    out += xml.substr(pos, a - pos) + s;
    pos = b;
  }
  return out + xml.substr(pos);
}

// The text of the first element `tag` inside the first element `within`.
inline std::string elemento(const std::string& xml, const std::string& within) {
  // The result is the whole element with its own tags. A start tag without attributes is looked
  // for first and wins even over an earlier one that has them.
  auto a = xml.find("<" + within + ">");
  if (a == std::string::npos) a = xml.find("<" + within + " ");
  auto b = xml.find("</" + within + ">", a);
  if (a == std::string::npos || b == std::string::npos) return {};
  // The 3 counts the characters "</" and ">": for "ide" the end tag is 3 + 3 = 6 long. The first
  // end tag found closes the slice.
  return xml.substr(a, b + within.size() + 3 - a);
}

// ---- a CT-e as a list of steps, filled either through the robot's calls or as TX2

struct Passo {
  // Incluir and Salvar carry no name, the two Parte steps use nome, and valor has a meaning for
  // Campo alone.
  enum Tipo { Incluir, IncluirParte, SalvarParte, Salvar, Campo } tipo;
  std::string nome, valor;
};
using Roteiro = std::vector<Passo>;

inline void campos(Roteiro& r, std::initializer_list<std::pair<const char*, const char*>> lista) {
  for (const auto& [n, v] : lista) r.push_back({Passo::Campo, n, v});
}
// Opens and closes the group in one go, so it suits groups without children. A group that holds
// another needs its IncluirParte and SalvarParte pushed by hand, as ferroviario does.
inline void grupo(Roteiro& r, const char* nome, std::initializer_list<std::pair<const char*, const char*>> lista) {
  r.push_back({Passo::IncluirParte, nome, ""});
  campos(r, lista);
  r.push_back({Passo::SalvarParte, nome, ""});
}

// Replays the steps strictly in list order: a field lands in whatever row or group the preceding
// steps have opened. Campo's result is used directly, so the names must be ones the dataset knows.
inline void aplicar(TqbkCTeDataSet& d, const Roteiro& r) {
  for (const auto& p : r) switch (p.tipo) {
      case Passo::Incluir: d.Incluir(); break;
      case Passo::IncluirParte: d.IncluirParte(p.nome); break;
      case Passo::SalvarParte: d.SalvarParte(p.nome); break;
      case Passo::Salvar: d.Salvar(); break;
      case Passo::Campo: d.Campo(p.nome)->SetAsString(p.valor); break;
    }
}

// Mirrors aplicar step for step; a new kind of step has to be added to both. Values go out
// unescaped, one per CRLF line, so they must not contain line breaks. A Comp group becomes
// "IncluirParte=Comp", "xNome_231=PEDAGIO", "vComp_232=100.00", "SalvarParte=Comp".
inline std::string comoTx2(const Roteiro& r) {
  std::string t = "Origem=ERP de teste\r\n";
  for (const auto& p : r) switch (p.tipo) {
      case Passo::Incluir: t += "INCLUIRCTE\r\n"; break;
      case Passo::IncluirParte: t += "IncluirParte=" + p.nome + "\r\n"; break;
      case Passo::SalvarParte: t += "SalvarParte=" + p.nome + "\r\n"; break;
      case Passo::Salvar: t += "SALVARCTE\r\n"; break;
      case Passo::Campo: t += p.nome + "=" + p.valor + "\r\n"; break;
    }
  return t;
}

// The header of a CT-e: identification, taker toma4, issuer, sender (IE empty), shipper,
// receiver, recipient, values and tax.
inline void cabecalho(Roteiro& r, const char* nCT, const char* modal) {
  // The row opened here stays open on return, so the caller can add its own steps; the caller must
  // push Salvar at the end.
  r.push_back({Passo::Incluir, "", ""});
  // xObs_87 contains "&" and "<" on purpose of coverage: both must be escaped in the XML, while
  // TX2 carries them raw.
  campos(r, {{"versao_2", "3.00"},  {"Id_3", ""}, {"cUF_5", "35"},      {"cCT_6", "00000001"},  {"CFOP_7", "5353"},  {"natOp_8", "PRESTACAO DE SERVICO"},
        {"mod_10", "57"},     {"serie_11", "1"},      {"nCT_12", nCT},     {"dhEmi_13", "2024-01-15T10:30:00-03:00"},
        {"tpImp_14", "1"},    {"tpEmis_15", "1"},     {"tpAmb_17", "2"},   {"tpCTe_18", "0"},
        {"procEmi_19", "0"},  {"verProc_20", "fiscobot 1.0"},              {"cMunEnv_672", "3550308"},
        {"xMunEnv_673", "SAO PAULO"},                 {"UFEnv_674", "SP"}, {"modal_25", modal},
        {"tpServ_26", "0"},   {"cMunIni_27", "3550308"},                   {"xMunIni_28", "SAO PAULO"},
        {"UFIni_29", "SP"},   {"cMunFim_30", "3304557"},                   {"xMunFim_31", "RIO DE JANEIRO"},
        {"UFFim_32", "RJ"},   {"retira_33", "1"},     {"indIEToma_1406", "1"},
        {"toma_38", "4"},     {"CNPJ_39", "55666777000188"},               {"IE_41", "112233445566"},
        {"xNome_42", "TOMADOR DE TESTE"},             {"xLgr_46", "RUA UM"}, {"nro_47", "1"},
        {"xBairro_49", "CENTRO"},                     {"cMun_50", "3550308"}, {"xMun_51", "SAO PAULO"},
        {"UF_53", "SP"},      {"xObs_87", "Entrega & coleta < 10 dias"}});
  grupo(r, "ObsCont", {{"xCampo_89", "Pedido"}, {"xTexto_90", "P-001"}});
  campos(r, {{"CNPJ_95", "12345678000195"}, {"IE_96", "123456789012"},  {"xNome_97", "TRANSPORTADORA DE TESTE LTDA"},
        {"xLgr_100", "RUA DAS FLORES"}, {"nro_101", "100"},         {"xBairro_103", "CENTRO"},
        {"cMun_104", "3550308"},        {"xMun_105", "SAO PAULO"},  {"CEP_106", "01001000"}, {"UF_107", "SP"},
        {"CNPJ_112", "98765432000198"}, {"xNome_115", "REMETENTE"}, {"xLgr_119", "AVENIDA BRASIL"},
        {"nro_120", "200"},             {"xBairro_122", "JARDIM"},  {"cMun_123", "3550308"},
        {"xMun_124", "SAO PAULO"},      {"UF_126", "SP"},
        {"CNPJ_165", "22333444000155"}, {"IE_167", "223344556677"}, {"xNome_168", "EXPEDIDOR"},
        {"xLgr_171", "RUA DOIS"},       {"nro_172", "2"},           {"xBairro_174", "CENTRO"},
        {"cMun_175", "3550308"},        {"xMun_176", "SAO PAULO"},  {"UF_178", "SP"},
        {"CPF_183", "12345678909"},     {"xNome_185", "RECEBEDOR"}, {"xLgr_188", "RUA TRES"},
        {"nro_189", "3"},               {"xBairro_191", "CENTRO"},  {"cMun_192", "3304557"},
        {"xMun_193", "RIO DE JANEIRO"}, {"UF_195", "RJ"},
        {"CNPJ_199", "11222333000181"}, {"IE_201", "ISENTO"},       {"xNome_202", "DESTINATARIO & CIA"},
        {"xLgr_206", "RUA DO PORTO"},   {"nro_207", "10"},          {"xBairro_209", "CENTRO"},
        {"cMun_210", "3304557"},        {"xMun_211", "RIO DE JANEIRO"}, {"UF_213", "RJ"},
        {"vTPrest_228", "500.00"},      {"vRec_229", "500.00"}});
  // The two components add up to the totals set above: 400.00 + 100.00 = 500.00, the value of
  // vTPrest_228 and vRec_229. Change them together.
  grupo(r, "Comp", {{"xNome_231", "FRETE PESO"}, {"vComp_232", "400.00"}});
  grupo(r, "Comp", {{"xNome_231", "PEDAGIO"}, {"vComp_232", "100.00"}});
  // The tax follows from the same total: 12.00 % of 500.00 is 60.00.
  campos(r, {{"CST_609", "00"}, {"vBC_610", "500.00"}, {"pICMS_611", "12.00"}, {"vICMS_612", "60.00"},
        {"vCarga_671", "10000.00"}, {"proPred_271", "MERCADORIAS DIVERSAS"}, {"versaoModal_636", "3.00"}});
  grupo(r, "infQ", {{"cUnid_274", "01"}, {"tpMed_275", "PESO BRUTO"}, {"qCarga_276", "1500.0000"}});
  grupo(r, "infQ", {{"cUnid_274", "03"}, {"tpMed_275", "UNIDADES"}, {"qCarga_276", "12.0000"}});
}

inline void infNFe(Roteiro& r, int n) {
  for (int i = 1; i <= n; ++i)
    grupo(r, "infNFe", {{"chave_156", ""}});
  // (the keys are filled below, one per row)
  int k = 0;
  // Fills the keys that are still empty, numbering from 1. The number takes 9 digits between a
  // prefix of 25 and a suffix of 10, which makes 44; the third row holds 000000003. The count
  // restarts with each call, so call it once per list to keep the keys distinct.
  for (auto& p : r)
    if (p.tipo == Passo::Campo && p.nome == "chave_156" && p.valor.empty())
      p.valor = "3524019876543200019855001" + fb::padLeft(std::to_string(++k), 9, '0') + "1000000019";
}

inline Roteiro rodoviario(int notas = 3) {
  Roteiro r;
  cabecalho(r, "1", "01");
  infNFe(r, notas);
  campos(r, {{"RNTRC_305", "12345678"}});
  grupo(r, "occ", {{"serie_312", "1"}, {"nOcc_313", "101"}, {"dEmi_314", "2024-01-14"}, {"CNPJ_316", "98765432000198"},
                   {"IE_318", "987654321098"}, {"UF_319", "SP"}});
  r.push_back({Passo::Salvar, "", ""});
  return r;
}

struct Casa {
  TempDir dir;
  std::filesystem::path mapping;
  // The first path returned by the installation is the mapping file that abrir uses, so the order
  // of that list matters.
  Casa() { mapping = fb::cte::InstalarArquivosCTe(dir.path(), kPacotes).front(); }
  // Gives the caller a new dataset of its own, so rows filled by one test do not reach another.
  // Version, mapping and section are set before CreateDataSets runs.
  std::unique_ptr<TqbkCTeDataSet> abrir(const std::string& versao = "3.00") const {
    auto d = std::make_unique<TqbkCTeDataSet>();
    d->SetVersao(versao);
    d->SetMappingFileName(mapping.string());
    d->SetConfigSection("XMLENVIO");
    d->SetIdLote("000000");
    d->CreateDataSets();
    return d;
  }
};

// The files are installed on the first call and shared for the rest of the program; it is const
// because tests share it.
inline const Casa& casa() {
  static Casa c;
  return c;
}

inline Roteiro aereo() {
  Roteiro r;
  cabecalho(r, "2", "02");
  infNFe(r, 1);
  campos(r, {{"nMinu_357", "123456789"}, {"dPrev_359", "2024-01-20"}, {"xDime_1101", "0100X0200X0300"},
             {"CL_364", "G"}, {"cTar_365", "ABC"}, {"vTar_366", "100.00"}});
  grupo(r, "cInfManu", {{"cInfManu_1102", "01"}});
  r.push_back({Passo::Salvar, "", ""});
  return r;
}

inline Roteiro aquaviario() {
  Roteiro r;
  cabecalho(r, "3", "03");
  infNFe(r, 1);
  campos(r, {{"vPrest_368", "500.00"}, {"vAFRMM_369", "10.00"}, {"xNavio_372", "NAVIO TESTE"}, {"nViag_373", "12"},
             {"direc_374", "N"}, {"irin_379", "PP1234"}, {"tpNav_378", "0"}});
  grupo(r, "balsa", {{"xBalsa_1201", "BALSA UM"}});
  r.push_back({Passo::Salvar, "", ""});
  return r;
}

// Mutual traffic with a railway sender that has a CNPJ and no IE, and a previous document whose
// issuer has a CNPJ and no IE: neither IE may come out as an empty element.
inline Roteiro ferroviario() {
  Roteiro r;
  cabecalho(r, "4", "04");
  infNFe(r, 1);
  // Three levels deep: emiDocAnt holds idDocAnt, which holds idDocAntEle. The inner part is saved
  // before the outer one, and the issuer's fields are set before the inner part opens.
  r.push_back({Passo::IncluirParte, "emiDocAnt", ""});
  campos(r, {{"CNPJ_284", "33444555000166"}, {"xNome_288", "EMISSOR ANTERIOR"}});
  r.push_back({Passo::IncluirParte, "idDocAnt", ""});
  grupo(r, "idDocAntEle", {{"chCTe_1410", "35240133444555000166570010000000011000000013"}});
  r.push_back({Passo::SalvarParte, "idDocAnt", ""});
  r.push_back({Passo::SalvarParte, "emiDocAnt", ""});
  campos(r, {{"tpTraf_383", "1"}, {"respFat_1301", "1"}, {"ferrEmi_1302", "1"}, {"vFrete_386", "100.00"},
             {"fluxo_384", "FLUXO1"}});
  grupo(r, "ferroEnv", {{"CNPJ_388", "44555666000177"}, {"xNome_391", "FERROVIA PARCEIRA"}, {"xLgr_393", "RUA DO TREM"},
                        {"cMun_397", "3550308"}, {"xMun_398", "SAO PAULO"}, {"CEP_399", "01001000"},
                        {"UF_400", "SP"}});
  r.push_back({Passo::Salvar, "", ""});
  return r;
}

inline std::string gerar(TqbkCTeDataSet& d) {
  std::string xml;
  d.GerarXML(xml);
  return xml;
}

inline std::string comXmlns(std::string modal, const std::string& tag) {
  // Inserts right after "<tag", at index tag.size() + 1: for "rodo" that is 5. The text must
  // therefore begin with that start tag, as the result of elemento does. A fragment cut from its
  // document loses the namespace inherited from the root and could not be validated without this.
  modal.insert(tag.size() + 1, " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
  return modal;
}

}  // namespace ctetest
