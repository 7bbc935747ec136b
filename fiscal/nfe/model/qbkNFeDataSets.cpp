/*
 * Holds one document object of the chosen schema package and passes the caller's operations on to
 * it. Changing the package or the dictionary replaces that object, so the settings that must
 * outlive it, such as the log folder and the rule switches, are kept here and handed over again.
 * Saving can be framed by two runs of a rule controller, which all instances share and which is
 * registered once for the process under a mutex.
 */
#include "fiscal/nfe/model/qbkNFeDataSets.h"

#include "common/Paths.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/model/qbkNFeDSVersoes.h"

#include <filesystem>
#include <mutex>

namespace fb::nfe {

namespace {

// Guards the function returned by controlador(), which does not lock by itself: whoever calls it
// must hold this mutex.
std::mutex g_controladorMutex;
// A function-local static is built on first use, so a controller can be registered even during the
// static initialisation of another source file.
TqbkNFeDataSets::TControladorRegras& controlador() {
  static TqbkNFeDataSets::TControladorRegras c;
  return c;
}

}  // namespace

void TqbkNFeDataSets::DefinirControladorRegras(TControladorRegras c) {
  std::lock_guard lock(g_controladorMutex);
  controlador() = std::move(c);
}

// Creates a document at once, so that Doc() has an object to dereference; its dictionary still has
// to be loaded through SetXMLDicionario.
TqbkNFeDataSets::TqbkNFeDataSets() { SetVersaoEsquema(pl_009g); }

TqbkNFeDataSets::~TqbkNFeDataSets() = default;

TqbkNFeCustomDataSet& TqbkNFeDataSets::Doc() const { return *documento_; }

std::vector<std::string>& TqbkNFeDataSets::GetLoteNFe() { return Doc().LoteNFe(); }

void TqbkNFeDataSets::SetLoteNFe(std::vector<std::string> lote) { Doc().SetLoteNFe(std::move(lote)); }

// References to parts, fields or the LoteNFe list of the old document end here, as it is destroyed
// before the new one is made. Only the export flag is carried over; on the constructor's call
// there is no old document and it starts as false.
void TqbkNFeDataSets::SetVersaoEsquema(TVersaoEsquema versao) {
  versaoEsquema_ = versao;
  const bool exportacao = documento_ ? documento_->GetUsarDatasetExportacao() : false;
  documento_.reset();
  documento_ = CriarDocumentoNFe(versao);
  documento_->SetUsarDatasetExportacao(exportacao);
}

std::string TqbkNFeDataSets::GetXMLDicionario() const { return Doc().GetXMLDicionario(); }

void TqbkNFeDataSets::SetXMLDicionario(const std::string& caminho) {
  SetVersaoEsquema(versaoEsquema_);
  // The new document does not know the log folder yet, and it must be set before loading so that a
  // dictionary error can already use it.
  Doc().SetDiretorioLogErro(diretorioLogErro_);
  Doc().SetXMLDicionario(caminho);
}

TDataSetState TqbkNFeDataSets::GetState() const { return Doc().State(); }

TDataSetState TqbkNFeDataSets::GetStateItem() const { return Doc().StateItem(); }

const std::vector<std::unique_ptr<TXmlDataSetNFe>>& TqbkNFeDataSets::GetListDataSets() const {
  return Doc().GetListDataSets();
}

// The document receives the folder at the next SetXMLDicionario or Incluir, not here. The
// error_code form keeps a failed creation from throwing.
void TqbkNFeDataSets::SetDiretorioLogErro(const std::string& pasta) {
  diretorioLogErro_ = pasta;
  if (!pasta.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(fb::toPosixPath(pasta), ec);
  }
}

bool TqbkNFeDataSets::GetUsarDatasetExportacao() const { return Doc().GetUsarDatasetExportacao(); }

void TqbkNFeDataSets::SetUsarDatasetExportacao(bool v) { Doc().SetUsarDatasetExportacao(v); }

void TqbkNFeDataSets::Incluir() {
  Doc().SetDiretorioLogErro(diretorioLogErro_);
  Doc().Incluir();
}

void TqbkNFeDataSets::IncluirItem() { Doc().IncluirItem(); }

void TqbkNFeDataSets::SalvarItem() { Doc().SalvarItem(); }

void TqbkNFeDataSets::IncluirParte(const std::string& parte) { Doc().IncluirParte(parte); }

void TqbkNFeDataSets::SalvarParte(const std::string& parte) { Doc().SalvarParte(parte); }

void TqbkNFeDataSets::IncluirCobranca() { Doc().IncluirParte("DUP"); }

void TqbkNFeDataSets::SalvarCobranca() { Doc().SalvarParte("DUP"); }

TXmlDataSetNFe* TqbkNFeDataSets::ParteK() const { return documento_ ? documento_->ProcurarParte("K") : nullptr; }

// An unknown name already throws in the document's Campo; a field of another class ends in the
// same kind of exception here.
TqbkNFeXMLField& TqbkNFeDataSets::Campo(const std::string& nome) const {
  TXmlFieldNFe& campo = Doc().Campo(nome);
  if (auto* nfe = dynamic_cast<TqbkNFeXMLField*>(&campo)) return *nfe;
  throw CreateFmt<EqbkDataSetFieldNotFoundException>("Campo %s não encontrado", Doc().DiretorioLogErro(), nome);
}

void TqbkNFeDataSets::Salvar() {
  // Mode 0 runs before saving, so an exception from it leaves the note unsaved. Mode 1 runs when
  // Doc().Salvar() has already finished.
  if (validaRegrasNegocioQuill_) ValidarRegras(0);
  Doc().Salvar();
  if (validaRegrasNegocio_) ValidarRegras(1);
}

void TqbkNFeDataSets::Cancelar() { Doc().Cancelar(); }

void TqbkNFeDataSets::ValidarRegras(int modo) {
  TControladorRegras c;
  {
    // The controller is copied under the lock and called after its release, so a long check blocks
    // no other thread and the controller may itself call DefinirControladorRegras.
    std::lock_guard lock(g_controladorMutex);
    c = controlador();
  }
  if (!c)
    throw EqbkNFeRuleException("Validação de regras de negócio solicitada, mas as regras não estão disponíveis.",
                               diretorioLogErro_);
  c(Doc(), modo, excecoesDeRegras_, versaoEsquema_);
}

void TqbkNFeConverter::SetDiretorioTemplates(const std::string& pasta) {
  diretorioTemplates_ = pasta;
  // An empty folder stays empty, since adding the separator would turn it into the root. "Conv"
  // becomes "Conv/", while a name ending in either kind of slash is left alone.
  if (!pasta.empty() && pasta.back() != '/' && pasta.back() != '\\') diretorioTemplates_ += '/';
}

}  // namespace fb::nfe
