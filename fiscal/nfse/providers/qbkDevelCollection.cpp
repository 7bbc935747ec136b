/*
 * Adapts the GINFES commands so that query messages are signed before being placed in the outer
 * template, and so that logs are named from the request's contents. Three queries share the
 * consulta helper, which fills the template, signs it through TqbkAssinaturaDevel, then calls back
 * into the command for the outer template and the envelope. The NFS-e query instead signs inside
 * its TratarXmlEntrada, on the message the inherited builder hands over. Log identifiers are read
 * back from the finished request, either as the content of a tag or from the message carried in
 * "arg1".
 */
#include "fiscal/nfse/providers/qbkDevelCollection.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::devel {

namespace {

// The message's element of each query, as the signer gets it.
const char* const kElementoSituacao = "ConsultarSituacaoLoteRpsEnvio";
// These element names must appear in the list returned by ElementosTipoNo(), because
// TqbkAssinaturaDevel::Assinar refuses a name it does not find there.
const char* const kElementoLote = "ConsultarLoteRpsEnvio";
const char* const kElementoRps = "ConsultarNfseRpsEnvio";
const char* const kElementoNfse = "ConsultarNfseEnvio";

// A query message: the command's template (line breaks removed) filled by aPreencher(template,
// its name, document, registration), signed on aElemento; then the outer template and the
// envelope. Every failure from the registration check on is EqbkNFSeException with its message.
template <typename F>
std::string consulta(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const char* aElemento, bool aExigirInscricao,
                     F&& aPreencher) {
  // The wrapper covers the signing as well, so a signature failure inside it also reaches the
  // caller as EqbkNFSeException.
  return ComoExcecaoNFSe([&] {
    const std::string documento =
        fb::xml::escapeText(AjustarDocumentoCidade(aComponente->GetCidade(), aComponente->GetCNPJ()));
    const std::string inscricao = fb::xml::escapeText(aComponente->GetInscricaoMunicipal());
    // Checked before the template is loaded and the certificate used, so a missing registration is
    // reported ahead of any later failure.
    if (aExigirInscricao) ginfes::ExigirInscricaoMunicipal(aComponente);
    const std::string nome = aItem.RetornaNomeArquivoTemplate();
    // Line breaks go before filling and signing; taking them out afterwards would change the
    // content the signature covers.
    const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
    const std::string xml = TqbkAssinaturaDevel::Assinar(aPreencher(modelo, nome, documento, inscricao), aComponente,
                                                         aElemento);
    // TratarXmlEntrada is the command's own override and receives a message that is already
    // signed. A command whose TratarXmlEntrada signs, such as TqbkConsultarNFSeDevel, must not
    // come through here or it would sign twice.
    return aItem.EnveloparSoap(aComponente, aItem.TratarXmlEntrada(aComponente, xml));
  });
}

// The text of a required parameter (the reader's own message when blank) as XML text.
std::string obrigatorio(TqbkCollectionItem& aItem, const char* aNome) {
  std::string valor;
  aItem.Parametros().GetValueChecked(aNome, true, valor, std::string());
  // Escaped because the value is put into the template as text: "A&B" becomes "A&amp;B" and cannot
  // break the markup.
  return fb::xml::escapeText(valor);
}

std::string textoTag(const char* aTag, const std::string& aXml) { return ExtrairConteudoTag(aTag, aXml); }

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasDevel() {
  // Both signing aliases create the same Fiorilli command, so signing directly and signing through
  // the proxy follow one path.
  return {
      {"AssinarXML", Comando<fiorilli::TqbkAssinarXmlFiorilli>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsDevel>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsDevel>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsDevel>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeDevel>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeDevel>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRpsDevel>(), true},
      {"AssinarXML_ViaProxy", Comando<fiorilli::TqbkAssinarXmlFiorilli>(), true},
  };
}

void TqbkDevelCollection::RegisterItems() {
  // The GINFES rows must exist first, since the rows added next take the place of those with the
  // same alias.
  ginfes::TqbkGinfesCollection::RegisterItems();
  AdicionarLinhas(LinhasDevel());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string TqbkAssinaturaDevel::Assinar(const std::string& aXml, TqbkCustomNFSe* aComponente,
                                         const std::string& aElemento) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->NomeCertificado = aComponente->GetCertStrings().Text();
  assinador->CaminhoCertificado = aComponente->GetCaminhoCertificado();
  assinador->SenhaCertificado = aComponente->GetSenhaCertificado();
  // Accents are kept, so the text that gets signed is the one the template was filled with.
  assinador->RemoverAcentos = false;
  // The signer takes its element by kind: the kind that names aElemento.
  const auto& elementos = ElementosTipoNo();
  // The position in the list is the kind number: a name found at index 2 gives TipoNo 2. The order
  // of ElementosTipoNo() therefore matters here as much as its contents.
  const auto p = std::find(elementos.begin(), elementos.end(), aElemento);
  // Without this stop, a name that is not listed would give the list's size as its kind, a number
  // no element has.
  if (p == elementos.end()) throw EqbkNFSeSignatureException("Elemento a assinar desconhecido: " + aElemento);
  assinador->TipoNo = static_cast<int>(p - elementos.begin());
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = 0;
  return assinador->Assinar(aXml, "C1");
}

std::string NamespaceTiposDevel(const TqbkCustomNFSe* aComponente) {
  // A null component is accepted and gives an empty namespace, which IdentificadorArg1Devel in
  // turn answers with an empty identifier.
  return aComponente ? fb::trim(LerChaveCidade(aComponente, kChaveNamespaceTipos)) : std::string();
}

// Unwraps the message held in "arg1", parses it and looks up each name separately from the root,
// so the values need not share a parent. Input it cannot use gives an empty string instead of an
// exception.
std::string IdentificadorArg1Devel(const std::string& aRequisicao, const std::string& aNamespace,
                                   std::initializer_list<const char*> aNomes) {
  if (aNamespace.empty()) return {};
  std::string arg = ExtrairCData(ExtrairConteudoTag("arg1", aRequisicao));
  // Text without any "<" is taken as an escaped message and unescaped once. A message from CDATA
  // already has its tags and is left alone, since unescaping it would turn an "&amp;" in a value
  // into a bare "&" and spoil the XML.
  if (arg.find('<') == std::string::npos) arg = DesescaparXml(arg);
  // Tested before parsing, so a blank or malformed message leaves the identifier empty.
  if (fb::trim(arg).empty() || !fb::xml::Document::isWellFormed(arg)) return {};
  const fb::xml::Document doc = fb::xml::Document::parse(arg);
  // The first element of that name and namespace in document order. The namespace is the city's
  // setting: it is compared as a value, never written into a selection expression.
  const std::function<fb::xml::Node(const fb::xml::Node&, const char*)> primeiro =
      [&](const fb::xml::Node& aNo, const char* aNome) -> fb::xml::Node {
    // The node is tested before its children, and the children in order, which gives document
    // order. An element with the right name in another namespace is passed over, but its children
    // are still searched.
    if (aNo.matches(aNome, aNamespace)) return aNo;
    for (const fb::xml::Node& f : aNo.childElements())
      if (fb::xml::Node n = primeiro(f, aNome)) return n;
    return {};
  };
  std::vector<std::string> valores;
  bool algum = false;
  for (const char* nome : aNomes) {
    const fb::xml::Node n = primeiro(doc.root(), nome);
    const std::string valor = n ? n.text() : std::string();
    // Remembers whether some value was filled. Numero "15", no Serie and Tipo "1" give "15--1",
    // keeping each value in its place; with all three empty the result is "" and not "--".
    algum = algum || !valor.empty();
    valores.push_back(valor);
  }
  return algum ? fb::join(valores, "-") : std::string();
}

// ---- the queries ---------------------------------------------------------------------------------

std::string TqbkConsultarSituacaoLoteRpsDevel::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Read outside consulta, so a blank protocol raises the reader's own exception, before the
  // wrapper applies.
  const std::string protocolo = obrigatorio(*this, "Protocolo");
  return consulta(*this, aComponente, kElementoSituacao, true, [&](const auto& m, const auto& n, const auto& d, const auto& im) {
    return TqbkCustomNFSe::PreencherTemplate(m, n, d, im, protocolo);
  });
}

