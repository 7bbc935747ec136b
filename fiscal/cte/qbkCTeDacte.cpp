/*
 * Turns CT-e XML into the datasets a DACTE layout prints and hands them to the print server as
 * JSON. Executar drives every operation: it reads the parameters, prepares the datasets of the
 * transport modes, loads the XML, adds calculated datasets, and then calls the server. The
 * datasets generated from the schema are kept between exports, emptied after a success and dropped
 * after a failure; a negative gerados_ means none are kept. Most steps walk the main dataset,
 * because its current record decides which rows the linked detail datasets show.
 */
#include "fiscal/cte/qbkCTeDacte.h"

#include "common/Decimal.h"
#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"
#include "fiscal/engine/EventosRegistrados.h"
#include "fiscal/engine/KarstUtils.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/engine/qbkSerializer5.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/KarstX.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <typeinfo>

namespace fb::cte {

namespace fs = std::filesystem;
using fb::engine::TClientDataSet;
using fb::engine::TDataSetState;
using fb::engine::TField;

namespace {

// LerCTes takes this namespace off the fragments it copies and declares it once on the cteProc it
// builds around them.
constexpr const char* kNsCTeDacte = "http://www.portalfiscal.inf.br/cte";

// An unset parameter stays empty instead of being resolved as a path, so that CarregarParametros
// can report the missing mapping file.
std::string resolverMapeamento(const std::string& parametro) {
  return parametro.empty() ? std::string() : fb::engine::resolvePath(parametro);
}

// What tells the files' versions apart: each one's path, inode, size and change times.
std::string seloArquivos(const std::string& a, const std::string& b) {
  // The result is only ever compared as a whole. A file that cannot be read by stat adds just its
  // path, so its later appearance changes the text.
  std::string selo;
  for (const std::string* f : {&a, &b}) {
    struct stat st {};
    selo += *f + '\n';
    // The change time is included because a file rewritten with its old size and modification time
    // would otherwise look the same.
    if (!f->empty() && ::stat(f->c_str(), &st) == 0)
      selo += std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
              std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ':' +
              std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
  }
  return selo;
}

// A missing dataset or field reads as empty text. The field names differ between layout versions,
// and callers rely on this instead of testing for each one.
std::string valor(const TClientDataSet* ds, std::string_view campo) {
  if (!ds) return {};
  TField* f = ds->FindField(campo);
  return f ? f->AsString() : std::string();
}

// A field that the loaded schema version does not have is skipped silently, the counterpart of
// valor.
void gravar(TClientDataSet& ds, std::string_view campo, const std::string& texto) {
  if (TField* f = ds.FindField(campo)) f->SetAsString(texto);
}

bool emEdicao(TDataSetState s) { return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert; }

// The number of a code text ("01" -> 1); -1 when it is no number.
int numero(const std::string& texto) {
  // The whole trimmed text must be a number: "01" gives 1, while "", "12a" and a value too large
  // for an int give -1. Callers treat negative results as unknown.
  const std::string t = fb::trim(texto);
  int n = 0;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size()) return -1;
  return n;
}

std::string nomeDocumentoPapel(const std::string& tpDoc) {
  static const char* const nomes[] = {"CTRC", "CTAC", "ACT",     "NF7",   "NF27",   "Aéreo N", "CTMC",
                                      "ATRE", "DTA",  "Aéreo I", "Carta", "Avulso", "TIF"};
  // The code is the position in the list: "03" gives "NF7" and "12" gives "TIF". From 13 on, and
  // for text that is no number, the answer is "Outros".
  const int n = numero(tpDoc);
  return n >= 0 && n < 13 ? nomes[n] : "Outros";
}

std::string nomeOutrosDocumentos(const std::string& tpDoc) {
  // Works on the number, so "00" and "0" are the same code; -1 from unreadable text falls to the
  // default.
  switch (numero(tpDoc)) {
    case 0: return "Declaração";
    case 10: return "Dutoviário";
    case 59: return "CF-e SAT";
    case 65: return "NFC-e";
    default: return "Outros";
  }
}

bool somenteDigitos(const std::string& t, std::size_t tamanho) {
  // The lambda takes unsigned char because isdigit is undefined for negative values, which the
  // bytes of accented UTF-8 letters can be when char is signed.
  return t.size() == tamanho && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The mask "00.000.000\/0000\-00;0;" over a CNPJ of 14 digits; any other text as it is.
std::string formatarCnpj(const std::string& cnpj) {
  if (!somenteDigitos(cnpj, 14)) return cnpj;
  // "01234567890123" becomes "01.234.567/8901-23".
  return cnpj.substr(0, 2) + "." + cnpj.substr(2, 3) + "." + cnpj.substr(5, 3) + "/" + cnpj.substr(8, 4) + "-" +
         cnpj.substr(12, 2);
}

std::string formatarCpf(const std::string& cpf) {
  if (!somenteDigitos(cpf, 11)) return cpf;
  // "01234567890" becomes "012.345.678-90".
  return cpf.substr(0, 3) + "." + cpf.substr(3, 3) + "." + cpf.substr(6, 3) + "-" + cpf.substr(9, 2);
}

// A sum in the Brazilian way: decimal comma, no thousands separator, no trailing zeros.
std::string textoBrasileiro(const fb::Decimal& d) { return fb::replaceAll(d.toString(), ".", ","); }

// Copies the field layout of a dataset (handles stay handles, every other field a string field of
// its size) into a new dataset of that name.
std::unique_ptr<TQbkXSDClientDataSetCTe> copiarEstrutura(const TQbkXSDClientDataSetCTe& origem, const std::string& nome) {
  // Only name, kind and size of the fields are carried over. Links and index are left for the
  // caller to set, as CriarContinuacao does.
  auto copia = std::make_unique<TQbkXSDClientDataSetCTe>();
  copia->SetName(nome);
  for (const auto& f : origem.FieldList()) {
    std::unique_ptr<TField> novo;
    // Handles must keep their type because they join details to masters; a string field in their
    // place would not be the same kind of key.
    if (dynamic_cast<const TQbkHandleField*>(f.get()))
      novo = std::make_unique<TQbkHandleField>();
    else
      novo = std::make_unique<TQbkXSDStringField>(std::max(f->Size(), 1));
    novo->SetFieldName(f->FieldName());
    copia->AddField(std::move(novo));
  }
  // The fields have to be in place before the dataset is created, so this comes after the loop.
  copia->CreateDataSet();
  return copia;
}

// Appends a copy of every row of the dataset (all of them: the master link is lifted meanwhile).
void copiarLinhas(TQbkXSDClientDataSetCTe& origem, TQbkXSDClientDataSetCTe& destino) {
  // With the link in place the loop would see only the rows of the master's current record. The
  // link is restored on both ways out, since the caller goes on using the source dataset.
  fb::engine::TDataSource* mestre = origem.MasterSource();
  origem.SetMasterSource(nullptr);
  try {
    for (origem.First(); !origem.Eof(); origem.Next()) {
      destino.Append();
      // Values are matched by field name, so a field that the target lacks is left out.
      for (const auto& f : origem.FieldList())
        if (TField* d = destino.FindField(f->FieldName())) d->SetValue(f->Value());
      destino.Post();
    }
  } catch (...) {
    origem.SetMasterSource(mestre);
    throw;
  }
  origem.SetMasterSource(mestre);
}

}  // namespace

// ---- construction and the print settings ------------------------------------------------------

TqbkCTeDacte::TqbkCTeDacte(fb::platform::TqbkKarstX& servidor, fb::platform::TqbkCTeKarstUtils& utils)
    : servidor_(servidor), utils_(utils) {
  // One copy is the default and stays in force until QtdeCopias says otherwise.
  servidor_.PrintSettings().Copias = 1;
  // Besides setting the version, this first call creates dados_, which is still null here.
  SetVersaoManual(vm300);
}

TqbkCTeDacte::~TqbkCTeDacte() { LiberarDataSets(); }

// Parameters and XML live in the server's print settings, not in this object. Parametro and
// ObterXML read them there on every call, so a change takes effect at once.
void TqbkCTeDacte::DefinirParametros(const std::string& texto) { servidor_.PrintSettings().Parametros = texto; }
std::string TqbkCTeDacte::ObterParametros() const { return servidor_.PrintSettings().Parametros; }
void TqbkCTeDacte::DefinirXML(const std::string& texto) { servidor_.PrintSettings().Xml = texto; }
std::string TqbkCTeDacte::ObterXML() const { return servidor_.PrintSettings().Xml; }

std::string TqbkCTeDacte::Parametro(const std::string& chave) const {
  return utils_.ObterValorParametro(servidor_.PrintSettings().Parametros, chave);
}

// ---- operations ---------------------------------------------------------------------------------

void TqbkCTeDacte::Imprimir() { Executar(&fb::platform::TqbkKarstX::ImprimirRelatorio); }
// The three operations differ only in the server method passed on; loading, cleaning up and error
// handling are shared in Executar.
void TqbkCTeDacte::Exportar() { Executar(&fb::platform::TqbkKarstX::ExportarRelatorio); }
void TqbkCTeDacte::Editar() { Executar(&fb::platform::TqbkKarstX::EditarRelatorio); }

void TqbkCTeDacte::Executar(TOperacao operacao) {
  std::string erro;
  try {
    // The order matters: the parameters fix the version and the mapping file, the version decides
    // how many modal dataset groups exist, and loading the XML fills both kinds of datasets.
    CarregarParametros();
    CriarDataSetsModais();
    CarregarXML();
    (servidor_.*operacao)();
  } catch (const std::exception& e) {
    // Only the text is kept, so that the cleaning up can run after the handlers. Whatever type was
    // thrown, the caller receives EqbkCTeException with this text.
    erro = e.what();
  } catch (...) {
    erro = "Erro desconhecido";
  }
  // A failure leaves nothing half loaded behind.
  if (erro.empty()) EsvaziarDataSets();
  else LiberarDataSets();
  if (!erro.empty()) throw EqbkCTeException(erro);
}

void TqbkCTeDacte::LiberarDataSets() {
  // The modal datasets point at the main dataset: they go first.
  dataSetsModais_.clear();
  // The objects that own the modal datasets go while the main dataset they link to still exists.
  // dados_ itself stays, only without its datasets.
  for (auto& m : modais_) m.reset();
  if (dados_) dados_->ClearDataSets();
  // These two point into the datasets just cleared; AoCriarDataSet sets them again when new ones
  // are generated.
  idDocAntPap_ = nullptr;
  dcl_ = nullptr;
  // Marks that nothing is kept, which makes the next load read the mapping and generate the
  // datasets again.
  gerados_ = -1;
  seloGerado_.clear();
  ligacoesGeradas_.clear();
}

void TqbkCTeDacte::EsvaziarDataSets() {
  // Without a finished generation there is no known state to go back to, so everything is dropped
  // instead of emptied.
  if (!dados_ || gerados_ < 0) {
    LiberarDataSets();
    return;
  }
  // This list holds plain pointers to datasets that modais_ owns. CarregarModais fills it again,
  // and leftovers would appear twice in the print data.
  dataSetsModais_.clear();
  // Those added while loading stay too: the next export refills them under the same names. Every
  // one of them is emptied at once, so their records are numbered from 1 again, as in new ones.
  auto esvaziar = [](fb::engine::TqbkXsdDatasetList& lista) {
    for (const auto& ds : lista) {
      ds->EmptyDataSet();
      ds->RestartHandles();
    }
  };
  esvaziar(dados_->GetDataSets());
  for (auto& m : modais_)
    if (m) esvaziar(m->GetDataSets());
  // A master hands its details over in the order they were linked, and loading links and moves
  // some: the links go back to where the schema left them, and those made while loading go.
  for (int i = gerados_; i < dados_->GetDataSets().Count(); ++i) dados_->GetDataSets().GetItem(i)->SetMasterSource(nullptr);
  for (auto& m : modais_)
    if (m && m->GetMainDataSet()) m->GetMainDataSet()->SetMasterSource(nullptr);
  // Two passes are needed: all recorded links are taken off first, and then put back in the
  // recorded order. Relinking one by one would mix them with links still in place.
  for (const auto& [ds, fonte] : ligacoesGeradas_) ds->SetMasterSource(nullptr);
  for (const auto& [ds, fonte] : ligacoesGeradas_) ds->SetMasterSource(fonte);
}

// ---- version and model ------------------------------------------------------------------------

void TqbkCTeDacte::SetVersaoManual(TVersaoManualCTe versao) {
  const bool outra = versao != versao_;
  versao_ = versao;
  // Setting the same version again keeps the datasets. Another version drops them, since their
  // fields come from that version's schema.
  if (outra || !dados_) {
    LiberarDataSets();
    dados_ = std::make_unique<TqbkXsdCTeDados>();
    // The handler has to be attached before the datasets are generated, because it adds and
    // changes fields while each one is being made.
    dados_->OnBeforeCreateNewDataSet = [this](TQbkXSDClientDataSetCTe* ds) { AoCriarDataSet(ds); };
  }
  // The phrases go back to their defaults on every call, so those of an earlier export do not
  // linger. CarregarParametros therefore sets its own phrases after calling this method.
  dados_->FraseHomologacao = kFraseHomologacaoPadrao;
  dados_->FraseContingencia = kFraseContingenciaPadrao;
}

std::string TqbkCTeDacte::ObterModelo() {
  // The print format comes from the XML itself: "2" chooses the landscape layout, and any other
  // value or none chooses portrait.
  const std::string tpImp = fb::trim(TqbkCTEUtils::ObterValorTag("tpImp", ObterXML()));
  const std::string& modelo = tpImp == "2" ? modeloPaisagem_ : modeloRetrato_;
  if (modelo.empty()) return modelo;
  // The layouts' names are found without regard to letter case.
  const std::string achado = fb::engine::resolvePath(modelo);
  // When no file is found the configured name is returned as it stands.
  return achado.empty() ? modelo : achado;
}

// ---- parameters -------------------------------------------------------------------------------

void TqbkCTeDacte::CarregarParametros() {
  auto& ps = servidor_.PrintSettings();
  // Without this parameter the number of copies stays as it was in the print settings.
  if (const std::string copias = fb::trim(Parametro("QtdeCopias")); !copias.empty()) {
    const int n = numero(copias);
    // Catches zero as well as text that is no number, since numero gives -1 for it.
    if (n < 1) throw EqbkCTeCheckParams(fb::formatMessage("QtdeCopias inválida: %s", copias));
    ps.Copias = n;
  }
  if (const std::string impressora = Parametro("Impressora"); !impressora.empty()) ps.Impressora = impressora;
  if (const std::string destino = Parametro("SalvarComo"); !destino.empty()) ps.ArquivoDestino = destino;
  // Only "2" selects the second format; an absent, unreadable or different value means 1.
  ps.FormatoExportacao = numero(Parametro("FormatoExportacao")) == 2 ? 2 : 1;
  // Datasets kept from an earlier export are made again when the mapping file named now, or
  // the file itself or its schema, is no longer what they were made from.
  if (dados_ && gerados_ >= 0 && seloArquivos(resolverMapeamento(Parametro("MappingFileName")), dados_->GetXsdFile()) != seloGerado_) {
    LiberarDataSets();
    // With dados_ gone, the call to SetVersaoManual further down creates a fresh object even if
    // the version is unchanged. Nothing between here and there may use dados_.
    dados_.reset();
  }
  // Both layout names must be read before ObterModelo is called, because it chooses between these
  // two members.
  modeloRetrato_ = Parametro("ModeloRetrato");
  modeloPaisagem_ = Parametro("ModeloPaisagem");
  const std::string rtm = Parametro("ArquivoRtm");
  ps.Modelo = rtm.empty() ? ObterModelo() : rtm;
  ps.Logotipo = Parametro("LogotipoEmitente");

  // Comes before the phrases and the mapping file, because it may replace dados_ and it resets the
  // phrases.
  SetVersaoManual(TqbkCTEUtils::StrToVersao(Parametro("VersaoManual")));

  const bool prever = fb::iequals(fb::trim(Parametro("PreverDacte")), "true");
  // A blank phrase leaves the default that SetVersaoManual has just set. When a preview is asked
  // for, a fixed text is stored in place of the configured one.
  if (const std::string frase = Parametro("FraseContingencia"); !fb::trim(frase).empty())
    dados_->FraseContingencia = prever ? "PREVISÃO DE DACTE" : frase;
  if (const std::string frase = Parametro("FraseHomologacao"); !fb::trim(frase).empty())
    dados_->FraseHomologacao = prever ? "PREVISÃO DACTE" : frase;

  const std::string arquivo = resolverMapeamento(Parametro("MappingFileName"));
  // The error code overload keeps a file system error from throwing; it ends in the same message
  // as a missing file.
  std::error_code ec;
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec))
    throw EqbkCTeCheckParams("MappingFile não configurado ou arquivo inexistente.");
  // Kept datasets were made from this very file: it is not read again.
  if (gerados_ < 0) {
    // The section is chosen before the file is named, the order that CarregarModais also follows
    // for the modal sections.
    dados_->SetConfigSection("DACTE");
    dados_->SetMappingFileName(arquivo);
  }
  debugMode_ = fb::iequals(fb::trim(Parametro("DebugMode")), "true");
  // Runs last because it checks values that come from the mapping file as well as from the
  // parameters.
  ValidarConfiguracao();
}

