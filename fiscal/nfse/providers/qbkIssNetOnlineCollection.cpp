/*
 * Builds and signs RPS lots and cancellation orders for a city that speaks an ABRASF 1.x dialect,
 * and adapts its replies to what the ABRASF base commands expect. Signing rewrites the lot's
 * series and Ids before the signature, and the send command then wraps that text in SOAP. The
 * signing proxy and the query by RPS take the series from the same city setting, so both name an
 * RPS alike. The key command appends a municipality code to the note number, and the cancellation
 * proxy splits it off again.
 */
#include "fiscal/nfse/providers/qbkIssNetOnlineCollection.h"

#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::issnetonline {

namespace {

// Matching on local-name() finds the element whatever namespace or prefix the lot uses.
const char* const kXPathIdentificacaoRps = "//*[local-name()=\"IdentificacaoRps\"]";

// Looks at the raw text, so a fault is recognised without parsing the reply.
bool falhaSoap(const std::string& aResposta) { return fb::ifind(aResposta, "</faultstring>") != std::string::npos; }

}  // namespace

// There is no fallback between the two settings: a city with only SerieRps set yields an empty
// series in homologation, and the callers then keep the series they were given.
std::string SerieRpsCidade(const TqbkCustomNFSe* aComponente) {
  return LerChaveCidade(aComponente, aComponente->GetAmbiente() == akHomologacao ? "SerieRpsHomologacao" : "SerieRps");
}

std::string AplicarSerieRps(const std::string& aXml, const std::string& aSerie) {
  if (aSerie.empty()) return aXml;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // With no Serie to change, the caller's own text goes back instead of a reserialised copy.
  if (!doc.SelectNodes(std::string(kXPathIdentificacaoRps) + "/*[local-name()=\"Serie\"]")) return aXml;
  for (fb::xml::Node n : doc.GetNodeList()) n.setText(aSerie);
  return doc.GetXML();
}

// The Ids are read from the parsed document but written into the original text, so everything
// outside the changed tags stays as it was. Pairing is purely by order, the first IdentificacaoRps
// with the first bare InfRps, so it holds only while the two sequences match. Numero 15, Serie 8
// and Tipo 1 give <InfRps id="RPS_15_8_1">.
std::string IdsInfRps(const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  std::vector<std::string> ids;
  if (doc.SelectNodes(kXPathIdentificacaoRps))
    for (const fb::xml::Node& n : doc.GetNodeList()) {
      const std::string texto = n.xml();
      ids.push_back("RPS_" + ExtrairConteudoTag("Numero", texto) + "_" + ExtrairConteudoTag("Serie", texto) + "_" +
                    ExtrairConteudoTag("Tipo", texto));
    }
  // Each Id takes the next bare start tag: the ones already given an Id are past the cursor.
  std::string r;
  std::size_t inicio = 0;
  const std::string marca = "<InfRps>";
  for (const std::string& id : ids) {
    const std::size_t i = fb::ifind(aXml, marca, inicio);
    // Ids left over when the bare tags run out are dropped, and the rest of the text is still
    // copied below.
    if (i == std::string::npos) break;
    // Copies the text before the tag, then the tag name as the document spells it: the marker has
    // 8 characters, so 6 are taken from just after the "<", and "<infrps>" stays "infrps".
    r.append(aXml, inicio, i - inicio).append("<").append(aXml, i + 1, marca.size() - 2);
    // The parts are XML text already (escaped as they were read); only the quote needs its entity here.
    r.append(" id=\"").append(fb::replaceAll(id, "\"", "&quot;")).append("\">");
    inicio = i + marca.size();
  }
  // Appends the tail after the last changed tag. With no Ids the cursor is still 0 and the whole
  // text comes back unchanged.
  return r.append(aXml, inicio);
}

TqbkLinhasColecao LinhasIssNetOnline() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRpsIssNetOnline>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeIssNetOnline>(), true},
      {"RetornaChave", Comando<TqbkRetornaChaveIssNetOnline>(), true},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumIssNetOnline>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaIssnetonline>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsIssNetOnLine>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeIssNetOnline>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeIssNetOnline>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeIssNetOnline>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIssNetOnline>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeIssnetonline>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIssNetOnLine>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRps_ProxyNFSeIssNetOnLine>(), true},
  };
}

void TqbkIssNetOnlineCollection::RegisterItems() {
  // The base rows must be in place first, because the rows added next replace those of the same
  // alias. Aliases not listed there keep their ABRASF command.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasIssNetOnline());
}

// ---- the lot ---------------------------------------------------------------------------------------

