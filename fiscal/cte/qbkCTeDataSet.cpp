/*
 * Holds CT-e documents as in-memory datasets and turns them into XML. CreateDataSets comes first:
 * it builds the main set in sets_[0], the modal sets behind it and the command table, and the
 * methods that work on rows, fields or XML throw until it has run. Data then arrives field by
 * field through Campo or as TX2 text, whose command lines are looked up in the table and whose
 * other lines go to Campo. modo_ tells Campo how to open a dataset. A HANDLE value ties modal rows
 * to their CT-e, and GerarXML relies on that link to pair each document with its modal.
 */
#include "fiscal/cte/qbkCTeDataSet.h"

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"
#include "fiscal/engine/KarstUtils.h"

#include <filesystem>
#include <map>

namespace fb::cte {

namespace fs = std::filesystem;
using fb::engine::TClientDataSet;
using fb::engine::TDataSetState;
using fb::engine::TField;
using fb::engine::TFieldType;

namespace {

// These two codes are stored in the Operacao column of comandos_ and read back by executarComando,
// which picks IncluirParte for 10 and SalvarParte for 20 and throws on any other number.
constexpr int kIncluir = 10;
constexpr int kSalvar = 20;
constexpr const char* kNamespaceCTe = "http://www.portalfiscal.inf.br/cte";

// dsSetKey counts as editing here, while SalvarParte and ObterDataSet accept just dsEdit and
// dsInsert.
bool emEdicao(TDataSetState s) {
  return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey;
}

// A null set, a missing field and a blank field all give an empty string. Callers that must tell a
// missing field from a blank one ask temCampo as well.
std::string textoCampo(TClientDataSet* ds, const char* nome) {
  if (!ds) return {};
  TField* f = ds->FindField(nome);
  return f ? f->Text() : std::string();
}

bool temCampo(TClientDataSet* ds, const char* nome) { return ds && ds->FindField(nome); }

// "VAZIO" written into a field of the current row, through edit and post.
void gravarVazio(TClientDataSet* ds, const char* nome) {
  // The marker is non-blank text, so the field is no longer blank when the set writes its XML.
  // GerarXML later turns <IE>VAZIO</IE> into an empty IE element. The field must exist, so callers
  // test temCampo first.
  ds->Edit();
  ds->FieldByName(nome)->SetAsString("VAZIO");
  ds->Post();
}

// True when the modal's XML is its root element alone: no content and no attribute (namespace
// declarations are not attributes).
bool modalVazio(const std::string& xml, const std::string& modal) {
  // The plain comparison settles the usual empty case without parsing. For "rodo" it expects the
  // single self-closed rodo element with the CT-e namespace, followed by CR LF. Other spellings of
  // an empty root go through the parser below.
  const std::string exato = "<" + modal + " xmlns=\"" + kNamespaceCTe + "\"/>\r\n";
  if (xml == exato || fb::isBlank(xml)) return true;
  try {
    auto doc = fb::xml::Document::parse(xml);
    fb::xml::Node root = doc.root();
    return root.localName() == modal && root.childElements().empty() && fb::trim(root.text()).empty() &&
           root.attributes().empty();
  } catch (const std::exception&) {
    // Text that cannot be parsed counts as filled, so GerarXML keeps it and counts it as a modal
    // instead of dropping it.
    return false;
  }
}

}  // namespace

// The order of this array matters: the modal at index i lives in sets_[i + 1], because sets_[0] is
// the main set.
const std::array<const char*, 6>& TqbkCTeDataSet::Modais() { return kModais; }

TqbkCTeDataSet::TqbkCTeDataSet() {
  // The columns have to be declared before CreateDataSet opens the table. Rows are added later by
  // CreateDataSets, so the table starts out empty.
  comandos_.CreateField<fb::engine::TStringField>("Comando", 50)->SetRequired(true);
  comandos_.CreateField<fb::engine::TStringField>("XsdDsName", 10);
  comandos_.CreateField<fb::engine::TStringField>("DatasetName", 30)->SetRequired(true);
  comandos_.CreateField<fb::engine::TSmallintField>("Operacao");
  comandos_.CreateDataSet();
}

TqbkCTeDataSet::~TqbkCTeDataSet() {
  // The CT-e rows' events point into the modal sets: drop them before the sets go.
  if (sets_[0]) {
    if (auto* cte = sets_[0]->FindDataSet("CTe")) {
      cte->AfterInsert = nullptr;
      cte->AfterScroll = nullptr;
    }
  }
}

// Version checks compare this number, not the text. Code 1 has no modal sets, code 2 has five,
// higher codes have six, and from 5 on several IE and lookup rules change.
int TqbkCTeDataSet::codigoVersao() const { return static_cast<int>(TqbkCTEUtils::StrToVersao(versao_)); }

// ---- properties

void TqbkCTeDataSet::SetMappingFileName(const std::string& caminho) {
  // The path is tried as given first, and what is stored is the caller's text, not the resolved
  // form.
  std::error_code ec;
  const std::string resolvido = fb::engine::resolvePath(caminho);
  if (!caminho.empty() && fs::is_regular_file(resolvido, ec)) {
    mappingFileName_ = caminho;
    return;
  }
  // Second try: the bare file name, ignoring case, in the schema folder of the current version.
  // The result depends on versao_, so the version has to be set before this call.
  std::string pasta = TqbkCTEUtils::ObterCaminhoAbsoluto("Esquemas/" + versao_ + "/");
  const std::string nome = fs::path(fb::toPosixPath(caminho)).filename().string();
  if (!nome.empty()) {
    fs::path candidato = fb::resolveNoCase(fs::path(pasta) / nome);
    if (fs::is_regular_file(candidato, ec)) {
      mappingFileName_ = candidato.string();
      return;
    }
  }
  // With no file found in either place the path is stored unchanged and no error is raised here.
  mappingFileName_ = caminho;
}

void TqbkCTeDataSet::SetDiretorioLogErro(const std::string& pasta) {
  // An empty path keeps the folder set earlier. Creating the folder uses an error code, so a
  // failure does not throw.
  if (pasta.empty()) return;
  diretorioLogErro_ = TqbkCTEUtils::ObterCaminhoAbsoluto(pasta);
  std::error_code ec;
  fs::create_directories(diretorioLogErro_, ec);
}

// ---- sets and commands

void TqbkCTeDataSet::VerificarDataSets() {
  // sets_[0] is filled by CreateDataSets alone, so its presence stands for the whole structure
  // being ready.
  if (!sets_[0]) throw EqbkCTeDataSetError("Lista de datasets não criada. Utilize o método CreateDataSets.");
}

void TqbkCTeDataSet::adicionarComando(const std::string& comando, const std::string& xsdDsName,
                                      const std::string& datasetName, int operacao) {
  // Duplicates are not checked. executarComando stops at the first match, so a command registered
  // earlier wins over a later one with the same text.
  comandos_.Append();
  comandos_.FieldByName("Comando")->SetAsString(comando);
  comandos_.FieldByName("XsdDsName")->SetAsString(xsdDsName);
  comandos_.FieldByName("DatasetName")->SetAsString(datasetName);
  comandos_.FieldByName("Operacao")->SetAsInteger(operacao);
  comandos_.Post();
}

void TqbkCTeDataSet::adicionarComandosDoConjunto(TqbkXSDDatasetCTe& set) {
  // Every dataset of the set gets an include and a save command. A dataset named veic yields
  // "IncluirParte=veic" with code 10 and "SalvarParte=veic" with code 20, both carrying the name
  // of the set's root dataset.
  const std::string raiz = set.GetMainDataSet() ? set.GetMainDataSet()->Name() : std::string();
  for (const auto& ds : set.GetDataSets()) {
    adicionarComando("IncluirParte=" + ds->Name(), raiz, ds->Name(), kIncluir);
    adicionarComando("SalvarParte=" + ds->Name(), raiz, ds->Name(), kSalvar);
  }
}

void TqbkCTeDataSet::CreateDataSets() {
  // lista_ holds plain pointers to objects owned by sets_, so it is emptied before the sets are
  // destroyed. The CT-e events are detached for the same reason: their handlers walk the modal
  // sets.
  lista_.clear();
  comandos_.EmptyDataSet();
  if (sets_[0]) {
    if (auto* cte = sets_[0]->FindDataSet("CTe")) {
      cte->AfterInsert = nullptr;
      cte->AfterScroll = nullptr;
    }
  }
  for (auto& s : sets_) s.reset();
  modo_ = 0;

  auto principal = std::make_unique<TqbkXSDDatasetCTe>();
  lista_.push_back(principal.get());
  principal->SetConfigSection(configSection_);
  principal->SetMappingFileName(mappingFileName_);
  // The hook and the settings must be in place before GenerateDataSets, which is what creates the
  // datasets. Moving the unique_ptr into sets_ does not move the object, so the pointer already in
  // lista_ stays valid.
  principal->OnBeforeCreateNewDataSet = [this](TQbkXSDClientDataSetCTe* ds) { AjustarTamanhoCampos(ds); };
  sets_[0] = std::move(principal);
  sets_[0]->GenerateDataSets();

  const std::string raiz = sets_[0]->GetMainDataSet() ? sets_[0]->GetMainDataSet()->Name() : std::string();
  const std::string cte = ObterDataSetCTe()->Name();
  // INCLUIR and SALVAR are registered before the generated commands and act on the CT-e dataset
  // itself.
  adicionarComando("INCLUIR", raiz, cte, kIncluir);
  adicionarComando("SALVAR", raiz, cte, kSalvar);
  adicionarComandosDoConjunto(*sets_[0]);

  const int codigo = codigoVersao();
  // Inserting a CT-e row must also open a row in each modal set, and scrolling must filter them.
  // Code 1 has no modal sets and so needs neither event.
  if (codigo > 1) {
    TQbkXSDClientDataSetCTe* dsCTe = ObterDataSetCTe();
    dsCTe->AfterInsert = [this](TClientDataSet& ds) { IncluirModais(ds); };
    const int quantos = codigo > 2 ? 6 : 5;
    for (int i = 0; i < quantos; ++i) {
      auto modal = std::make_unique<TqbkXSDDatasetCTe>();
      // Each modal reads its own section, for example "MODAL_RODO" for rodo, but shares the
      // mapping file of the main set.
      modal->SetConfigSection("MODAL_" + fb::upper(kModais[i]));
      modal->SetMappingFileName(sets_[0]->GetMappingFileName());
      modal->OnBeforeCreateNewDataSet = [this](TQbkXSDClientDataSetCTe* ds) { CriarCampoHandle(ds); };
      lista_.push_back(modal.get());
      sets_[i + 1] = std::move(modal);
      sets_[i + 1]->GenerateDataSets();
      adicionarComandosDoConjunto(*sets_[i + 1]);
      dsCTe->AfterScroll = [this](TClientDataSet& ds) { FiltrarModais(ds); };
    }
  }
  // This runs last because two-part mapping keys are resolved against the commands registered
  // above.
  lerComandosDoMapeamento();
}

void TqbkCTeDataSet::lerComandosDoMapeamento() {
  // Each key of the "comandos" section names a dataset and an action, and its value is the command
  // text to register. Without a mapping file or without that section, the built-in commands are
  // the whole table.
  const std::string arquivo = sets_[0]->GetMappingFileName();
  if (arquivo.empty()) return;
  fb::IniFile ini{fs::path(arquivo)};
  if (!ini.sectionExists("comandos")) return;
  for (const std::string& chave : ini.sectionKeys("comandos")) {
    const std::string nome = fb::lower(chave);
    const std::string valor = fb::lower(ini.readString("comandos", chave));
    const std::string linha = nome + "=" + valor;
    // Two forms are accepted. "cte.insert" gives dataset "cte" and action "insert".
    // "rodo.veic.post" gives dataset "rodo.veic" and action "post". Keys with any other number of
    // parts are passed over.
    const auto partes = fb::split(nome, '.');
    if (partes.size() != 2 && partes.size() != 3) continue;
    std::size_t pos = nome.find("post");
    if (pos == std::string::npos) pos = nome.find("insert");
    if (pos == std::string::npos) pos = nome.size();
    std::string dataset = nome.substr(0, pos);
    if (!dataset.empty() && dataset.back() == '.') dataset.pop_back();
    std::string acao = dataset.empty() ? nome : fb::replaceAll(nome, dataset + ".", "");
    // The action is checked on call, not here. In a two-part key that happens after the dataset is
    // found, so a key for an unknown dataset is skipped even if its action is invalid. A
    // three-part key with a bad action throws.
    auto operacao = [&]() {
      if (fb::iequals(acao, "insert")) return kIncluir;
      if (fb::iequals(acao, "post")) return kSalvar;
      throw EqbkCTeDataSetError(fb::formatMessage(
          "Erro na inicialização dos datasets. Configuração inválida de comando no mapeamento: \"%s\" (operação \"%s\" inválida)",
          linha, acao));
    };
    if (partes.size() == 2) {
      // A dataset written as a path keeps just its last segment, so "a/b" is looked up as "b".
      const auto barra = dataset.rfind('/');
      if (barra != std::string::npos) dataset = dataset.substr(barra + 1);
      std::string xsdDsName;
      bool achou = false;
      // The search reads the command table itself to learn which set the dataset belongs to. The
      // first row with that dataset name supplies the root name.
      for (comandos_.First(); !comandos_.Eof(); comandos_.Next())
        if (fb::iequals(comandos_.FieldByName("DatasetName")->Text(), dataset)) {
          xsdDsName = comandos_.FieldByName("XsdDsName")->Text();
          achou = true;
          break;
        }
      if (!achou) continue;
      const int op = operacao();
      adicionarComando(valor, xsdDsName, dataset, op);
    } else {
      const int op = operacao();
      // The dataset keeps its modal prefix here, as in "rodo.veic". ObterDataSet splits it again
      // to choose the modal set.
      adicionarComando(valor, partes[0], dataset, op);
    }
  }
}

// ---- fixed datasets

TQbkXSDClientDataSetCTe* TqbkCTeDataSet::ObterDataSetCTe() {
  // The root is the CT-e dataset unless it is the enviCTe batch wrapper, in which case CTe is
  // looked up beneath it.
  TQbkXSDClientDataSetCTe* raiz = sets_[0] ? sets_[0]->GetMainDataSet() : nullptr;
  if (raiz && raiz->Name() != "enviCTe") return raiz;
  TQbkXSDClientDataSetCTe* ds = sets_[0] ? sets_[0]->FindDataSet("CTe") : nullptr;
  if (!ds) throw EqbkCTeDataSetError("Não foi possível encontrar o dataset CTe");
  return ds;
}

TQbkXSDClientDataSetCTe* TqbkCTeDataSet::ObterDataSetEmiDocAnt() {
  TQbkXSDClientDataSetCTe* ds = sets_[0] ? sets_[0]->FindDataSet("emiDocAnt") : nullptr;
  if (!ds) throw EqbkCTeDataSetError("Não foi possível encontrar o dataset CTe - emiDocAnt");
  return ds;
}

TQbkXSDClientDataSetCTe* TqbkCTeDataSet::ObterDataSetOcc() {
  if (!sets_[1]) throw EqbkCTeDataSetError("Não foi possível encontrar o dataset CTe - Occ", diretorioLogErro_);
  // A missing modal set throws, but a set without Occ gives null. preencherIEsVazias therefore
  // tests occ before using it.
  return sets_[1]->FindDataSet("Occ");
}

TQbkXSDClientDataSetCTe* TqbkCTeDataSet::ObterDataSetVeic() {
  TQbkXSDClientDataSetCTe* ds = sets_[1] ? sets_[1]->FindDataSet("veic") : nullptr;
  if (!ds) throw EqbkCTeDataSetError("Não foi possível encontrar o dataset CTe - veic");
  return ds;
}

TQbkXSDClientDataSetCTe* TqbkCTeDataSet::ObterDataSetFerroEnv() {
  TQbkXSDClientDataSetCTe* ds = sets_[4] ? sets_[4]->FindDataSet("ferroEnv") : nullptr;
  if (!ds) throw EqbkCTeDataSetError("Não foi possível encontrar o dataset CTe - ferroEnv");
  return ds;
}

TqbkXSDDatasetCTe* TqbkCTeDataSet::ObterDataSetModal(const std::string& nome) {
  // Modal names match in any letter case and map to the slot one past their index. "enviCTe"
  // selects the main set and must match exactly.
  for (std::size_t i = 0; i < kModais.size(); ++i)
    if (fb::iequals(nome, kModais[i])) return sets_[i + 1].get();
  if (nome == "enviCTe") return sets_[0].get();
  throw EqbkCTeDataSetError(
      fb::formatMessage("Erro na carga do arquivo TX2: \"%s\" não é um conjunto de datasets válido.", nome));
}

TQbkXSDClientDataSetCTe* TqbkCTeDataSet::ProcurarDataSet(const std::string& nome) {
  VerificarDataSets();
  // The main set is searched first and the modals follow in order, so a name found in several sets
  // resolves to the earliest one. Unlike ObterDataSet, a miss returns null.
  for (TqbkXSDDatasetCTe* set : lista_)
    if (TQbkXSDClientDataSetCTe* ds = set->FindDataSet(nome)) return ds;
  return nullptr;
}

// ---- events

void TqbkCTeDataSet::AjustarTamanhoCampos(TQbkXSDClientDataSetCTe* dataSet) {
  if (dataSet) TqbkCTeXmlUtils::AjustarTamanhoCampos(*dataSet);
}

void TqbkCTeDataSet::CriarCampoHandle(TQbkXSDClientDataSetCTe* dataSet) {
  if (!dataSet) return;
  // Just the dataset named after a modal receives HANDLE_CTe, the column IncluirModais fills and
  // FiltrarModais filters on. Other datasets are left as they are.
  for (const char* modal : kModais)
    if (fb::iequals(dataSet->Name(), modal)) {
      auto campo = std::make_unique<TQbkHandleField>();
      campo->SetFieldName("HANDLE_CTe");
      campo->SetXPath({dataSet->Name()});
      dataSet->AddField(std::move(campo));
      return;
    }
}

void TqbkCTeDataSet::IncluirModais(TClientDataSet& dataSet) {
  // Runs after a CT-e row is inserted and gives each modal set a row carrying the same HANDLE. A
  // modal row still open is posted first so that the new Append does not meet an unfinished one.
  // The new row stays open for its fields.
  const std::string handle = textoCampo(&dataSet, "HANDLE");
  for (std::size_t i = 1; i < sets_.size(); ++i) {
    if (!sets_[i]) continue;
    TQbkXSDClientDataSetCTe* raiz = sets_[i]->GetMainDataSet();
    if (!raiz) continue;
    if (emEdicao(raiz->State())) raiz->Post();
    raiz->Append();
    raiz->FieldByName("HANDLE_CTe")->SetAsString(handle);
  }
}

void TqbkCTeDataSet::FiltrarModais(TClientDataSet& dataSet) {
  const std::string handle = textoCampo(&dataSet, "HANDLE");
  for (std::size_t i = 1; i < sets_.size(); ++i) {
    if (!sets_[i]) continue;
    TQbkXSDClientDataSetCTe* raiz = sets_[i]->GetMainDataSet();
    if (!raiz) continue;
    // The state is read before the filter is touched, because refiltering can end an open edit.
    // Afterwards a root that was being edited goes back into Edit.
    const TDataSetState estado = raiz->State();
    raiz->SetFilter("");
    raiz->SetFiltered(false);
    // A CT-e with handle 3 leaves the filter "HANDLE_CTe=3". A blank handle leaves the modal sets
    // unfiltered.
    if (!handle.empty()) {
      raiz->SetFilter("HANDLE_CTe=" + handle);
      raiz->SetFiltered(true);
    }
    if (emEdicao(estado)) raiz->Edit();
  }
}

// ---- rows

void TqbkCTeDataSet::Incluir() {
  VerificarDataSets();
  TQbkXSDClientDataSetCTe* envi = sets_[0]->FindDataSet("enviCTe");
  // The batch row is created once, on the first inclusion. Later CT-e rows share it.
  if (envi && envi->RecordCount() == 0) {
    envi->Append();
    envi->FieldByName("versao")->SetAsString(versao4());
    envi->FieldByName("idLote")->SetAsString(idLote_);
    envi->Post();
    envi->First();
  }
  if (modo_ != 0)
    throw EqbkCTeException("Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.", diretorioLogErro_);
  // modo_ changes after the append, so a failure there leaves the object closed. Its values are 0
  // for closed, 1 for including and 2 for editing.
  IncluirParte("CTe");
  modo_ = 1;
}

void TqbkCTeDataSet::Editar() {
  VerificarDataSets();
  if (modo_ != 0)
    throw EqbkCTeException("Edição não permitida. O Dataset está aberto, salve-o antes de continuar.", diretorioLogErro_);
  // The CT-e row is not opened here. Mode 2 makes Campo call Edit on each dataset when one of its
  // fields is first asked for. Just the batch row is rewritten now, with the current version and
  // lot.
  modo_ = 2;
  TQbkXSDClientDataSetCTe* envi = sets_[0]->FindDataSet("enviCTe");
  if (envi && envi->RecordCount() > 0) {
    if (envi->State() == TDataSetState::dsBrowse) envi->Edit();
    envi->FieldByName("versao")->SetAsString(versao4());
    envi->FieldByName("idLote")->SetAsString(idLote_);
    envi->Post();
  }
}

void TqbkCTeDataSet::Salvar() {
  VerificarDataSets();
  // The CT-e row is posted before modo_ returns to 0, so a failed post leaves the mode open.
  SalvarParte("CTe");
  modo_ = 0;
}

void TqbkCTeDataSet::LimparDataSets() {
  VerificarDataSets();
  sets_[0]->GetDataSets().CancelAll();
  modo_ = 0;
}

void TqbkCTeDataSet::IncluirParte(const std::string& nome) {
  VerificarDataSets();
  TqbkCTeXsdClientDatasetHandler* h = ObterDataSet(nome);
  // A dataset already open is left alone, so including the same part twice without saving keeps
  // filling one row.
  if (h->DataSet()->State() == TDataSetState::dsBrowse) h->Append();
}

void TqbkCTeDataSet::EditarParte(const std::string& nome) {
  // Unlike IncluirParte, this needs an open mode. IncluirParte cannot ask for one because Incluir
  // calls it while modo_ is still 0.
  if (modo_ == 0)
    throw EqbkCTeException("Edição não permitida. Abra o dataset principal para edição antes de continuar.",
                           diretorioLogErro_);
  TqbkCTeXsdClientDatasetHandler* h = ObterDataSet(nome);
  if (h->DataSet()->State() == TDataSetState::dsBrowse) h->Edit();
}

void TqbkCTeDataSet::SalvarParte(const std::string& nome) {
  VerificarDataSets();
  TqbkCTeXsdClientDatasetHandler* h = ObterDataSet(nome);
  const TDataSetState s = h->DataSet()->State();
  // A dataset that is not in edit or insert is skipped, so saving a part twice does no harm.
  if (s == TDataSetState::dsEdit || s == TDataSetState::dsInsert) h->Post();
}

TqbkCTeXsdClientDatasetHandler* TqbkCTeDataSet::ObterDataSet(const std::string& nome) {
  VerificarDataSets();
  const auto partes = fb::split(nome, '.');
  // "rodo.veic" goes straight to dataset veic of the rodo set. A name without exactly one dot is
  // searched for in all sets, main set first.
  if (partes.size() == 2) return ObterDataSetModal(partes[0])->GetHandler(partes[1]);
  const bool doUltimo = codigoVersao() >= 5;
  for (TqbkXSDDatasetCTe* set : lista_) {
    std::vector<TQbkXSDClientDataSetCTe*> achados;
    for (const auto& ds : set->GetDataSets())
      if (fb::iequals(ds->Name(), nome)) achados.push_back(ds.get());
    if (achados.empty()) continue;
    if (achados.size() == 1) return set->GetHandler(nome);
    const int n = static_cast<int>(achados.size());
    for (int k = 0; k < n; ++k) {
      // When a set holds the same name several times, the one whose master row is being edited or
      // inserted is taken. With three candidates the order is 0, 1, 2 below version code 5 and 2,
      // 1, 0 from there on, which decides between several open masters.
      TQbkXSDClientDataSetCTe* ds = achados[doUltimo ? n - 1 - k : k];
      fb::engine::TDataSource* fonte = ds->MasterSource();
      TClientDataSet* mestre = fonte ? fonte->DataSet() : nullptr;
      if (!mestre) continue;
      const TDataSetState s = mestre->State();
      // The name is ambiguous at this point, so the handler is fetched by XPath. If no candidate
      // has an open master the search goes on to the next set, and in the end throws although the
      // name exists.
      if (s == TDataSetState::dsEdit || s == TDataSetState::dsInsert) return set->GetHandlerByXPath(ds->XPath());
    }
  }
  throw EqbkCTeDataSetError(fb::formatMessage("Parte \"%s\" não foi encontrada", nome));
}

// ---- fields

TQbkXSDClientDataSetCTe* TqbkCTeDataSet::procurarCampo(const std::string& nome, TField** campo) {
  // The first dataset that has the field wins, with the main set ahead of the modals. The field
  // and its owner are returned together because Campo needs the owner's state.
  for (TqbkXSDDatasetCTe* set : lista_)
    for (const auto& ds : set->GetDataSets())
      if (TField* f = ds->FindField(nome)) {
        *campo = f;
        return ds.get();
      }
  *campo = nullptr;
  return nullptr;
}

TQbkXSDCustomField* TqbkCTeDataSet::Campo(const std::string& nome) {
  VerificarDataSets();
  TField* f = nullptr;
  TQbkXSDClientDataSetCTe* ds = procurarCampo(nome, &f);
  if (!ds)
    throw EqbkCTeDataSetError(
        fb::formatMessage("Erro: Campo \"%s\" não encontrado no Dataset. Verifique se a versão do manual configurada está "
                          "correta. (Versão configurada: %s)",
                          nome, versao_),
        diretorioLogErro_);
  auto* campo = dynamic_cast<TQbkXSDCustomField*>(f);
  if (!campo) throw fb::engine::EDatabaseError("Invalid class typecast");
  // Asking for a field can open its dataset. In mode 1 a dataset in browse gets a new row, so
  // touching a part again after saving it starts another row. In mode 2 the current row is edited,
  // and in mode 0 the state is left alone.
  if (ds->State() == TDataSetState::dsBrowse) {
    if (modo_ == 1) ds->Append();
    else if (modo_ == 2) ds->Edit();
  }
  return campo;
}

bool TqbkCTeDataSet::CampoExiste(const std::string& nome) {
  VerificarDataSets();
  TField* f = nullptr;
  // Uses the same search as Campo but leaves the dataset's state untouched, so it can be called at
  // any time after CreateDataSets.
  return procurarCampo(nome, &f) != nullptr;
}

// ---- TX2

void TqbkCTeDataSet::LoadFromTx2(const std::string& arquivoOuTexto) {
  VerificarDataSets();
  // An argument that contains INCLUIRCTE in any letter case is taken as the TX2 text itself.
  // Anything else is treated as a file path.
  if (fb::upper(arquivoOuTexto).find("INCLUIRCTE") != std::string::npos) {
    LoadFromTx2Text(arquivoOuTexto);
    return;
  }
  const std::string arquivo = fb::engine::resolvePath(arquivoOuTexto);
  std::error_code ec;
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec))
    throw EqbkCTeFileNotFoundException(fb::formatMessage("Arquivo \"%s\" não foi encontrado.", arquivoOuTexto),
                                       diretorioLogErro_);
  LoadFromTx2Text(TqbkCTEUtils::LerArquivoLiberado(arquivo));
}