void TqbkCTeDacte::ValidarConfiguracao() {
  // The problems are collected first and raised together, one per line, so a user can correct them
  // in one go. One layout of the two is enough.
  std::vector<std::string> linhas;
  if (modeloRetrato_.empty() && modeloPaisagem_.empty())
    linhas.emplace_back("Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois.");
  if (dados_->GetXSDElementName().empty()) linhas.emplace_back("XSDElementName não configurado.");
  if (dados_->GetXsdFile().empty()) linhas.emplace_back("XsdFile não configurado.");
  if (!linhas.empty()) throw EqbkCTeCheckParams(fb::join(linhas, "\r\n"));
}

// ---- datasets -----------------------------------------------------------------------------------

void TqbkCTeDacte::AoCriarDataSet(TQbkXSDClientDataSetCTe* dataSet) {
  if (!dataSet) return;
  const std::string& nome = dataSet->Name();
  // The main dataset gets four fields that the schema does not have. Three are filled by
  // AntesDeGravarCteProc and CodBarAdicional by CalcularCodBarAdicional.
  if (fb::iequals(nome, "CteProc")) {
    for (const char* campo : {"FraseHomologacao", "FraseContingencia", "CodBarAdicional", "TarjaCancelada"}) {
      auto f = std::make_unique<TQbkXSDStringField>(100);
      f->SetFieldName(campo);
      f->SetXPath({nome + "/" + campo});
      dataSet->AddField(std::move(f));
    }
    // This handler runs on every later Post of the main record, not just the first. Code that
    // posts it again must have the right values in dados_ beforehand.
    dataSet->BeforePost = [this](TClientDataSet& ds) { AntesDeGravarCteProc(ds); };
    TqbkCTeXmlUtils::AjustarTamanhoCampos(*dataSet);
  } else if (fb::iequals(nome, "ContVag") || fb::iequals(nome, "ContDCL") || fb::iequals(nome, "detVagDCL")) {
    // These datasets are cut loose from their master, so they show their rows whatever the main
    // record is.
    dataSet->SetMasterSource(nullptr);
    dataSet->SetMasterFields("");
  } else if (fb::iequals(nome, "idDocAntPap")) {
    // The pointer is remembered for later steps. It stays null when the schema has no such
    // dataset, and CriarDocumentosOriginarios then does nothing; dcl_ works the same way for
    // CriarDCLContinuacao.
    idDocAntPap_ = dataSet;
  } else if (fb::iequals(nome, "DCL")) {
    dcl_ = dataSet;
  }
}

