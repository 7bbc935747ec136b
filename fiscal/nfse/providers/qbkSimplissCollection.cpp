/*
 * Builds the SOAP requests of the Simpliss family and registers the commands that send them. A
 * request takes Login and Senha from Extras, fills a city template and is put in an envelope;
 * queries and cancellation also check the CNPJ and the registration. The lot command has a
 * synchronous mode, switched by its EnvioSincrono parameter, which the synchronous proxy command
 * turns on and off around its run. The cancellation and lot-query proxies copy their parameters
 * into the plain commands, and the lot query runs two of those in turn. Commands keep their
 * parameters between runs, so they must be set before each one.
 */
#include "fiscal/nfse/providers/qbkSimplissCollection.h"

#include <exception>
#include <stdexcept>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"

namespace fb::nfse::simpliss {

namespace {

// The first occurrence of aDe (exact case) made aPara; the text unchanged without one.
std::string substituirPrimeira(std::string aTexto, const std::string& aDe, const std::string& aPara) {
  // Later matches keep their form: with "b" made "x", "abcb" becomes "axcb". The namespace
  // routines below rely on this to change one declaration and leave the others.
  if (const auto p = aTexto.find(aDe); p != std::string::npos) aTexto.replace(p, aDe.size(), aPara);
  return aTexto;
}

// A template of the city without its line breaks, filled.
template <typename... Args>
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const Args&... aValores) {
  // Line breaks are taken out of the template before the values go in, so a break inside a value,
  // such as a request passed as aXml, is not touched here.
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                           aNome, aValores...);
}

// The component's CNPJ and municipal registration, checked when the family asks for them.
// aErroSimples: the refusal as a plain error (which the SOAP command reports as unexpected).
void exigirCnpjInscricao(const TqbkPadraoSimpliss& aPadrao, TqbkCustomNFSe* aComponente, bool aErroSimples) {
  // With the switch off, empty values pass. With it on, one empty value is enough to refuse: a
  // CNPJ without a registration fails just as a missing pair does.
  if (!aPadrao.ExigirCnpjInscricao) return;
  if (!aComponente->GetCNPJ().empty() && !aComponente->GetInscricaoMunicipal().empty()) return;
  const char* const mensagem = "Para essa operação é obrigatório informar o CNPJ e a Inscrição Municipal.";
  if (aErroSimples) throw std::runtime_error(mensagem);
  throw EqbkNFSeException(mensagem);
}

// A registration left empty in a 1.x identification: left out (the schema wants none or a value).
std::string semInscricaoVazia(std::string aFiltro) {
  static const std::string vazio = "<InscricaoMunicipal></InscricaoMunicipal>";
  // Only an element with nothing between its tags matches. One holding a blank, or written as a
  // single self-closed tag, stays, and a registration with a value is never touched.
  if (const auto p = fb::ifind(aFiltro, vazio); p != std::string::npos) aFiltro.erase(p, vazio.size());
  return aFiltro;
}

// A query by protocol: template (CNPJ, IM, protocol, Login, Senha), wrapped.
std::string consultaPorProtocolo(TqbkSOAPItem& aItem, const TqbkPadraoSimpliss& aPadrao, TqbkCustomNFSe* aComponente,
                                 const char* aParametro, bool aErroSimples) {
  std::string protocolo, login, senha;
  aItem.Parametros().GetValueChecked(aParametro, true, protocolo, std::string());
  // Credentials come before the CNPJ check, so when both are missing the caller hears about Login
  // and Senha first. Both checks stand outside ComoExcecaoNFSe, so their exceptions leave with
  // their own types.
  TqbkUtilsSimpliss::CredenciaisRequisicao(aPadrao, aItem.Parametros().GetValue("Extras"), login, senha);
  exigirCnpjInscricao(aPadrao, aComponente, aErroSimples);
  return ComoExcecaoNFSe([&] {
    const std::string nome = aItem.RetornaNomeArquivoTemplate();
    // The values are passed by position, so their order is an agreement with the city's template:
    // exchanging two here would put one value in the other's element.
    const std::string x = preencher(aComponente, nome, aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(),
                                    protocolo, login, senha);
    // TratarXmlEntrada works on the inner message alone, so it must run before the envelope is put
    // around it.
    return aItem.EnveloparSoap(aComponente, aItem.TratarXmlEntrada(aComponente, x));
  });
}

void registrar(TqbkCollectionItem& aItem, std::initializer_list<const char*> aNomes) {
  for (const char* nome : aNomes) aItem.Parametros().RegistrarParametro(nome);
}

}  // namespace

