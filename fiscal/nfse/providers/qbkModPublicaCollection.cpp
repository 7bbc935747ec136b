/*
 * Lays a set of commands over the ABRASF 2.x rows, taking some behaviour from the webiss20 and nea
 * helpers. Replies to the send, the queries and the cancellation are parsed and written out again
 * before the inherited handlers see them. The cancellation fills one template with the order and a
 * second one with the result, then builds the envelope. The proxies turn replies into a type and a
 * situation by looking for values at the XPaths their own methods return, so changing one of those
 * paths changes the outcome.
 */
#include "fiscal/nfse/providers/qbkModPublicaCollection.h"

#include <exception>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "fiscal/nfse/qbkNFSeDataset.h"

namespace fb::nfse::modpublica {

// Loads the reply and writes it out again from the parsed document, so the handlers work on one
// uniform writing of it. A reply that is not XML, such as a plain text error, comes back exactly
// as received instead of raising.
std::string NormalizarRespostaXml(const std::string& aResposta) {
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aResposta);
    return doc.GetXML();
  } catch (const std::exception&) {
    return aResposta;
  }
}

TqbkLinhasColecao LinhasModPublica() {
  // ConsultarNota_ViaProxy is given the ABRASF 1.x proxy as it is, although the collection itself
  // builds on ABRASF 2.x.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSModPublica>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsModPublica>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSModPublica>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeModPublica>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeModPublica>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaModPublica>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeModPublica>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeModPublica>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeModPublica>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeModPublica>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeModPublica>(), true},
  };
}

void TqbkModPublicaCollection::RegisterItems() {
  // Inherited rows first, so that the collection's own are added after them.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasModPublica());
}

// ---- the replies read again ------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSModPublica::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The rewriting has to come before the inherited call: whatever that handler reads or returns is
  // then based on the rewritten text. The four handlers below follow the same pattern.
  return TqbkEnviarLoteRPSAbrasf22::TratarRespostaServidor(aComponente, NormalizarRespostaXml(aResposta));
}

std::string TqbkConsultarLoteRpsModPublica::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                   const std::string& aResposta) {
  return TqbkConsultarLoteRpsAbrasf22::TratarRespostaServidor(aComponente, NormalizarRespostaXml(aResposta));
}

std::string TqbkConsultarNFSePorRPSModPublica::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta) {
  return TqbkConsultarNFSePorRpsAbrasf22::TratarRespostaServidor(aComponente, NormalizarRespostaXml(aResposta));
}

std::string TqbkConsultarNFSeModPublica::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The handler called here belongs to the webiss20 command, not to the ABRASF 2.x one as in the
  // three above; the cancellation below does likewise.
  return webiss20::TqbkConsultarNFSeWebIss20::TratarRespostaServidor(aComponente, NormalizarRespostaXml(aResposta));
}

std::string TqbkCancelarNFSeModPublica::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return webiss20::TqbkCancelarNFSeWebIss20::TratarRespostaServidor(aComponente, NormalizarRespostaXml(aResposta));
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeModPublica::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Parameters are read before ComoExcecaoNFSe, so a missing required one is not converted along
  // with the failures of the steps inside it.
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  return ComoExcecaoNFSe([&] {
    std::string municipioExtras, motivo, motivoCurto;
    LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
    LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
    LerParametroExtra(extras, "Motivo", false, motivoCurto);
    motivo = fb::trim(motivo);
    // The reason is taken from MotivoCancelamento, then Motivo, then kMotivoPadrao. Trimming makes
    // a blank one count as absent: two spaces in MotivoCancelamento and "Erro" in Motivo give
    // "Erro".
    if (motivo.empty()) motivo = fb::trim(motivoCurto);
    if (motivo.empty()) motivo = kMotivoPadrao;
    // The municipality follows a similar chain: the command's own parameter, then CodigoMunicipio
    // of the Extras, then the city's code.
    if (municipio.empty()) municipio = fb::trim(municipioExtras);
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // Surrounding spaces are ignored, so " 0 " also takes the default code; any other code is sent
    // as given.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    // Values go in by position and must follow the placeholders of CancelarNfseEnvio.xml:
    // identifier, number, document block, registration, municipality, code, reason.
    const std::string pedido = webiss20::PreencherSemQuebras(
        aComponente, "CancelarNfseEnvio.xml",
        {"C1", fb::xml::escapeText(numero), webiss20::BlocoDocumento(aComponente), aComponente->GetInscricaoMunicipal(),
         fb::xml::escapeText(municipio), fb::xml::escapeText(codigo), fb::xml::escapeText(motivo)});
    // The finished order is the only value of the outer template. It goes in unescaped because it
    // is already markup whose values were prepared in the step before.
    const std::string x = webiss20::PreencherSemQuebras(aComponente, RetornaNomeArquivoTemplate(), {pedido});
    // TratarXmlEntrada works on the request while it is still without its envelope; EnveloparSoap
    // has to stay last.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

bool TqbkGerarRegisterXmlNFSeModPublica::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                          const std::string& aNumero, const std::string& aSerie,
                                                          const std::string& aTipo) {
  // The CNPJ is filled with zeros to 14 characters and cleared of mask characters before the
  // comparison; number, series and type are compared as given.
  return ChaveRpsConfere(aNo, fb::engine::RemoveMaskChars(fb::engine::PreencherTexto(aCnpj, 14, '0', true)), aNumero,
                         aSerie, aTipo);
}

// ---- GerarXMLPorTX2_ViaProxy -----------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeModPublica::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  // The RPS dataset is the one holding both fields: "Rps" in a lot's mapping, the message's own in
  // the synchronous one.
  for (const auto& ds : aDataSet.Motor().GetDataSets()) {
    fb::engine::TField* id = ds->FindField("IdRps");
    fb::engine::TField* numero = ds->FindField("NumeroRps");
    // A dataset lacking either field is passed over, which is how the RPS dataset is found without
    // knowing its name.
    if (!id || !numero) continue;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      // An IdRps already filled in is kept, so a second run changes nothing.
      if (!fb::trim(id->AsString()).empty()) continue;
      ds->Edit();
      // Number 15 gives the identifier "R15". The letter matters because an XML identifier may not
      // begin with a digit.
      id->SetAsString("R" + numero->AsString());
      ds->Post();
    }
  }
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeModPublica::LerDelimitador() {
  return nea::DelimitadorOuDelimitadorRps(Parametros().GetValue("Extras"));
}

