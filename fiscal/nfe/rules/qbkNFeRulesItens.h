// Rules over the items: product codes (GTIN, NCM), discount, the CFOP against the note's
// direction, destination and purpose, the import declaration, drawback, export details and the
// fuel group.
#pragma once

#include "fiscal/nfe/rules/qbkNFeRuleMacros.h"

namespace fb::nfe {

FB_NFE_REGRA_ITEM(TqbkNFeGI01);
FB_NFE_REGRA_ITEM(TqbkNFeGI18);
FB_NFE_REGRA_ITEM(TqbkNFeGY01);
FB_NFE_REGRA_ITEM(TqbkNFeGI03);
FB_NFE_REGRA_ITEM(TqbkNFeGI12);
FB_NFE_REGRA_ITEM(TqbkNFeGI05_2);
FB_NFE_REGRA_ITEM(TqbkNFeGI05_3);
FB_NFE_REGRA(TqbkNFeGI05_10);
FB_NFE_REGRA_ITEM(TqbkNFeGI08);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_1);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_2);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_3);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_4);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_5);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_5_NT005_2013);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_7);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_8);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_8_NT005_2013);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_9);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_10);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_12);
FB_NFE_REGRA_ITEM(TqbkNFeGI08_13);
// An import item (CFOP beginning with "3") without one of its tax groups: the first record of part
// I with such a CFOP while the group is empty decides; the records after it are not examined.
class TqbkNFeImportacaoSemGrupo : public TqbkNFeRule {
 public:
  using TqbkNFeRule::TqbkNFeRule;

 protected:
  void VerificarGrupo(const char* parte, std::initializer_list<const char*> dispensados);
};

#define FB_NFE_REGRA_IMPORTACAO(Classe)                           \
  class Classe : public TqbkNFeImportacaoSemGrupo {               \
   public:                                                        \
    using TqbkNFeImportacaoSemGrupo::TqbkNFeImportacaoSemGrupo;   \
    void Check() override;                                        \
  }

FB_NFE_REGRA_IMPORTACAO(TqbkNFeGI08_120_NT005_2013);
FB_NFE_REGRA_IMPORTACAO(TqbkNFeGI08_130_NT005_2013);
FB_NFE_REGRA_ITEM(TqbkNFeGI17_10);

FB_NFE_REGRA_ITEM(TqbkNFeGI23_b);
FB_NFE_REGRA_ITEM(TqbkNFeGI23_d);
FB_NFE_REGRA_ITEM(TqbkNFeGI23d_1);
FB_NFE_REGRA_ITEM(TqbkNFeGI23_e);
FB_NFE_REGRA_ITEM(TqbkNFeGI23_10);
FB_NFE_REGRA_ITEM(TqbkNFeGI29_a);
FB_NFE_REGRA_ITEM(TqbkNFeGI50);
FB_NFE_REGRA_ITEM(TqbkNFeGI51);
FB_NFE_REGRA_ITEM(TqbkNFeGI54);
FB_NFE_REGRA_ITEM(TqbkNFeGI54_1);
FB_NFE_REGRA_ITEM(TqbkNFeGL101_NT003_2012);
FB_NFE_REGRA_ITEM(TqbkNFeGL102a);
FB_NFE_REGRA_ITEM(TqbkNFeGLA11_10);
FB_NFE_REGRA_ITEM(TqbkNFeGLA16_10);
FB_NFE_REGRA_ITEM(TqbkNFeGLB01_3);

}  // namespace fb::nfe
