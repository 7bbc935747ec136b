/*
 * Puts together the NEA command table and the behaviour that sets it apart from the commands it
 * inherits. The collection loads the ABRASF 2.2 rows first and its own rows after them.
 * Synchronous work stops with an exception before the inherited code runs, while lot generation
 * goes on through the WebIss20 code, which takes its delimiter from the Extras. A lot reply is
 * then reduced to a type and a situation code.
 */
#include "fiscal/nfse/providers/qbkNEACollection.h"

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::nea {

TqbkLinhasColecao LinhasNEA() {
  return {
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeNEA>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaNEA>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeNEA>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeNEA>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeNEA>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
  };
}

void TqbkNEACollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasNEA());
}

// The second name is read only when the first leaves the string empty, so with "Delimitador=|" and
// "DelimitadorRPS=;" the result is "|". With neither filled in, the result is empty.
std::string DelimitadorOuDelimitadorRps(const std::string& aExtras) {
  std::string delimitador;
  LerParametroExtra(aExtras, "Delimitador", false, delimitador);
  if (delimitador.empty()) LerParametroExtra(aExtras, "DelimitadorRPS", false, delimitador);
  return delimitador;
}

// Names the 1.x base explicitly, so the version inherited through WebIss20 is skipped.
std::string TqbkConsultarNFSeNEA::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkConsultarNFSeAbrasf::ObterIdentificadorEnvio(aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeNEA::InternalExecute(TqbkCustomNFSe* aComponente) {
  if (EnvioSincronoExtras(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException("Geração de XML Síncrono não disponível para o padrão NEA.");
  webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20::InternalExecute(aComponente);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeNEA::LerDelimitador() {
  return DelimitadorOuDelimitadorRps(Parametros().GetValue("Extras"));
}

void TqbkEnviarSincrono_ProxyNFSeNEA::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kEnvioSincronoIndisponivel);
}

std::string TqbkConsultarLote_ProxyNFSeNEA::RetornaXPathCodigoErro() { return "//*[local-name()=\"Situacao\"]"; }

void TqbkConsultarLote_ProxyNFSeNEA::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                            std::string& aTipo, std::string& aSituacao) {
  // A note number wins over Situacao: a reply holding both a note and Situacao "2" is still
  // "LoteNotas"/"4". Without a note, " 2 " is trimmed and gives "2", and any other text gives "3".
  if (webiss20::TemValor(aXml, RetornaXPathNumeroNfseLote())) {
    aTipo = "LoteNotas";
    aSituacao = "4";
    return;
  }
  aTipo = "ListaErros";
  aSituacao = fb::trim(webiss20::ValorXPath(aXml, RetornaXPathCodigoErro())) == "2" ? "2" : "3";
}

}  // namespace fb::nfse::nea
