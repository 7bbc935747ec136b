/*
 * Passes the well-formedness test straight on to the engine's routine.
 */
#include "fiscal/mdfe/qbkMDFeXMLUtils.h"

namespace fb::mdfe {

bool IsValidXml(std::string_view text) { return fb::engine::IsValidXml(text); }

}  // namespace fb::mdfe
