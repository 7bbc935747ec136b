// Field sizes of the CT-e datasets that the XSD facets give too short for what issuers write.
#pragma once

#include "fiscal/engine/ClientDataSet.h"

namespace fb::cte {

// The string fields that exist among xObs_87, infAdFisco_267, infAdFisco_507 and qrCodCTe_1500
// get 2000, 2000, 1000 and 2000 characters. Call it while the dataset is closed.
void AjustarTamanhoCamposCTe(fb::engine::TClientDataSet& ds);

}  // namespace fb::cte
