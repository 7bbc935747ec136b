// The MDF-e names of the engine's XML wrappers: a document with XPath look-ups over the XML core,
// which never resolves external entities, loads no DTD and reaches no network.
#pragma once

#include "fiscal/engine/qbkNFSeXmlUtils.h"

namespace fb::mdfe {

using TqbkMDFeCustomXML = fb::engine::TqbkCustomXML;
using TqbkMDFeXPath = fb::engine::TqbkXPath;

}  // namespace fb::mdfe
