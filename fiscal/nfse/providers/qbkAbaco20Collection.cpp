/*
 * Builds, signs and reads back the messages of a municipal NFS-e provider, on top of the ABRASF
 * command classes. A send puts the password and the environment flag into the lot and wraps it for
 * SOAP; once the reply carries a protocol, pointer files keyed by document, number and series are
 * written for its RPS. The print register later rebuilds the same key, opens the request log the
 * pointer names and copies the matching RPS out of it. Queries and cancellations fill city
 * templates instead, and the proxies either hand their input to those commands or refuse the
 * operation.
 */
#include "fiscal/nfse/providers/qbkAbaco20Collection.h"

#include <exception>
#include <filesystem>
#include <regex>
#include <string_view>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkAbacoCollection.h"

namespace fb::nfse::abaco20 {

namespace {

// Matching on local-name() makes prefix and namespace irrelevant, so the same path works on the
// caller's XML and on logged requests. Signing, pointer keys and the print register share it; a
// change here moves all three.
const char* const kXPathDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
// Both alternatives are compared with the template as plain text, so prefix, case and spacing must
// be exactly those of the city's templates, "%s" included.
const char* const kCnpj = "<nfse:Cnpj>%s</nfse:Cnpj>";
const char* const kCpf = "<nfse:Cpf>%s</nfse:Cpf>";

// Values are pasted into templates and markup as text, so a character such as "&" or "<" in a
// password or registration would otherwise break the message.
std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// A template of the city with its document alternatives applied and its line breaks removed,
// filled with the values in order.
std::string preencherDocumento(TqbkCustomNFSe* aComponente, const std::string& aNome,
                               const std::vector<std::string>& aValores) {
  // The unused document alternative has to go before the values are filled in: its "%s" would
  // otherwise take a value and shift the ones after it. Callers therefore list the document once,
  // and their list must follow the order of the placeholders that remain.
  const std::string modelo = AplicarAlternativasDocumento(aComponente->LoadTemplate(aNome), aComponente->GetCNPJ());
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(modelo), aNome, aValores);
}

// The first element of the local name below aNo (depth first, aNo left out); null when none.
fb::xml::Node descendente(const fb::xml::Node& aNo, std::string_view aNome) {
  // Each child is tested before its own subtree, and that subtree before the next sibling, so the
  // result is the first match in document order. Below a node with children A (holding X) and X,
  // the X inside A is returned.
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == aNome) return f;
    if (fb::xml::Node d = descendente(f, aNome)) return d;
  }
  return {};
}

// Accepts a null node and then gives an empty text, which lets callers chain lookups without
// testing each step. An absent element and an empty one look the same to them.
std::string textoDescendente(const fb::xml::Node& aNo, std::string_view aNome) {
  const fb::xml::Node n = aNo ? descendente(aNo, aNome) : fb::xml::Node();
  return n ? n.text() : std::string();
}

// The prestador's document of an RPS declaration: its Cnpj, else its Cpf.
std::string documentoPrestador(const fb::xml::Node& aDeclaracao) {
  // The search is confined to Prestador so that a Cnpj elsewhere in the declaration, such as the
  // customer's, is not taken for the provider's. Without a Prestador both lookups give an empty
  // text, and so does this function.
  const fb::xml::Node prestador = descendente(aDeclaracao, "Prestador");
  std::string documento = textoDescendente(prestador, "Cnpj");
  return documento.empty() ? textoDescendente(prestador, "Cpf") : documento;
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasAbaco20() {
  // The aliases are also how commands find one another: the query proxies below fetch
  // "ConsultarNFSe" and "ConsultarNFSePorRPS" through ObterComando, so an alias renamed here must
  // be renamed there too.
  return {
      {"AssinarXML", Comando<TqbkAssinarXML>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioAbaco20>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPS>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRps>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSe>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSe>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSe>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbaco20>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaAbaco20>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_Abaco20>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbaco20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAbaco20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbaco20>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbaco20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbaco20>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbaco20>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLote_ProxyNFSeAbaco20>(), true},
  };
}

// The base list has to come first, because the rows of this collection are meant to take the place
// of base commands that are already registered.
void TqbkAbaco20Collection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasAbaco20());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string ValorHomologacao(TqbkCustomNFSe* aComponente) {
  // Any environment other than akHomologacao, not just production, gives "false".
  return aComponente->GetAmbiente() == akHomologacao ? "true" : "false";
}

