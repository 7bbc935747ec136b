/*
 * Builds, signs and unwraps the SOAP messages of one ABRASF-style NFS-e provider and registers the
 * commands that do it. LinhasFiorilli ties each command name to its class, and the proxy commands
 * find their plain counterparts by those same names through ObterComando. A plain request reads
 * Login and Senha from the Extras first, fills the city's templates, is signed where the operation
 * asks for it and ends in EnveloparSoap. Values become XML text once, on their way into a
 * template, while ready-made fragments and signed pieces go in as they are. Signatures run from
 * the inner element to the outer one, because a later change inside a signed element would break
 * its digest.
 */
#include "fiscal/nfse/providers/qbkFiorilliCollection.h"

#include <exception>
#include <filesystem>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::fiorilli {

namespace {

// local-name() matches the element whatever its prefix or default namespace, and the leading
// slashes find it at any depth. The same path picks the declarations to sign, checks them
// afterwards and finds the RPS of a substitution.
const char* const kXPathDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";

// A template of the city without its line breaks, filled.
template <typename... Args>
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const Args&... aValores) {
  // The template loses its line breaks before the values go in, so a break inside a value is not
  // touched by this step.
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                           aNome, aValores...);
}

void registrar(TqbkCollectionItem& aItem, std::initializer_list<const char*> aNomes) {
  for (const char* nome : aNomes) aItem.Parametros().RegistrarParametro(nome);
}

std::string extra(TqbkCollectionItem& aItem, const char* aNome) {
  // It starts empty, so a key the read does not fill comes back as empty text, which the callers
  // take as absent before they try their next source.
  std::string v;
  LerParametroExtra(aItem.Parametros().GetValue("Extras"), aNome, false, v);
  return fb::trim(v);
}

// Case and outer blanks do not matter, so " TRUE " counts; any other text, such as "1" or "sim",
// means asynchronous.
bool envioSincrono(TqbkCollectionItem& aItem) { return fb::iequals(extra(aItem, "EnvioSincrono"), "true"); }

// A signer with the component's certificate.
void configurarAssinador(TqbkQuoin& aAssinador, TqbkCustomNFSe* aComponente) {
  aAssinador.UsarCertificadoDe(aComponente);
  aAssinador.RemoverAcentos = aComponente->GetRemoverAcentos();
  aAssinador.TipoNo = 4;  // the element is named below, on the signer itself
}

// The Id of every InfDeclaracaoPrestacaoServico with a non-blank Id in the document, in order.
std::vector<std::string> idsDeclaracoes(const std::string& aXml) {
  std::vector<std::string> ids;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // Without declarations the list is empty, and AssinarLoteFiorilli then goes straight to the
  // lot's signature.
  if (!doc.SelectNodes(kXPathDeclaracao)) return ids;
  // Repeated Ids are kept as they come. The trimming and the skipping of blank Ids must match
  // exigirDeclaracoesAssinadas, so that the check demands a signature of just the declarations
  // handed to the signer.
  for (const fb::xml::Node& n : doc.GetNodeList())
    if (std::string id = fb::trim(n.attribute("Id").value_or("")); !id.empty()) ids.push_back(id);
  return ids;
}

