/*
 * Builds the refusal texts and the alias table of a command family in which signing, sending, the
 * NFS-e, lot and RPS queries and cancelling throw instead of running. Each Mensagem function is
 * handed to TqbkRecusaRemessa as a template argument; that class's InternalExecute calls it with
 * the component's city, or an empty name when there is no component, and throws the text.
 * RegisterItems lets the base collection register first and then adds the table.
 */
#include "fiscal/nfse/providers/qbkAbrasfRemessaCollection.h"

namespace fb::nfse::abrasfremessa {

namespace {

// Shared sentence of the refusals: "Cancelamento" and a city X give "Cancelamento não suportado
// para a cidade X.".
std::string naoSuportado(const char* aOperacao, const std::string& aCidade) {
  return std::string(aOperacao) + " não suportado para a cidade " + aCidade + ".";
}

}  // namespace

std::string MensagemAssinatura(const std::string& aCidade) { return naoSuportado("Assinatura", aCidade); }
// The lot send and both proxy sends share this text, the one refusal that also tells the user what
// to do instead.
std::string MensagemEnvio(const std::string& aCidade) {
  return naoSuportado("Envio", aCidade) +
         " Para essa cidade é necessário importar a remessa no portal da prefeitura para gerar uma NFSe.";
}
std::string MensagemConsultaSituacao(const std::string& aCidade) {
  return naoSuportado("Consulta de situação", aCidade);
}
std::string MensagemConsultaLote(const std::string& aCidade) { return naoSuportado("Consulta de lote", aCidade); }
std::string MensagemConsultaNFSe(const std::string& aCidade) { return naoSuportado("Consulta de NFSe", aCidade); }
std::string MensagemConsultaNFSePorRps(const std::string& aCidade) {
  return naoSuportado("Consulta de NFSe por RPS", aCidade);
}
std::string MensagemCancelamento(const std::string& aCidade) { return naoSuportado("Cancelamento", aCidade); }

// TX2 generation, the "notas tomadas" queries and the file update are bound to the shared command
// classes, so the refusal template does not reach them.
TqbkLinhasColecao LinhasAbrasfRemessa() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"AssinarXML", Comando<TqbkAssinarXMLAbrasfRemessa>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAbrasfRemessa>()},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsAbrasfRemessa>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsAbrasfRemessa>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeAbrasfRemessa>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSAbrasfRemessa>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeAbrasfRemessa>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasfRemessa>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeAbrasfRemessa>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbrasfRemessa>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAbrasfRemessa>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbrasfRemessa>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasfRemessa>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasfRemessa>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasfRemessa>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkAbrasfRemessaCollection::RegisterItems() {
  // The root collection is called, not the ABRASF one, so an alias missing from the table is not
  // filled in by an ABRASF 1.x command.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasAbrasfRemessa());
}

std::string TqbkRetornaStringQuebraDeLinhaAbrasfRemessa::RetornaQuebraDeLinhaPadrao() { return "|"; }

}  // namespace fb::nfse::abrasfremessa
