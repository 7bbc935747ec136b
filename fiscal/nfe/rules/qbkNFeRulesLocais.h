// Rules over the pick-up and delivery places (F, G), the carrier (X), the export group (ZA) and
// the purchase group (ZB).
#pragma once

#include "fiscal/nfe/rules/qbkNFeRuleMacros.h"

namespace fb::nfe {

FB_NFE_REGRA(TqbkNFeGF02);
FB_NFE_REGRA(TqbkNFeGF02_a);
FB_NFE_REGRA(TqbkNFeGF07);
FB_NFE_REGRA(TqbkNFeGF07_1);
FB_NFE_REGRA(TqbkNFeGF07_2);
FB_NFE_REGRA(TqbkNFeGG02);
FB_NFE_REGRA(TqbkNFeGG02_a);
FB_NFE_REGRA(TqbkNFeGG07);
FB_NFE_REGRA(TqbkNFeGG07_1);
FB_NFE_REGRA(TqbkNFeGG07_2);
FB_NFE_REGRA(TqbkNFeG07_20_NT015_002);
FB_NFE_REGRA(TqbkNFeGX04);
FB_NFE_REGRA(TqbkNFeGX04_1);
FB_NFE_REGRA(TqbkNFeGX05);
FB_NFE_REGRA(TqbkNFeGX07);
FB_NFE_REGRA(TqbkNFeGX17);
FB_NFE_REGRA(TqbkNFeGZA01);
FB_NFE_REGRA(TqbkNFeGZA01_1);
FB_NFE_REGRA(TqbkNFeGZB02);

}  // namespace fb::nfe