// An InfDeclaracaoPrestacaoServico that carries an Id but no signature of its own beside it (in
// its Rps) means the signer missed it: raised, never sent unsigned.
void exigirDeclaracoesAssinadas(const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes(kXPathDeclaracao)) return;
  // The path below is relative, so it is evaluated with each node of this document as its starting
  // point, not from the root.
  const fb::xml::XPath& xpath = doc.XPathContext();
  for (const fb::xml::Node& n : doc.GetNodeList()) {
    const std::string id = fb::trim(n.attribute("Id").value_or(""));
    if (id.empty()) continue;
    // Only siblings of the declaration are looked at: an Rps holding the declaration and a
    // Signature passes, while a Signature nested inside the declaration or placed higher up, such
    // as the lot's, does not count.
    if (!xpath.selectFirst("../*[local-name()=\"Signature\"]", n))
      throw EqbkNFSeSignatureException("O RPS \"" + id + "\" ficou sem assinatura");
  }
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasFiorilli() {
  // The names are the keys of the look-ups further down ("EnviarLoteRPSSincrono",
  // "ConsultarNFSePorRPS", "ConsultarNFSe"), so renaming a row means changing its caller too.
  // AssinarXML and AssinarXML_ViaProxy share one class, which makes both routes sign alike. The
  // synchronous send carries its SOAP settings in its row, whereas the asynchronous one has them
  // in its constructor.
  return {
      {"AssinarXML", Comando<TqbkAssinarXmlFiorilli>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSFiorilli>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsFiorilli>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsFiorilli>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeFiorilli>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeFiorilli>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeFiorilli>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaFiorilli>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Fiorilli>(), true},
      {"EnviarLoteRPSSincrono",
       ComandoSoap<TqbkEnviarSincronoFiorilli>({"recepcionarLoteRpsSincrono", "enviar_lote_sincrono_",
                                                "recepcionarLoteRpsSincrono", "RecepcionarLoteRpsSincrono.xml", 8,
                                                std::vector<std::string>{"XML", "Extras"},
                                                "//*[local-name()=\"NumeroLote\"]"}),
       true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentFiorilli>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeFiorilli>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXmlFiorilli>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeFiorilli>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeFiorilli>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeFiorilli>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeFiorilli>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeFiorilli>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeFiorilli>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeFiorilli>(), true},
  };
}

void TqbkFiorilliCollection::RegisterItems() {
  // The general ABRASF rows go in first, and the provider's own are added to a list that already
  // holds them.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasFiorilli());
}

// ---- routines of the unit --------------------------------------------------------------------------

void LerLoginSenhaFiorilli(const std::string& aExtras, const char* aOperacao, std::string& aLogin, std::string& aSenha) {
  LerParametroExtra(aExtras, "Login", false, aLogin);
  LerParametroExtra(aExtras, "Senha", false, aSenha);
  // Trimming comes before the test, so a Senha made only of blanks is refused just like a missing
  // one.
  aLogin = fb::trim(aLogin);
  aSenha = fb::trim(aSenha);
  // Both values are required. aOperacao serves only to word the message, as in "Parâmetros Extras
  // para Envio".
  if (aLogin.empty() || aSenha.empty())
    throw EqbkNFSeCollectionException(std::string("Parâmetros Extras para ") + aOperacao +
                                      ": Login=12345678000190;Senha=1234");
  // Both go in as XML text, so neither can change the message; the password, the password
  // element's content, is masked in every log and message of the run.
  const std::string senhaTexto = fb::xml::escapeText(aSenha);
  // The secret is registered by its element and not by its value. Callers run this routine before
  // they fill any template with the password, and that order has to stay, or a request could reach
  // a log before the mask exists.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("password"));
  // From here on both results are escaped text: "a&b" has become "a&amp;b". Callers put them into
  // the templates as they are, since a second escape would change the credentials.
  aLogin = fb::xml::escapeText(aLogin);
  aSenha = senhaTexto;
}

bool AssinaturaDesabilitadaFiorilli(TqbkCustomNFSe* aComponente) {
  const fb::IniFile* locais = aComponente->GetArquivoLocaisIni();
  // Any non-empty value under the city's section turns signing off, "0" and "false" included; to
  // sign, the key must be absent or empty. Without the INI signing stays on.
  return locais && !locais->readString(aComponente->GetCidade(), "AssinaturaDesabilitada").empty();
}

std::string DocumentoFiorilli(TqbkCustomNFSe* aComponente, const std::string& aDocumento) {
  // The choice goes by length alone: 14 characters take the CNPJ template and every other length
  // the CPF one. A CNPJ with its punctuation has 18 characters and would therefore be sent as a
  // CPF, so the document must come as bare digits.
  const char* const nome = aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  // The "nfse:" prefix is removed after filling, so the fragment goes into the cancellation and
  // substitution templates with unprefixed elements.
  return fb::replaceAll(preencher(aComponente, nome, fb::xml::escapeText(aDocumento)), "nfse:", "");
}

