// Rules over the item taxes: the ICMS group (N), the import rate of interstate sales of imported
// goods, the free-zone exemption, the IPI framing (O), the PIS and COFINS groups (Q, S) and the
// ISSQN group (U).
#pragma once

#include "fiscal/nfe/rules/qbkNFeRuleMacros.h"

namespace fb::nfe {

FB_NFE_REGRA_ITEM(TqbkNFeGN12);

// Interstate sales of imported goods to a contributor are taxed at 4 per cent at most. The three
// variants differ in their exemptions: 'A' also exempts some fuels, 'C' non-contributors, and 'B'
// counts origin 8 as imported.
class TqbkNFeTaxaImportacao : public TqbkNFeTemplateItem {
 public:
  using TqbkNFeTemplateItem::TqbkNFeTemplateItem;

 protected:
  bool TaxaAceita(char variante);
};

#define FB_NFE_REGRA_TAXA(Classe)                           \
  class Classe : public TqbkNFeTaxaImportacao {             \
   public:                                                  \
    using TqbkNFeTaxaImportacao::TqbkNFeTaxaImportacao;     \
    bool CheckItem() override;                              \
  }

FB_NFE_REGRA_TAXA(TqbkNFeGN16_NT005_2012);
FB_NFE_REGRA_TAXA(TqbkNFeGN16_NT006_2013);
FB_NFE_REGRA_TAXA(TqbkNFeGN16_04);
FB_NFE_REGRA_ITEM(TqbkNFeGN16a);
FB_NFE_REGRA_ITEM(TqbkNFeGN16c);
FB_NFE_REGRA_ITEM(TqbkNFeGN17);
FB_NFE_REGRA_ITEM(TqbkNFeGN17_NT005_2013);
FB_NFE_REGRA_ITEM(TqbkNFeGN17_2);
FB_NFE_REGRA_ITEM(TqbkNFeGN28);
FB_NFE_REGRA_ITEM(TqbkNFeGN28_1);
FB_NFE_REGRA(TqbkNFeGN28_2);
FB_NFE_REGRA_ITEM(TqbkNFeGN28_NT003_2012);
FB_NFE_REGRA_ITEM(TqbkNFeGN28_1_NT003_2012);
FB_NFE_REGRA_ITEM(TqbkNFeGN28_2_NT005_2013);
FB_NFE_REGRA_ITEM(TqbkNFeGO09_10);
FB_NFE_REGRA_ITEM(TqbkNFeGQ01_2);
FB_NFE_REGRA_ITEM(TqbkNFeGS01_2);
FB_NFE_REGRA(TqbkNFeGU01);
FB_NFE_REGRA(TqbkNFeGU05);
FB_NFE_REGRA(TqbkNFeGU05_10);
FB_NFE_REGRA(TqbkNFeU14_10_NT015_002);

}  // namespace fb::nfe
