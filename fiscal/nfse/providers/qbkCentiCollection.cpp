/*
 * Issues, queries and cancels NFS-e for cities on the Centi layout by posting XML over HTTP, and
 * shapes the replies for the caller. The proxy commands check the environment, set the parameters
 * of the web commands and turn their replies into the caller's format. The web commands build the
 * message from a template or the given XML, and share TqbkCentiItem for the post and for naming
 * the logs. Login and password come from the Extras and are written after the signed or generated
 * batch, so code that signs or searches a request first cuts out the part ending at a known
 * closing tag.
 */
#include "fiscal/nfse/providers/qbkCentiCollection.h"

#include <exception>
#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkNFSeRest.h"

namespace fb::nfse::centi {

namespace {

const char* const kDeclaracao = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const char* const kPrefixoComunicacao = "Ocorreu um erro durante a comunicação com o servidor: ";
// Marks the end of the batch both when a log identifier is searched and when CorrigirCaracteresXml
// trims its input.
const char* const kFechamentoEnvio = "</GerarNfseEnvio>";
const char* const kXPathMensagem = "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Mensagem\"]";
const char* const kXPathNumeroNfse = "//*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]";
const char* const kCredenciais =
    "Informe os parâmetros Login e Senha. Exemplo: Login=XXXXXXXXXXXXXX;Senha=XXXXXXXXXXXXXXX";
const char* const kSemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\nPara testar a comunicação, utilize as seguintes "
    "configurações:\r\nComponente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";
const char* const kMappingSincrono = "MappingEnvioSincrono.txt";
// The inner Rps of a declaration: what the RPS's Id and signature are about.
const char* const kXPathRpsInterna =
    "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/*[local-name()=\"Rps\"]";

// Gives an empty string when nothing is found. Callers take empty as absent, so an element that
// exists without text counts as missing.
std::string ValorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  fb::engine::LerValorXPath(aXml, aXPath, v);
  return v;
}

// A template of the city without its line breaks, filled with the values in order.
std::string Preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return webiss20::PreencherSemQuebras(aComponente, aNome, aValores);
}

// Escapes a value that goes into a template as text. Fragments that are already XML, such as the
// prestador block or the batch, must not pass through it.
std::string Texto(const std::string& aValor) { return fb::xml::escapeText(aValor); }

// The Extras "Login" and "Senha" as XML text, both secrets of the run where the message carries
// them (the Login and Senha elements; a login equal to the company's CNPJ stays readable in the
// CNPJ's own elements). Blank ones raise the Login/Senha message; with aObrigatorias a missing key
// raises the framework's Extras message first.
struct Credenciais {
  std::string login, senha;
};

Credenciais LerCredenciais(const std::string& aExtras, bool aObrigatorias) {
  Credenciais c;
  LerParametroExtra(aExtras, "Login", aObrigatorias, c.login);
  LerParametroExtra(aExtras, "Senha", aObrigatorias, c.senha);
  // The test trims but the values are returned with their spaces. It runs whatever aObrigatorias
  // says, so no request is built with a blank login or password.
  if (fb::trim(c.login).empty() || fb::trim(c.senha).empty()) throw EqbkNFSeCheckParams(kCredenciais);
  // Registered before the values are handed out, so they are known as secrets by the time a
  // request containing them exists.
  for (const char* elemento : {"Login", "Senha"}) fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element(elemento));
  return {Texto(c.login), Texto(c.senha)};
}

// The CancelarNfseEnvio at the head of the filled template signed whole (URI "", enveloped and
// canonical), the signature the last child of its Pedido, the text after it (the login and
// password) kept as it was.
std::string AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Only the text up to and including this closing tag is signed. The login and password that
  // follow would leave the text with more than one root, so it is split here and joined again
  // after signing. A template without the tag is refused, not sent unsigned.
  const std::string fechamento = "</CancelarNfseEnvio>";
  const std::size_t fim = aXml.find(fechamento);
  if (fim == std::string::npos) throw EqbkNFSeException("O template \"CancelarNfse.xml\" não contém " + fechamento);
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador.TipoNo = 4;  // no element by name: the document element
  assinador.IdTag.clear();
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  // An absolute path, so the signature lands in the Pedido directly under the root and not in some
  // deeper element of the same name.
  assinador.Assinador().SetCaminhoNo("/*[local-name()=\"CancelarNfseEnvio\"]/*[local-name()=\"Pedido\"]");
  return assinador.Assinar(aXml.substr(0, fim + fechamento.size()), std::string()) +
         aXml.substr(fim + fechamento.size());
}

