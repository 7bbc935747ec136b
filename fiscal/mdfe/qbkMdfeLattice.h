// The MDF-e document control: one manifest held as MDF-e XSD datasets (the enviMDFe request and
// one set per transport mode), filled by field name and group, and written as the enviMDFe XML
// that the MDF-e component signs and sends.
//
// Set-up: MappingFileName, ConfigSection ("XMLENVIO"), Versao, CreateDatasets. Per manifest:
// EmptyDatasets, IdLote, Include, SetFieldValue for the values of the record, IncludePart /
// SetFieldValue / PostPart around every group row, Post, GetXML.
//
// Groups are the datasets of the layout, by element name (docs/mdfe-fields.md): infMunCarrega,
// infPercurso, infMunDescarga, infCTe, infNFe, infMDFeTransp, infUnidTransp, lacUnidTransp,
// infUnidCarga, lacUnidCarga, peri, lacres, autXML, the modes' roots rodo, aereo, aquav, ferrov and
// their repeating groups (condutor, veicReboque, disp, lacRodo, infCIOT, infContratante, vag, ...).
// `infResp` and `infSeg` are single elements of the repeating `seg`: the n-th row of either group
// fills the n-th `seg` record, whichever of the two comes first creates it.
#pragma once

#include "fiscal/mdfe/qbkXsdMDFeDataset.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fb::mdfe {

class TqbkMdfeLattice {
 public:
  TqbkMdfeLattice();
  ~TqbkMdfeLattice();
  TqbkMdfeLattice(const TqbkMdfeLattice&) = delete;
  TqbkMdfeLattice& operator=(const TqbkMdfeLattice&) = delete;

  // ---- settings (read by the operations)
  std::string MappingFileName;
  std::string ConfigSection = "XMLENVIO";
  std::string IdLote;
  std::string Versao = "3.00";
  std::string DiretorioLogErro;
  // Kept; the control applies no business rules of its own.
  bool ValidaRegrasNegocio = false;

  // ---- operations; failures raise EqbkMDFeDataSetException or the engine's exceptions
  // The main datasets from section ConfigSection of the mapping file, the mode datasets from the
  // sections MODAL_RODO, MODAL_AEREO, MODAL_AQUAV and MODAL_FERROV that the file has. The
  // structure is kept while the mapping file, the section and the schemas are unchanged.
  void CreateDatasets();
  void EmptyDatasets();
  // Opens the manifest record (a manifest before it is dropped: one manifest per XML).
  void Include();
  // True when a dataset of the control has a value field of that name (case ignored).
  bool FieldExists(const std::string& name) const;
  // The field of the innermost open part whose subtree holds it, else of the manifest record; a
  // repeating group on the way gets (or keeps) its first row.
  void SetFieldValue(const std::string& name, const std::string& value);
  // A new row of the group under the innermost open part that can hold it, else under the latest
  // row that can.
  void IncludePart(const std::string& group);
  // Closes the open row of the group (and the parts opened inside it).
  void PostPart(const std::string& group);
  void Post();
  // The enviMDFe document of the manifest, in layout order, on one line.
  std::string GetXML();

  // ---- for callers that read the datasets
  TqbkXSDMDFeDataset* MainSet() const { return main_.get(); }
  // The set of a mode by its root element ("rodo", "aereo", "aquav", "ferrov"); nullptr without.
  TqbkXSDMDFeDataset* ModeSet(const std::string& root) const;
  // Section and root element of the four modes, in that order.
  static const std::array<std::pair<const char*, const char*>, 4>& Modos();

 private:
  struct Row {
    TQbkXSDMDFeClientDataSet* ds = nullptr;
    std::string handle;
    Row* parent = nullptr;
    std::uint64_t seq = 0;
    bool resp = false, seg = false;  // seg records: which single group has filled it
  };
  struct Part {
    std::string group;
    Row* row;
  };

  void build();
  void checkCreated() const;
  Row* mainRow() const;
  Row* addRow(TQbkXSDMDFeClientDataSet* ds, Row* parent);
  void position(Row* row);
  Row* firstChild(Row* parent, TQbkXSDMDFeClientDataSet* ds);
  Row* rowPath(Row* from, TQbkXSDMDFeClientDataSet* target);
  std::vector<TQbkXSDMDFeClientDataSet*> datasetsNamed(const std::string& name) const;
  TQbkXSDMDFeClientDataSet* fieldHolder(TQbkXSDMDFeClientDataSet* top, const std::string& name) const;
  void setValue(Row* row, const std::string& name, const std::string& value);
  void prepareDocument();
  std::string structureKey() const;

  std::unique_ptr<TqbkXSDMDFeDataset> main_;
  std::array<std::unique_ptr<TqbkXSDMDFeDataset>, 4> modes_;
  std::string structure_;
  std::deque<Row> rows_;
  std::map<std::pair<const Row*, const TQbkXSDMDFeClientDataSet*>, Row*> firstChildren_;
  std::vector<Part> open_;
  std::uint64_t seq_ = 0;
  bool included_ = false;
};

// The parent of a dataset in its set (nullptr for a root).
TQbkXSDMDFeClientDataSet* DataSetPai(const TQbkXSDMDFeClientDataSet* ds);

}  // namespace fb::mdfe
