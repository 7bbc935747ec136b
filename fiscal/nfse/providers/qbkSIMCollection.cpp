/*
 * Builds the command list of one municipal NFS-e system and supplies the answers in which it
 * differs from the ABRASF commands it derives from. RegisterItems hands the alias table to the
 * collection, and the overrides further down replace single steps of inherited commands: the
 * identifier of a request, the default dates, the signing mode, the error paths and the lot
 * situation. The identifier overrides share one route, in which the request is unwrapped to its
 * inner message and an XPath picks the value. The functions here keep no state between calls.
 */
#include "fiscal/nfse/providers/qbkSIMCollection.h"

#include "common/Format.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"

namespace fb::nfse::sim {

namespace {

// Matching on local-name() ignores prefix and namespace, so one path finds the element whether or
// not the request qualifies it.
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";
const char* const kXPathNumero = "//*[local-name()=\"Numero\"]";

// The text of the first node the XPath selects in the document; empty when none.
std::string textoSelecionado(fb::engine::TqbkXPath& aDoc, const std::string& aXPath) {
  // GetNode is read only after SelectNode reports a match, so a path that finds nothing gives
  // empty text.
  return aDoc.SelectNode(aXPath) ? aDoc.GetNode().text() : std::string();
}

}  // namespace

std::string IdentificadorDesembrulhado(const std::string& aXml, const std::string& aXPath) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(fb::engine::RemoveCData(aXml));
  // Written back by the parser, the message that was escaped inside a CDATA section reads as
  // escaped text, which ExtrairCData unescapes.
  const std::string mensagem = fb::engine::ExtrairCData(doc.GetXML());
  // The same parser object is loaded a second time, which works because the first text has already
  // been copied out into mensagem. From here on the XPath sees the inner message, not the wrapper
  // around it.
  doc.LoadXML(mensagem);
  return textoSelecionado(doc, aXPath);
}

std::string DataMesesAntes(const fb::DateTime& aData, int aMeses) {
  // Counting months from year zero lets the subtraction cross a year without a special case. For
  // 2024-01-31 and 11 months: 2024 * 12 + 0 - 11 = 24277, which gives year 2023 and remainder 1,
  // so February.
  const int meses = aData.year * 12 + (aData.month - 1) - aMeses;
  fb::DateTime d;
  d.year = meses / 12;
  d.month = meses % 12 + 1;
  // The day is carried over first and then lowered until the date is valid: 2023-02-31 steps down
  // to 2023-02-28. The loop never goes below 28, a day that each month has.
  d.day = aData.day;
  while (d.day > 28 && !d.valid()) --d.day;
  return fb::formatDateTime("yyyy-mm-dd", d);
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSIM() {
  return {
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSIM>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf22>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAbrasf21>()},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf22>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSim>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSSIM>()},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeSim>()},
      {"ConsultarNnfseServicoTomado", Comando<TqbkConsultarNFSeServicoTomado>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf22>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf22>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXmlSim>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSim>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf22>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbrasf22>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSim>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf22>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasf22>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

// The inherited RegisterItems is not called, and that is what keeps the parent's rows out of this
// collection.
void TqbkSIMCollection::RegisterItems() { AdicionarLinhas(LinhasSIM()); }

// ---- log identifiers -------------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsSIM::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorDesembrulhado(aXml, kXPathProtocolo);
}

std::string TqbkConsultarNFSePorRPSSIM::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string numero = IdentificadorDesembrulhado(aXml, kXPathNumero);
  // Without this test a request with no number would be named "--" instead of getting an empty
  // identifier.
  if (numero.empty()) return {};
  // Number 15, series A and type 1 give "15-A-1"; a missing series leaves its place empty,
  // "15--1". Each part unwraps the request again from the start.
  return fb::formatMessage("%s-%s-%s", numero, IdentificadorDesembrulhado(aXml, "//*[local-name()=\"Serie\"]"),
                           IdentificadorDesembrulhado(aXml, "//*[local-name()=\"Tipo\"]"));
}

std::string TqbkConsultarNFSeSim::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorDesembrulhado(aXml, RetornaXPathNumeroNfse());
}

std::string TqbkCancelarNFSeSim::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorDesembrulhado(aXml, ComandoIdentificadorCancelamento());
}

// ---- values --------------------------------------------------------------------------------------

std::string TqbkConsultarNFSeSim::RetornaDataInicialPadrao() { return DataMesesAntes(fb::DateTime::now(), 11); }

std::string TqbkConsultarNFSeSim::RetornaDataFinalPadrao() {
  return fb::formatDateTime("yyyy-mm-dd", fb::DateTime::now());
}

std::string TqbkCancelarNFSeSim::RetornaCodigoCancelamentoPadrao() { return "2"; }

void TqbkAssinarXmlSim::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The inherited setup runs first, so the mode assigned after it is the one that stays.
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
}

// ---- proxies -------------------------------------------------------------------------------------

std::string TqbkConsultarLote_ProxyNFSeSim::RetornaXPathCodigoErro() {
  // Codigo has to be a direct child of the list here, while the synchronous reply has a
  // MensagemRetorno level in between.
  return "//*[local-name()=\"ListaMensagemRetornoLote\"]/*[local-name()=\"Codigo\"]";
}

void TqbkConsultarLote_ProxyNFSeSim::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                            std::string& aTipo, std::string& aSituacao) {
  // The inherited classification still decides aTipo; only the aSituacao it produced is replaced.
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  // The service's own situation, whatever the type: the characters of its unprefixed element.
  aSituacao = ExtrairConteudoTag("Situacao", aXml);
}

std::string TqbkEnviarSincrono_ProxyNFSeSim::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"ListaMensagemRetorno\"]/*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

}  // namespace fb::nfse::sim
