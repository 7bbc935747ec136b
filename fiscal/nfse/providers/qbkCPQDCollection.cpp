/*
 * Builds the requests and interprets the replies of the CPQD commands. The query and cancellation
 * requests end in the virtual TratarRequisicao, which renames the namespace prefix here and which
 * a derived class can override to leave the text alone. Lot replies are unwrapped and cleaned
 * before the inherited summary gets them, and ClassificarRetornoLote turns their XML into a type
 * and a situation. SemEnvelope, LoteEmProcessamento and RetornaXPathCodigoErro are separate hooks,
 * so a derived class can change one step of that path without copying the rest.
 */
#include "fiscal/nfse/providers/qbkCPQDCollection.h"

#include <vector>

#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::cpqd {

namespace {

const char* const kMotivoPadrao = "NFSe cancelada a pedido do prestador.";

// Line breaks are removed from the template before it is filled, so this removal does not touch
// breaks inside the values. The values carry no names: their order has to follow the template's
// arguments.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

}  // namespace

// Only the namespace declaration is rewritten, not the prefixes of the elements. An element
// written with "ws:" would lose the declaration it depends on.
std::string RenomearPrefixoWs(const std::string& aXml) { return fb::replaceAll(aXml, "xmlns:ws=", "xmlns:nfse="); }

// Only the markers go and the content stays, so "<![CDATA[<a/>]]>" becomes "<a/>": what was
// literal text is markup from here on.
std::string SemMarcasCData(const std::string& aTexto) {
  return SubstituirSemCaixa(SubstituirSemCaixa(aTexto, "<![CDATA[", ""), "]]>", "");
}

TqbkLinhasColecao LinhasCPQD() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSCPQD>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioCPQD>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsCPQD>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsCPQD>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeCPQD>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeCPQD>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentCPQD>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_CamacariBA>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeCPQD>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeCPQD>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeCPQD>(), true},
  };
}

void TqbkCPQDCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasCPQD());
}

// ---- the send and its signer -----------------------------------------------------------------------

std::string TqbkEnviarLoteRPSCPQD::RetornaNomeServico() {
  // The qualified call takes the asynchronous name from the 1.x base directly, so an override in
  // the 2.x class between them would be passed over.
  return EnvioSincrono() ? std::string(webiss20::kRecepcionarLoteRpsSincrono)
                         : TqbkEnviarLoteRPSAbrasf::RetornaNomeServico();
}

std::string TqbkEnviarLoteRPSCPQD::RetornaSoapActionName() { return webiss20::kRecepcionarLoteRpsSincrono; }

bool TqbkAssinarXmlEnvioCPQD::RemoverAcentosAssinador(TqbkCustomNFSe* aComponente) {
  return aComponente->GetRemoverAcentos();
}

// ---- queries ---------------------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsCPQD::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  // Read outside ComoExcecaoNFSe, so an error about a missing protocol reaches the caller as it
  // was thrown.
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string prestador =
        MontarPrestadorConsulta(aComponente, aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal());
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), {prestador, protocolo});
    // TratarRequisicao comes last so that the renaming also covers declarations that arrive with
    // the envelope.
    return TratarRequisicao(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)));
  });
}

std::string TqbkConsultarNFSePorRpsCPQD::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The hook gets the finished request, so COPLAN switches the renaming off by returning its
  // argument, without building the message again.
  return TratarRequisicao(TqbkConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(aComponente));
}

std::string TqbkConsultarNFSeCPQD::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return TratarRequisicao(webiss20::TqbkConsultarNFSeWebIss20::MontarXMLEnvio(aComponente));
}

// ---- the cancellation ------------------------------------------------------------------------------