void RecusarEmHomologacao(TqbkCustomNFSe* aComponente) {
  if (aComponente->GetAmbiente() == akHomologacao) throw EqbkNFSeProxyException(kSemHomologacao);
}

}  // namespace

// Drops the first 12 characters without looking at them and keeps the rest up to the end of the
// first closing tag. With the 17-character GerarNfseEnvio end tag found at position 100, it
// returns 105 characters, positions 12 to 116. The message must therefore start exactly at
// position 12. A missing tag, or one that ends within those 12 characters, gives an empty string.
std::string JanelaRequisicao(const std::string& aRequisicao, const std::string& aFechamento) {
  const std::size_t fim = aRequisicao.find(aFechamento);
  if (fim == std::string::npos || fim + aFechamento.size() <= 12) return {};
  return aRequisicao.substr(12, fim + aFechamento.size() - 12);
}

// Removes the declaration only where the stray byte stands directly before it, since a character
// ahead of the declaration makes the document malformed. A declaration without that byte stays in
// the text.
std::string RemoverDeclaracaoFF(const std::string& aResposta) {
  // The byte as it came, or as "ÿ" once a reply that is no UTF-8 was read in Windows-1252.
  return fb::replaceAll(fb::replaceAll(aResposta, std::string("\xFF") + kDeclaracao, ""),
                        std::string("\xC3\xBF") + kDeclaracao, "");
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasCenti() {
  // Sending asynchronously, querying a batch and querying a note reuse the commands of the
  // isssimples namespace; the other rows are Centi's own, apart from ExtractEscapedContent, which
  // is the ABRASF 2.2 one.
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaCenti>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSCenti>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSCenti>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeCenti>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeCenti>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLCenti>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoCenti>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf22>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlCenti>(), true},
      {"RetornaChave", Comando<TqbkRetornaChaveCenti>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeCenti>(), true},
      {"Enviar_ViaProxy", Comando<isssimples::TqbkEnviar_ProxyNFSeIssSimples>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeCenti>(), true},
      {"ConsultarLote_ViaProxy", Comando<isssimples::TqbkConsultarLote_ProxyNFSeIssSimples>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeCenti>(), true},
      {"ConsultarNota_ViaProxy", Comando<isssimples::TqbkConsultarNota_ProxyNFSeIssSimples>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeCenti>(), true},
  };
}

void TqbkCentiCollection::RegisterItems() {
  // The parent's rows come first, so the rows added afterwards can take over the aliases they
  // share.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasCenti());
}

// ---- the web commands ------------------------------------------------------------------------------

std::string TqbkCentiItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  try {
    TqbkRequisicaoRest r;
    r.Url = aComponente->ObterUrlServico(RetornaTipoServico(), RetornaNomeServico());
    r.Metodo = "POST";
    r.Corpo = aRequisicao;
    // The two ways the city takes a post differ only in the body's declared type.
    const std::string modo = fb::trim(LerChaveCidade(aComponente, "ModoEnvioCent", "1"));
    r.TipoConteudo = modo.empty() || modo == "1" ? "application/xml; charset=utf-8" : "text/xml; charset=utf-8";
    // The timeout set on the command wins; the default applies only when none was given.
    r.TimeOut = GetDados().TimeOut.value_or(kTimeOutCenti);
    const TqbkRespostaRest resposta = EnviarRest(aComponente, r);
    // A failed status whose body is no XML of the service (a server's or a proxy's error page,
    // nothing), and a body of any status that is no message of the service, are no reply.
    return CorpoXmlDaResposta({resposta.Status, RemoverDeclaracaoFF(resposta.Corpo)});
  } catch (const EqbkNFSeComunicationServerErrorException&) {
    // Rethrown as it is, so an error already raised as a communication error does not get the
    // prefix a second time. This handler must stay ahead of the general one, which would catch it
    // otherwise.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string(kPrefixoComunicacao) + e.what());
  }
}

