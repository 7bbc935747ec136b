/*
 * Sets up an ABRASF collection whose commands mostly come from the Blumenau unit, and adds the few
 * steps that differ. Registration takes the ABRASF rows first and then puts its own rows over
 * them. Signing strips the message namespace from the root before the inherited signer runs, and
 * the root is not altered again after that. The lot situation query is refused outright.
 */
#include "fiscal/nfse/providers/qbkDSF20Collection.h"

#include <regex>

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::dsf20 {

std::string RemoverNamespaceGerarNfse(const std::string& aXml) {
  // The opening tag that declares the ABRASF message namespace (whatever its host).
  static const std::regex kAbertura(R"re(<GerarNfseEnvio\s+xmlns\s*=\s*("[^"]*/nfse\.xsd"|'[^']*/nfse\.xsd')\s*>)re");
  return std::regex_replace(aXml, kAbertura, "<GerarNfseEnvio>");
}

TqbkLinhasColecao LinhasDSF20() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSDSF20>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSDSF20>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteDSF20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeDSF20>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentDSF20>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeDSF20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaDSF20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeDSF20>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeDSF20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeDSF20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeDSF20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeDSF20>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLDSF20>(), true},
  };
}

void TqbkDSF20Collection::RegisterItems() {
  // The ABRASF rows must be there first, since the rows added next replace them by alias.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasDSF20());
}

void TqbkConsultarSituacaoLoteDSF20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

std::string TqbkRetornaStringQuebraDeLinhaDSF20::RetornaQuebraDeLinhaPadrao() { return "&#xD;"; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeDSF20::MensagemLote() { return "Padrão DSF20 não aceita inclusão em lote."; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeDSF20::MensagemAssincrono() {
  return "Geração de XML Assíncrono não disponível para o padrão DSF20.";
}

void TqbkAssinarXMLDSF20::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  try {
    // Comes before signing: taking the namespace off afterwards would change content the signature
    // already covers.
    xml = RemoverNamespaceGerarNfse(xml);
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    // Signature errors pass unchanged; other standard exceptions become one, so callers handle a
    // single type.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

// Hands the root back untouched, so the inherited signing does not put declarations on the tag
// just stripped.
std::string TqbkAssinarXMLDSF20::PrepararRaiz(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

}  // namespace fb::nfse::dsf20
