// The two building blocks of the NF-e document: the field, a text field carrying the metadata
// of the XML dictionary (size, escaping, empty-tag flag, node kind, accepted values, hint) that
// checks and normalises its own content, and the part, an in-memory table standing for one group
// of the national layout and knowing how it hangs below another part.
//
// Field names read "<xml tag>_<layout id>" (cUF_B02, nItem_H02): everything before the first
// underscore is the tag written. Every part also has a field "handle", never written.
#pragma once

#include "fiscal/engine/qbkDataSet2.h"

#include <memory>
#include <string>
#include <vector>

namespace fb::nfe {

using fb::engine::TDataSetState;

class TXmlFieldNFe : public fb::engine::TStringField {
 public:
  TXmlFieldNFe();

  virtual std::string GetDica() const { return dica_; }
  virtual bool GetTagVazia() const { return tagVazia_; }
  virtual std::string GetTpNode() const { return tpNode_; }
  virtual bool GetEscape() const { return escape_; }
  virtual void SetTpNode(const std::string& v) { tpNode_ = v; }
  virtual void SetTagVazia(bool v) { tagVazia_ = v; }
  virtual void SetDica(const std::string& v) { dica_ = v; }
  virtual void SetEscape(bool v) { escape_ = v; }
  // The accepted values as one text, comma-separated (an item with a blank between quotes).
  virtual std::string GetEnum() const;
  // Appends the items of a text: separated by commas or blanks; an item holding a blank is
  // written between double quotes.
  virtual void SetEnum(const std::string& v);
  // The content check against the accepted values (EqbkDataSetException on a mismatch).
  virtual void Validar();

  int Tamanho() const { return tamanho_; }
  // Sets the maximum length and the storage size that goes with it (see NormalizarValor).
  void SetTamanho(int v);
  const std::vector<std::string>& Enum() const { return enum_; }
  // " Dica: " and the hint, or empty.
  std::string SufixoDica() const;
  // The storage size that holds a value of `tamanho` characters in its escaped form.
  static int TamanhoArmazenamento(int tamanho);

  // The part that owns the field.
  class TXmlDataSetNFe* Parte() const;

 protected:
  // Runs NormalizarValor, then the OnChange handler.
  void Change() override;
  // The field's change handler: escapes the content and cuts it to Tamanho characters, never
  // inside an entity.
  void NormalizarValor();

 private:
  int tamanho_ = 0;
  bool escape_ = false;
  bool tagVazia_ = false;
  std::string tpNode_;
  std::vector<std::string> enum_;
  std::string dica_;
  bool reentrada_ = false;
};

// The field class of the NF-e document classes.
class TqbkNFeXMLField : public TXmlFieldNFe {
 public:
  const std::string& Rec() const { return rec_; }
  void SetRec(const std::string& v) { rec_ = v; }

 private:
  std::string rec_;
};

// One part of the document: an in-memory table for one group of the layout.
class TXmlDataSetNFe : public fb::engine::TqbkDataSet {
 public:
  TXmlDataSetNFe();
  ~TXmlDataSetNFe() override;

  // The toolkit's master link (a data source) beside the part's own master name.
  using fb::engine::TClientDataSet::SetMasterSource;

  virtual fb::engine::TDataSource* GetDataSource() const { return dataSource_.get(); }
  virtual std::string GetTagGrupo() const { return tagGrupo_; }
  virtual std::string GetKeyField() const { return keyField_; }
  virtual std::string GetMasterField() const { return masterField_; }
  virtual std::string GetMasterSource() const { return masterSource_; }
  virtual void SetTagGrupo(const std::string& v) { tagGrupo_ = v; }
  virtual void SetMasterField(const std::string& v) { masterField_ = v; }
  virtual void SetMasterSource(const std::string& v) { masterSource_ = v; }
  virtual void SetKeyField(const std::string& v) { keyField_ = v; }
  virtual void SetDataSource(std::unique_ptr<fb::engine::TDataSource> v) { dataSource_ = std::move(v); }

  bool Editando() const {
    return State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert;
  }
  // The NF-e field of that name (letter case ignored), or nullptr.
  TXmlFieldNFe* CampoNFe(std::string_view nome) const;

 private:
  std::string tagGrupo_, masterSource_, masterField_, keyField_;
  std::unique_ptr<fb::engine::TDataSource> dataSource_;
};

}  // namespace fb::nfe
