/*
 * Adapts the 2.2 command set to a variant with a synchronous lot service, shorter cancellation
 * tags in the register and a substitution command. Most overrides let the 2.2 code produce its
 * result and then adjust names or text in it. The substitution builds its own request: it checks
 * the single RPS, fills the template, has the cancellation part signed, then the whole, and wraps
 * it for SOAP. Signing is delegated to the commands registered in the component, so a city's
 * replacement signer is used here too.
 */
#include "fiscal/nfse/qbkAbrasf21Collection.h"

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse {

namespace {

// Shared by the service name and the SOAP action, which have to name the same operation.
const char* const kServicoSincrono = "RecepcionarLoteRpsSincrono";

// The five rows of the variant, after the 2.x set's.
TqbkLinhasColecao linhasProprias() {
  // SubstituirNFSe leaves the replace flag unset; the other rows set it to take over names the 2.2
  // set registers.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAbrasf21>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf21>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbrasf21>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeAbrasf21>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbrasf21>(), true},
  };
}

}  // namespace

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSAbrasf21::RetornaNomeServico() {
  // Only a synchronous send changes the service. RetornaSoapActionName tests the same condition,
  // and the two must stay in step.
  return EnvioSincrono() ? std::string(kServicoSincrono) : TqbkEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TqbkEnviarLoteRPSAbrasf21::RetornaSoapActionName() {
  return EnvioSincrono() ? std::string(kServicoSincrono) : TqbkEnviarLoteRPSAbrasf22::RetornaSoapActionName();
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeAbrasf21::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                   const std::string& aRpsLogEnvio) {
  // The renaming works on the finished register text, so it also covers the parts the inherited
  // generator wrote.
  std::string r = TqbkGerarRegisterXmlNFSeAbrasf22::GerarRegisterXmlNFSe(aComponente, aXml, aRpsLogEnvio);
  // Without the opening bracket, one pattern serves both the opening and the closing tag.
  r = fb::replaceAll(r, "ConfirmacaoCancelamento>", "Confirmacao>");
  // Here the brackets are part of the pattern, so a longer name with the same ending, such as
  // InfPedidoCancelamento, is left alone.
  r = fb::replaceAll(r, "<PedidoCancelamento>", "<Pedido>");
  return fb::replaceAll(r, "</PedidoCancelamento>", "</Pedido>");
}

// ---- RetornaStringQuebraDeLinha --------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaAbrasf21::RetornaQuebraDeLinhaPadrao() { return "&amp;lt;br /&amp;gt;"; }

// ---- ConsultarLote_ViaProxy ------------------------------------------------------------------------

std::string TqbkConsultarLote_ProxyNFSeAbrasf21::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aResposta) {
  // The inherited answer is returned unchanged unless the header is on, the provider's success
  // sentence is in the raw reply, in upper or lower case, and the answer has a SituacaoLote to
  // replace.
  const std::string r = TqbkConsultarLote_ProxyNFSeAbrasf22::MontarRetornoConsultaLote(aComponente, aResposta);
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return r;
  if (fb::ifind(aResposta, "Todos os RPS do arquivo foram convertidos em NFS-e com sucesso.") == std::string::npos)
    return r;
  // The header as the 1.x answer writes it, its return type and situation those of an issued lot.
  const std::string fim = "</SituacaoLote>";
  // Everything before this first closing tag is discarded and rewritten. A header with ListaErros
  // and situation 3 becomes LoteNotas and 4, while the closing tag and all that follows it are
  // kept.
  const auto p = r.find(fim);
  if (p == std::string::npos) return r;
  return "<ConsultarLote><Header><TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4" + r.substr(p);
}

// ---- SubstituirNFSe --------------------------------------------------------------------------------

TqbkSubstituirNFSeAbrasf21::TqbkSubstituirNFSeAbrasf21()
    : TqbkSOAPItem({"SubstituirNfse", "substituir_nfse_", "SubstituirNfse", "", 8}) {}

void TqbkSubstituirNFSeAbrasf21::RegisterParams() {
  TqbkSOAPItem::RegisterParams();  // "XML"
  // No default is registered for the number or the IBGE code; MontarXMLEnvio supplies the
  // component's own code for the latter.
  Parametros().RegistrarParametro("NumeroNFSe");
  Parametros().RegistrarParametro("CodigoCancelamento", "1");
  Parametros().RegistrarParametro("CodigoMunicipioIBGE");
}

std::string TqbkSubstituirNFSeAbrasf21::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, ibge, codigo;
  // The three values are read as required before the XML is examined, so a missing note number is
  // reported ahead of a faulty RPS.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoMunicipioIBGE", true, ibge, aComponente->ObterCodigoIBGE());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, "1");
  const std::string xml = Parametros().GetValue("XML");

  // Exactly one RPS, and one with content: anything else is refused before anything is signed.
  if (fb::isBlank(xml)) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  // Matching by local name accepts the declaration with or without a namespace prefix.
  if (!doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"))
    throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  if (doc.GetNodeList().size() > 1)
    throw EqbkNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
  // Only the declaration element itself is taken; what surrounds it in the input, such as an
  // enclosing Rps, does not reach the template.
  const std::string rps = doc.GetNodeList()[0].xml();
  if (fb::trim(rps).empty()) throw EqbkNFSeXmlInvalidoServico("XML de substituição está vazio");

  const char* const nomeEnvio = "SubstituirNfseEnvio.xml";
  // The values go in by position: note number, CNPJ, municipal registration, IBGE code,
  // cancellation code, RPS.
  std::string requisicao = TqbkCustomNFSe::PreencherTemplate(
      TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nomeEnvio)), nomeEnvio, numero,
      aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(), ibge, codigo, rps);
  // Must come before both signatures, because changing signed content afterwards would invalidate
  // them.
  requisicao = TratarXmlEntrada(aComponente, requisicao);

  // The cancellation part signed as the city's cancellation signs it.
  auto* cancelar = dynamic_cast<TqbkCancelarNFSeAbrasf22*>(aComponente->ObterComando("CancelarNFSe"));
  // If the registered cancellation is not a 2.2 one, the cast gives null and the shared 2.2
  // routine signs instead.
  requisicao = cancelar ? cancelar->AssinarPedidoCancelamento(aComponente, requisicao)
                        : AssinarPedidoCancelamentoAbrasf22(aComponente, requisicao);

  // Comes second, so the signer receives the message with the cancellation's signature already in
  // place.
  requisicao = AssinarSubstituicao(aComponente, requisicao);

  const char* const nome = "SubstituirNfse.xml";
  return EnveloparSoap(aComponente, TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, requisicao));
}

std::string TqbkSubstituirNFSeAbrasf21::AssinarSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML_ViaProxy");
  // The signer is the component's registered command and keeps its parameters between calls.
  // Extras is therefore blanked, so a value from an earlier signing is not reused, and tested
  // first because a signer may not register it.
  assinar->Parametros().SetValue("XML", aXml);
  if (assinar->Parametros().Exists("Extras")) assinar->Parametros().SetValue("Extras", "");
  return aComponente->ExecutarComando("AssinarXML_ViaProxy");
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAbrasf21() { return LinhasAbrasf22() + linhasProprias(); }

void TqbkAbrasf21Collection::RegisterItems() {
  // The inherited rows go in first so that the variant's rows can replace them.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(linhasProprias());
}

}  // namespace fb::nfse