void TqbkCTeDacte::AntesDeGravarCteProc(TClientDataSet& dataSet) {
  // Copies whatever dados_ holds at this moment, so its QR code and cancellation mark must belong
  // to the record being posted.
  gravar(dataSet, "FraseHomologacao", dados_->FraseHomologacao);
  gravar(dataSet, "FraseContingencia", dados_->FraseContingencia);
  // The field of infCTeSupl/qrCodCTe.
  gravar(dataSet, "qrCodCTe_1500", dados_->QrCode);
  gravar(dataSet, "TarjaCancelada", dados_->TarjaCancelada);
}

TQbkXSDClientDataSetCTe* TqbkCTeDacte::Principal() const {
  TQbkXSDClientDataSetCTe* p = dados_ ? dados_->GetMainDataSet() : nullptr;
  // For steps that cannot work without the main dataset; Procurar returns null instead, for
  // datasets that a version may lack.
  if (!p) throw EqbkCTeReportException("Os datasets de impressão do Dacte não foram criados.");
  return p;
}

TQbkXSDClientDataSetCTe* TqbkCTeDacte::Procurar(const std::string& nome) const {
  return dados_ ? dados_->FindDataSet(nome) : nullptr;
}

std::vector<TQbkXSDClientDataSetCTe*> TqbkCTeDacte::DataSetsImpressao() const {
  std::vector<TQbkXSDClientDataSetCTe*> lista;
  if (dados_)
    for (const auto& ds : dados_->GetDataSets()) lista.push_back(ds.get());
  // The generated and calculated datasets come first, then the modal ones. CarregarModais uses
  // this list to find name clashes and CarregarXML to serialise, and the pointers own nothing.
  lista.insert(lista.end(), dataSetsModais_.begin(), dataSetsModais_.end());
  return lista;
}

