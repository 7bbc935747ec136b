#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::isssimples {

void TqbkConsultarLote_ProxyNFSeIssSimples::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

}  // namespace fb::nfse::isssimples
