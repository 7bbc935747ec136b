/*
 * Adapts the ABRASF commands to a city with two sending services, an asynchronous lot and a
 * synchronous GerarNfse, each with its own message element. Generation puts the LoteRps into the
 * template of the chosen service; sends and queries wrap their message in one shared SOAP envelope
 * that differs by request element. The service chosen at generation has to match the command used
 * to send, and VerificarServicoBeloHorizonte is the proxies' check for that. The note query keeps
 * a flag between building its message and choosing its SOAP action, so those two steps depend on
 * their order.
 */
#include "fiscal/nfse/providers/qbkBeloHorizonteCollection.h"

#include <string_view>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkMensagensColecao.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfse::belohorizonte {

namespace {

// These match at any depth and in any namespace, and a lookup reads the first hit, so a general
// name such as "Numero" depends on the order of elements in the message.
const char* const kXPathNumeroLote = "//*[local-name()=\"NumeroLote\"]";
const char* const kXPathNumero = "//*[local-name()=\"Numero\"]";
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";

// The text of the first node the XPath selects in the request without its CDATA markers.
std::string valorSemCData(const std::string& aXml, const char* aXPath) {
  // Inside a CDATA section the message is plain text to a parser; without its markers the elements
  // become visible to the XPath.
  return TqbkSOAPItem::TextoXPathEnvio(fb::engine::RemoveCData(aXml), aXPath);
}

// The service's template filled with the LoteRps of the generated message, its line breaks
// removed: the template's element (EnviarLoteRpsEnvio or GerarNfseEnvio) makes the message.
std::string noModelo(TqbkCustomNFSe* aComponente, const std::string& aServico, const std::string& aXml) {
  // The service name doubles as the template's file name, so it has to be in the spelling
  // NormalizarNomeServico returns.
  const std::string nome = aServico + ".xml";
  const std::string lote = ObterXmlTag(aXml, "LoteRps");
  // Stops here because an empty lot would still fill the template and give a message with nothing
  // in it.
  if (lote.empty()) throw EqbkNFSeException("O XML gerado não contém o LoteRps.");
  // The breaks are removed after filling, so those inside the generated lot go as well. This is
  // the reverse of the envelope, which leaves its payload alone.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(
      TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, lote));
}

// Whether the message holds an element of the name in the ABRASF namespace: the one the collection
// writes its messages in, or the 1.00 package's one a caller's older message may still carry.
bool temElementoAbrasf(TqbkCustomNFSe* aComponente, const std::string& aXml, const char* aNome) {
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    // The namespace is part of the test: an element with the right name in another namespace, or
    // in none, does not count.
    return doc.SelectNode(fb::formatMessage(
        "//*[local-name()=\"%s\" and (namespace-uri()=\"%s\" or namespace-uri()=\"%s\")]", aNome,
        NamespaceBeloHorizonte(aComponente), kNamespaceAbrasf100));
  } catch (const std::exception&) {
    return false;  // not XML: the send's own checks say what is wrong with it
  }
}

}  // namespace

// ---- routines ---------------------------------------------------------------------------------------

std::string NamespaceBeloHorizonte(TqbkCustomNFSe* aComponente) {
  // The one source of the namespace for the service check, the schema validation and the
  // declaration the proxy generator erases; those three have to agree.
  return MensagensDaColecao(aComponente, kNamespaceAbrasf100);
}

// Builds the SOAP message shared by sends, queries and cancellation; each caller supplies only the
// name of its request element.
std::string EnveloparSoapBeloHorizonte(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                       const std::string& aElemento) {
  const char* const nome = "envelope_soap.xml";
  // Line breaks are taken out of the template before it is filled, so the message goes in
  // character for character. Doing it afterwards would also alter the message, and a change to
  // signed content invalidates an XML signature. The values are positional: element name, message,
  // element name again.
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome,
                                           aElemento, aXml, aElemento);
}