// ---- AssinarXML ----------------------------------------------------------------------------------

std::string TqbkAssinarXmlFiorilli::AssinarLoteFiorilli(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string idLote;
  // The lot's Id is read up front and used only in the last step, where it tells the signer which
  // element the signature refers to.
  LerValorXPath(aXml, "//*[local-name()=\"LoteRps\"]/@Id", idLote);

  TqbkQuoin assinador;
  configurarAssinador(assinador, aComponente);
  assinador.ModoAssinatura = 0;
  std::string xml = aXml;
  // Every RPS on the one parsed lot: each signature right after its InfDeclaracaoPrestacaoServico.
  if (const std::vector<std::string> ids = idsDeclaracoes(xml); !ids.empty()) {
    assinador.ModoAssinatura2 = 1;
    assinador.Assinador().SetNomeElemento("InfDeclaracaoPrestacaoServico");
    assinador.Assinador().SetCaminhoNo(std::string());
    xml = assinador.AssinarVarios(xml, ids);
    // The check sits between the two steps, so a missed RPS stops the run before the lot is signed
    // around it.
    exigirDeclaracoesAssinadas(xml);
  }
  // The signer is reused, so its mode and element name must be set again; otherwise this call
  // would still aim at the declarations. The lot goes last because its signed content includes the
  // RPS signatures just added.
  assinador.ModoAssinatura2 = 2;
  assinador.Assinador().SetNomeElemento("LoteRps");
  assinador.Assinador().SetCaminhoNo(std::string());
  return assinador.Assinar(xml, idLote);
}

void TqbkAssinarXmlFiorilli::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  // With signing turned off the XML goes back exactly as it came: no automatic Ids and no
  // character treatment either.
  if (AssinaturaDesabilitadaFiorilli(aComponente)) {
    SetResponse(xml);
    return;
  }
  if (aComponente->GetConfiguracoesWebService().IdRpsAutomatico) {
    std::string raiz;
    // Malformed text leaves the root name empty instead of failing in the parser here, and the
    // renumbering below is then skipped.
    if (fb::xml::Document::isWellFormed(xml)) raiz = fb::xml::Document::parse(xml).root().localName();
    // Only the two lot requests get automatic Ids, compared without prefix or case; a document
    // with any other root keeps the Ids it brought.
    if (fb::iequals(raiz, "EnviarLoteRpsEnvio") || fb::iequals(raiz, "EnviarLoteRpsSincronoEnvio")) {
      TqbkQuoin ids;
      ids.IdTag = aComponente->GetConfiguracoesWebService().IdTag;
      ids.XPathNoRps = kXPathDeclaracao;
      // The Ids must be final before AssinarLoteFiorilli runs, because each signature refers to
      // its element by Id.
      xml = ids.AssinarRpsComplementar(aComponente, xml);
    }
  }
  // Accents and characters are settled before signing, since altering a signed text afterwards
  // would invalidate its digest.
  xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
  SetResponse(AssinarLoteFiorilli(aComponente, xml));
}

// ---- EnviarLoteRPS and EnviarLoteRPSSincrono -------------------------------------------------------

TqbkEnviarLoteRPSFiorilli::TqbkEnviarLoteRPSFiorilli()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "RecepcionarLoteRps.xml", 0,
                               std::vector<std::string>{"XML", "Extras"}, "//*[local-name()=\"NumeroLote\"]"}) {}

std::string TqbkEnviarLoteRPSFiorilli::CarregarTemplateEnvio(TqbkCustomNFSe* aComponente) {
  // The template is returned with its line breaks, unlike those that go through preencher.
  return aComponente->LoadTemplate(RetornaNomeArquivoTemplate());
}

