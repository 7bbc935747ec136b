// Rules over the note totals (W) against the sums of the item values: the eighteen sum rules in
// both generations (table 2 within 1; the _NT003_2012 classes within 0.5, freight exact), the
// exonerated ICMS, the note total, the tax burden and the ISSQN deductions.
#pragma once

#include "fiscal/nfe/rules/qbkNFeRuleMacros.h"

namespace fb::nfe {

// Which items a sum rule counts.
enum class TqbkNFeItensSomados { Todos, CSTNao51, CSTTributado, TotalComOrigem, ComOrigem, ComISSQN };

// One sum rule: the item value (part and field), the items that count and the note total.
struct TqbkNFeSoma {
  const char* parte;
  const char* campo;
  TqbkNFeItensSomados itens;
  const char* total;
};

// A sum rule: walks the items adding the value, then compares with the total read through
// Campo. A null tolerance requires the exact total.
class TqbkNFeRegraSoma : public TqbkNFeRule {
 public:
  using TqbkNFeRule::TqbkNFeRule;

 protected:
  void VerificarSoma(const TqbkNFeSoma& soma, const char* tolerancia);
};

#define FB_NFE_REGRA_SOMA(Classe)                   \
  class Classe : public TqbkNFeRegraSoma {          \
   public:                                          \
    using TqbkNFeRegraSoma::TqbkNFeRegraSoma;       \
    void Check() override;                          \
  }

#define FB_NFE_REGRAS_SOMA(Nome) \
  FB_NFE_REGRA_SOMA(TqbkNFe##Nome); \
  FB_NFE_REGRA_SOMA(TqbkNFe##Nome##_NT003_2012)

FB_NFE_REGRAS_SOMA(GW03);
FB_NFE_REGRAS_SOMA(GW04);
FB_NFE_REGRAS_SOMA(GW05);
FB_NFE_REGRAS_SOMA(GW06);
FB_NFE_REGRAS_SOMA(GW07);
FB_NFE_REGRAS_SOMA(GW08);
FB_NFE_REGRAS_SOMA(GW09);
FB_NFE_REGRAS_SOMA(GW10);
FB_NFE_REGRAS_SOMA(GW11);
FB_NFE_REGRAS_SOMA(GW12);
FB_NFE_REGRAS_SOMA(GW13);
FB_NFE_REGRAS_SOMA(GW14);
FB_NFE_REGRAS_SOMA(GW15);
FB_NFE_REGRAS_SOMA(GW18);
FB_NFE_REGRAS_SOMA(GW19);
FB_NFE_REGRAS_SOMA(GW20);
FB_NFE_REGRAS_SOMA(GW21);
FB_NFE_REGRAS_SOMA(GW22);

FB_NFE_REGRA(TqbkNFeGW04a);
FB_NFE_REGRA(TqbkNFeGW16_NT003_2012);
FB_NFE_REGRA(TqbkNFeGW16_NT005_2013);
FB_NFE_REGRA(TqbkNFeGW16b_NT003_2013);

// An item rule checked once: on the first item it walks all items itself to sum an item value
// and compares the sum with a note total; its walk ends the item walk.
class TqbkNFeRegraSomaUnica : public TqbkNFeTemplateItem {
 public:
  using TqbkNFeTemplateItem::TqbkNFeTemplateItem;

 protected:
  bool SomaConfere(const char* parte, const char* campo, const char* total);
};

#define FB_NFE_REGRA_SOMA_UNICA(Classe)                     \
  class Classe : public TqbkNFeRegraSomaUnica {             \
   public:                                                  \
    using TqbkNFeRegraSomaUnica::TqbkNFeRegraSomaUnica;     \
    bool CheckItem() override;                              \
  }

FB_NFE_REGRA_SOMA_UNICA(TqbkNFeGW16a);
FB_NFE_REGRA_SOMA_UNICA(TqbkNFeGW22b);
FB_NFE_REGRA_SOMA_UNICA(TqbkNFeGW22c);
FB_NFE_REGRA_SOMA_UNICA(TqbkNFeGW22d);
FB_NFE_REGRA_SOMA_UNICA(TqbkNFeGW22e);
FB_NFE_REGRA_SOMA_UNICA(TqbkNFeGW22f);

}  // namespace fb::nfe