// Gets the inner message back out of a SOAP request, the reverse of the enveloping. XML without an
// nfseDadosMsg element is returned whole, just like text that is not XML, so an unwrapped message
// can be passed too.
std::string ExtrairNfseDadosMsgBeloHorizonte(const std::string& aTexto) {
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aTexto);
    if (doc.SelectNode("//*[local-name()=\"nfseDadosMsg\"]")) return ExtrairCData(doc.GetNode().xml(true));
  } catch (const std::exception&) {
    // Not XML: the text as it is.
  }
  return aTexto;
}

// Refuses a message built for the other service: a GerarNfseEnvio given to EnviarLoteRPS, or an
// EnviarLoteRpsEnvio given to GerarNfse. Any other command name passes, and so does text that
// cannot be parsed, since the element is then reported as absent.
void VerificarServicoBeloHorizonte(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aComando) {
  if (aComando == "EnviarLoteRPS" && temElementoAbrasf(aComponente, aXml, "GerarNfseEnvio"))
    throw EqbkNFSeXmlInvalidoServico(kServicoLoteInvalido);
  if (aComando == "GerarNfse" && temElementoAbrasf(aComponente, aXml, "EnviarLoteRpsEnvio"))
    throw EqbkNFSeXmlInvalidoServico(kServicoSincronoInvalido);
}

std::string NormalizarNomeServico(const std::string& aNome) {
  const std::string nome = fb::trim(aNome);
  // A missing name means the lot service. The constant is returned and not the caller's text, so
  // different casing still leads to the same template file.
  if (nome.empty() || fb::iequals(nome, kServicoLote)) return kServicoLote;
  if (fb::iequals(nome, kServicoSincrono)) return kServicoSincrono;
  throw CreateFmt<EqbkNFSeCollectionException>("NomeServico \"%s é inválido.", aNome);
}

// Picks the element by digit count alone: 11.222.333/0001-81 is reduced to 11222333000181, which
// has 14 digits and becomes Cnpj. Every other length is written as Cpf, an empty document
// included; check digits are not tested.
std::string DocumentoPorDigitos(const std::string& aDocumento) {
  const std::string digitos = fb::onlyDigits(aDocumento);
  return digitos.size() == 14 ? "<Cnpj>" + digitos + "</Cnpj>" : "<Cpf>" + digitos + "</Cpf>";
}

std::string InscricaoMunicipalBeloHorizonte(TqbkCustomNFSe* aComponente) {
  const std::string im = aComponente->GetInscricaoMunicipal();
  // The key names the CNPJ, but here it decides about the municipal registration. Only the exact
  // value "1" removes the mask; any other setting sends the registration as configured.
  return LerChaveCidade(aComponente, "RemoveMascaraCNPJ") == "1" ? fb::engine::RemoveMaskChars(im) : im;
}

// Returns quietly when the XML is valid and otherwise throws with the validator's whole text. The
// command is passed only for its utilities object.
void ValidarEsquemaBeloHorizonte(TqbkCustomNFSe* aComponente, TqbkCollectionItem& aComando, const std::string& aXml,
                                 const std::string& aArquivoEsquema) {
  const std::string erros =
      aComando.GetKarstUtils().ValidarXmlXsd(aXml, NamespaceBeloHorizonte(aComponente), aArquivoEsquema);
  if (!erros.empty()) throw EqbkSchemaValidationException(erros);
}

// ---- the collection ---------------------------------------------------------------------------------

TqbkLinhasColecao LinhasBeloHorizonte() {
  // GerarNfse is the one row whose last value is false. The direct and the proxy signing share one
  // class, and the synchronous proxy finds its send through the "GerarNfse" alias listed here.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2BeloHorizonte>(), true},
      {"AssinarXML", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSBeloHorizonte>(), true},
      {"GerarNfse", Comando<TqbkGerarNFSeBeloHorizonte>(), false},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsBeloHorizonte>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsBeloHorizonte>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsBeloHorizonte>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeBeloHorizonte>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeBeloHorizonte>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSe>(), true},
      {"RetornaChave", Comando<TqbkRetornaChaveBeloHorizonte>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaBeloHorizonte>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeBeloHorizonte>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeBeloHorizonte>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeBeloHorizonte>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeBeloHorizonte>(), true},
  };
}