std::string TqbkEnviarLoteRPSFiorilli::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string xml = Parametros().GetValue("XML");
  std::string login, senha;
  // The credentials are read before the schema check, so a missing Login or Senha is reported
  // first, even when the lot itself is invalid.
  LerLoginSenhaFiorilli(Parametros().GetValue("Extras"), "Envio", login, senha);
  // The lot is validated alone, before it is wrapped in the request and the envelope, which the
  // lot's schema does not describe.
  TqbkCollectionUtils::ValidarEsquemaCidade(aComponente, xml, kNamespaceNfse, kEsquemaLote);
  // The lot goes in as markup, not escaped, and so keeps the signatures it carries; login and
  // password already come escaped from LerLoginSenhaFiorilli.
  const std::string requisicao =
      TqbkCustomNFSe::PreencherTemplate(CarregarTemplateEnvio(aComponente), RetornaNomeArquivoTemplate(), xml, login, senha);
  return EnveloparSoap(aComponente, requisicao);
}

void TqbkEnviarLoteRPSFiorilli::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  ChavesRpsAbrasf2x(aXml, aChaves);
}

// ---- the queries -----------------------------------------------------------------------------------

void TqbkConsultarLoteRpsFiorilli::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"Protocolo", "Extras"});
}

std::string TqbkConsultarLoteRpsFiorilli::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo, login, senha;
  // The parameters are read outside ComoExcecaoNFSe, so their errors leave in their own type; only
  // the filling and enveloping below pass through that wrapper.
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  LerLoginSenhaFiorilli(Parametros().GetValue("Extras"), "Consulta", login, senha);
  return ComoExcecaoNFSe([&] {
    // The values are matched by position, not by name, so their order must follow the template's.
    // Here the taxpayer comes first and the protocol third.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), aComponente->GetCNPJ(),
                                    aComponente->GetInscricaoMunicipal(), fb::xml::escapeText(protocolo), login, senha);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarLoteRpsFiorilli::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
}

void TqbkConsultarNFSePorRpsFiorilli::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"});
}

std::string TqbkConsultarNFSePorRpsFiorilli::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const auto texto = [&](const char* aNome) { return fb::xml::escapeText(Parametros().GetValue(aNome)); };
  // No check is made on these three: an empty one goes into the request empty, and the provider's
  // reply has to tell.
  const std::string numero = texto("NumeroRPS"), serie = texto("SerieRPS"), tipo = texto("TipoRPS");
  std::string login, senha;
  LerLoginSenhaFiorilli(Parametros().GetValue("Extras"), "Consulta", login, senha);
  return ComoExcecaoNFSe([&] {
    // The order differs from the lot query: the RPS identification comes first and the taxpayer
    // after it.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), numero, serie, tipo, aComponente->GetCNPJ(),
                                    aComponente->GetInscricaoMunicipal(), login, senha);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsFiorilli::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
}

void TqbkConsultarNFSeFiorilli::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM", "IntermediarioRazaoSocial",
                    "IntermediarioCPFCNPJ", "IntermediarioIM", "CompetenciaDataInicial", "CompetenciaDataFinal",
                    "Pagina", "Extras"});
}

std::string TqbkConsultarNFSeFiorilli::MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                                           const std::string& aInscricaoMunicipal) {
  // The length is measured on text the caller has already escaped. Digits are not changed by
  // escaping, so 14 still means a CNPJ, and the value must not be escaped again here.
  const char* const documento = aCpfCnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  // The document fragment is filled first and then nested as the first value of the Tomador
  // template, with the municipal registration second.
  return preencher(aComponente, "Tomador.xml",
                   TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(documento), documento, aCpfCnpj),
                   aInscricaoMunicipal);
}

std::string TqbkConsultarNFSeFiorilli::MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string&,
                                                                 const std::string& aCpfCnpj,
                                                                 const std::string& aInscricaoMunicipal) {
  // The intermediary is identified by document and municipal registration, with the same length
  // rule as the Tomador: 14 characters for a CNPJ, anything else for a CPF.
  const char* const documento = aCpfCnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return preencher(aComponente, "IntermediarioServico.xml",
                   TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(documento), documento, aCpfCnpj),
                   aInscricaoMunicipal);
}