void TqbkCTeDataSet::LoadFromTx2Text(const std::string& texto) {
  // Version code 1 has just the main set, which loads the text itself. Later versions go through
  // PreencherCampos, where a field or command may belong to any set.
  if (codigoVersao() == 1) {
    VerificarDataSets();
    sets_[0]->LoadFromTx2Text(texto);
    return;
  }
  PreencherCampos(texto);
}

bool TqbkCTeDataSet::ehLinhaDeComando(const std::string& linha, std::string& comando) const {
  const auto igual = linha.find('=');
  // A line without an equals sign is a command. "IncluirParte = veic" is one too and is rebuilt as
  // "IncluirParte=veic", because the table is compared with that exact spacing. For a field
  // assignment comando keeps its previous value, which PreencherCampos relies on.
  if (igual == std::string::npos) {
    comando = linha;
    return true;
  }
  const std::string nome = fb::trim(std::string_view(linha).substr(0, igual));
  if (!fb::iequals(nome, "IncluirParte") && !fb::iequals(nome, "SalvarParte")) return false;
  comando = nome + "=" + fb::trim(std::string_view(linha).substr(igual + 1));
  return true;
}

void TqbkCTeDataSet::executarComando(const std::string& comando, int linha) {
  VerificarDataSets();
  for (comandos_.First(); !comandos_.Eof(); comandos_.Next()) {
    if (!fb::iequals(comandos_.FieldByName("Comando")->Text(), comando)) continue;
    // The operation and dataset name are copied out of the row before the part is opened or saved.
    // The line number serves the error message alone.
    const int operacao = static_cast<int>(comandos_.FieldByName("Operacao")->AsInteger());
    const std::string dataset = comandos_.FieldByName("DatasetName")->Text();
    if (operacao == kIncluir) IncluirParte(dataset);
    else if (operacao == kSalvar) SalvarParte(dataset);
    else
      throw EqbkCTeDataSetError(fb::formatMessage("Erro na carga do arquivo TX2: operação desconhecida (%d)", operacao));
    return;
  }
  throw EqbkCTeDataSetError(fb::formatMessage("Comando inválido: \"%s\"\rLinha %d", comando, linha));
}

