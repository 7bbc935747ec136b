/*
 * Forwards the CT-e text routines to the engine; ReplaceBrTags and NormalizeXml also pass true,
 * which selects the rule that only the exact "<br>" tag counts.
 */
#include "fiscal/cte/qbkCTeXMLUtils.h"

namespace fb::cte {

bool IsValidXml(std::string_view text) { return fb::engine::IsValidXml(text); }

void ReplaceBrTags(std::string& text) { fb::engine::ReplaceBrTags(text, true); }

std::string TrimXmlLines(std::string_view text) { return fb::engine::TrimXmlLines(text); }

std::string CompactXml(std::string_view text) { return fb::engine::CompactXml(text); }

std::string NormalizeXml(std::string_view text) { return fb::engine::NormalizeXml(text, true); }

}  // namespace fb::cte