std::string TqbkConsultarNFSeFiorilli::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  LerLoginSenhaFiorilli(Parametros().GetValue("Extras"), "Consulta", login, senha);
  return ComoExcecaoNFSe([&] {
    // Every value goes in as XML text.
    const auto texto = [&](const char* aNome) { return fb::xml::escapeText(Parametros().GetValue(aNome)); };
    const std::string numero = texto("NumeroNFSe");
    const std::string dataInicial = texto("DataInicial"), dataFinal = texto("DataFinal");
    const std::string competenciaInicial = texto("CompetenciaDataInicial"),
                      competenciaFinal = texto("CompetenciaDataFinal");
    const std::string tomadorDocumento = texto("TomadorCPFCNPJ"), tomadorIM = texto("TomadorIM");
    const std::string intermediarioDocumento = texto("IntermediarioCPFCNPJ"), intermediarioIM = texto("IntermediarioIM");
    std::string pagina = texto("Pagina");
    // The request always carries a page, so a caller that names none gets the first one.
    if (pagina.empty()) pagina = "1";

    const std::string prestador =
        preencher(aComponente, "Prestador.xml", aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal());
    // A filter without its value becomes empty text but is still passed below, which keeps the
    // later values in their positions.
    const std::string filtroNumero = numero.empty() ? std::string() : MontarFiltroNumeroNfse(aComponente, numero);
    // Both ends are needed: with only DataInicial given, the period is left out altogether and the
    // query is not limited by date. The competence period follows the same rule.
    const std::string periodo = dataInicial.empty() || dataFinal.empty()
                                    ? std::string()
                                    : MontarFiltroPeriodoEmissao(aComponente, dataInicial, dataFinal);
    const std::string competencia =
        competenciaInicial.empty() || competenciaFinal.empty()
            ? std::string()
            : preencher(aComponente, "PeriodoCompetencia.xml", competenciaInicial, competenciaFinal);
    // The document decides: a TomadorIM given without TomadorCPFCNPJ adds no filter. The
    // intermediary works the same way.
    const std::string tomador =
        tomadorDocumento.empty() ? std::string() : MontarFiltroTomador(aComponente, tomadorDocumento, tomadorIM);
    const std::string intermediario =
        intermediarioDocumento.empty()
            ? std::string()
            : MontarFiltroIntermediario(aComponente, std::string(), intermediarioDocumento, intermediarioIM);
    const char* const nome = "consultarNfseServicoPrestado.xml";
    // Nine values in the template's fixed order; the fragments before the page are finished XML
    // and are not escaped again.
    const std::string x = preencher(aComponente, nome, prestador, filtroNumero, periodo, competencia, tomador,
                                    intermediario, pagina, login, senha);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeFiorilli::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

void TqbkCancelarNFSeFiorilli::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"NumeroNFSe", "CodigoMunicipioIBGE", "CodigoCancelamento", "Extras"});
}

