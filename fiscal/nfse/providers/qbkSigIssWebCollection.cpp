/*
 * Talks to the municipal service over REST: each call first trades the login and password of the
 * Extras for a token, then sends the request with that token as its authorization. MontarXMLEnvio
 * prepares the request and stores the Extras, which the authentication reads later, so it has to
 * run before EnviarRequisicao. The batch goes out as an XML body, while the query by RPS and the
 * cancellation use their XML only as a carrier of values that are read back and placed in the
 * address. Replies that are not XML are turned into an error document or a cancellation result, so
 * the proxies at the end can read them by XPath. Those proxies copy their parameters to the
 * command, run it and pass its response on, or refuse the operation.
 */
#include "fiscal/nfse/providers/qbkSigIssWebCollection.h"

#include <nlohmann/json.hpp>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkNFSeRest.h"

namespace fb::nfse::sigissweb {

namespace {

// Both endings open with a full stop because they are joined directly to the text of the server
// error.
const char* const kSufixoCredenciais = ". Os parâmetros Login ou Senha estão inválidos.";
const char* const kSufixoRps = ". Verifique os parametros NumeroRPS e SerieRPS.";

// Returns whatever LerValorXPath leaves in v, which starts empty. Nothing else tells whether the
// node was found, so callers test for empty text.
std::string ValorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  fb::engine::LerValorXPath(aXml, aXPath, v);
  return v;
}

// Matches by local name, so a namespace in the document does not matter, but case does: "Serie"
// and "serie" are different elements. aNome goes into the expression between double quotes and
// must not contain one.
std::string ValorElemento(const std::string& aXml, const std::string& aNome) {
  return ValorXPath(aXml, "//*[local-name()=\"" + aNome + "\"]");
}

// A reply of the service: well-formed XML that is no HTML page (a server's error page is no answer
// of the service, whether it is well-formed or not).
bool RespostaXml(const std::string& aResposta) {
  if (!fb::engine::IsValidXml(aResposta)) return false;
  try {
    // The root has to be looked at because an XHTML page is well-formed and would pass the first
    // check.
    return !fb::iequals(fb::xml::Document::parse(aResposta).root().localName(), "html");
  } catch (const std::exception&) {
    // A parse failure counts as "no reply", so the caller wraps the text instead of receiving an
    // exception.
    return false;
  }
}

// Completes a key of the city's settings: "LinkApiImpressao" becomes "LinkApiImpressaoHomologacao"
// under akHomologacao and "LinkApiImpressaoProducao" under any other environment.
std::string ChaveAmbiente(TqbkCustomNFSe* aComponente, const std::string& aRadical) {
  return aRadical + (aComponente->GetAmbiente() == akHomologacao ? "Homologacao" : "Producao");
}

}  // namespace

// Gives a reply that is not XML the shape that RetornaXPathCodigoErro of the synchronous proxy
// looks for, a MensagemRetorno directly under notafiscal. The raw text is escaped, so markup in it
// cannot break the document. Changing these element names means changing that XPath too.
std::string EnvolverErro(const std::string& aResposta) {
  return "<notafiscal><MensagemRetorno><Codigo>999</Codigo><Mensagem>" + EscaparXml(aResposta) +
         "</Mensagem></MensagemRetorno></notafiscal>";
}

// Puts a value into an address template, encoded as a path segment: "/:numerorps/:serierps" with
// 12 and then A gives "/12/A". A marker that is missing leaves the address as it was. Matching is
// by plain text, so ":serie" would also hit the start of ":serierps"; a template holding both
// would need the longer one filled first.
std::string PreencherMarcador(const std::string& aUrl, const std::string& aMarcador, const std::string& aValor,
                              bool aSoPrimeiro) {
  const std::string valor = CodificarSegmentoRest(aValor);
  if (!aSoPrimeiro) return fb::replaceAll(aUrl, aMarcador, valor);
  const auto p = aUrl.find(aMarcador);
  return p == std::string::npos ? aUrl : aUrl.substr(0, p) + valor + aUrl.substr(p + aMarcador.size());
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSigIssWeb() {
  // Every row is marked as a replacement of the ABRASF command with its alias. Three of the
  // proxies, Enviar_ViaProxy, ConsultarLote_ViaProxy and ConsultarNota_ViaProxy, are replaced only
  // to refuse the operation.
  return {
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSigIssWeb>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSigIssWeb>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSigIssWeb>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSigIssWeb>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSigIssWeb>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSigIssWeb>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSigIssWeb>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSigIssWeb>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSigIssWeb>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSigIssWeb>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSigIssWeb>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSigIssWeb>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSigIssWeb>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSigIssWeb>(), true},
  };
}

