// Rules over interstate sales to final consumers who do not contribute ICMS: the group of the
// destination state (NA), its totals in W, and the tax situations allowed for such recipients.
// Most apply from a cut-over date of the emission.
#pragma once

#include "fiscal/nfe/rules/qbkNFeRuleMacros.h"

namespace fb::nfe {

FB_NFE_REGRA(TqbkNFeNA01_20_NT003_2015);
FB_NFE_REGRA(TqbkNFeNA01_30_NT003_2015);
FB_NFE_REGRA(TqbkNFeNA09_10_NT003_2015);
FB_NFE_REGRA(TqbkNFeNA09_20_NT003_2015);
FB_NFE_REGRA(TqbkNFeNA09_30_NT003_2015);
FB_NFE_REGRA(TqbkNFeNA11_10_NT003_2015);
FB_NFE_REGRA(TqbkNFeNA13_10_NT003_2015);
FB_NFE_REGRA(TqbkNFeW04c_10_NT003_2015);
// A share total of part NA against the note's: a "NULL" value is first replaced by "0.00" in the
// document (the change stays after the run).
class TqbkNFeTotalPartilha : public TqbkNFeRule {
 public:
  using TqbkNFeRule::TqbkNFeRule;

 protected:
  void VerificarTotal(const char* campoItem, const std::string& total);
};

#define FB_NFE_REGRA_PARTILHA(Classe)                      \
  class Classe : public TqbkNFeTotalPartilha {             \
   public:                                                 \
    using TqbkNFeTotalPartilha::TqbkNFeTotalPartilha;      \
    void Check() override;                                 \
  }

FB_NFE_REGRA_PARTILHA(TqbkNFeW04e_10_NT003_2015);
FB_NFE_REGRA_PARTILHA(TqbkNFeW04g_10_NT003_2015);
FB_NFE_REGRA(TqbkNFeE16a_30_NT003_2015);
FB_NFE_REGRA(TqbkNFeN12_70_NT003_2015);
FB_NFE_REGRA(TqbkNFeN12_80_NT003_2015);
FB_NFE_REGRA(TqbkNFeN12a_70_NT003_2015);
FB_NFE_REGRA(TqbkNFeN16_20_NT003_2015);
FB_NFE_REGRA(TqbkNFeN23_10_NT003_2015);

}  // namespace fb::nfe
