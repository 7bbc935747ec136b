/*
 * Turns lot sends, queries by RPS and cancellations into messages for a municipal service that
 * takes a certificate XML beside the order instead of a signature. The order is filled first, the
 * certificate from the Extras is checked, and both go into an outer template. Signing commands
 * therefore only settle namespaces. Going the other way, OrdemAuad cuts the certificate off again,
 * so that log identifiers and RPS keys are read from the order alone. LinhasAuad ties the command
 * names to the classes, many of them inherited unchanged, and operations the city lacks are
 * answered by an exception.
 */
#include "fiscal/nfse/providers/qbkAuadCollection.h"

#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkSinSoftCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"

namespace fb::nfse::auad {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// The send compares the reply's Codigo with this whole text, letter case included, before it
// accepts a protocol.
const char* const kCodigoSucesso = "ARQUIVO ENVIADO COM SUCESSO";

// Line breaks are removed from the template before it is filled, so this step never touches breaks
// inside the values put in later.
std::string semQuebras(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The Certificado is read as optional: when it is absent the text stays empty, and
// PrepararCertificadoAuad is the one that refuses it with its own message.
std::string certificadoExtras(TqbkCollectionItem& aItem) {
  std::string c;
  LerParametroExtra(aItem.Parametros().GetValue("Extras"), "Certificado", false, c);
  return c;
}

}  // namespace

// ---- routines ----------------------------------------------------------------------------------------

std::string AjustarNamespacesAuad(const std::string& aXml) {
  // Generated XML carries marker namespaces. The first envio marker becomes the real default
  // namespace plus the ns2 prefix for XML signature, and each tipos marker is deleted, so those
  // elements fall under the default namespace of their parent. For example, a root with the envio
  // marker holding a child with the tipos marker ends as one declaration on the root and a bare
  // child. Text without either marker comes back unchanged.
  const std::string envio = std::string(" xmlns=\"") + kNamespaceEnvioMarcador + "\"";
  std::string x = aXml;
  if (const auto p = x.find(envio); p != std::string::npos)
    x.replace(p, envio.size(),
              std::string(" xmlns=\"") + kNamespaceAbrasfArquivos + "\" xmlns:ns2=\"" + kNamespaceXmlDsig + "\"");
  return fb::replaceAll(x, std::string(" xmlns=\"") + kNamespaceTiposMarcador + "\"", "");
}

// Gate for every certificate used in a message: an empty text and a text lacking the content of
// one of the four elements raise different errors. The uuid is registered as a secret before the
// certificate is returned, so call this before the text can reach a request or a log.
std::string PrepararCertificadoAuad(TqbkCustomNFSe*, const std::string& aCertificado) {
  if (aCertificado.empty()) throw EqbkNFSeCollectionException("Certificado vazio.");
  for (const char* elemento : {"nome", "cpfCnpj", "inscricaoMunicipal", "uuid"})
    if (ExtrairConteudoTag(elemento, aCertificado).empty()) throw EqbkNFSeCollectionException("Certificado inválido.");
  // The uuid authenticates every request: no log or message shows its element's content.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("uuid"));
  return TqbkCustomNFSe::FormatarXml(aCertificado);
}

// Recovers the order from a full request, from its CDATA content, or from a bare order, so callers
// need not know which one they hold.
std::string OrdemAuad(const std::string& aRequisicao) {
  // Only a CDATA section is taken out: a plain order's own escaped texts ("&lt;" in a description)
  // are no message.
  const std::string conteudo =
      aRequisicao.find("<![CDATA[") != std::string::npos ? ExtrairCData(aRequisicao) : aRequisicao;
  // The cut drops the tag and everything after it: "<A>1</A><certificado>x</certificado>" gives
  // "<A>1</A>". The templates must therefore keep the order ahead of the certificate. Without the
  // tag the whole content is returned.
  const auto p = conteudo.find("<certificado>");
  return p == std::string::npos ? conteudo : conteudo.substr(0, p);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAuad() {
  // Commands find each other by these names, as "AssinarXML_ViaProxy" does with "AssinarXML", so
  // renaming a row breaks its callers. Unsupported operations keep their rows too, and running
  // them raises the message of the refusing class.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Auad>()},
      {"AssinarXML", Comando<TqbkAssinarXMLAuad>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAuad>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsAuad>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeAuad>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsAuad>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeAuad>()},
      {"RetornaStringQuebraDeLinha", Comando<sinsoft::TqbkRetornaStringQuebraDeLinhaSinSoft>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf>()},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsAuad>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAuad>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAuad>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAuad>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeAuad>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAuad>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAuad>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<sinsoft::TqbkConsultarNFSePorRPS_ProxyNFSeSinSoft>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAuad>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

// The base registration is not called, so this method adds the rows of LinhasAuad and no others.
void TqbkAuadCollection::RegisterItems() { AdicionarLinhas(LinhasAuad()); }

// ---- TX2 and "signing" -------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_Auad::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The inherited replacement runs first and the namespaces are settled on its result, which goes
  // back through the same reference.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = AjustarNamespacesAuad(aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeAuad::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The proxy generator has a base class of its own, so it needs the same namespace step repeated
  // here. Keep the two overrides alike, or the XML will depend on which command generated it.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = AjustarNamespacesAuad(aXml);
}

void TqbkAssinarXMLAuad::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root item's step by name, not that of a signing class. The answer is the given XML
  // with its namespaces settled, which also covers XML that did not pass through the TX2
  // generators.
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(AjustarNamespacesAuad(Parametros().GetValue("XML")));
}

void TqbkAssinar_ProxyNFSeAuad::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Delegates to the direct command so that both give the same result. The XML has to be set
  // before the run and the response read after it.
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  assinar->Parametros().SetValue("XML", Parametros().GetValue("XML"));
  assinar->InternalExecute(aComponente);
  SetResponse(assinar->GetResponse());
}