TQbkXSDClientDataSetCTe* TqbkCTeDacte::NovoDataSet(const std::string& nome, const std::string& campoLigacao,
                                                   const std::vector<std::string>& campos) {
  TQbkXSDClientDataSetCTe* principal = Principal();
  // Kept from an earlier export (emptied and unlinked): linked again as when it was made.
  if (TQbkXSDClientDataSetCTe* mantido = Procurar(nome)) {
    // `campos` is ignored here because the kept dataset already has its fields. A change of
    // version or mapping drops the kept datasets, so the old fields still fit.
    mantido->EmptyDataSet();
    mantido->SetMasterSource(principal->DataSource());
    mantido->SetMasterFields("HANDLE");
    mantido->SetIndexFieldNames(campoLigacao);
    return mantido;
  }
  auto ds = std::make_unique<TQbkXSDClientDataSetCTe>();
  ds->SetName(nome);
  // Two handles: the row's own, and the one that stores the handle of the main record it belongs
  // to.
  for (const std::string& handle : {std::string("HANDLE"), campoLigacao}) {
    auto f = std::make_unique<TQbkHandleField>();
    f->SetFieldName(handle);
    ds->AddField(std::move(f));
  }
  for (const std::string& campo : campos) {
    auto f = std::make_unique<TQbkXSDStringField>(255);
    f->SetFieldName(campo);
    ds->AddField(std::move(f));
  }
  ds->CreateDataSet();
  ds->MasterName = principal->Name();
  // From here on the dataset shows only the rows whose link field matches HANDLE of the current
  // main record, which is why callers append while walking that dataset.
  ds->SetMasterSource(principal->DataSource());
  ds->SetMasterFields("HANDLE");
  ds->SetIndexFieldNames(campoLigacao);
  // Ownership passes to dados_; the returned pointer is valid until the datasets are dropped.
  return dados_->GetDataSets().Add(std::move(ds));
}

TQbkXSDClientDataSetCTe* TqbkCTeDacte::CopiaVazia(const TQbkXSDClientDataSetCTe& origem, const std::string& nome) {
  if (TQbkXSDClientDataSetCTe* mantida = Procurar(nome)) {
    // Given back without link or index, so that copiarLinhas can add the rows of every main
    // record. The caller links it afterwards if it needs to.
    mantida->SetMasterSource(nullptr);
    mantida->SetMasterFields("");
    mantida->SetIndexFieldNames("");
    mantida->EmptyDataSet();
    return mantida;
  }
  return dados_->GetDataSets().Add(copiarEstrutura(origem, nome));
}

void TqbkCTeDacte::CriarContinuacao(TQbkXSDClientDataSetCTe* dataSet, int limite) {
  if (!dataSet) return;
  TQbkXSDClientDataSetCTe* principal = Principal();
  TQbkXSDClientDataSetCTe* copia = CopiaVazia(*dataSet, dataSet->Name() + "Continuacao");
  // The whole dataset is copied first, then both sides are trimmed for each main record. With a
  // limit of 2 and rows A B C D, the original keeps A B and the copy keeps C D.
  copiarLinhas(*dataSet, *copia);
  copia->MasterName = dataSet->MasterName;
  const std::string indice = dataSet->IndexFieldNames();
  // HANDLE is added to the index so that First finds the rows in the order they were created;
  // otherwise the wrong ones could be deleted from the copy.
  copia->SetIndexFieldNames(indice.empty() ? std::string("HANDLE") : indice + ";HANDLE");
  copia->SetMasterSource(dataSet->MasterSource());
  copia->SetMasterFields(dataSet->MasterFields());
  for (principal->First(); !principal->Eof(); principal->Next()) {
    // Surplus rows go from the end, so the first `limite` rows of the record remain.
    while (dataSet->RecordCount() > limite) {
      dataSet->Last();
      dataSet->Delete();
    }
    // Stops early when the record has fewer rows than the limit, which leaves its continuation
    // empty.
    for (int k = 0; k < limite && !copia->IsEmpty(); ++k) {
      copia->First();
      copia->Delete();
    }
  }
  // The extra HANDLE was needed only for the trimming; the index goes back to the one of the
  // original.
  copia->SetIndexFieldNames(indice);
}

