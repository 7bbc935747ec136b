/*
 * Puts a lazily built control behind string and 16-bit integer calls. Each operation goes through
 * Controle(), so a setting changed between two operations takes effect at the next one. The mutex
 * is shared by all instances but held only while a control is built or destroyed, not during
 * operations.
 */
#include "fiscal/mdfe/qbkMDFeDataSetAdapter.h"

#include <mutex>

namespace fb::mdfe {

namespace {

// Creation and destruction of the controls, one at a time.
std::mutex& controlLock() {
  static std::mutex m;
  return m;
}

}  // namespace

TqbkMDFeLattice::TqbkMDFeLattice() = default;

TqbkMDFeLattice::~TqbkMDFeLattice() {
  std::lock_guard<std::mutex> guard(controlLock());
  // Reset here, under the guard; left to member destruction, it would run after the lock is
  // released.
  control_.reset();
}

std::string TqbkMDFeLattice::GetConfigSection() {
  if (configSection_.empty()) configSection_ = "XMLENVIO";
  return configSection_;
}

std::string TqbkMDFeLattice::GetVersao() {
  if (versao_.empty()) versao_ = "1.00";
  return versao_;
}

TqbkMdfeLattice& TqbkMDFeLattice::Controle() {
  if (!control_) {
    {
      std::lock_guard<std::mutex> guard(controlLock());
      control_ = std::make_unique<TqbkMdfeLattice>();
    }
    // Only at creation, empty settings adopt the control's own values; otherwise the handover
    // below would blank them. A setting cleared later is passed on empty.
    if (configSection_.empty()) configSection_ = control_->ConfigSection;
    if (versao_.empty()) versao_ = control_->Versao;
    if (diretorioLogErro_.empty()) diretorioLogErro_ = control_->DiretorioLogErro;
  }
  control_->MappingFileName = mappingFileName_;
  control_->ConfigSection = configSection_;
  control_->IdLote = idLote_;
  control_->Versao = versao_;
  control_->DiretorioLogErro = diretorioLogErro_;
  // Any nonzero value, -1 or 1 alike, turns validation on.
  control_->ValidaRegrasNegocio = validaRegrasNegocio_ != 0;
  return *control_;
}

void TqbkMDFeLattice::CreateDatasets() { Controle().CreateDatasets(); }
void TqbkMDFeLattice::EmptyDatasets() { Controle().EmptyDatasets(); }
void TqbkMDFeLattice::Include() { Controle().Include(); }
std::int16_t TqbkMDFeLattice::FieldExists(const std::string& name) { return Controle().FieldExists(name) ? -1 : 0; }
void TqbkMDFeLattice::SetFieldValue(const std::string& name, const std::string& value) {
  Controle().SetFieldValue(name, value);
}
void TqbkMDFeLattice::IncludePart(const std::string& group) { Controle().IncludePart(group); }
void TqbkMDFeLattice::PostPart(const std::string& group) { Controle().PostPart(group); }
void TqbkMDFeLattice::Post() { Controle().Post(); }
void TqbkMDFeLattice::GetXML(std::string& xml) { xml = Controle().GetXML(); }

}  // namespace fb::mdfe
