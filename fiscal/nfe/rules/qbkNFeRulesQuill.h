// The maker's rules: they never reject; they normalise the recipient's documents, the note's
// code and the application version before the XML is generated.
#pragma once

#include "fiscal/nfe/rules/qbkNFeRuleMacros.h"

namespace fb::nfe {

FB_NFE_REGRA(TqbkNFeQuill1);
FB_NFE_REGRA(TqbkNFeQuill2);
FB_NFE_REGRA(TqbkNFeQuill3);
FB_NFE_REGRA(TqbkNFeQuill4);

}  // namespace fb::nfe