void TqbkBeloHorizonteCollection::RegisterItems() {
  // The ABRASF rows have to exist before the city's own rows are added over them.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasBeloHorizonte());
}

// ---- the sends --------------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSBeloHorizonte::ElementoRequisicao() { return "RecepcionarLoteRpsRequest"; }

std::string TqbkEnviarLoteRPSBeloHorizonte::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The element comes from a virtual method, so the synchronous send reuses this envelope by
  // overriding the name alone.
  return EnveloparSoapBeloHorizonte(aComponente, aXml, ElementoRequisicao());
}

std::string TqbkEnviarLoteRPSBeloHorizonte::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string lote = valorSemCData(aXml, kXPathNumeroLote);
  // The lot number identifies the send; a message without one falls back to its first Numero.
  return lote.empty() ? valorSemCData(aXml, kXPathNumero) : lote;
}

// Step that GerarPonteirosRps calls to turn the request into XML whose RPS can be read; the
// synchronous send replaces it.
std::string TqbkEnviarLoteRPSBeloHorizonte::RequisicaoDasChaves(const std::string& aRequisicao) {
  return fb::engine::RemoveCData(aRequisicao);
}

// Writes the pointer files that link each RPS to this request's log. The reply only decides
// whether to write, through its protocol; the keys come from the RPS in the request.
void TqbkEnviarLoteRPSBeloHorizonte::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                       const std::string& aResposta) {
  std::string protocolo;
  // The carriage return entity would otherwise stay in the protocol and keep an empty one from
  // being recognised.
  if (!LerValorXPath(fb::replaceAll(aResposta, "&#xD;", ""), kXPathProtocolo, protocolo)) return;
  protocolo = fb::trim(protocolo);
  // No protocol, or "0", means nothing was accepted, so no pointer is written.
  if (protocolo.empty() || protocolo == "0") return;
  std::vector<std::string> chaves;
  ObterChavesRps(RequisicaoDasChaves(aRequisicao), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// A lot send with other SOAP data: envelope, identifier and pointer rule are inherited, so here
// too a reply without a Protocolo writes no pointers.
TqbkGerarNFSeBeloHorizonte::TqbkGerarNFSeBeloHorizonte()
    : TqbkEnviarLoteRPSBeloHorizonte(TqbkDadosSoap{"GerarNfse", "gerar_nfse_", "GerarNfse", "", 8}) {}

std::string TqbkGerarNFSeBeloHorizonte::ElementoRequisicao() { return "GerarNfseRequest"; }

std::string TqbkGerarNFSeBeloHorizonte::RequisicaoDasChaves(const std::string& aRequisicao) {
  // Takes the message out of nfseDadosMsg, where the lot send only drops the CDATA markers and
  // searches the whole envelope.
  return ExtrairNfseDadosMsgBeloHorizonte(aRequisicao);
}

// ---- the queries and the cancellation ---------------------------------------------------------------

std::string TqbkConsultarSituacaoLoteRpsBeloHorizonte::InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) {
  // Each query and the cancellation repeat this override because they derive from different
  // commands; the shared function keeps the mask rule the same in all of them.
  return InscricaoMunicipalBeloHorizonte(aComponente);
}
std::string TqbkConsultarSituacaoLoteRpsBeloHorizonte::EnveloparSoap(TqbkCustomNFSe* aComponente,
                                                                     const std::string& aXml) {
  return EnveloparSoapBeloHorizonte(aComponente, aXml, "ConsultarSituacaoLoteRpsRequest");
}
std::string TqbkConsultarSituacaoLoteRpsBeloHorizonte::ObterIdentificadorEnvio(const std::string& aXml) {
  // The query is known by the protocol it asks about, as is the lot query below.
  return valorSemCData(aXml, kXPathProtocolo);
}

std::string TqbkConsultarLoteRpsBeloHorizonte::InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) {
  return InscricaoMunicipalBeloHorizonte(aComponente);
}
std::string TqbkConsultarLoteRpsBeloHorizonte::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnveloparSoapBeloHorizonte(aComponente, aXml, "ConsultarLoteRpsRequest");
}
std::string TqbkConsultarLoteRpsBeloHorizonte::ObterIdentificadorEnvio(const std::string& aXml) {
  return valorSemCData(aXml, kXPathProtocolo);
}