const TqbkPadraoSimpliss& PadraoSimpliss() {
  // Built on the first call and shared afterwards. EnveloparWSDL of the synchronous proxy command
  // reads it from here, while the plain commands use their own padrao_.
  static const TqbkPadraoSimpliss padrao{"SIMPLISS", true, true};
  return padrao;
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSimpliss() {
  // Some classes serve two aliases: the query by RPS and the NFS-e query answer to their plain and
  // "_ViaProxy" names alike, so a change to either class reaches both. The TX2 command that
  // rewrites namespaces stands under "GerarXMLPorTX2", while "GerarXMLPorTX2_ViaProxy" gets the
  // ABRASF 2.2 class.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSimpliss>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSimpliss>(), true},
      {"RetornaNomeArquivoTemplate", Comando<TqbkEnviarLoteRPSSimpliss>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSimpliss>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSimpliss>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSimpliss>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSimpliss>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlSimpliss>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSimpliss>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSimpliss>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSimpliss>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSimpliss>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSimpliss>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRpsSimpliss>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNFSeSimpliss>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSimpliss>(), true},
      {"ConsultarSituacaoLoteRps", Comando<TqbkConsultarSituacaoLoteRpsSimpliss>(), true},
  };
}

void TqbkSimplissCollection::RegisterItems() {
  // The ABRASF rows go in first so that the family's rows, added next, have the last word on a
  // shared alias.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSimpliss());
}

// ---- class routines ------------------------------------------------------------------------------

void TqbkUtilsSimpliss::ObterLoginSenha(const TqbkPadraoSimpliss& aPadrao, const std::string& aExtras,
                                        std::string& aLogin, std::string& aSenha) {
  // Neither value is read as required, so that an absent one and a blank one end in the same
  // refusal below, which shows the expected form of Extras. Trimming comes before the test: a
  // Senha of spaces counts as missing.
  LerParametroExtra(aExtras, "Login", false, aLogin);
  LerParametroExtra(aExtras, "Senha", false, aSenha);
  aLogin = fb::trim(aLogin);
  aSenha = fb::trim(aSenha);
  if (aLogin.empty() || aSenha.empty())
    throw EqbkNFSeProxyException(std::string("Para cidades padrão ") + aPadrao.Nome +
                                 " é necessário incluir no parâmetro Extras o Login e Senha. Ex:\r"
                                 "Login=12345678000190;Senha=1234");
}

void TqbkUtilsSimpliss::CredenciaisRequisicao(const TqbkPadraoSimpliss& aPadrao, const std::string& aExtras,
                                              std::string& aLogin, std::string& aSenha) {
  ObterLoginSenha(aPadrao, aExtras, aLogin, aSenha);
  // Both go in as XML text, so neither can change the message; the password, the Senha element's
  // content, is masked in every log and message of the run.
  const std::string senhaTexto = fb::xml::escapeText(aSenha);
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  // Both values leave this method already escaped. A caller must not escape them again: "a&b" is
  // "a&amp;b" here and would turn into "a&amp;amp;b".
  aLogin = fb::xml::escapeText(aLogin);
  aSenha = senhaTexto;
}

std::string TqbkUtilsSimpliss::LoteDoEsquemaMunicipal(const std::string& aXml) {
  // Only a text the ABRASF 1.00 mapping wrote: the provider's own templates are left as they are.
  if (aXml.find(kNamespaceAbrasf100) == std::string::npos) return aXml;
  // The namespace is exchanged wherever it occurs. The case of the id attribute matters
  // afterwards, because CorrigirNamespacesLote looks for LoteRps followed directly by a lower-case
  // "id=".
  return AtributoIdMinusculo(fb::replaceAll(aXml, kNamespaceAbrasf100, kNamespaceEsquemaSimpliss));
}

std::string TqbkUtilsSimpliss::CorrigirNamespacesLote(const std::string& aXml) {
  // The order is fixed: the inner call writes the schema namespace into an ABRASF text, and only
  // then can its first default declaration be found and moved to the service namespace. Further
  // declarations of the schema namespace stay as they are.
  const std::string xml =
      substituirPrimeira(LoteDoEsquemaMunicipal(aXml), std::string(" xmlns=\"") + kNamespaceEsquemaSimpliss + "\"",
                         std::string(" xmlns=\"") + kNamespaceServicoSimpliss + "\"");
  // A LoteRps that already has its xmlns before the id no longer matches, so passing the text
  // through again does not declare the namespace twice on it.
  return fb::replaceAll(xml, "<LoteRps id=", std::string("<LoteRps xmlns=\"") + kNamespaceDadosSimpliss + "\" id=");
}