void TqbkCTeDacte::CriarDocumentosOriginarios(int limite) {
  if (!idDocAntPap_) return;
  TQbkXSDClientDataSetCTe* principal = Principal();
  TQbkXSDClientDataSetCTe* docs = NovoDataSet("DocumentosOriginarios", "HANDLE_" + principal->Name(),
                                              {"tpDoc", "CpfCnpjChave", "SerieNroDoc", "descOutros_160"});
  auto linha = [&](const std::string& tpDoc, const std::string& cnpj, const std::string& cpf, const std::string& chave,
                   const std::string& serie, const std::string& nro, const std::string& descricao) {
    docs->Append();
    gravar(*docs, "tpDoc", tpDoc);
    // The first one filled wins: CNPJ, then CPF, then the key text. CNPJ and CPF are formatted
    // only when they have their full number of digits.
    gravar(*docs, "CpfCnpjChave",
           !cnpj.empty() ? formatarCnpj(cnpj) : !cpf.empty() ? formatarCpf(cpf) : fb::trim(chave));
    // Series "1" and number "55" give "1/55"; when one is missing the other stands alone, without
    // the slash.
    gravar(*docs, "SerieNroDoc", !serie.empty() && !nro.empty() ? serie + "/" + nro : !serie.empty() ? serie : nro);
    gravar(*docs, "descOutros_160", descricao);
    docs->Post();
  };
  // Accepts a null dataset, so a group absent from this version simply adds no rows. It moves the
  // cursor of the dataset, which narrows the datasets linked below it.
  auto cada = [](TQbkXSDClientDataSetCTe* ds, const auto& f) {
    if (!ds) return;
    for (ds->First(); !ds->Eof(); ds->Next()) f(*ds);
  };
  TQbkXSDClientDataSetCTe* emiDocAnt = Procurar("emiDocAnt");
  TQbkXSDClientDataSetCTe* idDocAnt = Procurar("idDocAnt");
  TQbkXSDClientDataSetCTe* idDocAntEle = Procurar("idDocAntEle");
  TQbkXSDClientDataSetCTe* infNF = Procurar("infNF");
  TQbkXSDClientDataSetCTe* infNFe = Procurar("infNFe");
  TQbkXSDClientDataSetCTe* infOutros = Procurar("infOutros");
  TQbkXSDClientDataSetCTe* multimodal = Procurar("infCTeMultimodal");
  // The field that holds the key of an earlier CT-e has another name before 3.00.
  const std::string campoChaveAnterior = versao_ < vm300 ? "chave_297" : "chCTe_1410";

  for (principal->First(); !principal->Eof(); principal->Next()) {
    const std::string cnpjPrincipal = valor(principal, "CNPJ_112"), cpfPrincipal = valor(principal, "CPF_113");
    cada(emiDocAnt, [&](TClientDataSet& emi) {
      const std::string cnpj = valor(&emi, "CNPJ_284"), cpf = valor(&emi, "CPF_285");
      // The nesting follows the master links: the current issuer selects its document groups, and
      // the current group selects its paper and electronic documents.
      cada(idDocAnt, [&](TClientDataSet&) {
        cada(idDocAntPap_, [&](TClientDataSet& pap) {
          linha(nomeDocumentoPapel(valor(&pap, "tpDoc_291")), cnpj, cpf, "", valor(&pap, "serie_292"),
                valor(&pap, "nDoc_294"), "");
        });
        cada(idDocAntEle, [&](TClientDataSet& ele) {
          linha("CT-E", "", "", "CHAVE: " + valor(&ele, campoChaveAnterior), "", "", "");
        });
      });
    });
    cada(infNF, [&](TClientDataSet& nf) {
      // Before 2.00 an invoice may name its own CNPJ or CPF. When both are empty, and in later
      // versions, those of the main record are used.
      std::string cnpj = versao_ < vm200 ? valor(&nf, "CNPJ_145") : std::string();
      std::string cpf = versao_ < vm200 ? valor(&nf, "CPF_146") : std::string();
      if (cnpj.empty() && cpf.empty()) {
        cnpj = cnpjPrincipal;
        cpf = cpfPrincipal;
      }
      linha("NF", cnpj, cpf, "", valor(&nf, "serie_132"), valor(&nf, "nDoc_133"), "");
    });
    cada(infNFe, [&](TClientDataSet& nfe) { linha("NF-E", "", "", "CHAVE: " + valor(&nfe, "chave_156"), "", "", ""); });
    cada(infOutros, [&](TClientDataSet& outro) {
      const std::string tpDoc = valor(&outro, "tpDoc_159");
      const int codigo = numero(tpDoc);
      // Code 0 and unreadable codes print the CNPJ or CPF of the main record; the other codes
      // leave that column blank.
      const bool doRemetente = codigo == 0 || codigo < 0;
      linha(nomeOutrosDocumentos(tpDoc), doRemetente ? cnpjPrincipal : "", doRemetente ? cpfPrincipal : "", "", "",
            valor(&outro, "nDoc_161"), valor(&outro, "descOutros_160"));
    });
    if (versao_ >= vm300) {
      cada(multimodal, [&](TClientDataSet& m) {
        linha("CT-E", "", "", "CHAVE: " + valor(&m, "chCTeMultimodal_1415"), "", "", "");
      });
      // Keys held directly on the main record: each one that is filled adds a row of its own.
      for (const char* campo : {"chCTe_1414", "chCte_452", "refCteAnu_1411", "chCte_509"})
        if (const std::string chave = valor(principal, campo); !chave.empty()) linha("CT-E", "", "", "CHAVE: " + chave, "", "", "");
    }
  }
  // The split comes after the rows of every group are in, so the limit counts them together and
  // not per kind of document.
  CriarContinuacao(docs, limite);
}

void TqbkCTeDacte::CriarDCLContinuacao() {
  if (!dcl_) return;
  TQbkXSDClientDataSetCTe* copia = CopiaVazia(*dcl_, "DCLContinuacao");
  copiarLinhas(*dcl_, *copia);
  // The first 8 rows leave the copy: 10 rows leave 2, and 8 or fewer leave it empty. The copy has
  // no master link, so the count runs over the whole dataset, and the original keeps its rows.
  for (int k = 0; k < 8 && !copia->IsEmpty(); ++k) {
    copia->First();
    copia->Delete();
  }
}

// One row stays in "seg" for each main record and the rest move to "segContinuacao".
void TqbkCTeDacte::CriarContinuacaoSeg() { CriarContinuacao(Procurar("seg"), 1); }

void TqbkCTeDacte::CriarDataSetsModais() {
  // Versions before 2.00 have five transport modes and later ones six; CarregarModais uses the
  // same limit.
  const int quantos = versao_ >= vm200 ? 6 : 5;
  for (int i = 0; i < 6; ++i) {
    // Kept from an earlier export: made from the same files.
    if (i < quantos && modais_[i] && gerados_ >= 0) continue;
    modais_[i].reset();
    if (i >= quantos) continue;
    auto modal = std::make_unique<TqbkXSDDatasetCTe>();
    const std::string nome = kModais[i];
    // The name is captured by value because the handler runs later, when the datasets are
    // generated, and the loop variable is gone by then.
    modal->OnBeforeCreateNewDataSet = [this, nome](TQbkXSDClientDataSetCTe* ds) {
      // The modal's root gets its link to the main record.
      if (!ds || !fb::iequals(ds->Name(), nome)) return;
      auto f = std::make_unique<TQbkHandleField>();
      // On a first export the main dataset does not exist yet, hence the fixed name.
      // CarregarModais indexes the root by "HANDLE_" plus the main dataset's name, so the two must
      // agree.
      f->SetFieldName("HANDLE_" + (dados_ && dados_->GetMainDataSet() ? dados_->GetMainDataSet()->Name() : std::string("cteProc")));
      ds->AddField(std::move(f));
    };
    modais_[i] = std::move(modal);
  }
}

