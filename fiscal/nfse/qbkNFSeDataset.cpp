/*
 * Takes a mapping file through the XSD engine to a finished XML, with one mode flag guarding the
 * edits. LoadConfig comes first, because the other calls look up the datasets it generates.
 * Records then arrive by one of two roads: Incluir or Editar opens the mode, Campo and the Parte
 * calls fill and post, and Salvar closes it; or CarregarTx2 hands a TX2 to the engine and leaves
 * the mode alone. GerarXML ends both roads.
 */
#include "fiscal/nfse/qbkNFSeDataset.h"

#include <filesystem>

#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkNFSeDsUtils.h"

namespace fb::nfse {

using namespace fb::engine;
namespace fs = std::filesystem;

namespace {

// The "Aberta" texts refuse Incluir and Editar while a mode is on; the others refuse the Parte
// calls and Salvar while none is.
const char* const kInclusaoAberta = "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.";
const char* const kEdicaoAberta = "Edição não permitida. O Dataset está aberto, salve-o antes de continuar.";
const char* const kInclusaoFechada =
    "Inclusão não permitida. Abra o dataset principal para inclusão antes de continuar.";
const char* const kEdicaoFechada = "Edição não permitida. Abra o dataset principal para edição antes de continuar.";
const char* const kNaoAberto =
    "O Dataset principal ainda não foi aberto, é necessário abrí-lo para inclusão ou edição antes de continuar.";

// A name held by a field of another kind gives null, just as an absent name does, so localizar
// goes on to the next dataset and the static_cast in Campo holds.
TField* campoTexto(TQbkXSDClientDataSet* ds, const std::string& nome) {
  const auto& campos = ds->FieldList();
  // The first field of every dataset is its handle.
  for (std::size_t i = 1; i < campos.size(); ++i)
    if (fb::iequals(campos[i]->FieldName(), nome))
      return dynamic_cast<TQbkXSDCustomStringField*>(campos[i].get()) ? campos[i].get() : nullptr;
  return nullptr;
}

}  // namespace

TqbkNFSeDataSet::TqbkNFSeDataSet() : motor_(std::make_unique<TqbkXSDDataset>()) {
  // The hook goes through the virtual method, so a derived class can replace or extend the step.
  motor_->OnBeforeCreateNewDataSet = [this](TQbkXSDClientDataSet* ds) { DoBeforeCreateNewDataSet(ds); };
  motor_->OnBeforeReadRecord = [](TQbkXSDClientDataSet* ds) { TqbkNFSeUtil::DoBeforeReadRecord(ds); };
}

TqbkNFSeDataSet::~TqbkNFSeDataSet() = default;

void TqbkNFSeDataSet::DoBeforeCreateNewDataSet(TQbkXSDClientDataSet* aDataSet) {
  TqbkNFSeUtil::AjustarCampoDiscriminacao(aDataSet);
  TqbkNFSeUtil::AplicarObrigatoriedade(*motor_);
}

void TqbkNFSeDataSet::LoadConfig() {
  motor_->SetConfigSection(configSection_);
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as missing and ends in the
  // exception below, not in a filesystem_error.
  if (mappingFileName_.empty() || !fs::is_regular_file(resolvePath(mappingFileName_), ec))
    throw CreateFmt<EqbkNFSeDatasetException>(
        "O caminho do arquivo configurado: \"%s\", no existe. Utilize o caminho do Mapping.txt pertencente ao padro "
        "da cidade.",
        mappingFileName_);
  // The name has to be in the engine before the datasets are generated: AplicarObrigatoriedade
  // reads it back from there and does nothing while it is empty.
  motor_->SetMappingFileName(mappingFileName_);
  motor_->SetXMLHeader("");
  motor_->GenerateDataSets();
}

void TqbkNFSeDataSet::exigirAberto(const char* aMensagem) const {
  if (modo_ == Modo::Nenhum) throw EqbkNFSeException(aMensagem);
}

void TqbkNFSeDataSet::Incluir() {
  if (modo_ != Modo::Nenhum) throw EqbkNFSeException(kInclusaoAberta);
  // Set before the call, because IncluirParte refuses to work in mode none.
  modo_ = Modo::Insercao;
  IncluirParte(dataSetPrincipal_);
}

void TqbkNFSeDataSet::Editar() {
  if (modo_ != Modo::Nenhum) throw EqbkNFSeException(kEdicaoAberta);
  modo_ = Modo::Edicao;
  EditarParte(dataSetPrincipal_);
}

void TqbkNFSeDataSet::IncluirParte(const std::string& aDataSet) {
  exigirAberto(kInclusaoFechada);
  Parte(aDataSet)->Append();
}

void TqbkNFSeDataSet::EditarParte(const std::string& aDataSet) {
  exigirAberto(kEdicaoFechada);
  Parte(aDataSet)->Edit();
}

void TqbkNFSeDataSet::SalvarParte(const std::string& aDataSet) {
  exigirAberto(kNaoAberto);
  Parte(aDataSet)->Post();
}

void TqbkNFSeDataSet::Salvar() {
  exigirAberto(kNaoAberto);
  SalvarParte(dataSetPrincipal_);
  // Reached only after the post succeeded; when it throws, the mode stays open and Salvar can be
  // called again.
  modo_ = Modo::Nenhum;
}

TQbkXSDClientDataSet* TqbkNFSeDataSet::localizar(const std::string& aNome) const {
  for (const auto& ds : motor_->GetDataSets())
    if (campoTexto(ds.get(), aNome)) return ds.get();
  return nullptr;
}

TQbkXSDCustomStringField* TqbkNFSeDataSet::Campo(const std::string& aNome) {
  TQbkXSDClientDataSet* ds = localizar(aNome);
  if (!ds) throw CreateFmt<EqbkNFSeException>("Campo \"%s\" não encontrado", aNome);
  // Only a browsing dataset is moved, so successive calls fill one record: the first Campo after a
  // post appends or edits, and the next ones find the dataset already in that state. In mode none
  // the field is returned and its dataset stays as it is.
  if (ds->State() == TDataSetState::dsBrowse) {
    if (modo_ == Modo::Insercao) ds->Append();
    else if (modo_ == Modo::Edicao) ds->Edit();
  }
  return static_cast<TQbkXSDCustomStringField*>(campoTexto(ds, aNome));
}

bool TqbkNFSeDataSet::CampoExiste(const std::string& aNome) {
  const std::string nome = fb::trim(aNome);
  if (nome.empty()) throw EqbkNFSeException("O nome do campo a ser pesquisado não foi informado");
  return localizar(nome) != nullptr;
}

TqbkXsdClientDatasetHandler* TqbkNFSeDataSet::Parte(const std::string& aDataSet) { return motor_->GetHandler(aDataSet); }

void TqbkNFSeDataSet::First() { Parte(dataSetPrincipal_)->First(); }
void TqbkNFSeDataSet::Next() { Parte(dataSetPrincipal_)->Next(); }
bool TqbkNFSeDataSet::Eof() { return Parte(dataSetPrincipal_)->Eof(); }

void TqbkNFSeDataSet::CarregarTx2(const std::string& aArquivoOuTexto) {
  std::error_code ec;
  // A line break marks the argument as text and spares the file lookup. A single line that names
  // no file is taken as text too, so a mistyped file name ends up in ValidarTx2.
  const bool arquivo = aArquivoOuTexto.find_first_of("\r\n") == std::string::npos &&
                       fs::is_regular_file(resolvePath(aArquivoOuTexto), ec);
  if (!arquivo) ValidarTx2(aArquivoOuTexto);
  motor_->LoadFromTx2(aArquivoOuTexto);
}

void TqbkNFSeDataSet::AjustarPrestadorGinfes() {
  TQbkXSDClientDataSet* lote = motor_->FindDataSet("EnviarLoteRpsEnvio");
  TQbkXSDClientDataSet* rps = motor_->FindDataSet("Rps");
  if (!lote || !rps) return;
  // Both datasets return to their first record for every mapping that has them, GINFES or not.
  lote->First();
  rps->First();
  if (fb::upper(mappingFileName_).find("GINFES") == std::string::npos) return;
  MoverCpfParaCnpj();
}

void TqbkNFSeDataSet::MoverCpfParaCnpj() {
  // The lot's dataset is absent where only the RPS list is generated.
  TQbkXSDClientDataSet* lote = motor_->FindDataSet("EnviarLoteRpsEnvio");
  TQbkXSDClientDataSet* rps = motor_->FindDataSet("Rps");
  if (!rps) return;
  // Moves a CPF into the CNPJ field as "CPF" + number.
  auto mover = [](TQbkXSDClientDataSet* ds, const char* cpf, const char* cnpj) {
    TField* fCpf = ds->FindField(cpf);
    TField* fCnpj = ds->FindField(cnpj);
    // A "Cpf" of 123 leaves "CPF123" in "Cnpj" and "Cpf" empty. A second call then stops at this
    // check, so a lot with two CPF RPS is moved once and does not get the prefix twice.
    if (!fCpf || !fCnpj || fCpf->Text().empty()) return;
    ds->Edit();
    fCnpj->SetAsString("CPF" + fCpf->Text());
    fCpf->SetAsString("");
    ds->Post();
  };
  // The RPS's CPF moves whether or not its lot carries one: a lot sent by a CNPJ may hold RPS of a
  // CPF prestador, and the GINFES layout has no CPF element for either.
  auto moverRps = [&] {
    for (rps->First(); !rps->Eof(); rps->Next()) {
      TField* cpfPrestador = rps->FindField("CpfPrestador");
      if (!cpfPrestador || cpfPrestador->Text().empty()) continue;
      if (lote) mover(lote, "Cpf", "Cnpj");
      mover(rps, "CpfPrestador", "CnpjPrestador");
    }
    rps->First();
  };
  if (!lote) return moverRps();
  for (lote->First(); !lote->Eof(); lote->Next()) moverRps();
  lote->First();
}

void TqbkNFSeDataSet::GerarXML(std::string& aXml) {
  // Refusing first leaves the records of a rejected document unadjusted. The output string is
  // assigned last, so it keeps its old content when a step throws.
  RecusarVariosDocumentos();
  AjustarPrestadorGinfes();
  aXml = motor_->GetXML();
}

void TqbkNFSeDataSet::RecusarVariosDocumentos() {
  // The main dataset is the document's root, so the XML holds one record of it; a mapping whose
  // root opens on each RPS would otherwise write the first RPS of a TX2 and drop the others.
  TQbkXSDClientDataSet* principal = motor_->GetMainDataSet();
  if (!principal) return;
  const int registros = principal->RecordCount();
  // An empty main dataset passes as well. Two records of "Rps" give "O TX2 inclui 2 Rps, ...".
  if (registros <= 1) return;
  const std::string nome = principal->Name();
  throw EqbkNFSeException("O TX2 inclui " + std::to_string(registros) + " " + nome +
                          ", mas o XML gerado comporta apenas um: nenhum XML foi gerado. Gere um TX2 para cada " +
                          nome + ".");
}

}  // namespace fb::nfse