std::string TqbkConsultarSituacaoLoteRpsDevel::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return ginfes::FormatarModeloAmbienteGinfes(*this, aComponente, aXml, RetornaModeloExterno());
}

std::string TqbkConsultarSituacaoLoteRpsDevel::ObterIdentificadorEnvio(const std::string& aXml) {
  // The protocol tag is looked for directly in the request text, with no namespace check and no
  // parsing of "arg1".
  return textoTag("Protocolo", aXml);
}

std::string TqbkConsultarLoteRpsDevel::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string protocolo = obrigatorio(*this, "Protocolo");
  // Same steps as the situation query; the element name passed here must match the root of this
  // command's template, as it tells the signer what to sign.
  return consulta(*this, aComponente, kElementoLote, true, [&](const auto& m, const auto& n, const auto& d, const auto& im) {
    return TqbkCustomNFSe::PreencherTemplate(m, n, d, im, protocolo);
  });
}

std::string TqbkConsultarLoteRpsDevel::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return ginfes::FormatarModeloAmbienteGinfes(*this, aComponente, aXml, RetornaModeloExterno());
}

std::string TqbkConsultarLoteRpsDevel::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoTag("Protocolo", aXml);
}

std::string TqbkConsultarNFSePorRpsDevel::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // These three are read without the required check, unlike the protocol of the other two queries,
  // and are escaped in the same way.
  const auto texto = [&](const char* aNome) { return fb::xml::escapeText(Parametros().GetValue(aNome)); };
  const std::string numero = texto("NumeroRPS"), serie = texto("SerieRPS"), tipo = texto("TipoRPS");
  return consulta(*this, aComponente, kElementoRps, false, [&](const auto& m, const auto& n, const auto& d, const auto& im) {
    // The RPS values come before the document and registration here, while the protocol queries
    // pass theirs last. The order has to follow that of the template's placeholders.
    return TqbkCustomNFSe::PreencherTemplate(m, n, numero, serie, tipo, d, im);
  });
}