void TqbkCTeDataSet::PreencherCampos(const std::string& texto) {
  VerificarDataSets();
  const std::vector<std::string> linhas = fb::engine::SplitLines(texto);
  const int total = static_cast<int>(linhas.size());
  // Leading free text is skipped up to the first blank line or the first command.
  int inicio = 0;
  std::string comando;
  // Assignments ahead of the first command or blank line are passed over. The first command runs
  // here, and inicio then moves past it so the main loop does not run it again.
  for (; inicio < total; ++inicio) {
    const std::string linha = fb::trim(linhas[inicio]);
    if (linha.empty()) break;
    if (ehLinhaDeComando(linha, comando)) {
      executarComando(comando, inicio + 1);
      ++inicio;
      break;
    }
  }
  // A text whose last line is its first command also ends with inicio equal to total, so comando
  // is tested as well to avoid rejecting it.
  if (inicio >= total && comando.empty())
    throw EqbkCTeDataSetError(
        "O Tx2 não possui nenhuma linha de comando do arquivo de mapeamento; nenhum registro foi carregado.");
  for (int i = inicio; i < total; ++i) {
    const std::string linha = fb::trim(linhas[i]);
    if (linha.empty()) continue;
    if (ehLinhaDeComando(linha, comando)) {
      executarComando(comando, i + 1);
      continue;
    }
    // The sign is certain to be found, since a line without one was handled as a command.
    // Splitting at the first one keeps later ones in the value: "a=b=c" gives field "a" and value
    // "b=c".
    const auto igual = linha.find('=');
    const std::string nome = fb::trim(std::string_view(linha).substr(0, igual));
    const std::string valor = fb::trim(std::string_view(linha).substr(igual + 1));
    try {
      // Campo opens the row if needed before the text is set. Any failure in either step reaches
      // the caller as the same exception type.
      Campo(nome)->SetText(valor);
    } catch (const std::exception&) {
      throw EqbkCTeDataSetNaoEncontradoException(
          fb::formatMessage("Erro: Campo \"%s\" não encontrado no Dataset. Verifique se a versão do manual configurada "
                            "está correta. (Versão configurada: %s)",
                            nome, versao_),
          diretorioLogErro_);
    }
  }
  TQbkXSDClientDataSetCTe* envi = sets_[0]->FindDataSet("enviCTe");
  if (!envi) return;
  // After loading, a blank lot becomes "0" and a blank version takes the configured one. Values
  // set by the text are kept.
  envi->Edit();
  if (fb::trim(textoCampo(envi, "IdLote")).empty()) envi->FieldByName("IdLote")->SetAsString("0");
  if (fb::trim(textoCampo(envi, "Versao")).empty()) envi->FieldByName("Versao")->SetAsString(versao4());
  envi->Post();
}

