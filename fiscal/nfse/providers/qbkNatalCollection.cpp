/*
 * Supplies the command table of one ABRASF-based collection and the bodies in which its commands
 * differ from the inherited ones. The two request builders here end in the same chain:
 * TratarXmlEntrada puts the message into the environment wrapper through EnvolverAmbienteNatal,
 * then EnveloparSoap adds the SOAP layer. The proxies sit above those commands: they take optional
 * values from the Extras parameter, fill in defaults and leave the run to their ABRASF base. Rows
 * are tied together by name, so a proxy finds the command it drives through ObterComando.
 */
#include "fiscal/nfse/providers/qbkNatalCollection.h"

#include <memory>
#include <string>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkMensagensColecao.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/providers/qbkGinfesCollection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"

namespace fb::nfse::natal {

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasNatal() {
  // The first field of a row is the name under which a command is asked for.
  // TqbkConsultarNota_ProxyNFSe_Natal looks up "ConsultarNFSe" this way, so renaming a row means
  // changing such lookups too.
  return {
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioNatal>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRpsNatal>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsNatal>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsNatal>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsNatal>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeNatal>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeNatal>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaNatal>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNatal>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_Natal>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSe_Natal>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSe_Natal>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSe_Natal>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSe_Natal>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultaLote_ProxyNFSeNatal>(), true},
  };
}

void TqbkNatalCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasNatal());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string EnvolverAmbienteNatal(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aXml,
                                  const std::string& aRadical) {
  // NATAL's published service description types nfseDadosMsg as a string: the message goes as its
  // text, escaped once, whether or not the city's EscaparXml escapes it already.
  const bool escapar = !aComponente->GetConfiguracoesWebService().EscaparXml;
  // Two cases lead to one level of escaping: with the city's EscaparXml off, "<a>" is turned into
  // "&lt;a&gt;" here; with it on, the message is handed over untouched. Escaping in both cases
  // would double it. The suffix makes the radical "CancelarNfse" into "CancelarNfseEnv", to which
  // the environment's ending is added.
  return ginfes::FormatarModeloAmbienteGinfes(aItem, aComponente, escapar ? TqbkCustomNFSe::EscaparXml(aXml) : aXml,
                                              aRadical + "Env");
}

// Both ends come from the one instant passed in, so they can't straddle midnight. For 2024-02-29
// the result is "2021-02-28" to "2024-02-29".
void PeriodoPadraoNatal(const fb::DateTime& aAgora, std::string& aInicial, std::string& aFinal) {
  fb::DateTime inicio = aAgora;
  inicio.year -= 3;
  // Leap years are at least four years apart, so 29 February moved back three years is always a
  // date that doesn't exist. No other day needs adjusting, because only February changes length
  // between years.
  if (inicio.month == 2 && inicio.day == 29) inicio.day = 28;
  aInicial = fb::formatDateTime("yyyy-mm-dd", inicio);
  aFinal = fb::formatDateTime("yyyy-mm-dd", aAgora);
}

// ---- signing and the send ------------------------------------------------------------------------

void TqbkAssinarXmlEnvioNatal::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base configures the signer first; the two modes are set after it so that they prevail over
  // whatever it chose.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 2;
  aAssinador->ModoAssinatura = 0;
}

// Takes the lot from "XML" as it is and adds no signature: a lot that must be signed has to go
// through "AssinarXML" before it gets here.
std::string TqbkEnviarLoteRpsNatal::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  if (aComponente->GetValidarEsquemaAntesEnvio()) {
    std::string erros;
    // The lot is in the namespace the collection writes (NATAL's published one).
    fb::engine::ValidateSchema(xml, MensagensDaColecao(aComponente, kNamespaceAbrasf100),
                               ResolverCaminho(aComponente->GetDiretorioEsquemas()),
                               aComponente->GetCidade(), "nfse.xsd", erros);
  }
  // The schema check above works on the bare lot. It has to come before this step, because the
  // wrapper carries the lot as escaped text, in which a validator would find no elements.
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
}

// ---- the cancellation ------------------------------------------------------------------------------