std::string TqbkEnviarLoteRpsIssNetOnline::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  xml = TratarXmlEntrada(aComponente, xml);
  // The check runs on the treated lot before it enters the template, so the schema sees the lot
  // alone, without the SOAP envelope.
  TqbkCollectionUtils::ValidarEsquemaCidade(aComponente, xml, kNamespaceLote, kEsquemaLote);
  const char* const nome = "RecepcionarLoteRps.xml";
  // Line breaks are removed from the template before it is filled, which leaves the signed lot
  // inside it untouched.
  const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
  return EnveloparSoap(aComponente, TqbkCustomNFSe::PreencherTemplate(modelo, nome, xml));
}

// The lot arrives already signed, and a change to signed content here would invalidate its
// signature.
std::string TqbkEnviar_ProxyNFSeIssNetOnline::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

void TqbkAssinar_ProxyNFSeIssNetOnline::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root command class and not the ABRASF signing proxy, whose own preparation and
  // signing this method replaces.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  const std::string fimLote = "</LoteRps>";
  // The search is case-sensitive and stops at the first match, so the block lands right after the
  // lot, outside it.
  if (const std::size_t i = xml.find(fimLote); i != std::string::npos)
    xml.insert(i + fimLote.size(),
               TqbkCustomNFSe::PreencherTemplate(aComponente->GetSignatureInfo(), "signature_info.xml", kIdAssinaturaLote, ""));
  // The city takes no accents, whatever the component says.
  xml = TratarCaracteres(TqbkCustomNFSe::RemoverQuebrasDeLinha(xml), true);
  // The series goes in first because the Ids are built from it: with a city series of 8, an RPS 15
  // that came with series 1 and type 1 gets "RPS_15_8_1".
  xml = IdsInfRps(AplicarSerieRps(xml, SerieRpsCidade(aComponente)));
  // Signing changes xml in place and must stay the last step, since any later edit to the signed
  // content would break the signature.
  aComponente->ValidarAssinaturaPorId(xml, kIdAssinaturaLote);
  SetResponse(xml);
}

void TqbkEnviarSincrono_ProxyNFSeIssNetOnline::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(kEnvioSincronoIndisponivel);
}

// ---- small commands --------------------------------------------------------------------------------

void TqbkRetornaChaveIssNetOnline::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The base leaves the note number as the response, and the suffix is added to it below: note 123
  // in homologation becomes "123_999".
  TqbkRetornaChaveAbrasf::InternalExecute(aComponente);
  const std::string municipio = aComponente->GetAmbiente() == akHomologacao ? "999" : aComponente->ObterCodigoIBGE();
  SetResponse(GetResponse() + "_" + municipio);
}

std::string TqbkRetornaCampoComumIssNetOnline::RetornaXPathCnpjPrestador() {
  // The position [%d] counts among siblings of one parent and limits only the first branch. The
  // second branch serves query documents, which have no Rps or CompNfse to count.
  return "//*[local-name()=\"Rps\" or local-name()=\"CompNfse\"][%d]"
         "//*[local-name()=\"Prestador\" or local-name()=\"IdentificacaoPrestador\"]"
         "//*[local-name()=\"Cpf\" or local-name()=\"Cnpj\"]"
         "|//*[local-name()=\"ConsultarSituacaoLoteRpsEnvio\" or local-name()=\"ConsultarNfseRpsEnvio\" or "
         "local-name()=\"ConsultarNfseEnvio\" or local-name()=\"ConsultarLoteRpsEnvio\"]"
         "//*[local-name()=\"Cpf\" or local-name()=\"Cnpj\"]";
}

std::string TqbkConsultarSituacaoLoteRpsIssNetOnLine::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return ExtrairCData(aResposta);
}

std::string TqbkGerarRegisterXmlNFSeIssNetOnline::NormalizarInfNfse(const std::string& aXml) {
  if (fb::ifind(aXml, "<tc:InfNfse>") == std::string::npos) return aXml;
  // Only the outer tag is rewritten, with the missing parents opened and closed around it;
  // prefixes on the inner elements stay. Notes whose tag carries attributes do not match and pass
  // unchanged.
  return SubstituirSemCaixa(SubstituirSemCaixa(aXml, "<tc:InfNfse>", "<CompNfse><Nfse><InfNfse>"), "</tc:InfNfse>",
                            "</InfNfse></Nfse></CompNfse>");
}

// ---- cancellation ----------------------------------------------------------------------------------

TqbkCancelarNFSeIssNetOnline::TqbkCancelarNFSeIssNetOnline()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "CodigoMunicipioIBGE", "CodigoCancelamento",
                                                       "MotivoCancelamento"},
                              ""}) {}