// ---- navigation

void TqbkCTeDataSet::First() {
  VerificarDataSets();
  // Navigation moves over CT-e rows, not the batch row. With modal sets present, scrolling the
  // CT-e dataset also refilters them through AfterScroll.
  sets_[0]->GetHandler(ObterDataSetCTe()->Name())->First();
}

void TqbkCTeDataSet::Last() {
  VerificarDataSets();
  sets_[0]->GetHandler(ObterDataSetCTe()->Name())->Last();
}

void TqbkCTeDataSet::Next() {
  VerificarDataSets();
  sets_[0]->GetHandler(ObterDataSetCTe()->Name())->Next();
}

void TqbkCTeDataSet::Prior() {
  VerificarDataSets();
  sets_[0]->GetHandler(ObterDataSetCTe()->Name())->Prior();
}

bool TqbkCTeDataSet::Eof() {
  VerificarDataSets();
  return sets_[0]->GetHandler(ObterDataSetCTe()->Name())->Eof();
}

int TqbkCTeDataSet::RecordCount() {
  VerificarDataSets();
  return sets_[0]->GetHandler(ObterDataSetCTe()->Name())->RecordCount();
}

void TqbkCTeDataSet::FecharDataSets() {
  VerificarDataSets();
  // The sets, lista_ and the command table stay in place, so VerificarDataSets still passes
  // afterwards.
  for (TqbkXSDDatasetCTe* set : lista_) set->GetDataSets().EmptyAll();
}