std::string TqbkCancelarNFSeFiorilli::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  LerLoginSenhaFiorilli(Parametros().GetValue("Extras"), "Cancelamento", login, senha);
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // The municipality comes from the first source that has it: the parameter, then
  // "CodigoMunicipio" in the Extras, then the component's own IBGE code.
  std::string municipio = fb::trim(Parametros().GetValue("CodigoMunicipioIBGE"));
  if (municipio.empty()) municipio = extra(*this, "CodigoMunicipio");
  if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // Only "0", blanks around it ignored, is replaced by "2". Any other code, an empty one included,
  // goes on as given.
  if (fb::trim(codigo) == "0") codigo = "2";
  return ComoExcecaoNFSe([&] {
    // "C1" goes into the template as a value and is named again when signing, so the two must stay
    // equal or the signer would look for an Id that is not there.
    std::string pedido = preencher(aComponente, "CancelarNfseEnvio.xml", "C1", fb::xml::escapeText(numero),
                                   DocumentoFiorilli(aComponente, aComponente->GetCNPJ()),
                                   aComponente->GetInscricaoMunicipal(), fb::xml::escapeText(municipio),
                                   fb::xml::escapeText(codigo));
    // The order is signed on its own, before it is nested in the request that carries the
    // credentials, so login and password stay out of the signed content.
    if (!AssinaturaDesabilitadaFiorilli(aComponente)) {
      TqbkQuoin assinador;
      configurarAssinador(assinador, aComponente);
      assinador.Assinador().SetNomeElemento("InfPedidoCancelamento");
      assinador.ModoAssinatura2 = 3;
      assinador.ModoAssinatura = 0;
      pedido = assinador.Assinar(pedido, "C1");
    }
    // The order is markup by now, signed or not, and goes in unescaped; escaping would turn it
    // into plain text.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), pedido, login, senha);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeFiorilli::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  return TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
}

// ---- SubstituirNFSe ------------------------------------------------------------------------------

void TqbkSubstituirNFSeFiorilli::RegisterParams() {
  TqbkSubstituirNFSeAbrasf21::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkSubstituirNFSeFiorilli::ObterIdentificadorEnvio(const std::string& aXml) {
  // CDATA markers are taken off first, because a parser sees their content as text and the path
  // would find no elements. Going through IdentificacaoNfse picks the number of the note being
  // replaced and not the Numero of the new RPS.
  return TextoXPathEnvio(fb::engine::RemoveCData(aXml),
                         "//*[local-name()=\"IdentificacaoNfse\"]//*[local-name()=\"Numero\"]");
}

std::string TqbkSubstituirNFSeFiorilli::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  LerLoginSenhaFiorilli(Parametros().GetValue("Extras"), "Substituição", login, senha);
  // The number in the Extras wins over the parameter, and the parameter is checked only when the
  // Extras have none.
  std::string numero = extra(*this, "NumeroNfseSubstituida");
  if (numero.empty()) Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = extra(*this, "CodigoMunicipioIBGE");
  // The Extras come first here too, under the key "CodigoMunicipioIBGE"; the component's IBGE code
  // is the fallback handed to the parameter's check.
  if (municipio.empty()) Parametros().GetValueChecked("CodigoMunicipioIBGE", true, municipio, aComponente->ObterCodigoIBGE());
  std::string codigo;
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, "1");
  const std::string cnpj = aComponente->GetCNPJ(), im = aComponente->GetInscricaoMunicipal();
  // The parts are joined without separators: registration "123" and number "45" end the Id in
  // "12345". The same text fills the template and later names the element for the last signature,
  // so it is built once.
  const std::string idCancelamento = "pedidoCancelamento_" + cnpj + im + numero;

  // The RPS: a NumeroNfseSubstituida still in it is cut out up to the end of its Rps.
  std::string xml = fb::trim(TqbkCustomNFSe::RemoverQuebrasDeLinha(Parametros().GetValue("XML")));
  // The opening tag is sought without its closing bracket and in any case, so one with attributes
  // is found as well.
  if (const auto inicio = fb::ifind(xml, "<NumeroNfseSubstituida"); inicio != std::string::npos) {
    const auto fimElemento = fb::ifind(xml, "</NumeroNfseSubstituida>", inicio);
    const auto fimRps = fimElemento == std::string::npos ? std::string::npos : xml.find("</Rps>", fimElemento);
    // Everything from the number up to the closing Rps tag goes, the tag itself stays: an Rps
    // holding A, the number and B keeps only A. If either closing tag is missing, nothing is cut.
    if (fimRps != std::string::npos) xml = fb::trim(xml.erase(inicio, fimRps - inicio));
  }
  if (xml.empty()) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  if (!doc.SelectNodes(kXPathDeclaracao)) throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  // One order replaces one note, so a second declaration is refused instead of being dropped
  // without notice.
  if (doc.GetNodeList().size() > 1)
    throw EqbkNFSeXmlInvalidoServico("Não é permitido mais de um RPS no XML de substituição");
  // Only the declaration element is carried over. Its Rps wrapper, and any Signature beside it,
  // stay behind, and the declaration is signed anew below.
  const std::string rps = doc.GetNodeList()[0].xml();
  if (fb::trim(rps).empty()) throw EqbkNFSeXmlInvalidoServico("XML de substituição está vazio");

  // TratarXmlEntrada runs before the first signature, so whatever it changes in the text is
  // already in place when the digests are computed.
  std::string requisicao = TratarXmlEntrada(
      aComponente, preencher(aComponente, "SubstituirNfse.xml", fb::xml::escapeText(idCancelamento),
                             fb::xml::escapeText(numero), DocumentoFiorilli(aComponente, cnpj), im,
                             fb::xml::escapeText(municipio), fb::xml::escapeText(codigo), rps, login, senha));

  // The order, the RPS and the substitution, on one signer.
  TqbkQuoin assinador;
  configurarAssinador(assinador, aComponente);
  // The modes hold for all three signatures below; only the element name changes from one to the
  // next, and each Assinar works on the result of the one before.
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  assinador.Assinador().SetNomeElemento("InfPedidoCancelamento");
  requisicao = assinador.Assinar(requisicao, "C1");

  std::string idRps;
  LerValorXPath(requisicao, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id", idRps);
  // The declaration needs an Id to be signed by. Without one of its own it takes that of the Rps
  // inside it, and failing that "R1": an inner Rps with Id "7" gives the declaration Id "7".
  if (fb::trim(idRps).empty()) {
    LerValorXPath(requisicao, "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]//*[local-name()=\"Rps\"]/@Id", idRps);
    if (fb::trim(idRps).empty()) idRps = "R1";
    fb::engine::TqbkXPath comId;
    comId.LoadXML(requisicao);
    // The Id is written before the declaration is signed, as an attribute of the signed element is
    // part of its digest. The order's signature, already made, covers a different element.
    if (comId.SelectNode(kXPathDeclaracao)) comId.GetNode().setAttribute("Id", idRps);
    requisicao = comId.GetXML();
  }
  assinador.Assinador().SetNomeElemento("InfDeclaracaoPrestacaoServico");
  requisicao = assinador.Assinar(requisicao, idRps);
  // The substitution comes last because in the ABRASF layout it encloses the order and the RPS, so
  // its digest must be taken after both are signed.
  assinador.Assinador().SetNomeElemento("SubstituicaoNfse");
  requisicao = assinador.Assinar(requisicao, idCancelamento);

  // Only the bare tags match, up to the closing bracket: a substituirNfse with attributes, or a
  // longer name such as SubstituirNfseEnvio, stays as it is.
  requisicao = fb::replaceAll(requisicao, "<substituirNfse>", "<ws:substituirNfse>");
  requisicao = fb::replaceAll(requisicao, "</substituirNfse>", "</ws:substituirNfse>");
  return EnveloparSoap(aComponente, requisicao);
}

// ---- small commands ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeFiorilli::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                     const std::string& aNumero,
                                                                     const std::string& aSerie,
                                                                     const std::string& aTipo) {
  // When the log does not show the declaration as plain markup, it is looked for in the CDATA
  // content. The base search then gets a text where the RPS can be found either way.
  const std::string log =
      fb::ifind(aLog, "<InfDeclaracaoPrestacaoServico") != std::string::npos ? aLog : ExtrairCData(aLog);
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(log, aCnpj, aNumero, aSerie, aTipo);
}

