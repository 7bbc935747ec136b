/*
 * Builds, signs and wraps the municipal messages that differ from the common ABRASF 1.x ones, and
 * reads what travels inside CDATA. A query reads its parameters, then hands consulta a function
 * that fills the inner template; consulta signs the result and embrulhar puts it in the outer
 * template and the SOAP envelope. The cancellation ends in the same embrulhar but nests two
 * templates before it signs. The order matters: values are escaped before filling, and filling
 * ends before signing. The cancellation proxy hands its reason on as a parameter of the command it
 * calls.
 */
#include "fiscal/nfse/providers/qbkPublicaCollection.h"

#include <algorithm>
#include <memory>
#include <string>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::publica {

namespace {

// A template of the city without its line breaks.
std::string modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // The line breaks leave the template before it is filled, so one inside a parameter's value is
  // not touched here.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The signed inner message placed in the command's outer template, then treated and enveloped.
std::string embrulhar(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aInterna) {
  const std::string nome = aItem.RetornaNomeArquivoTemplate();
  // The message arrives signed and goes in as it is: a change inside the signed element from here
  // on would break its signature.
  const std::string x = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome), nome, aInterna);
  return aItem.EnveloparSoap(aComponente, aItem.TratarXmlEntrada(aComponente, x));
}

// A query: the inner template filled by aPreencher(template, name), signed on Prestador and
// wrapped. Every failure is EqbkNFSeException with its message.
template <typename F>
std::string consulta(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const char* aInterno, F&& aPreencher) {
  return ComoExcecaoNFSe([&] {
    // The template and its name go to the function together, since PreencherTemplate takes both.
    // Filling has to be complete here, because the next step signs the text.
    const std::string interna = aPreencher(modelo(aComponente, aInterno), std::string(aInterno));
    return embrulhar(aItem, aComponente, AssinarConsultaPublica(interna, aComponente));
  });
}

// The text of a required parameter (the reader's own message when blank) as XML text.
std::string obrigatorio(TqbkCollectionItem& aItem, const char* aNome) {
  std::string valor;
  aItem.Parametros().GetValueChecked(aNome, true, valor, std::string());
  // Escaped here because PreencherTemplate is also handed ready markup, such as a signed message,
  // which must go in unescaped. A value "A&B" reaches the template as "A&amp;B".
  return fb::xml::escapeText(valor);
}

// The required "NumeroNFSe" with the digits the published schema wants: a blank one is refused as
// a missing parameter, before anything is built or sent.
std::string numeroNfse(TqbkCollectionItem& aItem) {
  std::string numero;
  aItem.Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  return NumeroNfsePublica(numero);
}

// Unlike obrigatorio, this makes no demand that the parameter be filled: an empty value goes into
// the message empty.
std::string texto(TqbkCollectionItem& aItem, const char* aNome) {
  return fb::xml::escapeText(aItem.Parametros().GetValue(aNome));
}

std::string cnpj(TqbkCustomNFSe* aComponente) { return fb::xml::escapeText(aComponente->GetCNPJ()); }
std::string inscricao(TqbkCustomNFSe* aComponente) {
  return fb::xml::escapeText(aComponente->GetInscricaoMunicipal());
}

// The message the outer template carries (its CDATA content), where the log identifiers are.
std::string mensagemInterna(const std::string& aRequisicao) { return ExtrairCData(aRequisicao); }

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasPublica() {
  // A command class of this unit takes effect through its row here. The direct and the proxy form
  // of GerarXMLPorTX2 each need their own row, so that both give the "id" attribute in lower case.
  return {
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsPublica>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsPublica>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSePublica>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSePublica>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoPublica>(), false},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsPublica>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaPublica>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSePublica>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSePublica>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2Publica>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSePublica>(), true},
  };
}

void TqbkPublicaCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasPublica());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string AssinarElementoPublica(const std::string& aXml, TqbkCustomNFSe* aComponente, const std::string& aElemento,
                                   const std::string& aReferencia) {
  // A new signer for each call keeps the settings below out of other signatures.
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = false;
  assinador->TipoNo = 4;  // the element is named on the signer itself
  assinador->Assinador().SetNomeElemento(aElemento);
  // XML names are case-sensitive, so this must match the attribute as the templates write it.
  assinador->IdTag = "id";
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = 0;
  return assinador->Assinar(aXml, aReferencia);
}

// The element name and the reference must agree with the query templates: the signature points at
// the Prestador whose "id" is "P1". The four queries share this pair, so a change here reaches
// them all.
std::string AssinarConsultaPublica(const std::string& aXml, TqbkCustomNFSe* aComponente) {
  return AssinarElementoPublica(aXml, aComponente, "Prestador", "P1");
}