// Searches only the window of the request, because the login and password after the closing tag
// keep the whole text from being one XML document. A command without an XPath gets no identifier.
std::string TqbkCentiItem::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xpath = GetDados().XPathIdentificador;
  return xpath.empty() ? std::string() : ValorXPath(JanelaRequisicao(aXml, RetornaFechamento()), xpath);
}

TqbkEnviarLoteRPSCenti::TqbkEnviarLoteRPSCenti()
    : TqbkCentiItem({.NomeServico = "RecepcionarLoteRpsSincrono", .PrefixoArquivoLog = "enviar_lote_rps_",
                     .SoapActionName = "", .NomeArquivoTemplate = "", .TipoServico = 0, .Parametros = std::vector<std::string>{"XML"},
                     .XPathIdentificador = "//*[local-name()=\"Numero\"]"}) {}

// Fills no template: the XML arrives complete, with login and password already added by
// EnviarSincrono_ViaProxy. Using this command directly means supplying them in the text.
std::string TqbkEnviarLoteRPSCenti::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  return EnveloparSoap(aComponente, xml);
}

std::string TqbkEnviarLoteRPSCenti::RetornaFechamento() { return kFechamentoEnvio; }

TqbkConsultarNFSePorRPSCenti::TqbkConsultarNFSePorRPSCenti()
    : TqbkCentiItem({.NomeServico = "", .PrefixoArquivoLog = "consultar_nfse_rps_", .SoapActionName = "",
                     .NomeArquivoTemplate = "ConsultarNfsePorRps.xml", .TipoServico = 3,
                     .Parametros = std::vector<std::string>{"XML", "NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}}) {}

// Empty series and type fall back to the city's settings and then to "1". The credentials are read
// before the try block, so their parameter error keeps its own type instead of being rewrapped.
std::string TqbkConsultarNFSePorRPSCenti::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  std::string serie = Parametros().GetValue("SerieRPS");
  std::string tipo = Parametros().GetValue("TipoRPS");
  if (serie.empty()) serie = LerChaveCidade(aComponente, "SerieRpsDefault", "1");
  if (tipo.empty()) tipo = LerChaveCidade(aComponente, "TipoRpsDefault", "1");
  const Credenciais c = LerCredenciais(Parametros().GetValue("Extras"), false);
  try {
    // Every value is text of the message: escaped, so none changes its structure.
    const std::string xml =
        Preencher(aComponente, RetornaNomeArquivoTemplate(),
                  {Texto(numero), Texto(serie), Texto(tipo), Texto(aComponente->GetCNPJ()),
                   Texto(aComponente->GetInscricaoMunicipal()), c.login, c.senha});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
  } catch (const EqbkNFSeException&) {
    // Errors of the framework pass with their type intact; other standard exceptions are converted
    // below, so callers need to handle one family only.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// Names the log by number, series and type, for instance "120-1-1". Without a number the result is
// empty, so a bare "--" is never used as a name.
std::string TqbkConsultarNFSePorRPSCenti::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string janela = JanelaRequisicao(aXml, RetornaFechamento());
  const std::string numero = ValorXPath(janela, "//*[local-name()=\"Numero\"]");
  if (numero.empty()) return {};
  return numero + "-" + ValorXPath(janela, "//*[local-name()=\"Serie\"]") + "-" +
         ValorXPath(janela, "//*[local-name()=\"Tipo\"]");
}

std::string TqbkConsultarNFSePorRPSCenti::RetornaFechamento() { return "</ConsultarNfseRpsEnvio>"; }

TqbkCancelarNFSeCenti::TqbkCancelarNFSeCenti()
    : TqbkCentiItem({.NomeServico = "", .PrefixoArquivoLog = "cancelar_nfse_", .SoapActionName = "",
                     .NomeArquivoTemplate = "CancelarNfse.xml",
                     .TipoServico = 5,
                     .Parametros = std::vector<std::string>{"XML", "NumeroNFSe", "Extras", "MotivoCancelamento", "IdNota",
                                                            "CodigoVerificacao", "CodigoCancelamento"},
                     .XPathIdentificador = "//*[local-name()=\"Numero\"]"}) {}

// Fills the template, signs the part ending at the CancelarNfseEnvio end tag, then adds the
// envelope. The signature must come after the filling, since later changes to the signed part
// would invalidate it. The number and the credentials are checked before the try block and keep
// their own error types.
std::string TqbkCancelarNFSeCenti::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string idNota = Parametros().GetValue("IdNota");
  const std::string verificacao = Parametros().GetValue("CodigoVerificacao");
  const std::string motivo = Parametros().GetValue("MotivoCancelamento");
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // An empty code becomes "0", and "0" becomes "2" further down, so both an absent code and an
  // explicit "0" are sent as "2". Other codes go through as given.
  if (codigo.empty()) codigo = "0";
  const Credenciais c = LerCredenciais(Parametros().GetValue("Extras"), true);
  try {
    const std::string cnpj = aComponente->GetCNPJ();
    // Picks the fragment by length alone: 14 characters use the CNPJ template, any other length
    // the CPF one. The result is XML and goes into the request unescaped, its number having been
    // escaped here.
    const std::string prestador = Preencher(aComponente, cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {Texto(cnpj)});
    if (codigo == "0") codigo = "2";
    std::string descricao;
    // The reason is text of the message: escaped, so a "&" or "<" in it cannot break the request.
    if (fb::trim(codigo) == "6")
      descricao = "<DescricaoCancelamento>" +
                  (motivo.empty() ? std::string("Nota Cancelada a pedido do prestador") : Texto(motivo)) +
                  "</DescricaoCancelamento>";
    const std::string xml =
        Preencher(aComponente, RetornaNomeArquivoTemplate(),
                  {Texto(numero), prestador, Texto(aComponente->GetInscricaoMunicipal()),
                   Texto(aComponente->ObterCodigoIBGE()), Texto(verificacao), descricao, Texto(idNota), Texto(codigo),
                   c.login, c.senha});
    return EnveloparSoap(aComponente, AssinarPedido(aComponente, xml));
  } catch (const EqbkNFSeException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkCancelarNFSeCenti::RetornaFechamento() { return "</CancelarNfseEnvio>"; }

// ---- small commands --------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaCenti::RetornaQuebraDeLinhaPadrao() { return "|"; }

// Accepts the declaration at any depth below an Rps, so the nesting of outer and inner Rps does
// not matter.
std::string TqbkGerarRegisterXmlNFSeCenti::ComandoNodeRps() {
  return "//*[local-name()=\"Rps\"]//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

// Copies the root element of the caller's log, without namespaces, into the record. No search or
// comparison takes place, so the log must hold the RPS of this very note; without a log the Rps
// element is left empty.
void TqbkGerarRegisterXmlNFSeCenti::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath&, int,
                                                  const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  if (!aRpsLogEnvio.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(aRpsLogEnvio)));
  FecharTag("Rps");
}

void TqbkGerarXMLPorTX2_ProxyNFSeCenti::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The synchronous mapping serves this run only: the component's file stays as it is.
  SetArquivoMappingChamada(kMappingSincrono);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// The parent loads the TX2 first, as the checks below work on its content. Both refusals happen at
// this reading step: one for several RPS, the other when the Extras do not ask for a synchronous
// send.
void TqbkGerarXMLPorTX2_ProxyNFSeCenti::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // One RPS at a time, whether the TX2 comes as a file or as its text; nothing is generated else.
  blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), "Padrão Centi não aceita inclusão em lote.");
  if (!blumenau::EnvioSincronoPedido(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException("Geração de XML Assíncrono não disponível para o padrão Centi.");
}

void TqbkGerarXMLPorTX2_ProxyNFSeCenti::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // The marker only: no RPS delimiter.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
}

// The parent's settings come first and the lines below replace some of them; in the other order
// the parent could overwrite these.
void TqbkAssinarXMLCenti::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
  aAssinador->XPathNoRps = kXPathRpsInterna;
  // The signature goes into the outer Rps, directly under the root, while the node being signed is
  // found through the inner Rps.
  aAssinador->Assinador().SetCaminhoNo("/*[local-name()=\"GerarNfseEnvio\"]/*[local-name()=\"Rps\"]");
}