std::string TqbkCancelarNFSeNatal::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The note number is read outside ComoExcecaoNFSe, so an exception raised by this read reaches
  // the caller without passing through that conversion.
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  return ComoExcecaoNFSe([&] {
    std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
    if (ibge.empty()) ibge = aComponente->ObterCodigoIBGE();
    std::string codigo = Parametros().GetValue("CodigoCancelamento");
    if (codigo.empty()) codigo = "1";
    // The values land inside XML, so each is escaped first: "A&B" becomes "A&amp;B" and can't
    // break the request.
    const auto texto = [](const std::string& v) { return fb::xml::escapeText(v); };
    const char* const nome = "CancelarNfse.xml";
    // The values are matched to the template by position, so their order is part of the contract
    // with "CancelarNfse.xml". The "Canc" passed here must equal the one given to Assinar below,
    // since the signature refers to that identifier.
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, "Canc", texto(numero),
        texto(aComponente->GetCNPJ()), texto(aComponente->GetInscricaoMunicipal()), texto(ibge), texto(codigo));
    const auto assinador = std::make_unique<TqbkQuoin>();
    assinador->UsarCertificadoDe(aComponente);
    assinador->RemoverAcentos = false;
    assinador->TipoNo = 4;  // the element is named on the signer itself
    assinador->Assinador().SetNomeElemento("InfPedidoCancelamento");
    assinador->IdTag.clear();
    assinador->ModoAssinatura2 = 2;
    assinador->ModoAssinatura = 0;
    // Signing comes first, while InfPedidoCancelamento is still an element the signer can find.
    // Wrapping turns the signed request into text, and the SOAP envelope goes around the result.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, assinador->Assinar(pedido, "Canc")));
  });
}

// ---- small commands and proxies ------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaNatal::RetornaQuebraDeLinhaPadrao() { return "&amp;#x00AC;"; }

std::string TqbkGerarRegisterXmlNatal::NormalizarInfNfse(const std::string& aXml) { return aXml; }

std::string TqbkEnviar_ProxyNFSe_Natal::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

void TqbkEnviarSincrono_ProxyNFSe_Natal::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root item's step directly, skipping the ABRASF proxy's own run, and then throws in
  // every case.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(curitiba::kEnvioSincronoIndisponivel);
}

void TqbkConsultarNota_ProxyNFSe_Natal::InternalExecute(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string inicial, final;
  LerParametroExtra(extras, "DataInicial", false, inicial);
  LerParametroExtra(extras, "DataFinal", false, final);
  std::string inicialPadrao, finalPadrao;
  PeriodoPadraoNatal(fb::DateTime::now(), inicialPadrao, finalPadrao);
  // Each end is defaulted on its own: with only DataInicial given, DataFinal becomes today. Blanks
  // alone count as not given, while a supplied date is passed on untrimmed.
  if (fb::trim(inicial).empty()) inicial = inicialPadrao;
  if (fb::trim(final).empty()) final = finalPadrao;
  TqbkParams& p = aComponente->ObterComando("ConsultarNFSe")->Parametros();
  // The dates are stored on the "ConsultarNFSe" command itself, not on this proxy, and must be
  // there before the base run below starts.
  p.SetValue("DataInicial", inicial);
  p.SetValue("DataFinal", final);
  TqbkConsultarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkCancelarNota_ProxyNFSe_Natal::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  std::string ibge;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoMunicipioIBGE", false, ibge);
  // Trimmed before the test, so a value of spaces falls back to the city's code and a padded one
  // is returned without its padding.
  ibge = fb::trim(ibge);
  return ibge.empty() ? aComponente->ObterCodigoIBGE() : ibge;
}

std::string TqbkCancelarNota_ProxyNFSe_Natal::ObterCodigoCancelamento() {
  std::string codigo;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoCancelamento", false, codigo);
  // Trimming serves only the test for blank: "  " gives "1", while a code that has content is
  // returned exactly as it was supplied.
  return fb::trim(codigo).empty() ? std::string("1") : codigo;
}

void TqbkConsultaLote_ProxyNFSeNatal::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                             std::string& aTipo, std::string& aSituacao) {
  // The base decides type and situation first. Only a reply it calls "ListaErros" is searched for
  // the code, so the other types keep the base's result, and for E180 the type stays "ListaErros"
  // while the situation alone changes.
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  std::string codigo;
  if (aTipo == "ListaErros" && LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo) && fb::trim(codigo) == "E180")
    aSituacao = "2";
}

}  // namespace fb::nfse::natal