// ---- the lot send ------------------------------------------------------------------------------------

void TqbkEnviarLoteRPSAuad::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf::RegisterParams();
  // The certificate travels in the Extras, which TratarXmlEntrada reads through certificadoExtras.
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkEnviarLoteRPSAuad::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const char* const nome = "RecepcionarLoteRps.xml";
  const std::string modelo = semQuebras(aComponente, nome);
  // The certificate is checked before the template is filled, so a missing or incomplete one stops
  // the send here. The values then go in as lot first, certificate second.
  const std::string certificado = PrepararCertificadoAuad(aComponente, certificadoExtras(*this));
  return TqbkCustomNFSe::PreencherTemplate(modelo, nome, TqbkCustomNFSe::FormatarXml(aXml), certificado);
}

std::string TqbkEnviarLoteRPSAuad::ObterIdentificadorEnvio(const std::string& aXml) {
  // The inherited lookup gets the order alone, so the wrapper and the certificate have no part in
  // the identifier.
  return TqbkEnviarLoteRPSAbrasf::ObterIdentificadorEnvio(OrdemAuad(aXml));
}

void TqbkEnviarLoteRPSAuad::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // The inherited keys (an RPS without a prestador Cnpj is keyed with an empty document, never the
  // one of the RPS before it), from the order alone.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(OrdemAuad(aXml));
  // Names are matched without their namespace, so prefixes do not matter. An order with no Rps
  // leaves the key list empty and is not an error.
  if (!doc.SelectNodes("//*[local-name()=\"Rps\"]")) return;
  const fb::xml::XPath& xpath = doc.XPathContext();
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    // The leading dot keeps the search inside the current Rps. Dropping it would search the whole
    // document and could give one RPS the Cnpj of another.
    const fb::xml::Node cnpj = xpath.selectFirst(".//*[local-name()=\"Prestador\"]//*[local-name()=\"Cnpj\"]", rps);
    std::string valores[3];
    const char* const nomes[3] = {"Numero", "Serie", "Tipo"};
    for (int k = 0; k < 3; ++k) {
      const fb::xml::Node valor = xpath.selectFirst(
          fb::formatMessage(".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]", nomes[k]), rps);
      // Numero, Serie and Tipo must exist as elements, and the error names the one not found. The
      // test is on the element, not on its text, so an empty element passes with an empty value.
      if (!valor)
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = valor.text();
    }
    // Without a Cnpj the document part stays empty ("_1_A_1"), not padded into a document of zeros.
    aChaves.push_back(cnpj ? fb::engine::ChavePonteiroRps(cnpj.text(), valores[0], valores[1], valores[2])
                           : fb::engine::ChavePonteiro({{std::string()}, {valores[0]}, {valores[1]}, {valores[2]}}));
  }
}

// ---- refusals ------------------------------------------------------------------------------------------