// ---- XML

void TqbkCTeDataSet::preencherChaves(TQbkXSDClientDataSetCTe* cte) {
  const bool v1 = codigoVersao() == 1;
  for (cte->First(); !cte->Eof(); cte->Next()) {
    const std::string id = textoCampo(cte, "Id_3");
    // A complete Id is "CTe" plus a key of 44 digits, 47 characters in all. Anything longer than
    // 46 is kept, and shorter or blank values are calculated again.
    if (!id.empty() && id.size() > 46) continue;
    auto t = [&](const char* nome) { return fb::trim(textoCampo(cte, nome)); };
    std::string data;
    const std::string dhEmi = t("dhEmi_13");
    // The key functions take the issue date as text. With no emission date, data stays empty.
    if (!dhEmi.empty()) data = fb::formatDateTime("yyyy-mm-dd", TqbkCTEUtils::XsdDateTimeToDateTime(dhEmi));
    // The two calls differ in tpEmis_15, which goes into the key from version code 2 on.
    const std::string chave =
        v1 ? TqbkCTEUtils::CalcularChaveV1(t("cUF_5"), data, t("CNPJ_95"), t("mod_10"), t("serie_11"), t("nCT_12"), t("cCT_6"))
           : TqbkCTEUtils::CalcularChave(t("cUF_5"), data, t("CNPJ_95"), t("mod_10"), t("serie_11"), t("nCT_12"),
                                         t("tpEmis_15"), t("cCT_6"));
    cte->Edit();
    cte->FieldByName("Id_3")->SetAsString("CTe" + chave);
    // The check digit is the last character of the key, so a key ending in 7 stores "7". The empty
    // test keeps size() - 1 from wrapping around.
    cte->FieldByName("cDV_16")->SetAsString(chave.empty() ? std::string() : chave.substr(chave.size() - 1));
    cte->Post();
  }
}

