// The CT-e schema walker: the engine's walker run with the CT-e profile, and the CT-e names of
// the engine's converters.
#pragma once

#include "fiscal/cte/qbkCTeXsdUtils.h"
#include "fiscal/engine/qbkNFSeXsdCustomDataset.h"

namespace fb::cte {

using fb::engine::TqbkConvertFactory;
using fb::engine::TQbkConvertTx2ToDataSet;
using fb::engine::TQbkConvertXMLToDataSet;

class TqbkCTeCustomXsdDataset : public fb::engine::TqbkCustomXsdDataset {
 public:
  TqbkCTeCustomXsdDataset() { SetProfile(CTeXsdProfile()); }
};

}  // namespace fb::cte
