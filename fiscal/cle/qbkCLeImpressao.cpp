/*
 * Turns a sent cover and the answer to it into two in-memory datasets, then into JSON print data
 * for one of four report operations. Each operation applies the parameters, loads the data, runs
 * on the server object and resets the datasets, in that order. Loading puts one cover at a time
 * into xmlEnv; the filling steps read that member and write to the record just appended, so they
 * belong between its Append and its Post. Print settings live in the server object and outlast a
 * single print.
 */
#include "fiscal/cle/qbkCLeImpressao.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cle/qbkCleUtils.h"
#include "fiscal/cle/qbkSerializer2.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/PlatformSettings.h"

namespace fb::cle {

namespace fs = std::filesystem;
using fb::engine::TClientDataSet;
using fb::engine::TDataSource;
using fb::engine::TFieldType;

namespace {

// XPath has no default namespace, so the layout's elements are found only through this prefix,
// which must match the "kvx:" in the expressions below.
constexpr const char* kKvx = "xmlns:kvx=\"http://www.portalfiscal.inf.br/nfe\"";
// The program whose runs keep the datasets of each print for inspection.
constexpr const char* kProgramaTeste = "qbkCLeTests";

// A name passed to dados_.FieldByName must be listed here, since PreencherDados creates the fields
// from this list; datasetXml also writes them as element names.
const char* const kCamposDados[] = {"ChaveCLe",  "TraNome",   "TraCNPJ",      "TraCPF",     "Modalidade", "Situacao",
                                    "Quantidade", "VeicPlaca", "VeicCarreta", "VeicCarreta2", "UFOrigDest", "DataEmi"};

int StrToInt(const std::string& texto) {
  // The range is tested before the cast, so " 2 " gives 2 while 3000000000 throws instead of being
  // narrowed.
  auto v = fb::parseInteger(fb::trim(texto));
  if (!v || *v < INT_MIN || *v > INT_MAX) throw std::invalid_argument("'" + texto + "' is not a valid integer value");
  return static_cast<int>(*v);
}

// Plate and state: both trimmed; either alone when the other is empty.
std::string placaUF(const std::string& placa, const std::string& uf) {
  // "ABC1234" and "SP" give "ABC1234 / SP"; with both empty the result is empty, so a cover
  // without a trailer shows no stray slash.
  std::string p = fb::trim(placa), u = fb::trim(uf);
  if (u.empty()) return p;
  if (p.empty()) return u;
  return p + " / " + u;
}

// One element per record, one per field, UTF-8.
std::string datasetXml(TClientDataSet& ds) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + ds.Name() + ">\n";
  // This walk moves the dataset's own cursor and leaves it at the end.
  for (ds.First(); !ds.Eof(); ds.Next()) {
    out += "  <Registro>";
    for (const auto& f : ds.FieldList())
      out += "<" + f->FieldName() + ">" + TqbkCLeXMLUtils::EscaparXml(f->AsString()) + "</" + f->FieldName() + ">";
    out += "</Registro>\n";
  }
  return out + "</" + ds.Name() + ">\n";
}

}  // namespace

std::string NomeProgramaAtual() {
  std::error_code ec;
  // The error_code form keeps an unreadable link from throwing; the C library's short name then
  // serves instead.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) return exe.filename().string();
  return program_invocation_short_name ? std::string(program_invocation_short_name) : std::string();
}

// =============================================================================================
// Print data

TqbkCLeDadosImpressao::TqbkCLeDadosImpressao() : dataSource_(&dados_), dataSourceChave_(&dadosChaves_) {
  dados_.SetName("Dados");
  dadosChaves_.SetName("DadosChaves");
  dadosChaves_.SetMasterSource(&dataSource_);
  // Set once, while the key is still empty: every key record shows under every cover record.
  dadosChaves_.SetIndexFieldNames(chaveCLe_);
  // A virtual call in a constructor runs this class's version, so a derived class's override has
  // no part in creating the fields.
  PreencherDados();
}

