/*
 * Adjusts an inherited ABRASF 2.x command set to one municipal system, mostly through thin
 * overrides that change a request before the base class handles it or a reply before the base
 * class reads it. Signing comes first: the signer writes each RPS number into its declaration as
 * the identifier, and the XPaths given to the signer then point at that declaration. Sending puts
 * the credentials into the lot and wraps it in the SOAP envelope. Replies carry a document inside
 * CDATA, so markers and inner declarations are cut before the inherited parsing. The proxies
 * either prepare a run of the base flow, hand their parameters to another command of the same
 * component, or refuse the operation by throwing.
 */
#include "fiscal/nfse/providers/qbkISSDigital20Collection.h"

#include <exception>
#include <map>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::issdigital20 {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kEnvioAssincrono = "Envio Assíncrono de NFS-e não disponível para este padrão.";
// Removed from replies by exact text, so a declaration with single quotes, other spacing or a
// lower-case encoding name does not match and stays in the reply.
const char* const kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Matching on local-name() finds the element under any namespace prefix or default namespace.
const char* const kInfDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";

// For values placed into XML as text: a password such as a&b would otherwise make the message
// malformed.
std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// Line breaks are taken out of the template before the values go in, so breaks inside a value are
// not touched here. Values carry no names, only positions, which is why a caller repeats a value
// that fills two places.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

std::string extraObrigatorio(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, true, v);
  return fb::trim(v);
}

// The identifier of a request read from the message its "xml" element carries; empty without one.
std::string identificadorNoXml(const std::string& aRequisicao, const std::string& aXPath) {
  // Two reads are needed because the message travels as text inside the "xml" element: the first
  // gives that text, the second parses it as a document of its own. An XPath run on the outer
  // request would not see the inner elements.
  const std::string mensagem = TqbkSOAPItem::TextoXPathEnvio(aRequisicao, "//*[local-name()=\"xml\"]");
  return mensagem.empty() ? std::string() : TqbkSOAPItem::TextoXPathEnvio(mensagem, aXPath);
}

// Every descendant element of aNo (aNo included) of the local name, in document order.
void descendentes(const fb::xml::Node& aNo, const std::string& aNome, std::vector<fb::xml::Node>& aLista) {
  // The node is tested before its children, which gives document order, and a match does not stop
  // the descent, so nested matches are listed too. The list is appended to, never cleared; callers
  // pass an empty one.
  if (aNo.type() == fb::xml::NodeType::Element && aNo.localName() == aNome) aLista.push_back(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) descendentes(f, aNome, aLista);
}

}  // namespace

// ---- the collection ----------------------------------------------------------------------------------

TqbkLinhasColecao LinhasISSDigital20() {
  // The names are the keys by which commands are looked up, as in
  // ObterComando("ConsultarNFSePorRPS") below. "ConsultarNota_ViaProxy" is served by the inherited
  // ABRASF class directly, with no override here.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSISSDIGITAL20>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioISSDIGITAL20>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsISSDIGITAL20>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeISSDIGITAL20>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeISSDIGITAL20>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentISSDIGITAL20>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_CamacariBA>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeISSDIGITAL20>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeISSDIGITAL20>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeISSDIGITAL20>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeISSDIGITAL20>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeISSDIGITAL20>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeISSDIGITAL20>(), true},
  };
}

void TqbkISSDIGITAL20Collection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasISSDigital20());
}

// ---- the signer's RPS identifiers --------------------------------------------------------------------