void TqbkSigIssWebCollection::RegisterItems() {
  // The base is the plain ABRASF set, not the 2.x one, and it is registered first so that the rows
  // below find the commands they replace.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSigIssWeb());
}

// ---- the REST base ---------------------------------------------------------------------------------

int TqbkSigIssWebItem::TimeOutRest() { return GetDados().TimeOut.value_or(kTimeOutRest); }

// The commands of this collection leave their service name empty, so the service type alone (0
// send, 3 query by RPS, 5 cancellation) tells their addresses apart. The reply comes back through
// the reference parameter of EnviarRequisicaoRest, which the query and the cancellation define for
// themselves.
std::string TqbkSigIssWebItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  const std::string url = aComponente->ObterUrlServico(RetornaTipoServico(), RetornaNomeServico());
  std::string resposta;
  EnviarRequisicaoRest(aComponente, url, resposta, aRequisicao);
  return resposta;
}

// Asks for a new token on each call; nothing is kept between requests. The service's answer is
// returned whole, apart from the trimming, and serves as the authorization value.
std::string TqbkSigIssWebItem::ObterAutorizacaoSigIssWeb(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  // extras_ is filled by SetExtras during MontarXMLEnvio. Login and Senha are both read as
  // required.
  LerParametroExtra(extras_, "Login", true, login);
  LerParametroExtra(extras_, "Senha", true, senha);
  login = fb::trim(login);
  senha = fb::trim(senha);
  const nlohmann::json corpo = {{"login", login}, {"senha", senha}};
  // The password goes to the authentication address only, as the JSON body's "senha"; the token
  // it brings back goes in the Authorization header (masked by EnviarRest).
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::jsonMember("senha"));

  // The address depends on the environment. An empty one stops here, before the credentials leave
  // the program.
  const std::string link = fb::trim(LerChaveCidade(aComponente, ChaveAmbiente(aComponente, "LinkApiAutenticacao")));
  if (link.empty())
    throw EqbkNFSeCheckParams(
        "Erro ao obter o token da Api de SigiIssWeb.Não foi possível obter o Link da APi de autenticação no Arquivo "
        "nfseLocais.ini em : " +
        aComponente->GetArquivoLocais());
  // The login and the password go only to an address that proves who it is.
  if (!fb::istartsWith(link, "https://"))
    throw EqbkNFSeCheckParams("Erro ao obter o token da Api de SigIssWeb. O Link da APi de autenticação do arquivo "
                              "nfseLocais.ini não usa https: " +
                              link);

  TqbkRequisicaoRest r;
  r.Url = link;
  r.TimeOut = TimeOutRest();
  r.TipoConteudo = "application/json";
  r.Corpo = corpo.dump();
  const std::string autorizacao = EnviarRest(aComponente, r).Corpo;
  // An answer without "Bearer", in any case, is taken as a failed login even though the call
  // itself succeeded. The message shows the login but only a mask for the password; a password
  // that is empty after trimming is shown empty, so that cause stays visible.
  if (fb::ifind(autorizacao, "Bearer") == std::string::npos)
    throw EqbkNFSeCheckParams(
        "Erro ao obter o token da Api de SigIssWeb. Verifique seus dados e refaça a operação, dados utilizados: \" Login: " +
        login + " Senha: " + (senha.empty() ? senha : std::string(fb::engine::kMascaraSegredo)) + "\"");
  // A line break at the end of the answer would otherwise end up in the header value.
  return fb::trim(autorizacao);
}

// The GET shared by the query and the cancellation. aSufixo is the hint added to a server error;
// aEnvolver decides whether a reply that is not XML is wrapped as an error or returned raw.
std::string TqbkSigIssWebItem::Consultar(TqbkCustomNFSe* aComponente, const std::string& aUrl,
                                         const std::string& aSufixo, bool aEnvolver) {
  // Obtained outside the try, so a failure of the authentication keeps its own message and does
  // not receive aSufixo, which speaks of the operation.
  const std::string autorizacao = ObterAutorizacaoSigIssWeb(aComponente);
  TqbkRequisicaoRest r;
  r.Metodo = "GET";
  r.Url = aUrl;
  r.TimeOut = TimeOutRest();
  r.Autenticacao = TqbkAutenticacaoRest::Autorizacao;
  r.Segredo = autorizacao;
  try {
    const std::string resposta = EnviarRest(aComponente, r).Corpo;
    // With aEnvolver false the reply is not examined at all: the cancellation needs the plain text
    // to search it.
    return aEnvolver && !RespostaXml(resposta) ? EnvolverErro(resposta) : resposta;
  } catch (const EqbkNFSeComunicationServerErrorException& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string(e.what()) + aSufixo);
  }
}