void TqbkCTeDacte::CarregarModais() {
  TQbkXSDClientDataSetCTe* principal = Principal();
  const int quantos = versao_ >= vm200 ? 6 : 5;
  if (!modais_[0]) CriarDataSetsModais();
  for (int i = 0; i < quantos; ++i) {
    TqbkXSDDatasetCTe& modal = *modais_[i];
    // Modal datasets kept from an earlier export skip the mapping and the generation, but they are
    // still linked and listed again below.
    if (!modal.GetGenerated()) {
      modal.SetConfigSection("MODAL_" + fb::upper(kModais[i]));
      modal.SetMappingFileName(dados_->GetMappingFileName());
      modal.GenerateDataSets();
    }
    // EsvaziarDataSets takes this link off after each export, so it is made anew on every load.
    if (TQbkXSDClientDataSetCTe* raiz = modal.GetMainDataSet()) {
      raiz->MasterName = principal->Name();
      raiz->SetMasterSource(principal->DataSource());
      raiz->SetMasterFields("HANDLE");
      raiz->SetIndexFieldNames("HANDLE_" + principal->Name());
    }
    for (const auto& ds : modal.GetDataSets()) {
      // The list is taken again for each dataset because it grows with every one accepted. A name
      // already in use gets the mode's name as a suffix, so that names stay distinct in the print
      // data.
      const auto lista = DataSetsImpressao();
      if (std::any_of(lista.begin(), lista.end(), [&](const auto* d) { return fb::iequals(d->Name(), ds->Name()); }))
        ds->SetName(ds->Name() + "_" + kModais[i]);
      dataSetsModais_.push_back(ds.get());
    }
  }

  int i = 1;
  // Main record and CT-e are walked in step: record i goes with ctes_[i - 1], as the documents
  // were loaded in that order.
  for (principal->First(); !principal->Eof(); principal->Next(), ++i) {
    const std::string texto = TextoCTe(i - 1, false);
    if (!TqbkCTeXmlUtils::XmlValido(texto))
      throw EqbkCTeReportException(fb::formatMessage("Conteúdo do %dº CT-e do lote é inválido", i));
    std::string codigo;
    if (!utils_.ConsultarXPath(texto, "//*[local-name()=\"modal\"]", true, "", codigo))
      throw EqbkCTeReportException("Não foi possível descobrir o modal utilizado (campo \"modal\" não foi encontrado)");
    const int n = numero(codigo);
    // The code must lie between 1 and the number of modes of the version: "06" passes from 2.00 on
    // and raises before it.
    if (n < 1 || n > quantos)
      throw EqbkCTeReportException(fb::formatMessage("Modal presente no XmlTomadorServico não é suportado: \"%s\"", codigo));
    std::vector<std::string> infModal;
    utils_.ListarXPath(texto, "//*[local-name()=\"infModal\"]", false, "", infModal);
    // A CT-e without infModal is accepted and just adds no modal rows.
    if (infModal.empty()) continue;
    if (infModal.size() != 1)
      throw EqbkCTeReportException("Conteúdo dos modais inválido (encontrado mais de um nó de modal)");
    std::string filho, nomeFilho;
    // The name of the first child element, not the numeric code, decides which group of datasets
    // receives it. The comparison with kModais regards letter case.
    utils_.ConsultarXPath(texto, "//*[local-name()=\"infModal\"]/*[1]", false, "", filho);
    utils_.ConsultarXPath(texto, "local-name(//*[local-name()=\"infModal\"]/*[1])", true, "", nomeFilho);
    int indice = -1;
    for (int k = 0; k < quantos; ++k)
      if (nomeFilho == kModais[k]) indice = k;
    if (indice < 0)
      throw EqbkCTeReportException(fb::formatMessage("Modal presente no XmlTomadorServico não é suportado: \"%s\"", nomeFilho));
    // Loaded while the main record of its CT-e is current, since that is the record the modal's
    // root is linked to.
    modais_[indice]->LoadFromXml(filho);
  }
}

void TqbkCTeDacte::CriarInfQCalc() {
  TQbkXSDClientDataSetCTe* principal = Principal();
  static const char* const campos[] = {"PesoBrutoInfQ",     "PesoBaseInfQ",   "PesoAferidoInfQ",
                                       "CubagemInfQ",       "QtdeVolumesInfQ", "PesoDeclaradoInfQ",
                                       "PesoAforadoInfQ",   "LitragemInfQ",   "MMBTUInfQ"};
  TQbkXSDClientDataSetCTe* calc =
      NovoDataSet("InfQCalc", "XSDDS_ID_" + principal->Name(), std::vector<std::string>(std::begin(campos), std::end(campos)));
  TQbkXSDClientDataSetCTe* infQ = Procurar("infQ");
  for (principal->First(); !principal->Eof(); principal->Next()) {
    // A CT-e without quantities still gets a row with blank values, so there is one row for each
    // main record.
    if (!infQ || infQ->IsEmpty()) {
      calc->Append();
      calc->Post();
      continue;
    }
    // Declared inside the loop so that the sums start again for every CT-e.
    std::map<std::string, fb::Decimal> somas;
    for (infQ->First(); !infQ->Eof(); infQ->Next()) {
      // A quantity that cannot be read counts as zero instead of stopping the print.
      const fb::Decimal q = fb::Decimal::parse(fb::trim(valor(infQ, "qCarga_276"))).value_or(fb::Decimal());
      const int unidade = numero(valor(infQ, "cUnid_274"));
      const std::string medida = fb::upper(fb::trim(valor(infQ, "tpMed_275")));
      const std::string medidaSemAcento = fb::upper(TqbkCTEUtils::RemoverAcentos(fb::trim(valor(infQ, "tpMed_275"))));
      // Weights are sorted by the text of tpMed, compared in upper case. A description outside
      // this list is added to no total.
      auto peso = [&](const fb::Decimal& v) {
        if (medida == "PESO BRUTO")
          somas["PesoBrutoInfQ"] += v;
        else if (medida == "PESO BASE DE CALCULO" || medidaSemAcento == "PESO BASE DE CALCULO")
          somas["PesoBaseInfQ"] += v;
        else if (medida == "PESO AFERIDO")
          somas["PesoAferidoInfQ"] += v;
        else if (medida == "PESO DECLARADO")
          somas["PesoDeclaradoInfQ"] += v;
        else if (medida == "PESO AFORADO")
          somas["PesoAforadoInfQ"] += v;
      };
      switch (unidade) {
        case 0: somas["CubagemInfQ"] += q; break;
        case 1: peso(q); break;
        // Unit 2 is brought to the scale of unit 1 before it is added: 2.5 counts as 2500.
        case 2: peso(q * fb::Decimal(1000)); break;
        case 3: somas["QtdeVolumesInfQ"] += q; break;
        case 4: somas["LitragemInfQ"] += q; break;
        case 5: somas["MMBTUInfQ"] += q; break;
        default: break;
      }
    }
    calc->Append();
    // A total that received nothing is created here with a default Decimal, so every column is
    // written.
    for (const char* campo : campos) gravar(*calc, campo, textoBrasileiro(somas[campo]));
    calc->Post();
  }
}

