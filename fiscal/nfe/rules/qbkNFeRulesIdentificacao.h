// Rules over the identification group (B), the access key (A and its digits) and the fiscal
// authority's own note (D).
#pragma once

#include "fiscal/nfe/rules/qbkNFeRuleMacros.h"

namespace fb::nfe {

FB_NFE_REGRA(TqbkNFeGA03);
FB_NFE_REGRA(TqbkNFeGB06);
FB_NFE_REGRA(TqbkNFeGB06_1);
FB_NFE_REGRA(TqbkNFeGB07);
FB_NFE_REGRA(TqbkNFeGB09);
FB_NFE_REGRA(TqbkNFeGB09_1_NT003_2012);
FB_NFE_REGRA(TqbkNFeGB09_2);
FB_NFE_REGRA(TqbkNFeGB10_2);
FB_NFE_REGRA(TqbkNFeGB10_3);
FB_NFE_REGRA(TqbkNFeGB10a);
FB_NFE_REGRA(TqbkNFeGB12);
FB_NFE_REGRA(TqbkNFeGB12_1);
FB_NFE_REGRA(TqbkNFeGB21_2);
FB_NFE_REGRA(TqbkNFeGB22);
FB_NFE_REGRA(TqbkNFeGB22_1);
FB_NFE_REGRA(TqbkNFeGB22_3);
FB_NFE_REGRA(TqbkNFeGB23);
FB_NFE_REGRA(TqbkNFeGB25b);
FB_NFE_REGRA(TqbkNFeGB26);
FB_NFE_REGRA(TqbkNFeGB26_1);
FB_NFE_REGRA(TqbkNFeGB28);
FB_NFE_REGRA(TqbkNFeJ02_c_NT003_2012);
FB_NFE_REGRA(TqbkNFeB09_30_NT015_002);
FB_NFE_REGRA(TqbkNFeGD01);
FB_NFE_REGRA(TqbkNFeGD01_2);

}  // namespace fb::nfe