std::string TqbkQuoinISSDIGITAL20::AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Works in three stages: the root decides which element is a declaration, every declaration's
  // number is collected and checked, and then the identifiers are written. A root that is missing
  // or not listed leaves the declaration name empty and the document goes back without
  // identifiers.
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const fb::xml::Node raiz = doc.GetRootNode();
  const std::string nomeRaiz = raiz ? raiz.localName() : std::string();
  std::string declaracao;
  // Root names are compared without regard to case, while descendentes compares element names
  // exactly.
  for (const char* nome : {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio",
                           "RecepcionarLoteRps"})
    if (fb::iequals(nomeRaiz, nome)) declaracao = "InfDeclaracaoPrestacaoServico";
  if (fb::iequals(nomeRaiz, "EnvioDadosComplementares")) declaracao = "InfRPSComplementar";
  if (declaracao.empty()) return doc.GetXML();

  std::vector<fb::xml::Node> nos;
  descendentes(raiz, declaracao, nos);
  // Every number is checked before the first attribute is written: an RPS without a number would
  // get an empty reference, two of one number one reference for both.
  std::vector<std::string> numeros;
  // Maps each number to the zero-based position where it was first seen, so the error can name
  // both RPS. With numbers 10, 11, 10 the third pass (i = 2) finds position 0 and reports RPS 3 as
  // repeating RPS 1. Numbers are compared as trimmed text, so "7" and "007" count as different.
  std::map<std::string, std::size_t> vistos;
  for (std::size_t i = 0; i < nos.size(); ++i) {
    std::vector<fb::xml::Node> identificacoes, numero;
    descendentes(nos[i], "IdentificacaoRps", identificacoes);
    // The first identification in the declaration counts, and the first Numero inside it.
    // Searching Numero from the declaration itself could pick up a number that belongs to another
    // element.
    if (!identificacoes.empty()) descendentes(identificacoes.front(), "Numero", numero);
    const std::string valor = numero.empty() ? std::string() : fb::trim(numero.front().text());
    if (valor.empty())
      throw CreateFmt<EqbkNFSeSignatureException>(
          "A RPS %d do lote não possui número (IdentificacaoRps/Numero) para formar o seu identificador",
          static_cast<int>(i + 1));
    if (const auto v = vistos.find(valor); v != vistos.end())
      throw CreateFmt<EqbkNFSeSignatureException>(
          "A RPS %d do lote tem o número %s, o mesmo da RPS %d: as duas teriam o mesmo identificador",
          static_cast<int>(i + 1), valor, static_cast<int>(v->second + 1));
    vistos.emplace(valor, i);
    numeros.push_back(valor);
  }
  // The attribute name comes from the configuration. RetornaXPathIdRps looks for "Id" or "id", so
  // another tag would not be found by that path.
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  // The nodes refer to the tree held by doc, so attributes set through them appear in the XML
  // returned below.
  for (std::size_t i = 0; i < nos.size(); ++i) nos[i].setAttribute(idTag, numeros[i]);
  return doc.GetXML();
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

void TqbkEnviarLoteRPSISSDIGITAL20::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // The base class may already have registered some of these names; the Exists test avoids
  // registering one twice.
  for (const char* nome : {"FraseSecreta", "Senha", "Extras"})
    if (!Parametros().Exists(nome)) Parametros().RegistrarParametro(nome);
}

std::string TqbkEnviarLoteRPSISSDIGITAL20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  // Both credentials are read before the XML is changed, so a missing one stops the send before
  // any envelope is built.
  const std::string frase = extraObrigatorio(extras, "FraseSecreta");
  const std::string senha = extraObrigatorio(extras, "Senha");
  // The element names are registered as secrets before their values enter the message, so the
  // registration is already in force when the envelope is built.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("FraseSecreta"));
  // The match is on the literal closing tag without a prefix. The new elements become the last
  // children of Prestador, password first and phrase second.
  xml = fb::replaceAll(xml, "</Prestador>",
                       "<Senha>" + texto(senha) + "</Senha><FraseSecreta>" + texto(frase) + "</FraseSecreta></Prestador>");
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
}

std::string TqbkEnviarLoteRPSISSDIGITAL20::RetornaNomeServico() {
  return EnvioSincrono() ? std::string("RecepcionarLoteRpsSincrono") : TqbkEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

void TqbkEnviarLoteRPSISSDIGITAL20::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                                      const std::string& aResposta) {
  TqbkEnviarLoteRPSAbrasf22::GerarPonteirosRps(aComponente, aRequisicao, fb::replaceAll(aResposta, kDeclaracao, ""));
}

std::string TqbkEnviarLoteRPSISSDIGITAL20::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                  const std::string& aResposta) {
  // The markers go first so that the base class sees the inner document as elements rather than as
  // one block of character data.
  return TqbkEnviarLoteRPSAbrasf22::TratarRespostaServidor(aComponente, fb::engine::RemoveCData(aResposta));
}

// ---- signing -----------------------------------------------------------------------------------------

void TqbkAssinarXmlEnvioISSDIGITAL20::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base configuration runs first because the assignments below must replace whatever it sets
  // for the same fields.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
  aAssinador->XPathNoRps = kInfDeclaracao;
}

std::string TqbkAssinarXmlEnvioISSDIGITAL20::RetornaXPathIdRps() {
  return "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id|//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@id";
}

// ---- queries and cancellation ------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRpsISSDIGITAL20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    // A type made of blanks counts as empty. The check comes before the inherited request is
    // built, and sits inside the wrapper so that its exception takes the same route as one raised
    // by the base class.
    if (fb::trim(Parametros().GetValue("TipoRPS")).empty()) throw EqbkNFSeCheckParams(kMensagemTipoRps);
    return TqbkConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(aComponente);
  });
}

