/*
 * Builds a correction letter's datasets from a section of a mapping file, takes field values into
 * them and returns the XML. The control owns the datasets; the adapter makes the control on first
 * use and copies its own properties into it before each forwarded call. CreateDatasets must
 * succeed first, because the other operations reach the datasets through Conjunto, which throws
 * until then.
 */
#include "fiscal/cte/qbkCCeCTeDataSetAdapter.h"

#include <mutex>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkXsdDatasetCTe.h"
#include "fiscal/engine/ClientDataSet.h"

namespace fb::cte {

namespace {

// Creation and destruction of controls are serialised, as the wrapper of such controls does.
std::mutex& travaControles() {
  // One mutex shared by all adapters in the process, created on first use.
  static std::mutex m;
  return m;
}

// Tells whether a record is being inserted or edited; the callers use it to make repeated Include
// and Post calls harmless.
bool aberto(fb::engine::TClientDataSet& ds) {
  const auto s = ds.State();
  return s == fb::engine::TDataSetState::dsInsert || s == fb::engine::TDataSetState::dsEdit;
}

}  // namespace

// ---- the control --------------------------------------------------------------------------------

TqbkCCeCTeControle::TqbkCCeCTeControle() = default;
TqbkCCeCTeControle::~TqbkCCeCTeControle() = default;

TqbkXSDDatasetCTe& TqbkCCeCTeControle::Conjunto() {
  if (!conjunto_)
    throw EqbkCTeDataSetError("Lista de datasets não criada. Utilize o método CreateDatasets.");
  return *conjunto_;
}

void TqbkCCeCTeControle::CreateDatasets() {
  const std::string arquivo = caminho::ArquivoExistente(MappingFileName);
  if (arquivo.empty())
    throw CreateFmt<EqbkCTeFileNotFoundException>("Arquivo de mapeamento não encontrado: %s", "", MappingFileName);
  if (!fb::IniFile(arquivo).sectionExists(ConfigSection))
    throw CreateFmt<EqbkCTeDataSetError>("Seção \"%s\" não encontrada no arquivo de mapeamento %s", "", ConfigSection,
                                         arquivo);
  auto conjunto = std::make_unique<TqbkXSDDatasetCTe>();
  // The conditions of use are a fixed text of some 570 characters.
  conjunto->OnBeforeCreateNewDataSet = [](fb::engine::TQbkXSDClientDataSet* ds) {
    // Enlarged before the dataset is created so that the long text fits; fields of other types
    // keep their size.
    if (fb::engine::TField* f = ds ? ds->FindField("xCondUso_2") : nullptr; f && f->isTextType()) f->SetSize(1000);
  };
  conjunto->SetConfigSection(ConfigSection);
  // The path found on disk is passed on, not the name as it was given.
  conjunto->SetMappingFileName(arquivo);
  conjunto->GenerateDataSets();
  // Replaced only after generation succeeds, so a failure above leaves the previous datasets in
  // use.
  conjunto_ = std::move(conjunto);
}

void TqbkCCeCTeControle::Include() {
  auto& c = Conjunto();
  auto* raiz = c.GetMainDataSet();
  // A letter already open is kept; a second Include does not append another.
  if (!aberto(*raiz)) c.GetHandler(raiz->Name())->Append();
}

void TqbkCCeCTeControle::Post() {
  auto* raiz = Conjunto().GetMainDataSet();
  if (aberto(*raiz)) raiz->Post();
}

void TqbkCCeCTeControle::IncludePart(const std::string& parte) {
  auto* h = Conjunto().GetHandler(parte);
  if (!aberto(*h->DataSet())) h->Append();
}

void TqbkCCeCTeControle::PostPart(const std::string& parte) {
  auto* h = Conjunto().GetHandler(parte);
  if (aberto(*h->DataSet())) h->Post();
}

void TqbkCCeCTeControle::SetFieldValue(const std::string& campo, const std::string& valor) {
  // The first dataset holding the field wins, so a name present in several reaches only the
  // earliest. If that dataset is not open, its current record is put into edit.
  for (const auto& ds : Conjunto().GetDataSets())
    if (fb::engine::TField* f = ds->FindField(campo)) {
      if (!aberto(*ds)) ds->Edit();
      f->SetAsString(valor);
      return;
    }
  throw CreateFmt<EqbkCTeDataSetError>("Campo \"%s\" não encontrado no Dataset.", "", campo);
}

std::string TqbkCCeCTeControle::GetXML() {
  auto& c = Conjunto();
  // The groups first, then the letter: nothing typed is lost.
  for (const auto& ds : c.GetDataSets())
    if (ds.get() != c.GetMainDataSet() && aberto(*ds)) ds->Post();
  Post();
  return c.GetXML();
}

// ---- the adapter --------------------------------------------------------------------------------

TqbkCCeCTeLattice::TqbkCCeCTeLattice() = default;

TqbkCCeCTeLattice::~TqbkCCeCTeLattice() {
  if (!controle_) return;
  // The control is destroyed explicitly because members are otherwise destroyed after this body
  // ends, when the lock has already been released.
  std::lock_guard<std::mutex> trava(travaControles());
  controle_.reset();
}

TqbkCCeCTeControle& TqbkCCeCTeLattice::ObterControle() {
  if (!controle_) {
    std::lock_guard<std::mutex> trava(travaControles());
    controle_ = std::make_unique<TqbkCCeCTeControle>();
  }
  // Copied on each call so that property changes reach an existing control; a new mapping file or
  // section takes effect only at the next CreateDatasets.
  controle_->MappingFileName = mappingFileName_;
  controle_->ConfigSection = configSection_;
  controle_->IdLote = idLote_;
  controle_->Versao = versao_;
  return *controle_;
}

void TqbkCCeCTeLattice::CreateDatasets() { ObterControle().CreateDatasets(); }
void TqbkCCeCTeLattice::Include() { ObterControle().Include(); }
void TqbkCCeCTeLattice::Post() { ObterControle().Post(); }
void TqbkCCeCTeLattice::IncludePart(const std::string& parte) { ObterControle().IncludePart(parte); }
void TqbkCCeCTeLattice::PostPart(const std::string& parte) { ObterControle().PostPart(parte); }
// The caller's string is assigned only after the XML is complete, so an exception leaves it
// unchanged.
void TqbkCCeCTeLattice::GetXML(std::string& xml) { xml = ObterControle().GetXML(); }
void TqbkCCeCTeLattice::SetFieldValue(const std::string& campo, const std::string& valor) {
  ObterControle().SetFieldValue(campo, valor);
}

}  // namespace fb::cte