std::string TqbkUtilsSimpliss::CorrigirNamespacesGerarNova(const std::string& aXml) {
  // The root stays where nfse_3.xsd declares it (the data namespace): moved to the service's as
  // "sis:GerarNovaNfseEnvio" it would be an element no published file declares, and the city
  // could never take the message. Prestador and InformacaoNfse are declared in the data namespace
  // they are already in, which changes neither the message nor its signature.
  const std::string dados = std::string(" xmlns=\"") + kNamespaceDadosSimpliss + "\"";
  // Only a start tag without attributes matches, and only the first one; a Prestador that already
  // carries a declaration is left alone. The same holds below for an InformacaoNfse whose id does
  // not follow the name directly.
  const std::string xml = substituirPrimeira(aXml, "<Prestador>", "<Prestador" + dados + ">");
  return substituirPrimeira(xml, "<InformacaoNfse id=", "<InformacaoNfse" + dados + " id=");
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

void TqbkEnviarLoteRPSPadraoSimpliss::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"XML", "Extras"});
}

std::string TqbkEnviarLoteRPSPadraoSimpliss::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string login, senha;
  // A lot send without Login or Senha is refused here, before any envelope exists. The request
  // itself goes into the template as markup, unescaped, next to the two escaped credentials.
  TqbkUtilsSimpliss::CredenciaisRequisicao(padrao_, Parametros().GetValue("Extras"), login, senha);
  return preencher(aComponente, RetornaNomeArquivoTemplate(), aXml, login, senha);
}

void TqbkEnviarLoteRPSSimpliss::RegisterParams() {
  TqbkEnviarLoteRPSPadraoSimpliss::RegisterParams();
  registrar(*this, {"EnvioSincrono"});
}

// Read again at each call, so the message, service name, action and type follow the parameter's
// current value. " TRUE " means synchronous; an empty value, "false" or "1" means the lot service.
bool TqbkEnviarLoteRPSSimpliss::Sincrono() { return fb::iequals(fb::trim(Parametros().GetValue("EnvioSincrono")), "true"); }

std::string TqbkEnviarLoteRPSSimpliss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string xml = Parametros().GetValue("XML");
  // In synchronous mode the XML is taken as complete: no template is filled and no credentials are
  // read here. EnveloparWSDL of the synchronous proxy command is where that template and those
  // credentials are added. A lot gets both from TratarXmlEntrada.
  return EnveloparSoap(aComponente, Sincrono() ? xml : TratarXmlEntrada(aComponente, xml));
}

std::string TqbkEnviarLoteRPSSimpliss::RetornaNomeServico() {
  // Service name, SOAP action and service type turn on the same flag and have to change together;
  // altering one override alone would pair one service's name with the other's action or type.
  return Sincrono() ? "GerarNfse" : TqbkEnviarLoteRPSPadraoSimpliss::RetornaNomeServico();
}

std::string TqbkEnviarLoteRPSSimpliss::RetornaSoapActionName() {
  return Sincrono() ? "GerarNfse" : TqbkEnviarLoteRPSPadraoSimpliss::RetornaSoapActionName();
}

int TqbkEnviarLoteRPSSimpliss::RetornaTipoServico() {
  return Sincrono() ? 8 : TqbkEnviarLoteRPSPadraoSimpliss::RetornaTipoServico();
}

std::string TqbkEnviarLoteRPSSimpliss::ObterIdentificadorEnvio(const std::string& aXml) {
  // A synchronous request gets no identifier, so the lot number is not searched for.
  if (Sincrono()) return {};
  // Markup within CDATA is plain text to XPath, so the section is opened before the elements can
  // be found.
  const std::string xml = fb::engine::RemoveCData(aXml);
  std::string id = TextoXPathEnvio(xml, "//*[local-name()=\"NumeroLote\"]");
  // Numero is a fallback for a text without a filled NumeroLote. With NumeroLote 15 and Numero 7
  // the identifier is 15; with Numero 7 alone it is 7. Both searches compare local names, so a
  // namespace prefix does not matter.
  if (id.empty()) id = TextoXPathEnvio(xml, "//*[local-name()=\"Numero\"]");
  return id;
}

// ---- the queries and the cancellation --------------------------------------------------------------

