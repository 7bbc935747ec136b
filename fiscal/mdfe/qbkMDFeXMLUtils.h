// The second pair of MDF-e wrapper names and the well-formedness test; this unit has no schema
// validator and none of the engine's other text routines.
#pragma once

#include "fiscal/mdfe/qbkMDFeXPath.h"

#include <string_view>

namespace fb::mdfe {

using TqbkCustomXML = fb::engine::TqbkCustomXML;
using TqbkXPath = fb::engine::TqbkXPath;

// True when the text parses as XML (external entities and DTDs are never loaded).
bool IsValidXml(std::string_view text);

}  // namespace fb::mdfe