// The doubled backslashes yield four characters, a backslash, an s, a backslash and an n, and not
// a blank and a line feed.
std::string TqbkRetornaStringQuebraDeLinhaFiorilli::RetornaQuebraDeLinhaPadrao() { return "\\s\\n"; }

void TqbkGerarXMLPorTX2_Fiorilli::RegisterParams() {
  TqbkGerarXMLPorTX2_Abrasf::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

void TqbkGerarXMLPorTX2_Fiorilli::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  // One replacement renames the opening and the closing tag together. A document already
  // synchronous is not touched, as its name does not contain the text sought. The new name is the
  // one the asynchronous proxy refuses and the synchronous one lets through.
  if (envioSincrono(*this)) aXml = fb::replaceAll(aXml, "EnviarLoteRpsEnvio", "EnviarLoteRpsSincronoEnvio");
}

void TqbkGerarXMLPorTX2_ProxyNFSeFiorilli::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  // The same step as in the plain command, repeated because this class has another base; the two
  // should change together, so both routes give the same document.
  if (envioSincrono(*this)) aXml = fb::replaceAll(aXml, "EnviarLoteRpsEnvio", "EnviarLoteRpsSincronoEnvio");
}

void TqbkExtractEscapedContentFiorilli::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // The text goes back as it was received, with nothing extracted or unescaped.
  SetResponse(xml);
}

