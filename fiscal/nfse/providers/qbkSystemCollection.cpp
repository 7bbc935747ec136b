/*
 * Registers a set of NFS-e commands by alias over the ABRASF 2.x ones and supplies the few methods
 * in which they differ from their base classes. RegisterItems lets the base fill the table and
 * then adds the rows of LinhasSystem. The overrides choose the service name, refuse one query or
 * prepare the request log, and the inherited code does the rest.
 */
#include "fiscal/nfse/providers/qbkSystemCollection.h"

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::system {

TqbkLinhasColecao LinhasSystem() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSystem>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioSystem>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSystem>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSystem>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSystem>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSystem>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSystem>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_System>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSystem>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSystem>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSystem>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSystem>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSystem>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSystem>(), true},
  };
}

void TqbkSystemCollection::RegisterItems() {
  // The base rows go in first, so that the rows added next can take over the aliases they share
  // with them.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSystem());
}

std::string TqbkEnviarLoteRPSSystem::RetornaNomeServico() {
  // The asynchronous name comes straight from the ABRASF class, passing over the DEISS class in
  // between.
  return EnvioSincrono() ? std::string("EnviarLoteRpsSincronoRequest") : TqbkEnviarLoteRPSAbrasf::RetornaNomeServico();
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSystem::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

std::string TqbkGerarRegisterXmlNFSeSystem::ComandoSelecaoRpsChave() {
  // The predicate asks for the declaration as a direct child, so an Rps element that holds only
  // the identification is not a candidate.
  return "//*[local-name()=\"Rps\"][*[local-name()=\"InfDeclaracaoPrestacaoServico\"]]";
}

std::string TqbkGerarRegisterXmlNFSeSystem::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                   const std::string& aNumero, const std::string& aSerie,
                                                                   const std::string& aTipo) {
  // The CDATA markers go first, which makes the embedded document part of the surrounding text.
  // Its XML declaration would then stand in mid-document, where XML does not allow one, so both
  // forms are removed before the base parses the log.
  const std::string log = fb::replaceAll(deiss::RemoverMarcasCData(aLog), deiss::kDeclaracaoXmlApostrofos, "");
  return TqbkGerarRegisterXmlNFSeAbrasf22::ObterRpsDoArquivoDeLog(deiss::RemoverDeclaracaoXml(log), aCnpj, aNumero,
                                                                  aSerie, aTipo);
}

}  // namespace fb::nfse::system
