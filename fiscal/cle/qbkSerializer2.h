// Print-data serializer of the CL-e unit: the engine's one, not a copy.
#pragma once

#include "fiscal/engine/qbkSerializer5.h"

namespace fb::cle {

using fb::engine::SerializeDataSets;

}  // namespace fb::cle