// ---- EnviarSincrono_ViaProxy -----------------------------------------------------------------------

std::string TqbkEnviarSincrono_ProxyNFSeModPublica::RetornaXPathCodigoErro() {
  // Matches ErroMensagem only as a direct child of Erro, whatever the namespace prefixes.
  return "//*[local-name()=\"Erro\"]/*[local-name()=\"ErroMensagem\"]";
}

std::string TqbkEnviarSincrono_ProxyNFSeModPublica::RetornaXPathMensagemErro() {
  return "//*[local-name()=\"ListaMensagemRetorno\"]/*[local-name()=\"Mensagem\"]";
}

std::string TqbkEnviarSincrono_ProxyNFSeModPublica::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // A SOAP fault is returned whole, envelope included, so its text is not lost in the unwrapping
  // below.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  const std::string texto = TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta));
  // Removes the declaration only in this exact spelling, after the envelope is gone and the
  // content has been extracted.
  return fb::replaceAll(texto, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", "");
}

bool TqbkEnviarSincrono_ProxyNFSeModPublica::SucessoSincrono(const std::string& aTexto) {
  // A value at either of the two error paths is enough to make the send a failure.
  return !webiss20::TemValor(aTexto, RetornaXPathCodigoErro()) && !webiss20::TemValor(aTexto, RetornaXPathMensagemErro());
}

// ---- ConsultarLote_ViaProxy --------------------------------------------------------------------------

std::string TqbkConsultarLote_ProxyNFSeModPublica::RetornaXPathCodigoErro() { return "//*[local-name()=\"ErroMensagem\"]"; }

std::string TqbkConsultarLote_ProxyNFSeModPublica::RetornaXPathSituacaoErro() { return "//*[local-name()=\"Situacao\"]"; }

void TqbkConsultarLote_ProxyNFSeModPublica::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                   std::string& aTipo, std::string& aSituacao) {
  // The first test that holds decides, and the inherited classification is not consulted. A note
  // number therefore wins over any error in the same reply.
  if (webiss20::TemValor(aXml, RetornaXPathNumeroNfseLote())) {
    aTipo = "LoteNotas";
    // The code is searched for inside the message text in any case, so "e178 - lote" matches too.
    // Being tested before Situacao, it gives "2" even when the reply's Situacao is also "2".
    aSituacao = "4";
  } else if (fb::ifind(webiss20::ValorXPath(aXml, RetornaXPathCodigoErro()), "E178") != std::string::npos) {
    aTipo = "ListaErros";
    aSituacao = "2";
  } else if (fb::trim(webiss20::ValorXPath(aXml, RetornaXPathSituacaoErro())) == "2") {
    aTipo = "ListaErros";
    aSituacao = "3";
  } else {
    // Whatever none of the tests recognises, including a reply with neither notes nor errors, ends
    // up here.
    aTipo = "undefined";
    aSituacao = "1";
  }
}

// ---- CancelarNota_ViaProxy ---------------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeModPublica::InternalExecute(TqbkCustomNFSe* aComponente) {
  // A city without the key gets "1" and may cancel; only an exact "0" refuses, and it does so
  // before any inherited step has run.
  if (LerChaveCidade(aComponente, "CancelamentoHabilitado", "1") == "0")
    throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
  TqbkCancelarNota_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

}  // namespace fb::nfse::modpublica