// Marks blank IE fields with VAZIO so that they come out as empty elements instead of going
// unnoticed as blank. It must run before the XML is generated, and each participant has its own
// condition.
void TqbkCTeDataSet::preencherIEsVazias(TQbkXSDClientDataSetCTe* cte, TQbkXSDClientDataSetCTe* emiDocAnt,
                                        TQbkXSDClientDataSetCTe* occ, TQbkXSDClientDataSetCTe* veic,
                                        TQbkXSDClientDataSetCTe* ferroEnv) {
  const int codigo = codigoVersao();
  auto vazio = [](TClientDataSet* ds, const char* nome) { return fb::trim(textoCampo(ds, nome)).empty(); };
  for (cte->First(); !cte->Eof(); cte->Next()) {
    const std::string tpServ = fb::trim(textoCampo(cte, "TpServ_26"));
    const std::string indIEToma = fb::trim(textoCampo(cte, "indIEToma_1406"));
    // With tpServ other than "3" and indIEToma other than "9", a blank IE_114 is marked even
    // without a CNPJ or CPF. With tpServ "3" the second branch applies: it needs one of the two
    // documents and does not look at indIEToma.
    if (temCampo(cte, "IE_114") && vazio(cte, "IE_114") && tpServ != "3" && indIEToma != "9") {
      gravarVazio(cte, "IE_114");
    } else if (temCampo(cte, "IE_114") && vazio(cte, "IE_114") && (!vazio(cte, "CNPJ_112") || !vazio(cte, "CPF_113")) &&
               tpServ == "3") {
      gravarVazio(cte, "IE_114");
    }
    // From version code 5 on, an indIEToma of "9" leaves this IE blank. Below 5 a CNPJ or CPF is
    // enough to have it marked.
    if (temCampo(cte, "IE_167") && (!vazio(cte, "CNPJ_165") || !vazio(cte, "CPF_166")) && vazio(cte, "IE_167") &&
        !(codigo >= 5 && textoCampo(cte, "indIEToma_1406") == "9"))
      gravarVazio(cte, "IE_167");
    if (temCampo(cte, "IE_184") && (!vazio(cte, "CNPJ_182") || !vazio(cte, "CPF_183")) && vazio(cte, "IE_184"))
      gravarVazio(cte, "IE_184");
    if (temCampo(cte, "IE_96") && !vazio(cte, "CNPJ_95") && vazio(cte, "IE_96")) gravarVazio(cte, "IE_96");
    // From 3.00 on the IE of emiDocAnt and of ferroEnv is an optional TIe: an empty element
    // would break the layout where leaving it out passes.
    if (codigo < 5 && emiDocAnt && !emiDocAnt->IsEmpty() && temCampo(emiDocAnt, "IE_286") &&
        (!vazio(emiDocAnt, "CNPJ_284") || !vazio(emiDocAnt, "CPF_285")) && vazio(emiDocAnt, "IE_286"))
      gravarVazio(emiDocAnt, "IE_286");
    // This one has no version limit, unlike the emiDocAnt, veic and ferroEnv rules around it.
    if (occ && !occ->IsEmpty() && temCampo(occ, "IE_318") && !vazio(occ, "CNPJ_316") && vazio(occ, "IE_318"))
      gravarVazio(occ, "IE_318");
    if (codigo < 5 && veic)
      for (veic->First(); !veic->Eof(); veic->Next())
        if (temCampo(veic, "IE_348") && (!vazio(veic, "CNPJ_345") || !vazio(veic, "CPF_344")) && vazio(veic, "IE_348"))
          gravarVazio(veic, "IE_348");
    if (codigo < 5 && ferroEnv && !ferroEnv->IsEmpty() && temCampo(ferroEnv, "IE_390") && !vazio(ferroEnv, "CNPJ_388") &&
        vazio(ferroEnv, "IE_390"))
      gravarVazio(ferroEnv, "IE_390");
  }
}

