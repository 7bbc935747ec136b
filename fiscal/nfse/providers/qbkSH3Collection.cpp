/*
 * Builds the SH3 command table on top of the ABRASF 2.2 rows and prepares the synchronous reply
 * for reading. Most commands are thin subclasses of the Desenvolve ones, so a change there reaches
 * this collection too. The one method with logic of its own turns a raw SOAP reply into the inner
 * message.
 */
#include "fiscal/nfse/providers/qbkSH3Collection.h"

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::sh3 {

TqbkLinhasColecao LinhasSH3() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSH3>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSH3>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSH3>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSH3>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSH3>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlSH3>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_SH3>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSH3>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSH3>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXmlEnvioSH3>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSH3>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSH3>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSH3>(), true},
  };
}

void TqbkSH3Collection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSH3());
}

std::string TqbkEnviarSincrono_ProxyNFSeSH3::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // A fault goes back with its envelope intact, so the fault text is still there for the caller.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  std::string xml = TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
  if (fb::ifind(xml, "nfseCabecMsg") != std::string::npos) {
    // Unescaping comes before the replacements because they look for literal markup. A reply
    // without the header name skips this block and keeps its escapes.
    xml = TqbkCustomNFSe::DesescaparXml(xml);
    // A declaration is legal only at the very start of a document, and unescaping can leave one in
    // the middle. The match is on this exact spelling.
    xml = fb::replaceAll(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "");
    // The header's CDATA section opened and closed together: its closing "]]>" left alone in the
    // text would not load.
    if (xml.find("<nfseCabecMsg><![CDATA[") != std::string::npos) {
      xml = fb::replaceAll(xml, "<nfseCabecMsg><![CDATA[", "<nfseCabecMsg>");
      xml = fb::replaceAll(xml, "]]></nfseCabecMsg>", "</nfseCabecMsg>");
    }
  }
  return TqbkCustomNFSe::ExtrairConteudoXml(xml);
}

}  // namespace fb::nfse::sh3