void TqbkConsultarLoteRpsPadraoSimpliss::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"Protocolo", "Extras"});
}

std::string TqbkConsultarLoteRpsPadraoSimpliss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The last argument makes a missing CNPJ or registration a plain runtime_error here; the status
  // query below passes false and raises EqbkNFSeException for the same case.
  return consultaPorProtocolo(*this, padrao_, aComponente, "PROTOCOLO", true);
}

void TqbkConsultarSituacaoLoteRpsPadraoSimpliss::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"Protocolo", "Extras"});
}

std::string TqbkConsultarSituacaoLoteRpsPadraoSimpliss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return consultaPorProtocolo(*this, padrao_, aComponente, "Protocolo", false);
}

void TqbkConsultarNFSePorRpsPadraoSimpliss::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"Extras", "NumeroRPS", "SerieRPS", "TipoRPS"});
}

std::string TqbkConsultarNFSePorRpsPadraoSimpliss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Escaping keeps a value inside its element: a series "A&B" goes in as "A&amp;B". An empty value
  // is not refused in this method; it simply leaves its place in the template empty.
  const auto texto = [&](const char* aNome) { return fb::xml::escapeText(Parametros().GetValue(aNome)); };
  const std::string numero = texto("NumeroRPS"), serie = texto("SerieRPS"), tipo = texto("TipoRPS");
  std::string login, senha;
  TqbkUtilsSimpliss::CredenciaisRequisicao(padrao_, Parametros().GetValue("Extras"), login, senha);
  exigirCnpjInscricao(padrao_, aComponente, false);
  return ComoExcecaoNFSe([&] {
    // The three RPS values lead here and the CNPJ and registration follow, unlike in the query by
    // protocol, where the CNPJ comes first.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), numero, serie, tipo,
                                    aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(), login, senha);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkConsultarNFSePadraoSimpliss::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"NumeroNota", "Extras", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
                    "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM"});
}