std::string TqbkAssinarXMLCenti::RetornaXPathIdRps() {
  // XML names are case-sensitive, so the union accepts the attribute written as either Id or id.
  return std::string(kXPathRpsInterna) + "/@Id|" + kXPathRpsInterna + "/@id";
}

// Finds the note's Id in the reply and appends it to the city's base address. The reply may come
// escaped, with CDATA markers or as broken XML, so it is cleaned step by step before the search,
// with a plain text search as the last resort.
void TqbkObterLinkImpressaoCenti::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    // Unescapes only when an escaped Numero tag shows that the note itself is escaped; doing it to
    // plain XML would turn escaped characters in its texts into markup.
    if (fb::ifind(xml, "&lt;Numero&gt;") != std::string::npos) xml = TqbkCustomNFSe::DesescaparXml(xml);
    // A "?" ahead of the declaration would make the well-formed test fail, so the two are removed
    // together.
    xml = fb::replaceAll(xml, std::string("?") + kDeclaracao, "");
    xml = fb::engine::RemoveCData(xml);
    std::string id;
    if (fb::xml::Document::isWellFormed(xml)) {
      id = ValorXPath(xml, "//*[local-name()=\"InfNfse\"]/@Id");
    } else {
      // Text that is no XML: the Id attribute written first in the InfNfse start tag.
      const std::string texto = TqbkCustomNFSe::DesescaparXml(xml);
      const std::size_t inicio = texto.find("<InfNfse");
      // The tag opening, a space and the attribute start up to its quote take 13 characters. With
      // Id "nfse45" and the tag at position 0, the value starts at 13, the closing quote is at 19,
      // and 19 - 0 - 13 = 6 characters are taken. Without a closing quote the rest of the text is
      // used; a text too short for the prefix leaves the Id empty, which is refused below.
      if (inicio != std::string::npos && inicio + 13 <= texto.size()) {
        const std::size_t fim = texto.find('"', inicio + 13);
        id = texto.substr(inicio + 13, fim == std::string::npos ? std::string::npos : fim - inicio - 13);
      }
    }
    // The portal's address is the city's (e.g. "https://<host>/novaveneza/wcf/service/erpService.svc/
    // portal/nfse?id="): nothing published gives it.
    const std::string base = LerChaveCidade(aComponente, "LinkImpressao");
    if (fb::trim(base).empty()) throw EqbkNFSeCheckParams(kMensagemLinkImpressaoCidade);
    // Without an Id there is no note to show; the Id is encoded, so it stays one query value.
    if (fb::trim(id).empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    SetResponse(base + CodificarUrl(id));
  } catch (...) {
    // The handler sees the exception first and may raise another in its place; if it returns, the
    // original one goes on to the caller.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

std::string TqbkObterLinkImpressaoCenti::RetornaModeloLink() { return "//*[local-name()=\"InfNfse\"]/@Id"; }
std::string TqbkObterLinkImpressaoCenti::RetornaXPathLink() { return "InfNfse"; }

void TqbkCorrigeCaracteresXmlCenti::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // Returns the batch without its first 12 characters and without what follows the closing tag.
  // Text that lacks the tag gives an empty response.
  SetResponse(JanelaRequisicao(xml, kFechamentoEnvio));
}