// The form used by the batch send: the request XML travels as the body. The query and the
// cancellation replace it with a GET that has no body.
void TqbkSigIssWebItem::EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl,
                                             std::string& aResposta, const std::string& aRequisicao) {
  const std::string autorizacao = ObterAutorizacaoSigIssWeb(aComponente);
  TqbkRequisicaoRest r;
  r.Url = aUrl;
  r.TimeOut = TimeOutRest();
  r.Autenticacao = TqbkAutenticacaoRest::Autorizacao;
  r.Segredo = autorizacao;
  r.Corpo = aRequisicao;
  r.TipoConteudo = "application/xml; charset=utf-8";
  try {
    const std::string resposta = EnviarRest(aComponente, r).Corpo;
    // From here on the caller holds XML in either case, the service's own or the document built by
    // EnvolverErro.
    aResposta = RespostaXml(resposta) ? resposta : EnvolverErro(resposta);
  } catch (const EqbkNFSeComunicationServerErrorException& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string(e.what()) + kSufixoCredenciais);
  }
}

// ---- the REST commands -----------------------------------------------------------------------------

TqbkEnviarLoteRPSSigIssWeb::TqbkEnviarLoteRPSSigIssWeb()
    : TqbkSigIssWebItem({.NomeServico = "", .PrefixoArquivoLog = "enviar_lote_rps_", .TipoServico = 0,
                         .Parametros = std::vector<std::string>{"XML", "Extras"},
                         .XPathIdentificador = "//*[local-name()=\"rps\"]"}) {}

std::string TqbkEnviarLoteRPSSigIssWeb::MontarXMLEnvio(TqbkCustomNFSe*) {
  // Needed although the XML is passed on untouched: without it the authentication would find no
  // Login or Senha.
  SetExtras(Parametros().GetValue("Extras"));
  return Parametros().GetValue("XML");
}

TqbkConsultarNFSePorRpsSigIssWeb::TqbkConsultarNFSePorRpsSigIssWeb()
    : TqbkSigIssWebItem({.NomeServico = "", .PrefixoArquivoLog = "consultar_nfse_rps_", .TipoServico = 3,
                         .Parametros = std::vector<std::string>{"XML", "NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}}) {}

// Builds a small XML with the number and series. It is not sent; ObterIdentificadorEnvio and
// EnviarRequisicaoRest read Numero and Serie back from it, so the template must keep those element
// names. TipoRPS is accepted as a parameter but takes no part here.
std::string TqbkConsultarNFSePorRpsSigIssWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  SetExtras(Parametros().GetValue("Extras"));
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  // Tested before the try, so the caller receives EqbkNFSeCheckParams; inside the block it would
  // be turned into EqbkNFSeException.
  if (numero.empty() || serie.empty()) throw EqbkNFSeCheckParams("Parâmetro NumeroRPS e SerieRPS são obrigatórios");
  try {
    const std::string nome = "ConsultarNfsePorRps.xml";
    const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
    return TratarXmlEntrada(aComponente,
                            TqbkCustomNFSe::PreencherTemplate(modelo, nome, EscaparXml(numero), EscaparXml(serie)));
  } catch (const std::exception& e) {
    // Only the message survives: whatever failed in loading or filling the template reaches the
    // caller as EqbkNFSeException.
    throw EqbkNFSeException(e.what());
  }
}

// Number 12 and series A give "12-A". Without a number the identifier is empty, whatever the
// series.
std::string TqbkConsultarNFSePorRpsSigIssWeb::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string numero = ValorElemento(aXml, "Numero");
  return numero.empty() ? std::string() : numero + "-" + ValorElemento(aXml, "Serie");
}

void TqbkConsultarNFSePorRpsSigIssWeb::EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl,
                                                            std::string& aResposta, const std::string& aRequisicao) {
  // The XML serves only as the source of the two values. They were escaped for XML when written
  // and are now encoded for the address by PreencherMarcador.
  std::string url = PreencherMarcador(aUrl, ":numerorps", ValorElemento(aRequisicao, "Numero"));
  url = PreencherMarcador(url, ":serierps", ValorElemento(aRequisicao, "Serie"));
  // A reply that is not XML is wrapped, so a plain error text arrives as a notafiscal with a
  // MensagemRetorno.
  aResposta = Consultar(aComponente, url, kSufixoRps, true);
}

