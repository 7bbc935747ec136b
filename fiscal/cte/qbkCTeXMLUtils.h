// The CT-e's XML wrappers and text routines: the engine's wrappers (which never resolve external
// references) under the CT-e names, and the text routines with the CT-e's "<br>"-only rule.
#pragma once

#include "fiscal/engine/qbkNFSeXmlUtils.h"

#include <string>
#include <string_view>

namespace fb::cte {

using TqbkCustomXML = fb::engine::TqbkCustomXML;
using TqbkXPath = fb::engine::TqbkXPath;

// True when the text parses as XML.
bool IsValidXml(std::string_view text);
// Every "<br>" (that exact tag only) becomes a line feed.
void ReplaceBrTags(std::string& text);
// Every line trimmed; a non-empty line that does not start with "<" gets one blank in front;
// each line followed by CR LF.
std::string TrimXmlLines(std::string_view text);
// TrimXmlLines, then every line feed, carriage return and tab removed.
std::string CompactXml(std::string_view text);
// CompactXml, a line feed between elements, ReplaceBrTags, and, when the result is well formed,
// the text as the document serialises it.
std::string NormalizeXml(std::string_view text);

}  // namespace fb::cte