// ---- proxy commands ------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeFiorilli::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) {
  // The request's element name tells the two kinds of lot apart, so a synchronous lot is stopped
  // here before it is sent to the asynchronous service.
  if (aXml.find("EnviarLoteRpsSincronoEnvio") != std::string::npos)
    throw EqbkNFSeCollectionException("XML de Envio de Lote RPS não corresponde ao Envio Assíncrono.");
  return aXml;
}

std::string TqbkEnviar_ProxyNFSeFiorilli::MontarRetornoEnvio(const std::string& aResposta,
                                                             TqbkCollectionItem* aComando) {
  std::string mensagem;
  // The reply's CDATA is opened first, and the path goes child by child from the response element,
  // so a Mensagem placed anywhere else does not count as a refusal.
  LerValorXPath(ExtrairCData(aResposta),
                "//*[local-name()=\"EnviarLoteRpsResposta\"]/*[local-name()=\"ListaMensagemRetorno\"]/"
                "*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Mensagem\"]",
                mensagem);
  // An error message takes precedence over anything else in the reply; only without one does the
  // base look at it.
  if (!mensagem.empty()) return RetornoSemProtocolo(aComando);
  return TqbkEnviar_ProxyNFSeAbrasf::MontarRetornoEnvio(aResposta, aComando);
}

TqbkCollectionItem* TqbkEnviarSincrono_ProxyNFSeFiorilli::ObterComandoEnvio(TqbkCustomNFSe* aComponente) {
  // Only the target command changes; the name must match its row in LinhasFiorilli.
  return aComponente->ObterComando("EnviarLoteRPSSincrono");
}

void TqbkEnviarSincrono_ProxyNFSeFiorilli::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = Parametros().GetValue("XML");
  // The mirror of the asynchronous check: only the asynchronous name is refused, so a text with
  // neither name passes on to the send.
  if (xml.find("EnviarLoteRpsEnvio") != std::string::npos)
    throw EqbkNFSeCollectionException("XML de Envio de Lote RPS não corresponde ao Envio Síncrono.");
  RepassarAoEnvio(aComponente, xml, Parametros().GetValue("Extras"));
}

void TqbkConsultarLote_ProxyNFSeFiorilli::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 std::string& aTipo, std::string& aSituacao) {
  // The base classifies first, and only its "ListaErros" is refined; every other type keeps the
  // situation the base gave it.
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  if (aTipo != "ListaErros") return;
  std::string codigo;
  LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo);
  // An error list with code E178 gives situation "2"; any other code, or none found, gives "3".
  aSituacao = codigo == "E178" ? "2" : "3";
}

void TqbkConsultarNFSePorRPS_ProxyNFSeFiorilli::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  // All four are copied, empty ones too, so an omitted value overwrites what the query command
  // held under that name.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  // The query runs in full within this call, so a failure in it leaves this command before any
  // response is set.
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkConsultarNota_ProxyNFSeFiorilli::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  // Only the number and the Extras are handed over. With the other filters empty, the query asks
  // for that number on page "1".
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

}  // namespace fb::nfse::fiorilli