std::string TqbkConsultarLoteRpsAuad::MontarXMLEnvio(TqbkCustomNFSe*) {
  // Refusing in the message builder means that no request text ever exists for this query.
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

std::string TqbkConsultarNFSeAuad::MontarXMLEnvio(TqbkCustomNFSe*) {
  // The message sends the user to the query by RPS, which this collection does build.
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade. Utilize a consulta por RPS.");
}

std::string TqbkConsultarSituacaoLoteRpsAuad::MontarXMLEnvio(TqbkCustomNFSe*) {
  // This refusal has a different exception type from the two queries above, which matters to
  // callers that catch by type.
  throw EqbkNFSeCollectionException("Consulta de Situação do Lote não disponível para este padrão");
}

void TqbkEnviarSincrono_ProxyNFSeAuad::InternalExecute(TqbkCustomNFSe*) {
  // Synchronous sending has an exception type of its own, so callers can tell it apart from the
  // other refusals.
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarLote_ProxyNFSeAuad::InternalExecute(TqbkCustomNFSe*) {
  // The proxy form refuses at once, before reading a parameter or running the direct command.
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeAuad::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade. Utilize a consulta por RPS.");
}

// ---- the query by RPS and the cancellation ---------------------------------------------------------

void TqbkConsultarNFSePorRpsAuad::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf::RegisterParams();
  // Registered for the Certificado, which MontarXMLEnvio needs.
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkConsultarNFSePorRpsAuad::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  // Parameters are read ahead of the ComoExcecaoNFSe block, so that block covers only the
  // certificate check, the templates and the envelope.
  const std::string certificadoTexto = certificadoExtras(*this);
  return ComoExcecaoNFSe([&] {
    const std::string certificado = PrepararCertificadoAuad(aComponente, certificadoTexto);
    const char* const nomeOrdem = "ConsultarNfsePorRpsEnvio.xml";
    // Inner layer: number, series, type, CNPJ and municipal registration are passed in the order
    // the template expects. The finished order then becomes the first value of the outer template,
    // with the certificate second, and the SOAP envelope goes on last.
    const std::string ordem = TqbkCustomNFSe::FormatarXml(
        TqbkCustomNFSe::PreencherTemplate(semQuebras(aComponente, nomeOrdem), nomeOrdem, numero, serie, tipo,
                                          aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal()));
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, ordem, certificado);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsAuad::ObterIdentificadorEnvio(const std::string& aXml) {
  // Reads the identifier from the order inside the request, as the lot send does.
  return TqbkConsultarNFSePorRpsAbrasf::ObterIdentificadorEnvio(OrdemAuad(aXml));
}

void TqbkCancelarNFSeAuad::RegisterParams() {
  TqbkCancelarNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkCancelarNFSeAuad::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // The note number is the one value demanded here. The city code and the cancellation code may be
  // empty and get their defaults below.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  const std::string certificadoTexto = certificadoExtras(*this);
  return ComoExcecaoNFSe([&] {
    // Defaults are set before the order is filled: an empty city code becomes the component's IBGE
    // code, and an empty cancellation code becomes "2", the same default as in the proxy command.
    if (ibge.empty()) ibge = aComponente->ObterCodigoIBGE();
    if (codigo.empty()) codigo = "2";
    const std::string certificado = PrepararCertificadoAuad(aComponente, certificadoTexto);
    const char* const nomeOrdem = "CancelarNfseEnvio.xml";
    const std::string ordem = TqbkCustomNFSe::FormatarXml(
        TqbkCustomNFSe::PreencherTemplate(semQuebras(aComponente, nomeOrdem), nomeOrdem, numero, aComponente->GetCNPJ(),
                                          aComponente->GetInscricaoMunicipal(), ibge, codigo));
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(semQuebras(aComponente, nome), nome, ordem, certificado);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeAuad::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(OrdemAuad(aXml));
}

// ---- the proxies ---------------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeAuad::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // With validation before sending switched on, the send is refused outright instead of skipping
  // the validation silently.
  if (aComponente->GetValidarEsquemaAntesEnvio())
    throw EqbkNFSeOperacaoIndisponivelException(
        "A opção de validar esquema antes do envio não está disponível para esta cidade.");
  std::string xml = aXml;
  // Whether the text is escaped depends on the city's web service settings, and it happens once,
  // before EnveloparWSDL.
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return EnveloparWSDL(aComponente, xml);
}

// Returns the text as it came, so the proxy adds no envelope; the certificate is joined in the lot
// send's TratarXmlEntrada.
std::string TqbkEnviar_ProxyNFSeAuad::EnveloparWSDL(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

std::string TqbkEnviar_ProxyNFSeAuad::MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) {
  const std::string protocolo = ObterProtocolo(aResposta);
  const std::string codigo = ComoExcecaoNFSe([&] {
    // The message list is read from the reply's CDATA content. Carriage return references are
    // removed first, since one left inside Codigo would become part of its text and could spoil
    // the exact comparison below.
    return webiss20::ValorXPath(
        fb::replaceAll(ExtrairCData(aResposta), "&#xD;", ""),
        "//*[local-name()=\"ListaMensagemRetorno\"]/*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]");
  });
  // Both conditions are needed, because this service reports success as a message too. A valid
  // protocol beside any other Codigo, or none, is treated as a reply without a protocol.
  if (ProtocoloValido(protocolo) && codigo == kCodigoSucesso) return protocolo;
  return RetornoSemProtocolo(aComando);
}

std::string TqbkCancelarNota_ProxyNFSeAuad::ObterCodigoCancelamento() {
  std::string codigo;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoCancelamento", false, codigo);
  // A code made only of blanks counts as missing and gives "2"; any other code is returned as
  // written.
  return fb::trim(codigo).empty() ? std::string("2") : codigo;
}

std::string TqbkCancelarNota_ProxyNFSeAuad::RetornaXPathSucessoCancelamento() {
  // The confirmation element is matched by local name, whatever namespace the reply uses.
  return "//*[local-name()=\"InfConfirmacaoCancelamento\"]";
}

// The refusal test comes first, so the inherited success test is not run on a reply already found
// to be a failure.
bool TqbkCancelarNota_ProxyNFSeAuad::CancelamentoSucesso(const std::string& aResposta) {
  // A message beside a confirmation is a refusal.
  return !CancelamentoFalha(aResposta) && TqbkCancelarNota_ProxyNFSeAbrasf::CancelamentoSucesso(aResposta);
}

}  // namespace fb::nfse::auad
