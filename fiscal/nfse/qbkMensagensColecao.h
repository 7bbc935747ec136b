// How a collection of the ABRASF 1.x set writes its messages when its published schema renamed
// what the 1.00 package declares.
//
// The section [Colecao] of the collection's "colecao.ini" (or of the nearest base collection's
// along the chain that gives the key) may say:
//   Namespace=<uri>   the namespace its messages are written in, instead of the 1.00 package's
//   SemNamespace=1    its messages are in no namespace: the 1.00 declarations become xmlns="";
//                     so do those of the national 2.x namespace, for a collection of the 2.x set
//   AtributoId=id     the reference attribute is "id" (a city naming no IdTag then signs on it)
//   VersaoLote=0      the lot's LoteRps carries no "versao"
// Every template of the collection in the 1.00 namespace (LoadTemplate) and the lot generated from
// the TX2 are written so, before anything is signed.
#pragma once

#include <string>
#include <string_view>

namespace fb::nfse {

class TqbkCustomNFSe;

// The value of aChave in the collection's "colecao.ini" or its nearest base's; empty when none
// gives it.
std::string ConfiguracaoColecao(std::string_view aPastaTemplates, std::string_view aColecao, std::string_view aChave);

// The text as the component's collection writes its ABRASF messages; unchanged when it holds no
// element of the 1.00 namespace (nor, for SemNamespace, of the 2.x one) or the collection says nothing.
std::string MensagensDaColecao(TqbkCustomNFSe* aComponente, const std::string& aXml);

}  // namespace fb::nfse