std::string TqbkConsultarNFSePorRpsBeloHorizonte::InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) {
  return InscricaoMunicipalBeloHorizonte(aComponente);
}
std::string TqbkConsultarNFSePorRpsBeloHorizonte::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnveloparSoapBeloHorizonte(aComponente, aXml, "ConsultarNfsePorRpsRequest");
}
// Names the query by the three parts that identify an RPS: number 15, series A and type 1 give
// "15-A-1". Without a number the result is empty, whatever the other parts hold.
std::string TqbkConsultarNFSePorRpsBeloHorizonte::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xml = fb::engine::CompactXml(fb::engine::RemoveCData(aXml));
  const std::string numero = TextoXPathEnvio(xml, kXPathNumero);
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s-%s", numero, TextoXPathEnvio(xml, "//*[local-name()=\"Serie\"]"),
                           TextoXPathEnvio(xml, "//*[local-name()=\"Tipo\"]"));
}

std::string TqbkConsultarNFSeBeloHorizonte::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  TqbkParams& p = Parametros();
  const auto vazio = [&](const char* aNome) { return fb::trim(p.GetValue(aNome)).empty(); };
  // The range query is chosen when a note number is given, at least one date is blank and neither
  // customer nor intermediary is set. Number 120 with only DataInicial goes this way and the lone
  // date is not sent; with both dates it stays an ordinary query. The flag is set anew on every
  // run, so an earlier query does not carry over.
  porFaixa_ = !vazio("NumeroNFSe") && (vazio("DataInicial") || vazio("DataFinal")) && vazio("TomadorCPFCNPJ") &&
              vazio("IntermediarioCPFCNPJ");
  if (!porFaixa_) return TqbkConsultarNFSeAbrasf::MontarXMLEnvio(aComponente);
  return ComoExcecaoNFSe([&] {
    const char* const nome = "ConsultarNfseFaixa.xml";
    // The number comes from a parameter and is put into the template as raw text, so characters
    // such as "&" have to be escaped first.
    const std::string numero = fb::xml::escapeText(fb::trim(p.GetValue("NumeroNFSe")));
    // The number is passed twice, as first and last of the range: 120 asks for 120 to 120, one
    // note.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, DocumentoPrestador(aComponente),
        InscricaoMunicipalRequisicao(aComponente), numero, numero);
    // Calls the shared function directly, because this class's EnveloparSoap would write the
    // element of the ordinary query.
    return EnveloparSoapBeloHorizonte(aComponente, TratarXmlEntrada(aComponente, x), "ConsultarNfsePorFaixaRequest");
  });
}
TqbkOpcoesEnvioSoap TqbkConsultarNFSeBeloHorizonte::RetornaOpcoesEnvio() {
  TqbkOpcoesEnvioSoap opcoes = TqbkConsultarNFSeAbrasf::RetornaOpcoesEnvio();
  // Reads the flag MontarXMLEnvio has set, so the message has to be built before the options are
  // asked for; otherwise action and body could name different operations.
  if (porFaixa_) opcoes.SoapAction = "ConsultarNfsePorFaixa";
  return opcoes;
}
std::string TqbkConsultarNFSeBeloHorizonte::InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) {
  return InscricaoMunicipalBeloHorizonte(aComponente);
}
std::string TqbkConsultarNFSeBeloHorizonte::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnveloparSoapBeloHorizonte(aComponente, aXml, "ConsultarNfseRequest");
}
std::string TqbkConsultarNFSeBeloHorizonte::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string numero = valorSemCData(aXml, "//*[local-name()=\"NumeroNfse\"]");
  // A range message carries its number as NumeroNfseInicial, so that is tried when NumeroNfse is
  // absent.
  return numero.empty() ? valorSemCData(aXml, "//*[local-name()=\"NumeroNfseInicial\"]") : numero;
}
std::string TqbkConsultarNFSeBeloHorizonte::MontarFiltroTomador(TqbkCustomNFSe* aComponente,
                                                               const std::string& aCpfCnpj,
                                                               const std::string& aInscricaoMunicipal) {
  const char* const nome = "Tomador.xml";
  // The values are positional: the finished Cpf or Cnpj element first, then the registration.
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)),
                                           nome, DocumentoPorDigitos(aCpfCnpj), aInscricaoMunicipal);
}
std::string TqbkConsultarNFSeBeloHorizonte::MontarFiltroIntermediario(TqbkCustomNFSe* aComponente,
                                                                     const std::string&,
                                                                     const std::string& aCpfCnpj,
                                                                     const std::string& aInscricaoMunicipal) {
  // The city's note query identifies the intermediary by its document and registration only: a
  // name there is refused by its schema, so none is written.
  const char* const nome = "IntermediarioServico.xml";
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)),
                                           nome, DocumentoPorDigitos(aCpfCnpj), aInscricaoMunicipal);
}

