/*
 * Lays ten command rows over those of the ABRASF 2.2 collection and gives bodies to the few
 * commands that differ from their bases. Registration runs the base collection first, so these
 * rows arrive after the ones whose aliases they share. Of the bodies, one trims the extracted
 * text, one changes a signer setting after the inherited setup, and two refuse the command by
 * throwing without calling their base.
 */
#include "fiscal/nfse/providers/qbkSimpliss20Collection.h"

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::simpliss20 {

TqbkLinhasColecao LinhasSimpliss20() {
  return {
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSimpliss20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSimpliss20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSimpliss20>(), true},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeServicoPrestado>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSimpliss20>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLSimpliss20>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSimpliss20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSimpliss20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSimpliss20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSimpliss20>(), true},
  };
}

void TqbkSimpliss20Collection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSimpliss20());
}

void TqbkExtractEscapedContentSimpliss20::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkExtractEscapedContentAbrasf::InternalExecute(aComponente);
  std::string r = GetResponse();
  // The search is in exact case and stops at the first match, whose five characters are cut:
  // "a&#xD;b&#xD;" becomes "ab&#xD;". A text without one goes back unchanged.
  if (const auto p = r.find("&#xD;"); p != std::string::npos) r.erase(p, 5);
  SetResponse(r);
}

void TqbkAssinarXMLSimpliss20::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The inherited setup has to run first: done afterwards, it could overwrite the RemoverAcentos
  // value set below.
  webiss20::TqbkAssinarXMLWebIss20::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->RemoverAcentos = false;
}

void TqbkConsultarNota_ProxyNFSeSimpliss20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de NFSe não disponível para o padrão Simpliss20.");
}

void TqbkEnviarSincrono_ProxyNFSeSimpliss20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Síncrono de NFS-e não disponível para este padrão.");
}

}  // namespace fb::nfse::simpliss20