// Every standard exception from reading the Extras is turned into an empty password, so a missing
// key, a malformed text and a value of blanks all end in the same message below. The secret is
// registered by the element name "Senha", the very element the send writes, so the two names must
// stay equal.
std::string ObterSenhaAbaco20(const std::string& aExtras) {
  std::string senha;
  try {
    LerParametroExtra(aExtras, "Senha", true, senha);
    senha = fb::trim(senha);
  } catch (const std::exception&) {
    senha.clear();
  }
  if (senha.empty()) throw EqbkNFSeException("É necessário informar o parâmetro extra Senha=XXXXXXX");
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  return senha;
}

// The length alone decides, so the document must come without punctuation: 11 characters drop the
// Cnpj element, 14 drop the Cpf element. A punctuated CNPJ has 18 characters and leaves the
// template with both.
std::string AplicarAlternativasDocumento(const std::string& aModelo, const std::string& aDocumento) {
  if (aDocumento.size() == 11) return fb::replaceAll(aModelo, kCnpj, "");
  if (aDocumento.size() == 14) return fb::replaceAll(aModelo, kCpf, "");
  return aModelo;
}

// Used on the request just sent and on the log read back later, so the pointer keys and the
// register search work on the same extracted content.
std::string ExtrairDadosMsg(const std::string& aTexto) { return abaco::ExtrairNfsedadosmsgAbaco(aTexto); }

// The send names its pointer files and the register looks them up through this one function. A
// change to the key would leave files already on disk unreachable.
fb::engine::PartesChavePonteiro PartesChaveAbaco20(const std::string& aDocumento, const std::string& aNumero,
                                                   const std::string& aSerie) {
  return abaco::PartesChaveAbaco(aDocumento, aNumero, aSerie);
}

// A text that is not well formed, has another root or holds no matching element comes back exactly
// as received, without being serialized again. The counter starts anew on each call, so the ids
// are unique within one document only: three declarations get "R1", "R2" and "R3".
std::string AtribuirIdsRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  if (!fb::xml::Document::isWellFormed(aXml)) return aXml;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // The local name is taken so that a prefixed root is recognised as well.
  const std::string raiz = doc.GetRootNode().localName();
  std::string elemento;
  for (const char* r : {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio",
                        "RecepcionarLoteRps"})
    if (fb::iequals(raiz, r)) elemento = "InfDeclaracaoPrestacaoServico";
  // This root carries its RPS under another element name, so it needs its own choice of element;
  // an empty elemento after this point means that the root takes no ids.
  if (fb::iequals(raiz, "EnvioDadosComplementares")) elemento = "InfRPSComplementar";
  if (elemento.empty() || !doc.SelectNodes("//*[local-name()=\"" + elemento + "\"]")) return aXml;
  std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  if (idTag.empty()) idTag = "Id";
  int n = 0;
  for (fb::xml::Node no : doc.GetNodeList()) no.setAttribute(idTag, "R" + std::to_string(++n));
  return doc.GetXML();
}

std::string TqbkQuoinAbaco20::AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return AtribuirIdsRps(aComponente, aXml);
}

// ---- signing ---------------------------------------------------------------------------------------

void TqbkAssinarXmlEnvioAbaco20::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base configures the signer first so that the three settings below win over whatever it
  // chose.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
  aAssinador->XPathNoRps = kXPathDeclaracao;
}

// XML attribute names are case-sensitive, hence the union of "@Id" and "@id".
std::string TqbkAssinarXmlEnvioAbaco20::RetornaXPathIdRps() {
  return "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id|//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/"
         "@id";
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

void TqbkEnviarLoteRPS::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

// The password is obtained before the XML is read, so a send without it fails before any message
// is built. An XML that is not well formed skips the insertion but still goes on to the envelope.
std::string TqbkEnviarLoteRPS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string senha = ObterSenhaAbaco20(Parametros().GetValue("Extras"));
  const std::string bloco = "<Senha>" + texto(senha) + "</Senha><Homologa>" + ValorHomologacao(aComponente) + "</Homologa>";
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  // The pair goes in as the last children of the first IdentificacaoRequerente, right before its
  // end tag as the text has it (whatever its prefix and namespace declarations).
  if (fb::xml::Document::isWellFormed(xml)) {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    // The optional group accepts any prefix on the end tag, as in
    // "</ns1:IdentificacaoRequerente>", and "\s*" allows blanks before the ">". Being static, the
    // expression is compiled once.
    static const std::regex fim("</([A-Za-z_][A-Za-z0-9_.-]*:)?IdentificacaoRequerente\\s*>", std::regex::icase);
    std::smatch m;
    // The XPath test proves that a real element exists, since the pattern alone would also match
    // inside a comment or CDATA section. The insertion works on the text rather than the parsed
    // document, so everything around the block keeps its bytes. A self-closed element has no end
    // tag and gets nothing.
    if (doc.SelectNode("//*[local-name()=\"IdentificacaoRequerente\"]") && std::regex_search(xml, m, fim))
      xml.insert(static_cast<std::size_t>(m.position(0)), bloco);
  }
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
}

