// The robot's MDF-e document component: keeps the document control's six settings, creates the
// control on first use (under one lock, as its destruction) and hands every setting over to it
// at every call. Failures of the control reach the caller unchanged.
#pragma once

#include "fiscal/mdfe/qbkMdfeLattice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fb::mdfe {

class TqbkMDFeLattice {
 public:
  TqbkMDFeLattice();
  ~TqbkMDFeLattice();
  TqbkMDFeLattice(const TqbkMDFeLattice&) = delete;
  TqbkMDFeLattice& operator=(const TqbkMDFeLattice&) = delete;

  // ---- properties; reading ConfigSection or Versao while empty stores "XMLENVIO" / "1.00"
  std::string GetConfigSection();
  void SetConfigSection(const std::string& v) { configSection_ = v; }
  const std::string& GetIdLote() const { return idLote_; }
  void SetIdLote(const std::string& v) { idLote_ = v; }
  std::string GetVersao();
  void SetVersao(const std::string& v) { versao_ = v; }
  const std::string& GetMappingFileName() const { return mappingFileName_; }
  void SetMappingFileName(const std::string& v) { mappingFileName_ = v; }
  const std::string& GetDiretorioLogErro() const { return diretorioLogErro_; }
  void SetDiretorioLogErro(const std::string& v) { diretorioLogErro_ = v; }
  std::int16_t GetValidaRegrasNegocio() const { return validaRegrasNegocio_; }
  void SetValidaRegrasNegocio(std::int16_t v) { validaRegrasNegocio_ = v; }

  // ---- operations, forwarded to the control
  void CreateDatasets();
  void EmptyDatasets();
  void Include();
  // -1 (true) when the control knows the field, 0 otherwise.
  std::int16_t FieldExists(const std::string& name);
  void SetFieldValue(const std::string& name, const std::string& value);
  void IncludePart(const std::string& group);
  void PostPart(const std::string& group);
  void Post();
  void GetXML(std::string& xml);

  // The control with every setting handed over (created on first call).
  TqbkMdfeLattice& Controle();

 private:
  std::string configSection_, idLote_, versao_, mappingFileName_, diretorioLogErro_;
  std::int16_t validaRegrasNegocio_ = 0;
  std::unique_ptr<TqbkMdfeLattice> control_;
};

}  // namespace fb::mdfe
