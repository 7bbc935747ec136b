// The São Paulo service-taker notes (NFTS, "SaoPauloTS"): the layout of the notes a service taker
// declares. What it shares with the city's RPS notes lives in qbkSaoPauloCollection.h.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"

namespace fb::nfse::saopaulots {

// "GerarAssinaturaAdicional": parameters "InscricaoPrestador", "SerieRPS", "NumeroRPS",
// "DataEmissao", "TributacaoRPS", "StatusRPS", "ISSRetido", "ValorServicos", "ValorDeducoes",
// "CodigoServico", "CPFCNPJTomador"; the 86-character text of the RPS notes without an
// intermediary, its series as given, trimmed; Response: its signature (AssinarTextoSaoPaulo).
class TqbkGerarAssinaturaAdicionalSaoPauloTS : public saopaulo::TqbkGerarAssinaturaAdicionalSaoPaulo {
 public:
  void RegisterParams() override;
  std::string MontarTextoAssinatura() override;
};

// "GerarAssinaturaAdicionalCancelamento": "InscricaoTomador" (8) and "NumeroNFTS" (12), both
// required, "0" on the left, trimmed; Response: its signature.
class TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS : public TqbkGerarAssinaturaAdicionalSaoPauloTS {
 public:
  void RegisterParams() override;
  std::string MontarTextoAssinatura() override;
};

}  // namespace fb::nfse::saopaulots