std::string TqbkConsultarNFSePorRpsISSDIGITAL20::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta) {
  // Taking out the markers leaves the inner document's declaration in the middle of the envelope,
  // where XML does not allow one, so it is cut as well before the reply is parsed.
  return TqbkConsultarNFSePorRpsAbrasf22::TratarRespostaServidor(
      aComponente, fb::replaceAll(fb::engine::RemoveCData(aResposta), kDeclaracao, ""));
}

std::string TqbkConsultarNFSeISSDIGITAL20::RetornaXPathNumeroNfse() {
  return "//*[local-name()=\"NumeroNfseInicial\"]";
}

std::string TqbkConsultarNFSeISSDIGITAL20::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string numero;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    // The document is already an XML fragment, so it is not escaped as the number is. Its line
    // breaks are removed here because preencher cleans only the template.
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The number is passed twice to close the range on a single note: note 125 is asked for as 125
    // to 125.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {documento, aComponente->GetInscricaoMunicipal(), texto(numero), texto(numero)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeISSDIGITAL20::ObterIdentificadorEnvio(const std::string& aXml) {
  return identificadorNoXml(aXml, RetornaXPathNumeroNfse());
}

std::string TqbkConsultarNFSeISSDIGITAL20::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                  const std::string& aResposta) {
  return TqbkConsultarNFSeAbrasf::TratarRespostaServidor(aComponente, fb::engine::RemoveCData(aResposta));
}

std::string TqbkCancelarNFSeISSDIGITAL20::ObterIdentificadorEnvio(const std::string& aXml) {
  return identificadorNoXml(aXml, ComandoIdentificadorCancelamento());
}

std::string TqbkCancelarNFSeISSDIGITAL20::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                 const std::string& aResposta) {
  return TqbkCancelarNFSeAbrasf22::TratarRespostaServidor(aComponente, fb::engine::RemoveCData(aResposta));
}

std::string TqbkCancelarNFSeISSDIGITAL20::TratarRetorno(TqbkCustomNFSe*, const std::string& aResposta) {
  // The declaration is cut before the envelope is removed, so the content that remains does not
  // start with it.
  return TqbkCustomNFSe::RemoverEnvelopeSoap(fb::replaceAll(aResposta, kDeclaracao, ""));
}

// ---- proxies -----------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeISSDIGITAL20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // For this run only: the component's own mapping file stays the city's.
  SetArquivoMappingChamada(EnvioSincronoExtras(Parametros().GetValue("Extras")) ? kMappingEnvioSincrono : "Mapping.txt");
  // The mapping has to be chosen before this call, since the base class does the generating.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeISSDIGITAL20::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root class by name, which skips the flow of the direct base proxy; the query itself
  // is delegated below.
  TqbkCollectionItem::InternalExecute(aComponente);
  // The command belongs to the component, so the values set on it stay there after this call. All
  // three are written each time, even when empty, so none is left over from an earlier query.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  consulta->InternalExecute(aComponente);
  // Reached only when the query did not throw; on an exception this proxy's response is not set
  // here.
  SetResponse(consulta->GetResponse());
}

std::string TqbkEnviarSincrono_ProxyNFSeISSDIGITAL20::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aResposta,
                                                                           TqbkCollectionItem* aComando) {
  return TqbkEnviarSincrono_ProxyNFSeAbrasf22::MontarRetornoSincrono(aComponente, fb::replaceAll(aResposta, kDeclaracao, ""),
                                                                     aComando);
}

bool TqbkCancelarNota_ProxyNFSeISSDIGITAL20::CancelamentoSucesso(const std::string& aResposta) {
  std::string dataHora;
  // Evaluated left to right: DataHora is read only after the inherited test has accepted the
  // reply. A reply that passes that test but has a missing or blank DataHora counts as not
  // cancelled.
  return TqbkCancelarNota_ProxyNFSeAbrasf::CancelamentoSucesso(aResposta) &&
         LerValorXPath(aResposta, "//*[local-name()=\"DataHora\"]", dataHora) && !fb::trim(dataHora).empty();
}

std::string TqbkCancelarNota_ProxyNFSeISSDIGITAL20::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"ListaMensagemRetorno\"]";
}

// The double slash accepts Mensagem at any depth below MensagemRetorno, not just as a direct
// child.
std::string TqbkCancelarNota_ProxyNFSeISSDIGITAL20::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"MensagemRetorno\"]//*[local-name()=\"Mensagem\"]";
}

// The base class is not called, so the refusal comes before any parameter is read or any request
// is built.
void TqbkConsultarLote_ProxyNFSeISSDIGITAL20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkEnviar_ProxyNFSeISSDIGITAL20::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kEnvioAssincrono);
}

}  // namespace fb::nfse::issdigital20