void TqbkCTeDacte::CriarDataSetCount() {
  TQbkXSDClientDataSetCTe* principal = Principal();
  TQbkXSDClientDataSetCTe* contagem = NovoDataSet("DataSetCount", "XSDDS_ID_" + principal->Name(), {"CountComp"});
  TQbkXSDClientDataSetCTe* comp = Procurar("Comp");
  for (principal->First(); !principal->Eof(); principal->Next()) {
    contagem->Append();
    // With the link to the main record in place, the count covers the components of the current
    // CT-e; a version without "Comp" gives 0.
    gravar(*contagem, "CountComp", std::to_string(comp ? comp->RecordCount() : 0));
    contagem->Post();
  }
}

void TqbkCTeDacte::CalcularCodBarAdicional() {
  TQbkXSDClientDataSetCTe* principal = Principal();
  // Works on the current main record, so the caller has to position it. Any other emission type
  // leaves the field untouched.
  if (fb::trim(valor(principal, "tpEmis_15")) != "5") return;
  std::string cUF = fb::trim(valor(principal, "cUF_5"));
  std::string documento = valor(principal, "CNPJ_112");
  if (documento.empty()) documento = valor(principal, "CPF_113");
  // For "EX" the state code becomes 99 and the issuer's document is replaced by a filler of 14
  // positions.
  if (cUF == "EX") {
    cUF = "99";
    documento = utils_.PreencherTexto(14);
  }
  const std::string vTPrest = fb::trim(valor(principal, "vTPrest_228"));
  std::string valorTexto;
  // The value goes in without its decimal point: "1234.5" becomes "1234.50" and then "123450".
  // Text that cannot be parsed just gets "00" behind it.
  if (auto d = fb::Decimal::parse(vTPrest))
    valorTexto = fb::replaceAll(d->toFixed(2), ".", "");
  else
    valorTexto = vTPrest + "00";
  auto vazio = [&](const char* campo) { return fb::trim(valor(principal, campo)).empty(); };
  // The flags tell whether a tax field is filled, not whether it is above zero: "0.00" gives "1"
  // and only blank fields give "2".
  const std::string icmsP = !vazio("vICMS_612") || !vazio("vICMS_617") || !vazio("vICMS_628") ? "1" : "2";
  const std::string icmsS = !vazio("vICMSSTRet_621") ? "1" : "2";
  const fb::DateTime emissao = TqbkCTEUtils::XsdDateTimeToDateTime(fb::trim(valor(principal, "dhEmi_13")));
  // Only the day of the emission date enters the code, always in two digits: 7 becomes "07".
  const std::string dia = fb::padLeft(std::to_string(emissao.day), 2, '0');
  const std::string codigo = TqbkCTEUtils::CalcularCodigoContingencia(cUF, "5", documento, valorTexto, icmsP, icmsS, dia);
  if (!emEdicao(principal->State())) principal->Edit();
  gravar(*principal, "CodBarAdicional", codigo);
  // This Post runs AntesDeGravarCteProc again, so dados_ must still hold the QR code and mark of
  // this same CT-e.
  principal->Post();
}

// ---- the XML ------------------------------------------------------------------------------------

std::string TqbkCTeDacte::TextoCTe(int indice, bool comProtocolo) const {
  // An index outside the list gives empty text instead of an error.
  if (indice < 0 || indice >= static_cast<int>(ctes_.size())) return {};
  return comProtocolo ? ctes_[indice].documento : ctes_[indice].infCte;
}

void TqbkCTeDacte::LerCTes() {
  ctes_.clear();
  fb::xml::Document doc;
  try {
    // A batch joined from files carries one declaration per document; only the text of each value
    // prints (comments and CDATA sections of other systems).
    doc = fb::xml::parseJoined(ObterXML());
  } catch (const fb::xml::XmlError& e) {
    throw EqbkCTeReportException(
        "XML para impressão do Dacte está vazio, ou não é um XML válido para impressão: " + e.reason() +
        (e.line() > 0 ? " (linha " + std::to_string(e.line()) + ", coluna " + std::to_string(e.column()) + ")" : std::string()));
  }
  // CT-e OS is refused wherever it appears, so one such document stops the whole batch. The check
  // of "mod" further down catches model 67 inside an ordinary CTe element.
  if (!fb::xml::elementsNamed(doc.root(), "CTeOS").empty())
    throw EqbkCTeReportException("O CT-e OS (modelo 67) não é impresso por este Dacte, que imprime o CT-e (modelo 57).");
  const std::vector<fb::xml::Node> lista = fb::xml::elementsNamed(doc.root(), "CTe");
  // The cancelled keys are gathered once from the whole XML, so a cancellation counts wherever it
  // stands relative to its CT-e.
  const auto cancelados = fb::engine::ChavesCanceladas(doc.root(), "CTe");
  for (fb::xml::Node cte : lista) {
    fb::xml::Node infCte = cte.childElement("infCte");
    if (!infCte) continue;
    if (fb::xml::childText(infCte, {"ide", "mod"}) == "67")
      throw EqbkCTeReportException("O CT-e OS (modelo 67) não é impresso por este Dacte, que imprime o CT-e (modelo 57).");
    // The protocol of this CT-e: the protCTe that follows it, before any other CT-e.
    fb::xml::Node prot;
    for (fb::xml::Node irmao = cte.nextSibling(); irmao && !prot; irmao = irmao.nextSibling()) {
      if (irmao.type() != fb::xml::NodeType::Element) continue;
      // Stopping at the next CTe keeps a document without protocol from taking the one of its
      // neighbour.
      if (irmao.localName() == "CTe") break;
      if (irmao.localName() == "protCTe") prot = irmao;
    }
    CTeImpressao c;
    c.infCte = fb::xml::xmlWithoutDefaultNamespace(infCte, kNsCTeDacte);
    // Every document is rebuilt under the same cteProc root, whether it came alone, with its
    // protocol or in a batch, so the mapping meets a single shape.
    c.documento = std::string("<cteProc xmlns=\"") + kNsCTeDacte + "\"><CTe>";
    for (fb::xml::Node f = cte.firstChild(); f; f = f.nextSibling())
      if (f.type() == fb::xml::NodeType::Element) c.documento += fb::xml::xmlWithoutDefaultNamespace(f, kNsCTeDacte);
    c.documento += "</CTe>" + (prot ? fb::xml::xmlWithoutDefaultNamespace(prot, kNsCTeDacte) : std::string()) + "</cteProc>";
    // Layouts before 3.00 call the taker's group toma03; the print datasets read it as the toma3
    // it became (the same single code inside).
    c.documento = fb::replaceAll(fb::replaceAll(c.documento, "<toma03>", "<toma3>"), "</toma03>", "</toma3>");
    c.qrCode = fb::xml::childText(cte, {"infCTeSupl", "qrCodCTe"});
    const std::string chave = prot ? fb::xml::childText(prot, {"infProt", "chCTe"}) : std::string();
    const std::string id = infCte.attribute("Id").value_or("");
    // The Id carries a prefix of three characters, "CTe", before the key; a text of three
    // characters or fewer is taken as it is.
    const std::string chaveId = id.size() > 3 ? id.substr(3) : id;
    const std::string cStat = prot ? fb::xml::childText(prot, {"infProt", "cStat"}) : std::string();
    // Three signs count as cancelled: protocol status 101, the key in the Id, or the key in the
    // protocol being among the cancelled ones.
    c.cancelado = cStat == "101" || std::find(cancelados.begin(), cancelados.end(), chaveId) != cancelados.end() ||
                  (!chave.empty() && std::find(cancelados.begin(), cancelados.end(), chave) != cancelados.end());
    ctes_.push_back(std::move(c));
  }
}

