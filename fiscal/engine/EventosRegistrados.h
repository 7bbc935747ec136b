// What a printed document's file says about its events: the documents whose cancellation the
// authority registered, in the shapes the three families' files take.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/xml/XmlDocument.h"

namespace fb::engine {

// Keys of the documents whose cancellation (event 110111) the text below `raiz` carries with the
// authority's registration: the authority's reply to the event (retEvento of the family) with a
// status of a registered event (134, 135, 136, 155), whether it stands beside its request in a
// procEvento or on its own. The event type and the key are the reply's, or, where the reply leaves
// them out, those of the request beside it. `familia` is "NFe", "CTe" or "MDFe": the suffix of the
// family's element names (the NF-e's are evento, retEvento and procEventoNFe).
std::vector<std::string> ChavesCanceladas(fb::xml::Node raiz, std::string_view familia);

}  // namespace fb::engine