TqbkCancelarNFSeSigIssWeb::TqbkCancelarNFSeSigIssWeb()
    : TqbkSigIssWebItem({.NomeServico = "", .PrefixoArquivoLog = "cancelar_nfse_", .TipoServico = 5,
                         .Parametros = std::vector<std::string>{"Extras", "NumeroNFSe", "SerieNFSe"}}) {}

std::string TqbkCancelarNFSeSigIssWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  // The block covers the reading of the parameters as well, so errors from there also surface as
  // EqbkNFSeException.
  try {
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    const std::string serie = Parametros().GetValue("SerieNFSe");
    std::string motivo;
    LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
    // Trimmed before the test, so a reason made only of spaces also gets the default text and the
    // address receives a reason.
    motivo = fb::trim(motivo);
    if (motivo.empty()) motivo = "NFSe cancelada a pedido do prestador.";
    SetExtras(extras);
    const std::string nome = "CancelarNfse.xml";
    const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
    return TqbkCustomNFSe::PreencherTemplate(modelo, nome, EscaparXml(numero), EscaparXml(serie), EscaparXml(motivo));
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// The reason travels in the address with the number and series, all three read back from the XML
// that MontarXMLEnvio filled. The service's answer is then rebuilt as a CancelarResposta of this
// code's own making.
void TqbkCancelarNFSeSigIssWeb::EnviarRequisicaoRest(TqbkCustomNFSe* aComponente, const std::string& aUrl,
                                                     std::string& aResposta, const std::string& aRequisicao) {
  std::string url = PreencherMarcador(aUrl, ":numeronf", ValorElemento(aRequisicao, "Numero"));
  url = PreencherMarcador(url, ":serie", ValorElemento(aRequisicao, "Serie"));
  url = PreencherMarcador(url, ":motivo", ValorElemento(aRequisicao, "Motivo"));
  const std::string resposta = Consultar(aComponente, url, kSufixoCredenciais, false);
  // The phrase, in any case, is the only sign of success. It sets Sucesso to "True" and
  // DataHoraCancelamento to the local time at which the answer is processed; otherwise Sucesso is
  // "False" and the date stays empty. MontarRetornoCancelamento depends on that empty date to tell
  // the two apart.
  const bool sucesso = fb::ifind(resposta, "com sucesso") != std::string::npos;
  // The answer is a text of the result: escaped, so an HTML page keeps the result well-formed.
  aResposta = "<CancelarResposta><RetornoCancelamento><Sucesso>" + std::string(sucesso ? "True" : "False") +
              "</Sucesso><Mensagem>" + EscaparXml(resposta) + "</Mensagem><DataHoraCancelamento>" +
              (sucesso ? fb::formatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", fb::DateTime::now()) : std::string()) +
              "</DataHoraCancelamento></RetornoCancelamento></CancelarResposta>";
}

// ---- small commands --------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaSigIssWeb::RetornaQuebraDeLinhaPadrao() { return "&#xD;"; }

// Returns the required XML as it came: in this collection no content is extracted or unescaped at
// this step.
void TqbkExtractEscapedContentSigIssWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// The same notafiscal element stands for both the RPS and the issued note, hence the identical
// selection in the next method.
std::string TqbkGerarRegisterXmlNFSeSigIssWeb::ComandoNodeRps() { return "//*[local-name()=\"notafiscal\"]"; }
std::string TqbkGerarRegisterXmlNFSeSigIssWeb::ComandoNodeNfse() { return "//*[local-name()=\"notafiscal\"]"; }

// Writes the note inside an Nfse element, compacted and without namespaces. aIndice is used for
// the error text only. The exception comes before AbrirTag, so a missing note leaves no open tag
// behind.
void TqbkGerarRegisterXmlNFSeSigIssWeb::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  if (!aSelecao.SelectNode(ComandoNodeNfse()))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  AbrirTag("Nfse");
  AdicionarTexto(fb::engine::CompactXml(ElementoSemNamespaces(aSelecao.GetNode())));
  FecharTag("Nfse");
}

// Builds the print link from the city's template and the note's numero_nf and serie; no request is
// made. With "nf=:numeronf" and number 15 the link holds "nf=15". Only the first occurrence of
// each marker is filled.
void TqbkObterLinkImpressaoSigIssWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, std::string());
    const std::string modelo = fb::trim(LerChaveCidade(aComponente, ChaveAmbiente(aComponente, "LinkApiImpressao")));
    if (modelo.empty())
      throw EqbkNFSeCheckParams("Não foi encontrado o Link de Impressão no arquivo NFSeLocais em: " +
                                aComponente->GetArquivoLocais());
    std::string link = PreencherMarcador(modelo, ":numeronf", ValorElemento(xml, "numero_nf"), true);
    link = PreencherMarcador(link, ":serie", ValorElemento(xml, "serie"), true);
    SetResponse(link);
  } catch (...) {
    // VerificarExcecao sees the exception first; if it returns, the original one continues to the
    // caller with its type intact.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

std::string TqbkObterLinkImpressaoSigIssWeb::RetornaModeloLink() { return "//*[local-name()=\"numero_nf\"]"; }
std::string TqbkObterLinkImpressaoSigIssWeb::RetornaXPathLink() { return "numero_nf"; }

std::string TqbkAssinar_ProxyNFSeSigIssWeb::TratarCaracteres(const std::string& aXml, bool) {
  // The caller's flag is ignored: the ABRASF treatment is run with false in every case.
  return TqbkAssinar_ProxyNFSeAbrasf::TratarCaracteres(aXml, false);
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeSigIssWeb::InternalExecute(TqbkCustomNFSe*) {
  // Thrown before any parameter is read, so nothing is sent. The "\r" splits the message into two
  // lines.
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
}

void TqbkConsultarLote_ProxyNFSeSigIssWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de Lote não disponível para o padrão SigIssWeb.");
}

void TqbkConsultarNota_ProxyNFSeSigIssWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de NFSe não disponível para o padrão SigIssWeb.");
}