// Defined here because the header only forward-declares the type behind utils_, and unique_ptr
// needs it complete to delete it.
TqbkCLeDadosImpressao::~TqbkCLeDadosImpressao() = default;

fb::platform::TqbkNFeKarstUtils& TqbkCLeDadosImpressao::Utils() {
  if (!utils_) utils_ = std::make_unique<fb::platform::TqbkNFeKarstUtils>();
  return *utils_;
}

// Narrows later searches to one group, so that "CNPJ" sought in the rebuilt "transportador" cannot
// match one elsewhere in the cover. A tag that is absent altogether gives an empty pair, and
// fields read from it come out empty.
std::string TqbkCLeDadosImpressao::MontarTag(const std::string& nome, const std::string& xml) {
  return fb::formatMessage("<%s>%s</%s>", nome, TqbkCLeXMLUtils::ExtrairConteudoTag(nome, xml), nome);
}

void TqbkCLeDadosImpressao::PreencherTransportador() {
  const std::string t = MontarTag("transportador", xmlEnv);
  dados_.FieldByName("TraCNPJ")->SetAsString(TqbkCLeXMLUtils::ExtrairConteudoTag("CNPJ", t));
  dados_.FieldByName("TraCPF")->SetAsString(TqbkCLeXMLUtils::ExtrairConteudoTag("CPF", t));
  // Text search returns the raw XML text, so a name sent as "A &amp; B" has to be unescaped to
  // show as "A & B".
  dados_.FieldByName("TraNome")->SetAsString(TqbkCLeXMLUtils::DesescaparXml(TqbkCLeXMLUtils::ExtrairConteudoTag("xNome", t)));
}

void TqbkCLeDadosImpressao::PreencherUFs() {
  const std::string c = MontarTag("CLe", xmlEnv);
  // Codes 35 and 41 give "35 / 41"; unlike placaUF, the separator does not depend on the values.
  dados_.FieldByName("UFOrigDest")->SetAsString(TqbkCLeXMLUtils::ExtrairConteudoTag("cUFOrigem", c) + " / " +
                                                TqbkCLeXMLUtils::ExtrairConteudoTag("cUFDestino", c));
  dados_.FieldByName("DataEmi")->SetAsString(TqbkCLeXMLUtils::ExtrairConteudoTag("dEmi", c));
  // The answer's own reason and key (its root's), as the authority gave them.
  dados_.FieldByName("Situacao")->SetAsString(TqbkCLeXMLUtils::CampoDaRaiz("xMotivo", xmlRet));
  // xmlRet is not narrowed per cover, so all records of one load carry the same reason and key.
  // CampoDaRaiz gives an empty text when the root has no such child or several.
  dados_.FieldByName("ChaveCLe")->SetAsString(TqbkCLeXMLUtils::CampoDaRaiz("chvCLe", xmlRet));
}

void TqbkCLeDadosImpressao::PreencherModalidade() {
  std::string no;
  // Only whether the element exists matters; the node returned in "no" is not read. A cover
  // without it counts as "OUTRO".
  bool rodoviario = Utils().ConsultarXPath(xmlEnv, ".//kvx:rodoviario", false, kKvx, no);
  dados_.FieldByName("Modalidade")->SetAsString(rodoviario ? "RODOVIARIO" : "OUTRO");
}

void TqbkCLeDadosImpressao::PreencherVeiculo() {
  const std::string m = MontarTag("mdTransp", xmlEnv);
  auto tag = [&](const char* nome) { return TqbkCLeXMLUtils::ExtrairConteudoTag(nome, m); };
  dados_.FieldByName("VeicPlaca")->SetAsString(placaUF(tag("pVeic"), tag("cUFVeic")));
  // The search text includes the angle brackets, so "<pCarreta>" does not match "<pCarreta2>".
  dados_.FieldByName("VeicCarreta")->SetAsString(placaUF(tag("pCarreta"), tag("cUFCarreta")));
  dados_.FieldByName("VeicCarreta2")->SetAsString(placaUF(tag("pCarreta2"), tag("cUFCarreta2")));
}