// A reply without a usable protocol writes no pointers, as the lot was not taken in. All keys are
// collected before the first file is written, so an RPS with a missing key value stops the step
// with no pointer file on disk.
void TqbkEnviarLoteRPS::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao, const std::string& aResposta) {
  const std::string dados = ExtrairDadosMsg(aRequisicao);
  std::string protocolo;
  // The escaped carriage returns are removed from the reply first, so that they cannot end up in
  // the protocol and make it look filled.
  LerValorXPath(fb::replaceAll(aResposta, "&#xD;", ""), RetornaXPathProtocolo(), protocolo);
  protocolo = fb::trim(protocolo);
  if (protocolo.empty() || protocolo == "0") return;
  std::vector<std::string> chaves;
  ObterChavesRps(dados, chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// Gives one key per declaration, in document order. A text without declarations leaves the list
// empty and is no error, whereas a declaration lacking document, number or series raises.
void TqbkEnviarLoteRPS::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(TqbkSOAPItem::ConteudoMensagem(aXml, kXPathDeclaracao));
  if (!doc.SelectNodes(kXPathDeclaracao)) return;
  for (const fb::xml::Node& declaracao : doc.GetNodeList()) {
    const std::string documento = documentoPrestador(declaracao);
    // Number and series are read below IdentificacaoRps only, because other parts of a declaration
    // may hold a Numero too, an address for instance.
    const fb::xml::Node identificacao = descendente(declaracao, "IdentificacaoRps");
    const std::string numero = textoDescendente(identificacao, "Numero");
    const std::string serie = textoDescendente(identificacao, "Serie");
    if (documento.empty())
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    if (numero.empty() || serie.empty())
      throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                         numero.empty() ? "Numero" : "Serie");
    aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveAbaco20(documento, numero, serie)));
  }
}

// ---- the queries and the cancellation ------------------------------------------------------------