void TqbkRetornaChaveCenti::RegisterParams() {
  TqbkRetornaChaveAbrasf::RegisterParams();
  Parametros().RegistrarParametro("IdNota", "");
  Parametros().RegistrarParametro("CodigoVerificacao", "");
}

// Joins the key as id, number and verification code, all required: "987_45_XYZ". The cancel proxy
// takes the parts back by position, so a change of order here must be made there as well.
void TqbkRetornaChaveCenti::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero, id, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("IdNota", true, id, std::string());
  Parametros().GetValueChecked("CodigoVerificacao", true, codigo, std::string());
  SetResponse(id + "_" + numero + "_" + codigo);
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeCenti::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked before the parent starts, so nothing is built or sent in the test environment.
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeProxyException("Envio de NFSe em homologação indisponível para o padrão Centi.");
  TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeCenti::RetornaNomeArquivoTemplate() { return "RecepcionarRpsSincrono.xml"; }

std::string TqbkEnviarSincrono_ProxyNFSeCenti::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const Credenciais c = LerCredenciais(Parametros().GetValue("Extras"), false);
  // The city reads the batch with its attributes in single quotes. Trimmed: the template's text
  // begins with the batch, and the request's window counts on that.
  return fb::trim(
      Preencher(aComponente, RetornaNomeArquivoTemplate(), {fb::replaceAll(aXml, "\"", "'"), c.login, c.senha}));
}