std::string TqbkCancelarNFSeIssNetOnline::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // Optional here: an empty code is sent as "0", while the proxy refuses a key without one.
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  const std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // "MotivoCancelamento" is taken but not sent: the published order (tcInfPedidoCancelamento) has
  // no place for a reason, and a city refuses an order that carries one.
  if (ibge.empty()) ibge.push_back('0');
  // NumeroNFSe is checked outside this wrapper, so its error reaches the caller directly; failures
  // in templates or signing pass through the wrapper.
  return ComoExcecaoNFSe([&] {
    const char* const nomePedido = "PedidoCancelamento.xml";
    const std::string pedido = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nomePedido));
    const bool usarId = aComponente->GetConfiguracoesWebService().UsarIdCancelamento;
    const std::string id = "Cancelamento_" + numero;
    // The signature block is filled first because it is itself a value of the order. For note 123
    // with Ids in use, it refers to "#Cancelamento_123"; otherwise the reference is empty.
    const std::string assinatura = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
        aComponente->GetSignatureInfo(), "signature_info.xml", "Assinatura_Cancelamento", usarId ? "#" + id : std::string()));
    const std::string cnpj = aComponente->GetCNPJ(), im = aComponente->GetInscricaoMunicipal();
    // The order takes seven values with an Id and six without, so the PedidoCancelamento.xml
    // template has to agree with UsarIdCancelamento.
    std::string ordem =
        usarId ? TqbkCustomNFSe::PreencherTemplate(pedido, nomePedido, id, numero, cnpj, im, ibge, codigo, assinatura)
               : TqbkCustomNFSe::PreencherTemplate(pedido, nomePedido, numero, cnpj, im, ibge, codigo, assinatura);
    // Line breaks have to go before signing, as removing them afterwards would alter the signed
    // text.
    ordem = TqbkCustomNFSe::RemoverQuebrasDeLinha(ordem);
    aComponente->ValidarAssinatura(ordem);
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, ordem);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkCancelarNota_ProxyNFSeIssnetonline::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Only the exact value "0" refuses; a city without the setting may cancel.
  if (LerChaveCidade(aComponente, "CancelamentoHabilitado") == "0")
    throw EqbkNFSeOperacaoIndisponivelException(kCancelamentoIndisponivel);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkCancelarNota_ProxyNFSeIssnetonline::ObterCodigoMunicipioIBGE(TqbkCustomNFSe*) {
  const std::vector<std::string> partes = fb::split(Parametros().GetValue("ChaveNota"), '_');
  // "123_999" gives "999". Both "123" and "123_" are refused, and parts after the second are
  // ignored.
  if (partes.size() < 2 || partes[1].empty()) throw EqbkNFSeException(kChaveSemCodigoIbge);
  return partes[1];
}

void TqbkCancelarNota_ProxyNFSeIssnetonline::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCancelarNota_ProxyNFSeAbrasf::PreencherParametrosCancelamento(aComponente);
  std::string motivo;
  LerParametroExtra(Parametros().GetValue("Extras"), "MotivoCancelamento", false, motivo);
  // The reason is set on the cancel command's own parameters, separate from the proxy's, and is
  // written even when empty.
  aComponente->ObterComando(RetornaComandoCancelamento())->Parametros().SetValue("MotivoCancelamento", motivo);
}

// ---- queries ---------------------------------------------------------------------------------------

void TqbkConsultarLote_ProxyNFSeIssNetOnLine::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                     std::string& aTipo, std::string& aSituacao) {
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  // Only error replies are refined; other types keep the base's situation.
  if (aTipo != "ListaErros") return;
  std::string codigo;
  LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo);
  // Only the situation changes: the type stays "ListaErros". When no code is found, codigo is
  // empty and the base's situation stands.
  if (fb::trim(codigo) == "E92") aSituacao = "2";
}

std::string TqbkConsultarLote_ProxyNFSeIssNetOnLine::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                              const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // A fault skips the base, and so ClassificarRetornoLote, and gets a fixed header.
  if (falhaSoap(aResposta))
    return "<ConsultarLote><Header><TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote></Header>"
           "<ConsultaLote>" +
           ObterElementoRaiz(aResposta) + "</ConsultaLote></ConsultarLote>";
  // The removed text is a "<br>" escaped twice: one unescape gives "&lt;br&gt;", a second "<br>".
  // It goes before the base reads the reply.
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(
      aComponente, SubstituirSemCaixa(aResposta, "&amp;lt;br&amp;gt;", ""));
}

void TqbkConsultarNFSePorRps_ProxyNFSeIssNetOnLine::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string serie = SerieRpsCidade(aComponente);
  // Overwrites the caller's series before the base reads it, so the query uses the series that
  // signing wrote into the RPS.
  if (!serie.empty()) Parametros().SetValue("SerieRPS", serie);
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

}  // namespace fb::nfse::issnetonline
