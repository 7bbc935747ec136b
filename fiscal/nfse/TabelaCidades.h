// The built-in city table of the NFS-e component: the city keys it knows without any file.
//
// Each entry is "KEY=VALUE": VALUE is the 7-digit IBGE code of the municipality the key names, or,
// for an alias key (a legacy key followed by its state), the legacy key it stands for. The order is
// the table's own and repeated keys are kept: a lookup takes the first entry with the key, without
// regard to case. The data are built by tools/nfse-data/gerar and compiled in.
#pragma once

#include <string>
#include <vector>

namespace fb::nfse {

// The 1,639 entries, in order.
const std::vector<std::string>& TabelaCidades();

}  // namespace fb::nfse