std::string AssinarPedidoCancelamentoPublica(const std::string& aXml, TqbkCustomNFSe* aComponente) {
  return AssinarElementoPublica(aXml, aComponente, "InfPedidoCancelamento", "C1");
}

// Blankness is tested on a trimmed copy, but the text sent is the original: "   " gives the
// standard reason, while " erro " keeps its spaces.
std::string MotivoCancelamentoPublica(const std::string& aMotivo) {
  // The reason is the caller's text: escaped, it stays text inside the signed order.
  const std::string motivo = fb::trim(aMotivo).empty() ? std::string(kMotivoCancelamentoPadrao) : fb::engine::EscaparXml(aMotivo);
  // The result is a finished element that goes into the order's template as markup; escaping it
  // again would turn its tags into text.
  return "<MotivoCancelamento>" + motivo + "</MotivoCancelamento>";
}

// The length is counted in characters after trimming, leading zeros included. " 123 " becomes
// "000000000000123"; a 16-character "0000000000000123" is refused although its value is small, and
// so is "-5". An empty text passes the digit test and comes back empty, so a caller that needs a
// number must refuse a blank one first, as numeroNfse does.
std::string NumeroNfsePublica(const std::string& aNumero) {
  constexpr std::size_t kDigitos = 15;
  const std::string numero = fb::trim(aNumero);
  const bool digitos = std::all_of(numero.begin(), numero.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
  if (!digitos || numero.size() > kDigitos) throw EqbkNFSeException(fb::formatMessage(kNumeroNfseInvalido, aNumero));
  // The size check above has already thrown for longer numbers, so this unsigned subtraction
  // cannot wrap around.
  return numero.empty() ? numero : std::string(kDigitos - numero.size(), '0') + numero;
}

std::string TqbkRetornaStringQuebraDeLinhaPublica::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

// ---- the queries ---------------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsPublica::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Read before consulta, hence outside ComoExcecaoNFSe: a missing protocol leaves with the
  // reader's own exception, before a template is loaded or anything is signed.
  const std::string protocolo = obrigatorio(*this, "Protocolo");
  return consulta(*this, aComponente, "ConsultarLoteRpsEnvio.xml", [&](const auto& m, const auto& n) {
    // The values carry no names, so their order must follow the template's: swapping two of them
    // would still give well-formed XML with the wrong contents.
    return TqbkCustomNFSe::PreencherTemplate(m, n, cnpj(aComponente), inscricao(aComponente), protocolo);
  });
}

// Markup inside CDATA is plain text to an XML parser, so the parent's search would not find the
// elements in the outer message. The inner message is taken out first and the parent reads that;
// the other queries and the cancellation do the same.
std::string TqbkConsultarLoteRpsPublica::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkConsultarLoteRpsAbrasf::ObterIdentificadorEnvio(mensagemInterna(aXml));
}

std::string TqbkConsultarSituacaoLoteRpsPublica::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string protocolo = obrigatorio(*this, "Protocolo");
  return consulta(*this, aComponente, "ConsultarSituacaoLoteRpsEnvio.xml", [&](const auto& m, const auto& n) {
    return TqbkCustomNFSe::PreencherTemplate(m, n, cnpj(aComponente), inscricao(aComponente), protocolo);
  });
}

std::string TqbkConsultarSituacaoLoteRpsPublica::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkConsultarSituacaoLoteRpsAbrasf::ObterIdentificadorEnvio(mensagemInterna(aXml));
}

std::string TqbkConsultarSituacaoLoteRpsPublica::TratarRetorno(TqbkCustomNFSe* aComponente,
                                                               const std::string& aResposta) {
  // The parent treats the whole reply first, and the CDATA content is taken from its result. Of
  // the four queries, this one alone unwraps its reply here.
  return ExtrairCData(TqbkConsultarSituacaoLoteRpsAbrasf::TratarRetorno(aComponente, aResposta));
}

std::string TqbkConsultarNFSePorRpsPublica::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // These three are read without a required check, so this method itself does not refuse a blank
  // one, unlike the protocol or the note number.
  const std::string numero = texto(*this, "NumeroRPS"), serie = texto(*this, "SerieRPS"),
                    tipo = texto(*this, "TipoRPS");
  return consulta(*this, aComponente, "ConsultarNfsePorRpsEnvio.xml", [&](const auto& m, const auto& n) {
    // Here the RPS data come before the provider's CNPJ and registration, the reverse of the other
    // three queries.
    return TqbkCustomNFSe::PreencherTemplate(m, n, numero, serie, tipo, cnpj(aComponente), inscricao(aComponente));
  });
}

std::string TqbkConsultarNFSePorRpsPublica::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(mensagemInterna(aXml));
}

