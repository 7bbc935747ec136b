// The CT-e mapping-driven XSD dataset: the engine's dataset with the CT-e profile, a TX2 file
// loader and a TX2 text loader with their own messages, handlers by XPath, and XML output whose
// doubled entity escapes are undone.
#pragma once

#include "fiscal/cte/qbkCTeXsdCustomDataset.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"

namespace fb::cte {

class TqbkXSDDatasetCTe : public fb::engine::TqbkXSDDataset {
 public:
  TqbkXSDDatasetCTe() { SetProfile(CTeXsdProfile()); }

  // The file must exist, else EqbkXSDException "O arquivo TX2 \"<file>\" não foi encontrado.".
  void LoadFromTx2(const std::string& file) override;
  // Any text; empty: EqbkXSDException "Conteúdo TX2 não informado.". A file loaded before is not
  // read again.
  virtual void LoadFromTx2Text(const std::string& text);
  // The document with "&amp;lt;" and its kin written back as single escapes.
  std::string GetXML() override;
  // The handler named "hndl" + the dataset's XPath (without regard to case when found); raises
  // EqbkXSDException "DataSet <xpath> não foi encontrado" for an unknown XPath.
  virtual TqbkCTeXsdClientDatasetHandler* GetHandlerByXPath(const std::string& xpath);
};

}  // namespace fb::cte