void TqbkConsultarNFSePorRps::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf22::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkConsultarNFSePorRps::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // All four parameters and the password are checked before ComoExcecaoNFSe is entered, so their
  // failures leave with their own exception type; only template filling and enveloping run inside
  // it.
  std::string extras, numero, serie, tipo;
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  Parametros().GetValueChecked("NumeroRPS", true, numero, std::string());
  Parametros().GetValueChecked("SerieRPS", true, serie, std::string());
  Parametros().GetValueChecked("TipoRPS", true, tipo, std::string());
  // The password is still required, but the published message has no place for it.
  ObterSenhaAbaco20(extras);
  return ComoExcecaoNFSe([&] {
    // Five values for five placeholders: number, series, type, the one document alternative that
    // is kept, and registration.
    const std::string x = preencherDocumento(
        aComponente, RetornaNomeArquivoTemplate(),
        {texto(numero), texto(serie), texto(tipo), texto(aComponente->GetCNPJ()),
         texto(aComponente->GetInscricaoMunicipal())});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// The whole list is registered so that callers can set any of these parameters, but MontarXMLEnvio
// reads only "Extras" and "NumeroNFSe"; the others do not change the message.
TqbkConsultarNFSe::TqbkConsultarNFSe()
    : TqbkConsultarNFSeAbrasf22({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
                                 std::vector<std::string>{"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ",
                                                          "TomadorIM", "IntermediarioRazaoSocial",
                                                          "IntermediarioCPFCNPJ", "IntermediarioIM",
                                                          "CompetenciaDataInicial", "CompetenciaDataFinal", "Pagina",
                                                          "Extras"},
                                 ""}) {}

std::string TqbkConsultarNFSe::RetornaXPathIdentificadorConsulta() {
  return "//*[local-name()=\"NumeroNfseInicial\"]";
}

// XPath sees the content of a CDATA section as plain text, so the section marks have to be removed
// before NumeroNfseInicial can be found as an element.
std::string TqbkConsultarNFSe::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(fb::engine::RemoveCData(aXml), RetornaXPathIdentificadorConsulta());
}

std::string TqbkConsultarNFSe::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string extras, numero;
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // The password is still required, but the published message has no place for it.
  ObterSenhaAbaco20(extras);
  return ComoExcecaoNFSe([&] {
    // The number goes in twice so that the range starts and ends at the same note: "57" asks for
    // 57 to 57.
    const std::string x =
        preencherDocumento(aComponente, RetornaNomeArquivoTemplate(),
                           {texto(aComponente->GetCNPJ()), texto(aComponente->GetInscricaoMunicipal()), texto(numero),
                            texto(numero), "1"});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkCancelarNFSe::RegisterParams() {
  TqbkCancelarNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

// Only the note number is fetched as required; the IBGE code and the cancellation code may be
// missing and get their defaults below.
std::string TqbkCancelarNFSe::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // The password is still required, but the published order has no place for it.
  ObterSenhaAbaco20(Parametros().GetValue("Extras"));
  return ComoExcecaoNFSe([&] {
    // The trimmed copy serves the test only. An empty code, " " and " 0 " all go to the city's key
    // and then to "1", while "2" is kept as given.
    if (const std::string c = fb::trim(codigo); c.empty() || c == "0")
      codigo = LerChaveCidade(aComponente, "CodigoCancelamento", kCodigoCancelamentoPadrao);
    if (ibge.empty()) ibge = "0";
    const std::string cnpj = texto(aComponente->GetCNPJ());
    const std::string im = texto(aComponente->GetInscricaoMunicipal());
    // The order is filled first and then becomes the single value of the outer template. Its own
    // values are already escaped, and the finished order must not be escaped again, or its tags
    // would arrive as text.
    const std::string pedido = TqbkCustomNFSe::RemoverQuebrasDeLinha(
        preencherDocumento(aComponente, "PedidoCancelamento.xml",
                           {texto(numero), cnpj, im, texto(ibge), texto(codigo)}));
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, pedido);
    return EnveloparSoap(aComponente, x);
  });
}

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSe::ComandoNodeRps() { return kXPathDeclaracao; }

// Kept apart from ComandoNodeRps, although both give the same path, so that a derived class can
// change how logs are searched without touching the other selection.
std::string TqbkGerarRegisterXmlNFSe::ComandoSelecaoRpsAbaco20() { return kXPathDeclaracao; }

// The Rps element is opened and closed whether or not a declaration is found, so each note keeps
// its place in the register. aIndice picks the note's own Prestador and IdentificacaoRps within
// the selection.
void TqbkGerarRegisterXmlNFSe::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                                             const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  std::string cnpj = ObterValorNo(aSelecao, "Prestador", aIndice, "Cnpj");
  // A prestador named by a CPF is keyed by it, as the send keys it.
  if (cnpj.empty()) cnpj = ObterValorNo(aSelecao, "Prestador", aIndice, "Cpf");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string rps = ExtrairRpsAbaco20(cnpj, numero, serie, aComponente, aRpsLogEnvio);
  // The fragment is embedded in a larger document, where an XML prolog is not allowed, so only its
  // root element is taken over.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

// Number and series must be equal as text, so "1" does not match "01". The type is ignored, since
// the pointer key does not hold it either.
bool TqbkGerarRegisterXmlNFSe::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                const std::string& aNumero, const std::string& aSerie,
                                                const std::string&) {
  if (!aNo) return false;
  const fb::xml::Node identificacao = descendente(aNo, "IdentificacaoRps");
  if (!identificacao || textoDescendente(identificacao, "Numero") != aNumero ||
      textoDescendente(identificacao, "Serie") != aSerie)
    return false;
  const std::string documento = documentoPrestador(aNo);
  // Both documents are padded to 14 with "0", so an 11-character CPF equals the same CPF already
  // stored with its three zeros. The empty test comes first because an empty document would be
  // padded to fourteen zeros and could match an empty aCnpj.
  return !documento.empty() &&
         PreencherTexto(documento, 14, '0', true) == PreencherTexto(aCnpj, 14, '0', true);
}

std::string TqbkGerarRegisterXmlNFSe::ObterRpsDoLogAbaco20(const std::string& aLog, const std::string& aCnpj,
                                                          const std::string& aNumero, const std::string& aSerie) {
  // The parsed log is shared through LogsLidos by every note that uses it. The selection is
  // therefore made afresh on each call, and the nodes should only be read here, never changed.
  fb::engine::TqbkXPath& log = LogsLidos().Documento(ExtrairDadosMsg(aLog), ComandoSelecaoRpsAbaco20());
  if (!log.SelectNodes(ComandoSelecaoRpsAbaco20())) return {};
  for (const fb::xml::Node& no : log.GetNodeList())
    if (CompararChaveRps(no, aCnpj, aNumero, aSerie, std::string())) return no.xml(true);
  return {};
}

// Without a component the current print directory is taken from the static method.
std::string TqbkGerarRegisterXmlNFSe::LerArquivoPonteiroAbaco20(const std::string& aCnpj, const std::string& aNumero,
                                                               const std::string& aSerie, TqbkCustomNFSe* aComponente) {
  const std::string arquivo = fb::engine::ArquivoPonteiro(
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
      PartesChaveAbaco20(aCnpj, aNumero, aSerie));
  std::error_code ec;
  // The error_code form keeps the file test from throwing: a missing or inaccessible pointer file
  // simply means that no log is known for this RPS.
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSe::ExtrairRpsAbaco20(const std::string& aCnpj, const std::string& aNumero,
                                                       const std::string& aSerie, TqbkCustomNFSe* aComponente,
                                                       const std::string& aRpsLogEnvio) {
  // An incomplete key is turned away before any lookup, so no pointer file is searched for under a
  // partial name.
  if (aCnpj.empty() || aNumero.empty() || aSerie.empty()) return {};
  try {
    // A log given by the caller is final: when it has no match, the pointer files are not tried.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoLogAbaco20(aRpsLogEnvio, aCnpj, aNumero, aSerie);
    // A log named by several pointer files is read and parsed once per run.
    const std::string nome = LerArquivoPonteiroAbaco20(aCnpj, aNumero, aSerie, aComponente);
    // LogsLidos returns a null pointer when it has no text to give, which counts as an RPS not
    // found rather than as an error.
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoLogAbaco20(*log, aCnpj, aNumero, aSerie) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

// ---- the small commands and the proxies ----------------------------------------------------------

void TqbkExtractEscapedContentAbaco20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the step of TqbkCollectionItem directly, passing over the ABRASF class in between, so
  // that its extraction does not run on the input.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// The refusal comes before any parameter is read and has its own exception type, so callers can
// tell it from the unavailable queries below.
void TqbkEnviar_ProxyNFSeAbaco20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão");
}

void TqbkEnviarSincrono_ProxyNFSeAbaco20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Here too the ABRASF proxy's own InternalExecute is passed over; RepassarAoEnvio then does the
  // work with the XML and the Extras.
  TqbkCollectionItem::InternalExecute(aComponente);
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

void TqbkConsultarLote_ProxyNFSeAbaco20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de Lote não disponível para este padrão");
}

void TqbkConsultarSituacaoLote_ProxyNFSeAbaco20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta da Situação de Lote não disponível para este padrão");
}

// Takes the code from the component, so the caller need not supply it; the cancellation command
// sends "0" when it receives none.
std::string TqbkCancelarNota_ProxyNFSeAbaco20::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterCodigoIBGE();
}

void TqbkConsultarNota_ProxyNFSeAbaco20::InternalExecute(TqbkCustomNFSe* aComponente) {
  std::string extras;
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  // The Extras must be on the query command before the base proxy runs it, because that command
  // reads "Senha" from its own parameters and refuses to build a message without it.
  aComponente->ObterComando("ConsultarNFSe")->Parametros().SetValue("Extras", extras);
  TqbkConsultarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeAbaco20::InternalExecute(TqbkCustomNFSe* aComponente) {
  std::string extras;
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  // The same hand-over for the query by RPS, whose MontarXMLEnvio also requires "Extras" on its
  // own command.
  aComponente->ObterComando("ConsultarNFSePorRPS")->Parametros().SetValue("Extras", extras);
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

}  // namespace fb::nfse::abaco20
