/*
 * Builds the command table of a file-import collection on top of the remessa base. The base
 * registers its rows first, then LinhasTinusUP adds others, borrowing the Tinus signing commands.
 * RPS printing stays with the inherited register, while the NFS-e register always throws.
 */
#include "fiscal/nfse/providers/qbkTinusUPCollection.h"

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkTinusCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"

namespace fb::nfse::tinusup {

TqbkLinhasColecao LinhasTinusUP() {
  return {
      {"AssinarXML", Comando<tinus::TqbkAssinarXmlEnvioTinus>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeTinusUP>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaTinusUP>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"AssinarXML_ViaProxy", Comando<tinus::TqbkAssinar_ProxyNFSeTinus>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlTinusUP>(), true},
  };
}

void TqbkTinusUPCollection::RegisterItems() {
  abrasfremessa::TqbkAbrasfRemessaCollection::RegisterItems();
  AdicionarLinhas(LinhasTinusUP());
}

std::string TqbkGerarRegisterXmlNFSeTinusUP::GerarRegisterXmlNFSe(TqbkCustomNFSe*, const std::string&,
                                                                 const std::string&) {
  throw EqbkNFSeOperacaoIndisponivelException(kImpressaoNFSeIndisponivel);
}

std::string TqbkRetornaStringQuebraDeLinhaTinusUP::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

void TqbkCorrigeXmlTinusUP::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // The blank in the pattern keeps longer names out: ` id="5"` becomes ` Id="5"`, but ` xid="5"`
  // stays. The search covers the whole text, not just tags, and a second run finds nothing left to
  // rename.
  SetResponse(fb::replaceAll(xml, " id=\"", " Id=\""));
}

}  // namespace fb::nfse::tinusup