std::string TqbkConsultarNFSePorRpsDevel::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return ginfes::FormatarModeloAmbienteGinfes(*this, aComponente, aXml, RetornaModeloExterno());
}

std::string TqbkConsultarNFSePorRpsDevel::ObterIdentificadorEnvio(const std::string& aXml) {
  // All three parts are listed because a number alone does not identify an RPS: the same number
  // can occur in another series or type.
  return IdentificadorArg1Devel(aXml, NamespaceTiposDevel(Componente()), {"Numero", "Serie", "Tipo"});
}

std::string TqbkConsultarNFSeDevel::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The message is signed first and the result then placed in the outer template, so the signature
  // is made on the query message by itself. This path does not use consulta, so a failure to sign
  // leaves this method as the signer's own exception.
  return ginfes::FormatarModeloAmbienteGinfes(*this, aComponente,
                                              TqbkAssinaturaDevel::Assinar(aXml, aComponente, kElementoNfse),
                                              RetornaModeloExterno());
}

std::string TqbkConsultarNFSeDevel::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoTag("NumeroNfse", aXml);
}

std::string TqbkCancelarNFSeDevel::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoTag("NumeroNfse", aXml);
}

std::string TqbkEnviarLoteRpsDevel::ObterIdentificadorEnvio(const std::string& aXml) {
  // With a single name there is nothing to join: a NumeroLote of "27" gives "27", and a request
  // without one gives an empty identifier.
  return IdentificadorArg1Devel(aXml, NamespaceTiposDevel(Componente()), {"NumeroLote"});
}

}  // namespace fb::nfse::devel