std::string TqbkCancelarNFSeBeloHorizonte::InscricaoMunicipalRequisicao(TqbkCustomNFSe* aComponente) {
  return InscricaoMunicipalBeloHorizonte(aComponente);
}
std::string TqbkCancelarNFSeBeloHorizonte::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return EnveloparSoapBeloHorizonte(aComponente, aXml, "CancelarNfseRequest");
}
std::string TqbkCancelarNFSeBeloHorizonte::ObterIdentificadorEnvio(const std::string& aXml) {
  // Takes the first Numero of the cancellation request as its identifier.
  return valorSemCData(aXml, kXPathNumero);
}

// ---- the TX2 generations ----------------------------------------------------------------------------

void TqbkGerarXMLPorTX2BeloHorizonte::RegisterParams() {
  TqbkGerarXMLPorTX2_Abrasf::RegisterParams();
  // The default keeps callers that never set NomeServico on the lot service.
  Parametros().RegistrarParametro("NomeServico", kServicoLote);
}

std::string TqbkGerarXMLPorTX2BeloHorizonte::RetornaSecaoMapping() { return "ENVIAR"; }

void TqbkGerarXMLPorTX2BeloHorizonte::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_Abrasf::LerArquivoTx2(aComponente);
  // Settled here, before the XML is built: a wrong name stops the command early, and
  // SubstituirDelimitadorLinha finds servico_ already in its canonical spelling.
  servico_ = NormalizarNomeServico(Parametros().GetValue("NomeServico"));
}

void TqbkGerarXMLPorTX2BeloHorizonte::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  // The template comes last, so the lot it receives already has its line delimiters replaced. The
  // proxy version below works in the opposite order.
  aXml = noModelo(aComponente, servico_, aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeBeloHorizonte::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente,
                                                                           std::string& aXml) {
  // The proxy has no NomeServico parameter of its own here; the name is read from Extras, and an
  // absent one becomes the lot service.
  std::string extras = Parametros().GetValue("Extras"), nome;
  LerParametroExtra(extras, "NomeServico", false, nome);
  const std::string servico = NormalizarNomeServico(nome);
  const std::string declaracao = " xmlns=\"" + NamespaceBeloHorizonte(aComponente) + "\"";
  // Removes the first occurrence only, and only when the text matches exactly, double quotes and
  // leading space included.
  if (const auto p = aXml.find(declaracao); p != std::string::npos) aXml.erase(p, declaracao.size());
  // An ampersand escaped twice is brought back to one level: "A &amp;amp; B" becomes "A &amp; B",
  // which a parser reads as "A & B".
  aXml = noModelo(aComponente, servico, fb::replaceAll(aXml, "&amp;amp;", "&amp;"));
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
}

// ---- the print register and the simple commands ------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSe::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                             const std::string& aNumero, const std::string& aSerie,
                                                             const std::string& aTipo) {
  // The log holds the SOAP request, so the inner message is taken out first and the inherited
  // search by CNPJ, number, series and type runs on that.
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(ExtrairNfseDadosMsgBeloHorizonte(aLog), aCnpj, aNumero,
                                                                aSerie, aTipo);
}

