// The "IssSimples" provider's commands that other collections reuse.
#pragma once

#include "fiscal/nfse/qbkAbrasf22Collection.h"

namespace fb::nfse::isssimples {

// "ConsultarLote_ViaProxy": the city has no lot query; EqbkNFSeOperacaoIndisponivelException
// "Essa operação não é suportada para esta cidade." before anything is built or sent.
class TqbkConsultarLote_ProxyNFSeIssSimples : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::isssimples