std::string TqbkCancelarNFSeCPQD::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo, motivo, municipioExtras;
  // The required parameters are read before the try block, so their errors are not converted to
  // EqbkNFSeException as later ones are.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  motivo = fb::trim(motivo);
  // A reason that is absent or only blanks gets the default text, so the request never carries an
  // empty one.
  if (motivo.empty()) motivo = kMotivoPadrao;
  try {
    // The municipality comes from the command's parameter, then from the Extras, then from the
    // component. With an empty parameter and only blanks in the Extras, trimming leaves nothing
    // and ObterCodigoIBGE decides.
    if (municipio.empty()) municipio = fb::trim(municipioExtras);
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // The trim serves the comparison only: " 0 " is replaced by the default code, while " 2 " is
    // sent with its blanks.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The reason is the caller's text: it goes in as text, never as markup.
    const std::string pedido =
        preencher(aComponente, "CancelarNfseEnvio.xml",
                  {"C1", numero, documento, aComponente->GetInscricaoMunicipal(), municipio, codigo,
                   TqbkCustomNFSe::EscaparXml(motivo)});
    // The inner request must be complete before it is signed, since a later change to signed
    // content would invalidate the signature. The signed text then enters the outer template as a
    // value, after that template has lost its line breaks.
    const std::string assinado = AssinarPedidoCancelamento(aComponente, pedido);
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), {assinado});
    return TratarRequisicao(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)));
  } catch (const EqbkNFSeSignatureException&) {
    // This handler has to stand before the general one, which would otherwise turn a signature
    // failure into a plain EqbkNFSeException and hide its type from the caller.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkCancelarNFSeCPQD::ObterIdentificadorEnvio(const std::string& aXml) {
  // The base method is named explicitly in the lambda; an unqualified call would dispatch back to
  // this override and recurse.
  return webiss20::IdentificadorDadosMsg(aXml, "nfseDadosMsg", [this](const std::string& m) {
    return TqbkCancelarNFSeAbrasf22::ObterIdentificadorEnvio(m);
  });
}

// ---- proxies ---------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeCPQD::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Both cases set the mapping, and do so before the inherited execution, so a run does not depend
  // on a choice left by an earlier one.
  SetArquivoMappingChamada(EnvioSincronoExtras(Parametros().GetValue("Extras")) ? kMappingEnvioSincrono
                                                                                : "Mapping.txt");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkConsultarLote_ProxyNFSeCPQD::SemEnvelope(const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
}

std::string TqbkConsultarLote_ProxyNFSeCPQD::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta) {
  // A SOAP fault goes to the inherited method untouched, with its envelope still in place.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos)
    return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, aResposta);
  // The texts of the reply stay escaped when its escaped content is taken out.
  std::string xml = SemEnvelope(aResposta);
  // A message holding "a &lt; b" becomes "a &amp;lt; b", so one level of unescaping gives back "a
  // &lt; b" and not a bare bracket that would break the XML. The two replacements do not disturb
  // each other, as neither output contains the other's search text.
  xml = fb::replaceAll(fb::replaceAll(xml, "&lt;", "&amp;lt;"), "&gt;", "&amp;gt;");
  xml = TqbkCustomNFSe::ExtrairConteudoXml(xml);
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, xml);
}

std::string TqbkConsultarLote_ProxyNFSeCPQD::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

bool TqbkConsultarLote_ProxyNFSeCPQD::LoteEmProcessamento(const std::string& aCodigo, const std::string& aXml) {
  // Both conditions are substring searches. The code "L001" counts as processing when "Situacao"
  // occurs anywhere in the reply; without it the same code is an ordinary error.
  return fb::ifind(aCodigo, "L0") != std::string::npos && fb::ifind(aXml, "Situacao") != std::string::npos;
}

void TqbkConsultarLote_ProxyNFSeCPQD::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                             std::string& aTipo, std::string& aSituacao) {
  // Notes are tested first, so a reply with both a note number and a message code is reported as
  // "LoteNotas" with "4" and the code is ignored.
  if (webiss20::TemValor(aXml, RetornaXPathNumeroNfseLote())) {
    aTipo = "LoteNotas";
    aSituacao = "4";
    return;
  }
  const std::string codigo = webiss20::ValorXPath(aXml, RetornaXPathCodigoErro());
  if (!codigo.empty()) {
    aTipo = "ListaErros";
    // Even a lot still in progress keeps the type "ListaErros"; only the situation, "2" against
    // "3", tells it from a real refusal.
    aSituacao = LoteEmProcessamento(codigo, aXml) ? "2" : "3";
  } else {
    // Neither a note nor a code was found, so the reply is not claimed as success or failure.
    aTipo = "undefined";
    aSituacao = "1";
  }
}

void TqbkConsultarNFSePorRPS_ProxyNFSeCPQD::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
  // This has to follow the inherited execution, which produces the response being rewritten. If
  // that execution throws, the rewriting is skipped.
  SetResponse(fb::replaceAll(fb::replaceAll(GetResponse(), "&lt;", "&amp;lt;"), "&gt;", "&amp;gt;"));
}

}  // namespace fb::nfse::cpqd
