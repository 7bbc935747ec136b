// The base in-memory table of the fiscal components: the XSD client datasets, the print-data
// tables and the NF-e parts are of this class or derive from it. It adds nothing to the toolkit's
// client dataset; it exists so that every table of the components shares one base.
#pragma once

#include "fiscal/engine/ClientDataSet.h"

namespace fb::engine {

class TqbkDataSet : public TClientDataSet {
 public:
  TqbkDataSet() = default;
};

}  // namespace fb::engine