std::string TqbkConsultarNFSePublica::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = numeroNfse(*this);
  return consulta(*this, aComponente, "ConsultarNfseEnvio.xml", [&](const auto& m, const auto& n) {
    // Both ends of the range get the same padded number, so the query asks for one note: 123 goes
    // out twice as "000000000000123".
    return TqbkCustomNFSe::PreencherTemplate(m, n, cnpj(aComponente), inscricao(aComponente), numero, numero);
  });
}

std::string TqbkConsultarNFSePublica::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkConsultarNFSeAbrasf::ObterIdentificadorEnvio(mensagemInterna(aXml));
}

// ---- the cancellation ------------------------------------------------------------------------------

void TqbkCancelarNFSePublica::RegisterParams() {
  TqbkCancelarNFSeAbrasf::RegisterParams();
  // The proxy's PreencherParametrosCancelamento sets this parameter by the same name, so the two
  // names must change together.
  Parametros().RegistrarParametro("MotivoCancelamento");
}

std::string TqbkCancelarNFSePublica::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = numeroNfse(*this);
  return ComoExcecaoNFSe([&] {
    std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
    // A code given by the caller wins; the component's own is the fallback for an empty one.
    if (ibge.empty()) ibge = aComponente->ObterCodigoIBGE();
    // No default is applied at this point: "C001" comes from the proxy's ObterCodigoCancelamento.
    const std::string codigo = texto(*this, "CodigoCancelamento");
    const std::string motivo = MotivoCancelamentoPublica(Parametros().GetValue("MotivoCancelamento"));
    const char* const nomePedido = "PedidoCancelamento.xml";
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nomePedido), nomePedido, numero,
                                                                 cnpj(aComponente), fb::xml::escapeText(ibge), codigo,
                                                                 motivo);
    const char* const nomeEnvio = "CancelarNfseEnvio.xml";
    // Signed only after the order sits inside its request, so the signature is made with the
    // element in its final surroundings, where namespaces declared by its ancestors can count in
    // the canonical form.
    const std::string envio = AssinarPedidoCancelamentoPublica(
        TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nomeEnvio), nomeEnvio, pedido), aComponente);
    return embrulhar(*this, aComponente, envio);
  });
}

std::string TqbkCancelarNFSePublica::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(mensagemInterna(aXml));
}

// ---- the proxies and the link ------------------------------------------------------------------------

std::string TqbkCancelarNota_ProxyNFSePublica::ObterCodigoCancelamento() {
  std::string codigo;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoCancelamento", false, codigo);
  codigo = fb::trim(codigo);
  // Blanks around the code are dropped: " 2 " gives "2", and "  " gives "C001".
  return codigo.empty() ? std::string("C001") : codigo;
}

std::string TqbkCancelarNota_ProxyNFSePublica::ObterCodigoMunicipioIBGE(TqbkCustomNFSe*) {
  std::string ibge;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoMunicipioIBGE", false, ibge);
  // May be empty, which leaves the choice to the fallback in
  // TqbkCancelarNFSePublica::MontarXMLEnvio.
  return ibge;
}

void TqbkCancelarNota_ProxyNFSePublica::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCancelarNota_ProxyNFSeAbrasf::PreencherParametrosCancelamento(aComponente);
  std::string motivo;
  LerParametroExtra(Parametros().GetValue("Extras"), "MotivoCancelamento", false, motivo);
  // Set even when the Extras hold no reason: the empty text replaces whatever the command held,
  // and MotivoCancelamentoPublica then supplies the standard reason.
  aComponente->ObterComando(RetornaComandoCancelamento())->Parametros().SetValue("MotivoCancelamento", motivo);
}

std::string TqbkEnviarSincrono_ProxyNFSePublica::RetornaNomeArquivoTemplate() { return "GerarNfse.xml"; }

std::string TqbkObterLinkImpressaoPublica::ObterLinkImpressao(const std::string& aXml) {
  // The note has to come out of its CDATA before the parent searches it, since the link element is
  // not visible as an element until then.
  return TqbkObterLinkImpressao::ObterLinkImpressao(ExtrairCData(aXml));
}

std::string TqbkObterLinkImpressaoPublica::RetornaModeloLink() {
  // Matching on local-name() finds the element whatever namespace or prefix it has.
  return "//*[local-name()=\"LinkVisualizacaoNfse\"]";
}

std::string TqbkObterLinkImpressaoPublica::RetornaXPathLink() { return "LinkVisualizacaoNfse"; }

// ---- TX2 ---------------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2Publica::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  // Runs after the parent's replacement, so it works on the finished text. The proxy form below
  // repeats this step because it descends from a different class.
  aXml = AtributoIdMinusculo(aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSePublica::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = AtributoIdMinusculo(aXml);
}

}  // namespace fb::nfse::publica
