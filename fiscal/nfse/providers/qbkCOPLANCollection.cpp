/*
 * Registers the COPLAN commands on top of the ABRASF 2.x rows and adapts the replies for the
 * inherited code. The overrides that treat a reply strip the UTF-8 declaration either before the
 * inherited method reads the text or from the text that method returns. The lot query keeps CPQD's
 * flow and replaces two of its hooks, the envelope removal and the test for a lot in progress.
 */
#include "fiscal/nfse/providers/qbkCOPLANCollection.h"

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::coplan {

// XML allows a declaration only at the very start of a document, so one left in the middle of
// unwrapped content would make a parser reject it. The match is on this spelling: a declaration
// with single quotes or without the encoding stays in the text.
std::string SemDeclaracaoUtf8(const std::string& aTexto) {
  return fb::replaceAll(aTexto, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "");
}

TqbkLinhasColecao LinhasCOPLAN() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSCOPLAN>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioCOPLAN>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsCOPLAN>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsCOPLAN>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeCOPLAN>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeCOPLAN>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentCOPLAN>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_CamacariBA>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeCOPLAN>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeCOPLAN>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeCOPLAN>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeCoplan>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeCoplan>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeCoplan>(), true},
  };
}

void TqbkCOPLANCollection::RegisterItems() {
  // CPQD's own rows are not registered here, although many of these commands derive from its
  // classes. A row added to LinhasCPQD therefore does not reach this collection and needs its own
  // entry in LinhasCOPLAN.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasCOPLAN());
}

void TqbkEnviarLoteRPSCOPLAN::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                                const std::string& aResposta) {
  cpqd::TqbkEnviarLoteRPSCPQD::GerarPonteirosRps(aComponente, aRequisicao,
                                                 SemDeclaracaoUtf8(fb::replaceAll(aResposta, "&#xD;", "")));
}

std::string TqbkConsultarNFSePorRpsCOPLAN::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                 const std::string& aResposta) {
  // The inherited step runs first because it drops the CDATA markers: a CDATA section holding a
  // declaration and then the answer first becomes plain text, and then loses the declaration.
  return SemDeclaracaoUtf8(cpqd::TqbkConsultarNFSePorRpsCPQD::TratarRespostaServidor(aComponente, aResposta));
}

std::string TqbkCancelarNFSeCOPLAN::ObterIdentificadorEnvio(const std::string& aXml) {
  // This class derives from the 2.x cancellation and not from CPQD's, so the lookup in
  // nfseDadosMsg has to be given again here.
  return webiss20::IdentificadorDadosMsg(aXml, "nfseDadosMsg", [this](const std::string& m) {
    return TqbkCancelarNFSeAbrasf22::ObterIdentificadorEnvio(m);
  });
}

std::string TqbkCancelarNFSeCOPLAN::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(SemDeclaracaoUtf8(aResposta));
}

std::string TqbkConsultarLote_ProxyNFSeCOPLAN::SemEnvelope(const std::string& aResposta) {
  // The inherited MontarRetornoConsultaLote calls this for replies without a faultstring, and its
  // result goes on to the escaping and extraction steps there.
  return SemDeclaracaoUtf8(cpqd::TqbkConsultarLote_ProxyNFSeCPQD::SemEnvelope(aResposta));
}

bool TqbkConsultarLote_ProxyNFSeCOPLAN::LoteEmProcessamento(const std::string& aCodigo, const std::string&) {
  // The reply itself is not consulted, unlike in CPQD's test. In a reply without a note, the code
  // "e178" gives situation "2" and "E10" gives "3".
  return fb::ifind(aCodigo, "E178") != std::string::npos;
}

std::string TqbkEnviar_ProxyNFSeCoplan::ObterProtocolo(const std::string& aResposta) {
  try {
    std::string protocolo;
    // The CDATA content is taken out first, so that both clean-ups work on the inner document that
    // the XPath then reads. The variable starts empty, so an empty protocol is returned if the
    // read leaves it untouched.
    LerValorXPath(SemDeclaracaoUtf8(fb::replaceAll(ExtrairCData(aResposta), "&#xD;", "")), RetornaXPathProtocolo(),
                  protocolo);
    return protocolo;
  } catch (const std::exception& e) {
    // Callers see a single exception type; only the message of the original error survives.
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkEnviarSincrono_ProxyNFSeCoplan::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta,
                                                                      TqbkCollectionItem* aComando) {
  return TqbkEnviarSincrono_ProxyNFSeAbrasf22::MontarRetornoSincrono(aComponente, SemDeclaracaoUtf8(aResposta),
                                                                     aComando);
}

std::string TqbkCancelarNota_ProxyNFSeCoplan::RetornaXPathMensagemRetorno() {
  // Matching on local-name() makes the search independent of the namespace prefix the reply uses.
  return "//*[local-name()=\"ListaMensagemRetorno\"]";
}

std::string TqbkCancelarNota_ProxyNFSeCoplan::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"ConsultarNfseFaixaResposta\"]//*[local-name()=\"Mensagem\"]";
}

}  // namespace fb::nfse::coplan
