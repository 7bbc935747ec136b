#include "fiscal/nfse/providers/qbkSaoPauloTSCollection.h"

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"

namespace fb::nfse::saopaulots {

void TqbkGerarAssinaturaAdicionalSaoPauloTS::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"InscricaoPrestador", "SerieRPS", "NumeroRPS", "DataEmissao", "TributacaoRPS", "StatusRPS",
                           "ISSRetido", "ValorServicos", "ValorDeducoes", "CodigoServico", "CPFCNPJTomador"})
    Parametros().RegistrarParametro(nome, "");
}

std::string TqbkGerarAssinaturaAdicionalSaoPauloTS::MontarTextoAssinatura() { return fb::trim(MontarTextoRps(false)); }

void TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("InscricaoTomador", "");
  Parametros().RegistrarParametro("NumeroNFTS", "");
}

std::string TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS::MontarTextoAssinatura() {
  return fb::trim(fb::engine::PreencherTexto(Obrigatorio("InscricaoTomador"), 8, '0', true) +
                  fb::engine::PreencherTexto(Obrigatorio("NumeroNFTS"), 12, '0', true));
}

}  // namespace fb::nfse::saopaulots
