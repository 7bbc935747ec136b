/*
 * Gives the ABRASF commands their aliases, so that code which runs a command by name reaches these
 * classes. LinhasAbrasf builds the table and returns it by value, and RegisterItems passes it to
 * the collection once the inherited registration has run. Rows built with ComandoComRaizes also
 * carry the root names of the service's answer, taken from raizes_abrasf.
 */
#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse {

TqbkLinhasColecao LinhasAbrasf() {
  // Each class with roots is paired with the list of its own service: "ConsultarNFSePorRPS" takes
  // ConsultaPorRps and "ConsultarNFSe" takes ConsultaNfse, two lists that share no name but
  // ListaMensagemRetorno.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"AssinarXML", Comando<TqbkAssinarXMLAbrasf>()},
      {"EnviarLoteRPS", ComandoComRaizes<TqbkEnviarLoteRPSAbrasf>(raizes_abrasf::EnvioLote())},
      {"ConsultarSituacaoLoteRPS", ComandoComRaizes<TqbkConsultarSituacaoLoteRpsAbrasf>(raizes_abrasf::SituacaoLote())},
      {"ConsultarLoteRPS", ComandoComRaizes<TqbkConsultarLoteRpsAbrasf>(raizes_abrasf::ConsultaLote())},
      {"ConsultarNFSe", ComandoComRaizes<TqbkConsultarNFSeAbrasf>(raizes_abrasf::ConsultaNfse())},
      {"ConsultarNFSePorRPS", ComandoComRaizes<TqbkConsultarNFSePorRpsAbrasf>(raizes_abrasf::ConsultaPorRps())},
      {"CancelarNFSe", ComandoComRaizes<TqbkCancelarNFSeAbrasf>(raizes_abrasf::Cancelamento())},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumAbrasf>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeAbrasf>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbrasf>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAbrasf>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbrasf>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasf>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkAbrasfCollection::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  // The rows are a fresh copy at each call, so a provider can change its own copy without touching
  // this collection.
  AdicionarLinhas(LinhasAbrasf());
}

}  // namespace fb::nfse