void TqbkCLeDadosImpressao::LimparDados() {
  dados_.EmptyDataSet();
  dadosChaves_.EmptyDataSet();
}

void TqbkCLeDadosImpressao::PreencherDados() {
  dados_.ClearFieldDefs();
  for (const char* campo : kCamposDados) dados_.AddFieldDef(campo, TFieldType::ftString, 255);
  dados_.CreateDataSet();
  dadosChaves_.ClearFieldDefs();
  // An NF-e access key has 44 digits.
  dadosChaves_.AddFieldDef("ChaveAcesso", TFieldType::ftString, 44);
  dadosChaves_.CreateDataSet();
}

void TqbkCLeDadosImpressao::adicionarChaves() {
  std::vector<std::string> chaves;
  Utils().ListarXPath(xmlEnv, ".//kvx:chvAcesso", true, kKvx, chaves);
  if (chaves.empty()) return;
  // The quantity is counted from the keys found, not read from the cover: three keys give "3" and
  // three key records. It is written to the cover record still open in CarregarXML, which posts it
  // afterwards.
  dados_.FieldByName("Quantidade")->SetAsString(std::to_string(chaves.size()));
  for (const std::string& chave : chaves) {
    dadosChaves_.Append();
    dadosChaves_.FieldByName("ChaveAcesso")->SetAsString(chave);
    dadosChaves_.Post();
  }
}

void TqbkCLeDadosImpressao::CarregarXML() {
  LimparDados();
  // ObterNo overwrites xmlEnv with a single cover, so the search needs this copy; otherwise the
  // second pass would look inside the first cover. After the loop xmlEnv holds the last cover, and
  // must be set again before another load.
  const std::string original = xmlEnv;
  // With no cover found the loop does not run and both datasets stay empty, without an error.
  const int capas = TqbkCLeXMLUtils::ContarEnviCLe(original);
  for (int i = 0; i < capas; ++i) {
    TqbkCLeXMLUtils::ObterNo(i, "enviCLe", xmlEnv, original);
    dados_.Append();
    PreencherTransportador();
    PreencherUFs();
    PreencherModalidade();
    PreencherVeiculo();
    adicionarChaves();
    dados_.Post();
  }
}

// =============================================================================================
// Print front

TqbkCLeImpressao::TqbkCLeImpressao() : dados_(std::make_unique<TqbkCLeDadosImpressao>()) {}

TqbkCLeImpressao::~TqbkCLeImpressao() = default;

fb::platform::TqbkNFeKarstX& TqbkCLeImpressao::Servidor() {
  if (!servidor_) {
    servidor_ = std::make_unique<fb::platform::TqbkNFeKarstX>();
    // Defaults are set only when the object is made, so they do not undo values applied later.
    servidor_->PrintSettings().Copias = 1;
    servidor_->PrintSettings().FrenteVerso = 0;
  }
  return *servidor_;
}

fb::platform::TqbkNFeKarstUtils& TqbkCLeImpressao::Utils() {
  if (!utils_) utils_ = std::make_unique<fb::platform::TqbkNFeKarstUtils>();
  return *utils_;
}

std::string TqbkCLeImpressao::Params() { return Servidor().PrintSettings().Parametros; }
void TqbkCLeImpressao::SetParams(const std::string& v) { Servidor().PrintSettings().Parametros = v; }
std::string TqbkCLeImpressao::XML() { return Servidor().PrintSettings().Xml; }
void TqbkCLeImpressao::SetXML(const std::string& v) { Servidor().PrintSettings().Xml = v; }

