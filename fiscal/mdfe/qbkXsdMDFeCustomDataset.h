// The MDF-e schema walker: the engine's walker run with the MDF-e profile, and the MDF-e names
// of the engine's converters.
#pragma once

#include "fiscal/mdfe/qbkXsdMDFeUtils.h"

namespace fb::mdfe {

using TqbkMDFeConvertFactory = fb::engine::TqbkConvertFactory;
using TQbkMDFeConvertTx2ToDataSet = fb::engine::TQbkConvertTx2ToDataSet;
using TQbkMDFeConvertXMLToDataSet = fb::engine::TQbkConvertXMLToDataSet;
using TqbkMDFeConvertDatasetToXSDDataSet = fb::engine::TqbkConvertDatasetToXSDDataSet;
using TqbkMDFeSQLFactory = fb::engine::TqbkSQLFactory;

class TqbkMDFeCustomXsdDataset : public fb::engine::TqbkCustomXsdDataset {
 public:
  TqbkMDFeCustomXsdDataset() { SetProfile(MDFeXsdProfile()); }
};

}  // namespace fb::mdfe
