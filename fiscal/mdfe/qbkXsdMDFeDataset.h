// The MDF-e mapping-driven XSD dataset: the engine's dataset with the MDF-e profile, TX2 only
// from files, and every dataset emptied at once.
#pragma once

#include "fiscal/engine/qbkNFSeXsdDataset.h"
#include "fiscal/mdfe/qbkXsdMDFeCustomDataset.h"

namespace fb::mdfe {

class TqbkXSDMDFeDataset : public fb::engine::TqbkXSDDataset {
 public:
  TqbkXSDMDFeDataset() { SetProfile(MDFeXsdProfile()); }

  // The file must exist, else EqbkXSDMDFeException "O arquivo TX2 \"<text>\" não foi encontrado.".
  // TX2 content comes in through SetFileContent with no file name, ftTx2 and Load.
  void LoadFromTx2(const std::string& file) override;
  // Removes every record of every dataset; the datasets and their fields stay.
  void EmptyAll() { GetDataSets().EmptyAll(); }
};

}  // namespace fb::mdfe