void TqbkEnviarSincrono_ProxyNFSeSigIssWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSeSigIssWeb::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // No treatment is needed, since EnviarRequisicaoRest has already wrapped anything that was not
  // XML.
  return aResposta;
}

std::string TqbkEnviarSincrono_ProxyNFSeSigIssWeb::RetornaXPathCodigoErro() {
  // Selects the whole MensagemRetorno rather than its Codigo. This is also the path that
  // EnvolverErro produces.
  return "//*[local-name()=\"notafiscal\"]/*[local-name()=\"MensagemRetorno\"]";
}

std::string TqbkEnviarSincrono_ProxyNFSeSigIssWeb::RetornaXPathNumeroNfseSincrono() {
  return "//*[local-name()=\"notafiscal\"]/*[local-name()=\"numero_nf\"]";
}

// Copies the parameters into the registered command, runs it and returns its response unchanged.
// The copy is what carries Login and Senha, inside the Extras, to the authentication.
void TqbkConsultarNFSePorRPS_ProxyNFSeSigIssWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  for (const char* nome : {"Extras", "NumeroRPS", "SerieRPS", "TipoRPS"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkCancelarNota_ProxyNFSeSigIssWeb::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"Extras", "ChaveNota", "NumeroNFSe", "SerieNFSe"}) Parametros().RegistrarParametro(nome);
}

void TqbkCancelarNota_ProxyNFSeSigIssWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The key is positional: 0 is the number and 1 the series.
  const std::string numero = ObterValorChave(0);
  const std::string serie = ObterValorChave(1);
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  cancelar->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  cancelar->Parametros().SetValue("NumeroNFSe", numero);
  cancelar->Parametros().SetValue("SerieNFSe", serie);
  cancelar->InternalExecute(aComponente);
  SetResponse(MontarRetornoCancelamento(aComponente, cancelar->GetResponse()));
}

// Without the header option the command's response is returned as it is. With it, the response is
// placed under Cancelamento behind a Header that sums up the outcome.
std::string TqbkCancelarNota_ProxyNFSeSigIssWeb::MontarRetornoCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // Only the root element is kept, because an XML declaration would not be allowed inside the
  // Cancelamento element.
  const std::string xml = ObterElementoRaiz(aResposta);
  // Stays "undefined" when the response shows neither a success nor an explicit "False". A filled
  // date gives "true" with an empty Obs; Sucesso "False" with no date gives "false" and the
  // service's message in Obs.
  std::string cancelada = "undefined", obs;
  // "Menagem" is the element name the municipal answer was once read by; the cancellation date
  // tells a success either way.
  if (!ValorElemento(xml, "DataHoraCancelamento").empty() || ValorElemento(xml, "Menagem") == "com sucesso") {
    cancelada = "true";
  } else if (ValorElemento(xml, "Sucesso") == "False") {
    cancelada = "false";
    obs = ValorElemento(xml, "Mensagem");
  }
  // Obs is plain text and is escaped again after being read; xml is already markup and goes in as
  // it is.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + EscaparXml(obs) +
         "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
}

}  // namespace fb::nfse::sigissweb