std::string TqbkConsultarNFSePadraoSimpliss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Every value goes in as XML text.
  const auto texto = [&](const char* aNome) { return fb::xml::escapeText(Parametros().GetValue(aNome)); };
  const std::string numero = texto("NumeroNota");
  const std::string dataInicial = texto("DataInicial"), dataFinal = texto("DataFinal");
  const std::string tomadorDocumento = texto("TomadorCPFCNPJ"), tomadorIM = texto("TomadorIM");
  const std::string intermediarioNome = texto("IntermediarioRazaoSocial");
  const std::string intermediarioDocumento = texto("IntermediarioCPFCNPJ"), intermediarioIM = texto("IntermediarioIM");
  std::string login, senha;
  TqbkUtilsSimpliss::CredenciaisRequisicao(padrao_, Parametros().GetValue("Extras"), login, senha);
  exigirCnpjInscricao(padrao_, aComponente, false);
  return ComoExcecaoNFSe([&] {
    // Each filter is optional. One that does not apply becomes an empty string instead of being
    // left out, so the values after it keep their positions in the template.
    const std::string filtroNumero = numero.empty() ? std::string() : MontarFiltroNumeroNfse(aComponente, numero);
    // The period needs both ends: with only DataInicial or only DataFinal given, no period filter
    // is sent at all.
    const std::string periodo = dataInicial.empty() || dataFinal.empty()
                                    ? std::string()
                                    : MontarFiltroPeriodoEmissao(aComponente, dataInicial, dataFinal);
    // The document decides: TomadorIM without TomadorCPFCNPJ adds no filter. With a document and
    // no registration, the empty registration element is cut from the finished filter.
    const std::string tomador =
        tomadorDocumento.empty() ? std::string()
                                 : semInscricaoVazia(MontarFiltroTomador(aComponente, tomadorDocumento, tomadorIM));
    // The same rule applies: a name or registration without IntermediarioCPFCNPJ is dropped.
    const std::string intermediario =
        intermediarioDocumento.empty()
            ? std::string()
            : semInscricaoVazia(MontarFiltroIntermediario(aComponente, intermediarioNome, intermediarioDocumento,
                                                          intermediarioIM));
    // The filters are finished markup built from escaped values, so they go in as they are. Those
    // that apply are combined: a number and a full period are both sent.
    const std::string x =
        preencher(aComponente, RetornaNomeArquivoTemplate(), aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(),
                  filtroNumero, periodo, tomador, intermediario, login, senha);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkCancelarNFSePadraoSimpliss::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  registrar(*this, {"ChaveNota", "Extras", "CodigoMunicipioIBGE", "CodigoCancelamento"});
}

std::string TqbkCancelarNFSePadraoSimpliss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("ChaveNota", true, numero, std::string());
  // Escaped once, before its two uses: for ChaveNota "123" the order gets the identifier
  // "Cancelamento_123" and the number "123".
  numero = fb::xml::escapeText(numero);
  std::string ibge = fb::xml::escapeText(Parametros().GetValue("CodigoMunicipioIBGE"));
  // An absent municipality code is sent as "0", so its element is never empty.
  if (ibge.empty()) ibge.push_back('0');
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // With this switch on, an empty code, blanks and "0" all become "2", while " 3 " becomes "3".
  // With it off, the code goes through untrimmed, and may be empty.
  if (padrao_.CodigoCancelamentoPadrao) {
    codigo = fb::trim(codigo);
    if (codigo.empty() || codigo == "0") codigo = "2";
  }
  codigo = fb::xml::escapeText(codigo);
  std::string login, senha;
  TqbkUtilsSimpliss::CredenciaisRequisicao(padrao_, Parametros().GetValue("Extras"), login, senha);
  exigirCnpjInscricao(padrao_, aComponente, false);
  return ComoExcecaoNFSe([&] {
    // The order goes unsigned inside the outer message.
    const std::string pedido = preencher(aComponente, "PedidoCancelamento.xml", "Cancelamento_" + numero, numero,
                                         aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(), ibge, codigo);
    // The order goes into the outer template as markup. Its line breaks are removed once more
    // because preencher strips only the template, not the values put into it.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    TqbkCustomNFSe::RemoverQuebrasDeLinha(pedido), login, senha);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// ---- small commands ------------------------------------------------------------------------------

void TqbkCorrigeXmlSimpliss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = Parametros().GetValue("XML");
  // The choice rests on the name occurring anywhere in the text, in exact case. The two
  // corrections are alternatives: a GerarNovaNfseEnvio message keeps its root namespace, while the
  // lot correction may move the first declaration to the service's.
  SetResponse(xml.find("GerarNovaNfseEnvio") == std::string::npos ? TqbkUtilsSimpliss::CorrigirNamespacesLote(xml)
                                                                   : TqbkUtilsSimpliss::CorrigirNamespacesGerarNova(xml));
}

bool TqbkGerarRegisterXmlNFSeSimpliss::XmlContem(const char* aTexto) {
  // A plain text search, not a parse. Callers end the name with ">", so a start tag with
  // attributes is not what matches; its closing tag is, and a prefixed name matches too.
  return fb::ifind(Parametros().GetValue("XML"), aTexto) != std::string::npos;
}

std::string TqbkGerarRegisterXmlNFSeSimpliss::ComandoNodeNfse() {
  return XmlContem("GerarNfseResult>") ? "//*[local-name()=\"NovaNfse\"]"
                                       : TqbkGerarRegisterXmlNFSeAbrasf::ComandoNodeNfse();
}

std::string TqbkGerarRegisterXmlNFSeSimpliss::ComandoNodeRps() {
  // For the synchronous request the message's outer element itself is the RPS node; other texts
  // use the ABRASF path.
  return XmlContem("GerarNovaNfseEnvio>") ? "//*[local-name()=\"GerarNovaNfseEnvio\"]"
                                          : TqbkGerarRegisterXmlNFSeAbrasf::ComandoNodeRps();
}

std::string TqbkGerarRegisterXmlNFSeSimpliss::ComandoNodeNfsePorIndice() {
  // The "%d" stays in the path as the place for the note's index. From the IdentificacaoNfse found
  // under that node the path climbs two levels, so what is selected is its grandparent, not the
  // identification.
  return XmlContem("GerarNovaNfseResult>")
             ? ComandoNodeNfse() + "[%d]//*[local-name()=\"IdentificacaoNfse\"]/../.."
             : TqbkGerarRegisterXmlNFSeAbrasf::ComandoNodeNfsePorIndice();
}

// ---- TX2 -----------------------------------------------------------------------------------------

std::string TqbkGerarXMLPorTX2_ProxyNFSeSimpliss::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  const std::string extras = Parametros().GetValue("Extras");
  // Extras decide, not the EnvioSincrono parameter of the send command: without the synchronous
  // mark the text is delimited as a lot by the base.
  if (!EnvioSincronoExtras(extras)) return TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::RealizarDelimitacaoLoteRps(aXml);
  std::string delimitador;
  LerParametroExtra(extras, "Delimitador", false, delimitador);
  // The delimiter goes on both ends: "|" around "abc" gives "|abc|". Without a delimiter the text
  // is returned bare.
  return delimitador.empty() ? aXml : delimitador + aXml + delimitador;
}

void TqbkGerarXMLPorTX2_ProxyNFSeSimpliss::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The base works on aXml in place first; the namespaces are then corrected on its result, so the
  // returned text already has the form CorrigirXml would give a lot.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = TqbkUtilsSimpliss::CorrigirNamespacesLote(aXml);
}