void TqbkCTeDataSet::GerarXML(std::string& xml) {
  VerificarDataSets();
  const int codigo = codigoVersao();
  TQbkXSDClientDataSetCTe* cte = ObterDataSetCTe();
  TQbkXSDClientDataSetCTe* emiDocAnt = ObterDataSetEmiDocAnt();
  // Version 1.03 has no modal sets: its XML is the main set's alone.
  const bool comModais = codigo > 1;
  // The lookups that throw are skipped where the version does not need them: veic is fetched for
  // codes 2 to 4 alone, and code 1 asks for no modal dataset.
  TQbkXSDClientDataSetCTe* occ = comModais ? ObterDataSetOcc() : nullptr;
  TQbkXSDClientDataSetCTe* veic = comModais && codigo < 5 ? ObterDataSetVeic() : nullptr;
  TQbkXSDClientDataSetCTe* ferroEnv = comModais ? ObterDataSetFerroEnv() : nullptr;

  // An open CT-e row has to be settled first, because the two steps below move the cursor. Keys
  // and IE markers must then be in the rows before GetXML reads them.
  cte->CheckBrowseMode();
  preencherChaves(cte);
  preencherIEsVazias(cte, emiDocAnt, occ, veic, ferroEnv);

  if (!comModais) {
    xml = sets_[0]->GetXML();
    return;
  }

  TqbkXPath doc;
  doc.LoadXML(fb::replaceAll(sets_[0]->GetXML(), "<IE>VAZIO</IE>", "<IE></IE>"));

  // Keyed by the position of the CT-e, counted from 1, the same number used in the placeholders
  // below.
  std::map<int, std::string> textosModais;
  int linha = 0;
  // Each step of this cursor fires FiltrarModais, so the GetXML calls inside the loop return the
  // modal rows of the current CT-e. Without that event every document would see the same modal
  // rows.
  for (cte->First(); !cte->Eof(); cte->Next()) {
    ++linha;
    int preenchidos = 0;
    std::string guardado;
    for (std::size_t i = 1; i < sets_.size(); ++i) {
      if (!sets_[i] || (i == 6 && codigo < 3)) continue;
      std::string texto = sets_[i]->GetXML();
      const std::string modal = kModais[i - 1];
      if (modal == "rodo" || modal == "ferrov") texto = fb::replaceAll(texto, "<IE>VAZIO</IE>", "<IE></IE>");
      if (modal == "aereo") texto = fb::replaceAll(texto, "<xDime>VAZIO</xDime>", "<xDime></xDime>");
      if (modalVazio(texto, modal)) continue;
      ++preenchidos;
      guardado = texto;
    }
    // Below version code 3 one of these groups counts as a filled modal, so together with a real
    // modal the total is 2 and the check below throws.
    if (codigo < 3 && (doc.SelectNode("//*[local-name()=\"infCteComp\"]") || doc.SelectNode("//*[local-name()=\"infCteAnu\"]")))
      ++preenchidos;
    if (preenchidos > 1) throw EqbkCTeDataSetError("Favor preencher com dados somente um modal");
    if (preenchidos == 1) textosModais[linha] = CompactXml(guardado);
    // The modal XML would be escaped if it were set as text, so infModal receives a marker
    // instead. The second CT-e gets ***XMLMODAL_2***, which is swapped for the raw XML once the
    // document is a string.
    if (doc.SelectNode(fb::formatMessage("//*[local-name()=\"CTe\"][%d]//*[local-name()=\"infModal\"]", linha)))
      doc.GetNode().setText(fb::formatMessage("***XMLMODAL_%d***", linha));
  }

  // versao after Id on every infCte that has both.
  if (doc.SelectNodes("//*[local-name()=\"infCte\"]/@versao/../@Id/.."))
    for (fb::xml::Node n : doc.GetNodeList()) {
      auto v = n.attribute("versao");
      if (!v) continue;
      // Taking the attribute off and setting it again is what puts it behind Id. Its value does
      // not change.
      n.removeAttribute("versao");
      n.setAttribute("versao", *v);
    }

  std::string texto = CompactXml(doc.GetXML());
  for (int i = 1; i <= linha; ++i) {
    const std::string marca = fb::formatMessage("***XMLMODAL_%d***", i);
    const auto pos = texto.find(marca);
    if (pos == std::string::npos) continue;
    auto it = textosModais.find(i);
    // A CT-e with no filled modal has its marker replaced by nothing, so the marker does not
    // remain in the output.
    texto.replace(pos, marca.size(), it == textosModais.end() ? std::string() : it->second);
  }
  // Each modal was generated as a document of its own and repeats the CT-e namespace. Inside the
  // CT-e that declaration is dropped from the opening tag, so <rodo xmlns="..."> becomes <rodo>.
  for (const char* modal : kModais) {
    const std::string inicio = std::string("<") + modal + " xmlns=\"" + kNamespaceCTe + "\">";
    for (std::size_t pos = fb::ifind(texto, inicio); pos != std::string::npos; pos = fb::ifind(texto, inicio, pos + 1))
      texto.replace(pos, inicio.size(), std::string("<") + modal + ">");
  }
  // The caller's string is assigned at the very end, so an exception on the way leaves it as it
  // was.
  xml = texto;
}

}  // namespace fb::cte
