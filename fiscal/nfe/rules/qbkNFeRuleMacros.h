// Declarations of the concrete rule classes: one class per rule, constructed as TqbkNFeRule.
#pragma once

#include "fiscal/nfe/rules/qbkNFeRules.h"

#define FB_NFE_REGRA(Classe)            \
  class Classe : public TqbkNFeRule {   \
   public:                              \
    using TqbkNFeRule::TqbkNFeRule;     \
    void Check() override;              \
  }

#define FB_NFE_REGRA_ITEM(Classe)               \
  class Classe : public TqbkNFeTemplateItem {   \
   public:                                      \
    using TqbkNFeTemplateItem::TqbkNFeTemplateItem; \
    bool CheckItem() override;                  \
  }