void TqbkCTeDacte::CarregarXML() {
  LerCTes();
  const int n = static_cast<int>(ctes_.size());
  if (n < 1) throw EqbkCTeReportException("XML para impressão do Dacte está vazio, ou não é um XML válido para impressão");
  // The datasets made from the schema, once: later exports load into them.
  if (gerados_ < 0) {
    if (!dados_->GetGenerated()) dados_->GenerateDataSets();
    // Also the position where calculated datasets begin: those added later have an index from here
    // on, and EsvaziarDataSets uses this to unlink them.
    gerados_ = dados_->GetDataSets().Count();
    seloGerado_ = seloArquivos(dados_->GetMappingFileName(), dados_->GetXsdFile());
    ligacoesGeradas_.clear();
    // The links are recorded before anything is loaded, while they are still in the order of the
    // schema, for EsvaziarDataSets to restore.
    for (const auto& mestre : dados_->GetDataSets())
      for (fb::engine::TClientDataSet* detalhe : mestre->GetDetailDataSets())
        ligacoesGeradas_.emplace_back(detalhe, detalhe->MasterSource());
  }

  for (int i = 0; i < n; ++i) {
    const std::string& texto = ctes_[i].documento;
    // This CT-e's QR code and state, ready before its main record is stored; every version
    // prints the QR code the CT-e carries.
    dados_->QrCode = ctes_[i].qrCode;
    dados_->TarjaCancelada = ctes_[i].cancelado ? kTarjaCancelado : "";

    dados_->LoadFromXml(texto);

    if (versao_ < vm300) {
      // Before 3.00 a CT-e without insurance gets one row with a blank, so that "seg" is not empty
      // for it.
      if (TQbkXSDClientDataSetCTe* seg = Procurar("seg"); seg && seg->IsEmpty()) {
        seg->Append();
        gravar(*seg, "xSeg_300", " ");
        seg->Post();
      }
    }
    if (debugMode_) {
      const std::string dados = NormalizeXml(dados_->GetXML());
      utils_.GravarArquivo(dados, "XmlDados" + std::to_string(i) + ".xml");
    }
    if (versao_ > vm103) {
      // The record just loaded is the last one; the contingency code is worked out on it while
      // dados_ still describes this CT-e.
      Principal()->Last();
      CalcularCodBarAdicional();
    }
  }

  // Version 1.03 has its own document limit and the DCL continuation in place of the modal
  // datasets.
  if (versao_ == vm103) {
    CriarDocumentosOriginarios(kLimiteDocumentos103);
    CriarDCLContinuacao();
  } else {
    CriarDocumentosOriginarios(kLimiteDocumentos);
    CarregarModais();
  }
  CriarInfQCalc();
  CriarDataSetCount();
  if (versao_ < vm300) CriarContinuacaoSeg();
  // Comes after the calculated datasets and before the serialisation, so the line breaks reach the
  // print data.
  QuebrarLinhas();

  auto& ps = servidor_.PrintSettings();
  ps.Modelo = ObterModelo();
  std::vector<fb::engine::TDataSource*> fontes;
  // The datasets are serialised through their data sources, in the order of DataSetsImpressao,
  // modal ones included.
  for (TQbkXSDClientDataSetCTe* ds : DataSetsImpressao()) fontes.push_back(ds->DataSource());
  std::string json;
  fb::engine::SerializeDataSets(&fontes, json);
  ps.DadosImpressao = json;
}

void TqbkCTeDacte::QuebrarLinhas() {
  const std::string delimitador = Parametro("LineDelimiter");
  if (delimitador.empty()) return;
  try {
    TQbkXSDClientDataSetCTe* principal = Principal();
    auto trocar = [&](TClientDataSet& ds, const char* campo) {
      TField* f = ds.FindField(campo);
      if (!f) return;
      const std::string antes = f->AsString();
      // With "|" as delimiter, "a|b" prints on two lines. The field is written only when something
      // changed.
      const std::string depois = fb::replaceAll(antes, delimitador, "\r\n");
      if (depois != antes) f->SetAsString(depois);
    };
    auto linhas = [&](const char* nome, const char* campo) {
      TQbkXSDClientDataSetCTe* ds = Procurar(nome);
      if (!ds) return;
      // The loop covers the rows that belong to the current main record, as the caller moves from
      // record to record.
      for (ds->First(); !ds->Eof(); ds->Next()) {
        ds->Edit();
        trocar(*ds, campo);
        ds->Post();
      }
    };
    for (principal->First(); !principal->Eof(); principal->Next()) {
      // Each record keeps its own QR code when stored again.
      dados_->QrCode = valor(principal, "qrCodCTe_1500");
      // After loading, dados_ holds the values of the last CT-e. Without reading them back here,
      // the Post below would stamp that QR code and mark on every record.
      dados_->TarjaCancelada = valor(principal, "TarjaCancelada");
      linhas("ObsCont", "xTexto_90");
      linhas("ObsFisco", "xTexto_93");
      principal->Edit();
      trocar(*principal, "xObs_87");
      principal->Post();
    }
  } catch (const fb::LoggedException& e) {
    // Both handlers give the same message; a LoggedException supplies its own class name, other
    // exceptions the name from typeid.
    throw EqbkCTeQuebraDeLinhaException(fb::formatMessage(kMsgQuebraDeLinha, std::string(e.className()), std::string(e.what())));
  } catch (const std::exception& e) {
    throw EqbkCTeQuebraDeLinhaException(fb::formatMessage(kMsgQuebraDeLinha, std::string(typeid(e).name()), std::string(e.what())));
  }
}

}  // namespace fb::cte