// An error text may come escaped inside the reply, so the search for a message runs on an
// unescaped copy. With a message present the result is the one without protocol; otherwise the
// reply goes on in its original form, not as the copy.
std::string TqbkEnviarSincrono_ProxyNFSeCenti::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                    const std::string& aResposta,
                                                                    TqbkCollectionItem* aComando) {
  std::string copia = aResposta;
  if (fb::ifind(copia, "&lt;Mensagem&gt;Cód. erro") != std::string::npos)
    copia = fb::replaceAll(TqbkCustomNFSe::DesescaparXml(copia), kDeclaracao, "");
  if (!ValorXPath(copia, kXPathMensagem).empty()) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, aResposta);
}

// Without the header option in the Extras the reply is returned untouched. With it, the note
// number is looked for before the error message, so a reply holding both is reported as LoteNotas;
// one holding neither is "undefined".
std::string TqbkEnviarSincrono_ProxyNFSeCenti::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  std::string xml = RemoverDeclaracaoFF(RestaurarQuebrasDeLinha(aComponente, aResposta));
  // Only the root element is kept, because a declaration in the middle of the new wrapper would
  // make it malformed. Text that cannot be parsed is wrapped as it came.
  if (fb::xml::Document::isWellFormed(xml)) xml = ObterElementoRaiz(xml);
  const std::string tipo = !ValorXPath(xml, kXPathNumeroNfse).empty() ? "LoteNotas"
                           : !ValorXPath(xml, kXPathMensagem).empty() ? "ListaErros"
                                                                      : "undefined";
  return "<EnviarLoteSincrono><Header><TipoRetorno>" + std::string(tipo) + "</TipoRetorno></Header><EnvioLoteSincrono>" +
         xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

void TqbkConsultarNFSePorRPS_ProxyNFSeCenti::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  RecusarEmHomologacao(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  // The values are copied one by one because the query command reads its own parameters, not those
  // of this proxy. An empty series or type is copied too, and the query then applies the city's
  // default.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  consulta->InternalExecute(aComponente);
  SetResponse(RemoverDeclaracaoFF(consulta->GetResponse()));
}

void TqbkCancelarNota_ProxyNFSeCenti::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The environment is refused before the parent begins, ahead of splitting the key or calling the
  // cancel command.
  RecusarEmHomologacao(aComponente);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// Reverses the key made by RetornaChave: "987_45_XYZ" sets IdNota 987, NumeroNFSe 45 and
// CodigoVerificacao XYZ. The code and reason are optional Extras; when absent they are still set,
// as empty strings, and CancelarNFSe then chooses its defaults.
void TqbkCancelarNota_ProxyNFSeCenti::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  const std::string extras = Parametros().GetValue("Extras");
  p.SetValue("Extras", extras);
  p.SetValue("IdNota", ObterValorChave(0));
  p.SetValue("NumeroNFSe", ObterValorChave(1));
  p.SetValue("CodigoVerificacao", ObterValorChave(2));
  std::string codigo, motivo;
  LerParametroExtra(extras, "CodigoCancelamento", false, codigo);
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  p.SetValue("CodigoCancelamento", codigo);
  p.SetValue("MotivoCancelamento", motivo);
}

// Acts only when the header option is on. A DescricaoCancelamento with text means cancelled and is
// tested first; otherwise a MensagemRetorno with text means refused, and its Mensagem fills Obs. A
// reply with neither leaves "undefined" and an empty Obs, so callers must handle three outcomes.
std::string TqbkCancelarNota_ProxyNFSeCenti::MontarRetornoCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  const std::string xml = fb::xml::Document::isWellFormed(aResposta) ? ObterElementoRaiz(aResposta) : aResposta;
  std::string cancelada = "undefined", obs;
  if (!ValorXPath(xml, "//*[local-name()=\"DescricaoCancelamento\"]").empty()) {
    cancelada = "true";
  } else if (!ValorXPath(xml, "//*[local-name()=\"MensagemRetorno\"]").empty()) {
    cancelada = "false";
    obs = ValorXPath(xml, "//*[local-name()=\"MensagemRetorno\"]//*[local-name()=\"Mensagem\"]");
  }
  // Obs is escaped because it is plain text read out of the reply, while the reply itself goes in
  // as XML.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + Texto(obs) +
         "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
}

}  // namespace fb::nfse::centi