void TqbkRetornaChaveBeloHorizonte::RegisterParams() {
  TqbkRetornaChaveAbrasf::RegisterParams();
  Parametros().RegistrarParametro("CodigoCancelamento", "");
}

void TqbkRetornaChaveBeloHorizonte::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Runs the general start of a command and leaves out the ABRASF key building, which this method
  // replaces.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  // Note 120 with code 2 gives "120_2". ObterCodigoCancelamento of the cancellation proxy splits a
  // key at this underscore, so the format has to change in both places.
  SetResponse(numero + "_" + codigo);
}

// ---- proxies ----------------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeBeloHorizonte::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The schema is checked only when the component asks for it, while the service check after it
  // runs in every case.
  if (aComponente->GetValidarEsquemaAntesEnvio())
    ValidarEsquemaBeloHorizonte(aComponente, *this, aXml, aComponente->LocalizarArquivo(kEsquema, 0));
  VerificarServicoBeloHorizonte(aComponente, aXml, "EnviarLoteRPS");
  return aXml;
}

TqbkCollectionItem* TqbkEnviarSincrono_ProxyNFSeBeloHorizonte::ObterComandoEnvio(TqbkCustomNFSe* aComponente) {
  // Looked up by alias in the collection, so the GerarNfse row has to stay registered under this
  // name.
  return aComponente->ObterComando("GerarNfse");
}

// Runs the synchronous send on behalf of the proxy: it validates if asked to, checks that the
// message fits GerarNfse, passes it to that command and converts the answer into the proxy's own
// reply. Both checks come before the hand-over, so a refused message neither reaches the service
// nor changes the send command's parameters.
void TqbkEnviarSincrono_ProxyNFSeBeloHorizonte::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = Parametros().GetValue("XML");
  if (aComponente->GetValidarEsquemaAntesEnvio()) {
    // The city's folder under the schema folder, the file name after a separator.
    const std::string esquema = fb::engine::IncluirBarraFinal(ResolverCaminho(aComponente->GetDiretorioEsquemas())) +
                                aComponente->GetCidade() + "/" + kEsquema;
    ValidarEsquemaBeloHorizonte(aComponente, *this, xml, esquema);
  }
  TqbkCollectionItem* envio = ObterComandoEnvio(aComponente);
  VerificarServicoBeloHorizonte(aComponente, xml, "GerarNfse");
  // The send reads its message from its own parameter, which therefore has to be set before it is
  // run.
  envio->Parametros().SetValue("XML", xml);
  envio->InternalExecute(aComponente);
  // The send command is passed along with its response, so it has to have finished before this
  // reply is built.
  SetResponse(MontarRetornoSincrono(aComponente, envio->GetResponse(), envio));
}

std::string TqbkCancelarNota_ProxyNFSeBeloHorizonte::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterCodigoIBGE();
}

// Finds the cancellation code in the note key or, failing that, in Extras. "120_1" gives "1";
// "120" gives the CodigoCancelamento of Extras, or "2" when that is blank.
std::string TqbkCancelarNota_ProxyNFSeBeloHorizonte::ObterCodigoCancelamento() {
  const std::string chave = Parametros().GetValue("ChaveNota");
  if (chave.find('_') == std::string::npos) {
    std::string extras = Parametros().GetValue("Extras"), codigo;
    LerParametroExtra(extras, "CodigoCancelamento", false, codigo);
    return fb::trim(codigo).empty() ? std::string("2") : codigo;
  }
  const std::vector<std::string> partes = fb::split(chave, '_');
  // A key with an underscore promises a code, so "120_" raises an error and does not fall back to
  // Extras or to the default.
  if (partes.size() < 2 || fb::trim(partes[1]).empty()) throw EqbkNFSeException(kCodigoCancelamentoAusente);
  return partes[1];
}

}  // namespace fb::nfse::belohorizonte
