// The MDF-e names of the XSD engine's building blocks. The MDF-e runs the engine's own classes
// (fiscal/engine) under its profile; only the string field differs, built on the MDF-e facet
// field TMDFeXmlField.
#pragma once

#include "fiscal/engine/qbkNFSeXsdCustomDataset.h"
#include "fiscal/engine/qbkNFSeXsdUtils.h"
#include "fiscal/mdfe/qbkMDFeXPath.h"

#include <string>
#include <vector>

namespace fb::mdfe {

// The engine's exceptions: derived from the plain root, they write no log line.
using EqbkXSDMDFeException = fb::engine::EqbkXSDException;
using EqbkXSDEmptyParent = fb::engine::EqbkXSDEmptyParent;
using EqbkXSDFileNotFound = fb::engine::EqbkXSDFileNotFound;
using EqbkXSDStartNodeNotFound = fb::engine::EqbkXSDStartNodeNotFound;
using EqbkXSDTx2EmptyParent = fb::engine::EqbkXSDTx2EmptyParent;

using IqbkXSDMDFeField = fb::engine::IqbkXSDField;
using TqbkXSDMDFeBlobField = fb::engine::TqbkXSDBlobField;
using TQbkXSDMDFeIntegerField = fb::engine::TQbkXSDIntegerField;
using TQbkXSDMDFeCurrencyField = fb::engine::TQbkXSDCurrencyField;
using TQbkXSDMDFeDateTimeField = fb::engine::TQbkXSDDateTimeField;
using TQbkMDFeFieldLink = fb::engine::TQbkFieldLink;
using TQbkMDFeHandleField = fb::engine::TQbkHandleField;
using TQbkXSDMDFeClientDataSet = fb::engine::TQbkXSDClientDataSet;
using TQbkXSDMDFeClientDataSetHandler = fb::engine::TqbkXsdClientDatasetHandler;
using TQbkXSDMDFeClientDataSetHandlerList = fb::engine::TqbkXsdClientDatasetHandlerList;
using TqbkXsdMDFeStringList = fb::engine::TqbkXsdStringList;
using TqbkMDFeMappingFile = fb::engine::TqbkMappingFile;
using TqbkXsdMDFeDatasetList = fb::engine::TqbkXsdDatasetList;
using TqbkMDFeXmlSchema = fb::engine::TqbkXmlSchema;
using TqbkMDFeXmlSchemaList = fb::engine::TqbkXmlSchemaList;
using TqbkMDFeFileType = fb::engine::TqbkFileType;

// The facet string field: allowed values, a hint, a node kind and a complement text, and the
// empty-tag flag. Nothing in the engine fills them or calls Validar: a field takes any value.
class TMDFeXmlField : public fb::engine::TQbkXSDCustomStringField {
 public:
  explicit TMDFeXmlField(int size = 20) : TQbkXSDCustomStringField(size) {}

  virtual const std::string& GetDica() const { return dica_; }
  virtual bool GetGeraTagVazia() const { return geraTagVazia_; }
  virtual const std::string& GetComplemento() const { return complemento_; }
  virtual const std::string& GetTpNode() const { return tpNode_; }
  virtual void SetTpNode(const std::string& v) { tpNode_ = v; }
  virtual void SetComplemento(const std::string& v) { complemento_ = v; }
  virtual void SetGeraTagVazia(bool v) { geraTagVazia_ = v; }
  virtual void SetDica(const std::string& v) { dica_ = v; }
  // The allowed values, one a line (each followed by CR LF).
  virtual std::string GetEnum() const;
  // Every comma-separated item of the text is appended to the allowed values.
  virtual void SetEnum(const std::string& commaText);
  const std::vector<std::string>& Enum() const { return enum_; }
  // With allowed values, a text that is not empty and not one of them (case ignored) raises
  // EqbkMDFeDataSetException "Conteúdo <text> é inválido para o campo <name> [<label>].\r\nDica: <hint>".
  virtual void Validar();

 private:
  std::vector<std::string> enum_;
  std::string tpNode_, complemento_, dica_;
  bool geraTagVazia_ = false;
};

class TQbkXSDMDFeCustomStringField : public TMDFeXmlField {
 public:
  explicit TQbkXSDMDFeCustomStringField(int size = 20) : TMDFeXmlField(size) {}
};

// The string field of the MDF-e datasets: its empty-tag flag is the one of TMDFeXmlField.
class TqbkXSDMDFeStringField : public fb::engine::TXsdFieldImpl<TQbkXSDMDFeCustomStringField> {
 public:
  explicit TqbkXSDMDFeStringField(int size = 20) : TXsdFieldImpl(size) {}
  bool GetGeraTagVazia() const override { return TMDFeXmlField::GetGeraTagVazia(); }
  void SetGeraTagVazia(bool value) override { TMDFeXmlField::SetGeraTagVazia(value); }
};

// The engine's rules as the MDF-e differs from them: handle "XSDDS_ID" and links "XSDDS_ID_" +
// the full master name (associations too), numbered names for content fields only, the field
// search by XPath past handle fields; no OBRIGATORIEDADE, references walked in place; the
// single-child leaf rule on reading; quotation marks and apostrophes written as entities, hidden
// fields written, the doubled escapes undone at the end (DesfazerEscapeDuplo); no
// IgnoreUnknownElements key; paths taken without an existence test; TX2 from files only; the
// mapping table sized 150/500/512; handlers give string fields only; MDF-e string fields.
const fb::engine::TqbkXsdProfile& MDFeXsdProfile();

}  // namespace fb::mdfe