void TqbkCLeImpressao::PrepararImpressao() {
  std::string params;
  try {
    // Reading the parameters may be what first builds the server object, so a failure there is
    // also reported as a parameter error.
    params = Params();
  } catch (const std::exception&) {
    throw EqbkCleCheckParams("Erro ao setar parâmetros de impressão CLe");
  }
  auto& u = Utils();
  auto p = [&](const char* chave) { return u.ObterValorParametro(params, chave); };
  auto& ps = Servidor().PrintSettings();
  std::string v;
  // The logo and layout are assigned even when empty, replacing earlier values; the copies,
  // printer and destination keep their current setting when the parameter is empty.
  ps.Logotipo = p("LogotipoEmitente");
  if (!(v = p("QtdeCopias")).empty()) ps.Copias = StrToInt(v);
  // Any value other than "2" leaves the export format as it stands.
  if (p("FormatoExportacao") == "2") ps.FormatoExportacao = 2;
  ps.Modelo = p("ArquivoRtm");
  ps.ModeloBytes.clear();
  if (!(v = p("Impressora")).empty()) ps.Impressora = v;
  if (!(v = p("SalvarComo")).empty()) ps.ArquivoDestino = v;
  std::error_code ec;
  // The test uses the path converted and matched without regard to case, while Modelo keeps the
  // text given. It comes last, so the other settings have already changed when it throws.
  if (!fs::is_regular_file(fb::resolveNoCase(fb::toPosixPath(ps.Modelo)), ec))
    throw CreateFmt<EqbkCleReportException>("Arquivo %s não encontrado.", ps.Modelo);
}

void TqbkCLeImpressao::CarregarDados() {
  const std::string xml = XML();
  // Only the cover is required; an empty XMLRet merely leaves the reason and key fields empty.
  if (xml.empty()) throw EqbkCleReportException("XML para impressão da CLe está vazio.");
  dados_->xmlEnv = xml;
  dados_->xmlRet = XMLRet;
  dados_->CarregarXML();
  std::vector<TDataSource*> lista = {dados_->DataSource(), dados_->DataSourceChave()};
  std::string json;
  SerializeDataSets(&lista, json);
  Servidor().PrintSettings().DadosImpressao = std::move(json);
  // Runs after the JSON is made, so moving the cursors here cannot affect it. A failure to write
  // the files does fail the print.
  if (fb::iequals(NomeProgramaAtual(), kProgramaTeste)) gravarDadosTeste();
}

void TqbkCLeImpressao::gravarDadosTeste() {
  const fs::path home = fb::platform::currentPlatformSettings().effectiveHome();
  fb::writeFileAtomic(home / "ImpressaoDados.xml", datasetXml(dados_->Dados()));
  fb::writeFileAtomic(home / "ImpressaoChaves.xml", datasetXml(dados_->DadosChaves()));
}

// Leaves both datasets open and without records, ready for the next load.
void TqbkCLeImpressao::ReiniciarDatasets() {
  for (TClientDataSet* ds : {static_cast<TClientDataSet*>(&dados_->Dados()), static_cast<TClientDataSet*>(&dados_->DadosChaves())}) {
    ds->EmptyDataSet();
    ds->Close();
    ds->Open();
  }
}

int TqbkCLeImpressao::executar(void (fb::platform::TqbkKarstX::*operacao)()) {
  try {
    // Comes first so that a missing layout stops the print before any XML is read.
    PrepararImpressao();
    CarregarDados();
    (Servidor().*operacao)();
    // Skipped when a step throws; the old records then stay until the next CarregarXML, which
    // empties the datasets before filling them.
    ReiniciarDatasets();
  } catch (const std::exception& e) {
    // Only the message survives: callers cannot catch EqbkCleReportException or another specific
    // type from these operations.
    throw EqbkException(e.what());
  }
  return 0;
}

int TqbkCLeImpressao::Imprimir() { return executar(&fb::platform::TqbkKarstX::ImprimirRelatorio); }
int TqbkCLeImpressao::Visualizar() { return executar(&fb::platform::TqbkKarstX::VisualizarRelatorio); }
int TqbkCLeImpressao::Editar() { return executar(&fb::platform::TqbkKarstX::EditarRelatorio); }
int TqbkCLeImpressao::Exportar() { return executar(&fb::platform::TqbkKarstX::ExportarRelatorio); }

}  // namespace fb::cle