// ---- proxy commands ------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSePadraoSimpliss::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

void TqbkCancelarNota_ProxyNFSePadraoSimpliss::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  // The three values are worked out before the target command's parameters are touched, so a
  // failure in any of these calls leaves that command as it was.
  const std::string numero = ObterNumeroNFSe();
  const std::string ibge = ObterCodigoMunicipioIBGE(aComponente);
  const std::string codigo = ObterCodigoCancelamento();
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  // All four are written on each run, even when empty, so nothing from an earlier cancellation
  // remains. An empty code is settled later, when the cancellation command builds its message.
  p.SetValue("ChaveNota", numero);
  p.SetValue("CodigoMunicipioIBGE", ibge);
  p.SetValue("CodigoCancelamento", codigo);
  p.SetValue("Extras", Parametros().GetValue("Extras"));
}

void TqbkEnviarSincrono_ProxyNFSeSimpliss::RegisterParams() {
  TqbkEnviarSincrono_ProxyNFSeAbrasf::RegisterParams();
  registrar(*this, {"EnvioSincrono"});
}

std::string TqbkEnviarSincrono_ProxyNFSeSimpliss::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string login, senha;
  // The credentials come from this proxy command's own Extras. They are added at this point
  // because the lot command, once in synchronous mode, envelopes its XML without reading any.
  TqbkUtilsSimpliss::CredenciaisRequisicao(PadraoSimpliss(), Parametros().GetValue("Extras"), login, senha);
  return preencher(aComponente, RetornaNomeArquivoTemplate(), aXml, login, senha);
}

void TqbkEnviarSincrono_ProxyNFSeSimpliss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkParams& envio = aComponente->ObterComando("EnviarLoteRPS")->Parametros();
  // Set before the base runs, since the lot command asks for this value whenever it chooses its
  // message, service name, action and type.
  envio.SetValue("EnvioSincrono", "true");
  try {
    TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
  } catch (...) {
    // The lot send keeps its parameters between runs: a failed synchronous run must not leave the
    // next lot going to the synchronous service.
    envio.SetValue("EnvioSincrono", "false");
    throw;
  }
  // The success path needs its own reset, as the handler above runs only on an exception. The
  // value is put at "false", not back to what it held before.
  envio.SetValue("EnvioSincrono", "false");
}

void TqbkConsultarLote_ProxyNFSeSimpliss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string protocolo = Parametros().GetValue("Protocolo");
  const std::string extras = Parametros().GetValue("Extras");
  TqbkCollectionItem* situacao = aComponente->ObterComando("ConsultarSituacaoLoteRps");
  situacao->Parametros().SetValue("Protocolo", protocolo);
  situacao->Parametros().SetValue("Extras", extras);
  // The status is asked first, on the same protocol and Extras. If this call throws, the lot query
  // is not sent.
  situacao->InternalExecute(aComponente);
  const std::string respostaSituacao = situacao->GetResponse();
  // The search covers the content taken out of CDATA and needs a 4 directly before an unprefixed
  // closing Situacao tag. A value of 3 does not match.
  if (fb::ifind(ExtrairCData(respostaSituacao), "4</Situacao>") == std::string::npos) {
    // For any other status the caller receives the status answer as it came, not a lot summary,
    // and the second request is skipped.
    SetResponse(respostaSituacao);
    return;
  }
  TqbkCollectionItem* lote = aComponente->ObterComando("ConsultarLoteRPS");
  lote->Parametros().SetValue("Protocolo", protocolo);
  lote->Parametros().SetValue("Extras", extras);
  lote->InternalExecute(aComponente);
  // Only this path goes through MontarRetornoConsultaLote, so the caller can get two kinds of
  // response: the raw status answer or the result built from the lot's answer.
  SetResponse(MontarRetornoConsultaLote(aComponente, lote->GetResponse()));
}

}  // namespace fb::nfse::simpliss
