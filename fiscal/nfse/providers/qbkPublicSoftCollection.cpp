/*
 * Adapts the ABRASF 2.x commands to a municipal SOAP service that wants an access token with its
 * requests. The send, the query by RPS and the cancellation each begin by exchanging the Login and
 * Senha of their Extras for a fresh token, then fill their own template and wrap it in one common
 * envelope that carries token and password. The token lives only in a local value, so none is
 * shared between commands. The proxies hand Extras on, check the batch and read the cancellation
 * reply, while operations the city does not offer throw as soon as they are executed.
 */
#include "fiscal/nfse/providers/qbkPublicSoftCollection.h"

#include <set>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"
#include "platform/server/SoapMessage.h"

namespace fb::nfse::publicsoft {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kXPathMensagemRetorno = "//*[local-name()=\"ListaMensagemRetorno\"]";
const char* const kFalhaToken = "Não foi possível obter o token de acesso do serviço GerarToken: ";

// With aSemQuebras the line breaks are taken out of the template alone, before it is filled, so
// breaks inside the values put in later are kept.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome, bool aSemQuebras) {
  const std::string modelo = aComponente->LoadTemplate(aNome);
  return aSemQuebras ? TqbkCustomNFSe::RemoverQuebrasDeLinha(modelo) : modelo;
}

// The password goes in the senha element of the token request and of the envelope, the token in
// the envelope's token element: both are masked in the run's logs and messages.
void Segredos() {
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("token"));
}

// Empty text counts as not numeric, so an empty RPS number ends in the exception of
// NumeroRpsComAno instead of being padded to a year and zeros.
bool SoDigitos(const std::string& aTexto) {
  return !aTexto.empty() && aTexto.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string MensagemNumeroRps() {
  return std::string(kMensagemNumeroRps) + " Exemplo: Login=1234;Senha=4321;Ano=2018";
}

// Builds the number the query sends: the year followed by the RPS number padded to 11 digits, or a
// number that already has that form.
std::string NumeroRpsComAno(const std::string& aNumero, const std::string& aAno) {
  // The number is read as digits only: a decimal point or any other character would otherwise
  // turn it into another RPS.
  if (SoDigitos(aNumero)) {
    // With the year 2018, "123" gets 8 zeros and becomes "201800000000123"; an 11-digit number
    // gets none and only takes the year in front.
    if (aNumero.size() < 12) return aAno + std::string(11 - aNumero.size(), '0') + aNumero;
    // A 15-digit number passes only when it starts with the year in use, so "201800000000123"
    // needs the year 2018 and is refused under 2019.
    if (aNumero.size() == 15 && fb::startsWith(aNumero, aAno)) return aNumero;
  }
  // Reached by non-digits, by 12 to 14 digits, by more than 15, and by 15 digits that begin with
  // another year.
  throw EqbkNFSeCheckParams(MensagemNumeroRps());
}

// Outside production the element is left out altogether rather than sent as false, so the
// templates must stay valid with an empty text in its place.
std::string ElementoProducao(TqbkCustomNFSe* aComponente) {
  return aComponente->GetAmbiente() == akProducao ? "<producao xsi:type=\"xsd:boolean\">true</producao>" : "";
}

// Reads the credentials, asks the service for a token and returns the three together. It either
// gives a token that is not blank or throws, so callers can build the envelope without checking it
// again.
TqbkAcessoPublicSoft ObterAcesso(TqbkCustomNFSe* aComponente, const std::string& aExtras) {
  TqbkAcessoPublicSoft acesso;
  LerParametroExtra(aExtras, "Login", true, acesso.Login);
  LerParametroExtra(aExtras, "Senha", true, acesso.Senha);
  // The masking has to be registered before the request is sent, because that request already
  // carries the password and could otherwise show it in a log.
  Segredos();
  const std::string nome = "GerarToken.xml";
  // Here the breaks are removed after filling, which is why the template is loaded with its own.
  // Login and password are escaped so that a character such as an ampersand cannot break the XML.
  const std::string pedido = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
      Modelo(aComponente, nome, false), nome, ElementoProducao(aComponente), EscaparXml(acesso.Login),
      EscaparXml(acesso.Senha)));
  std::string resposta;
  try {
    // Whatever standard exception the call raises leaves as EqbkNFSeException with the token
    // prefix, so a user can tell a token failure from a failure of the command itself.
    resposta = aComponente->EnviarSoap(aComponente, 8, pedido, "NFSeObterToken", "urn:index.GerarToken#GerarToken");
  } catch (const std::exception& e) {
    throw EqbkNFSeException(kFalhaToken + std::string(e.what()));
  }
  // No request goes out without a token: an empty or missing one, or a fault, stops the command
  // here with the token service's own words where it has some.
  if (const auto falha = fb::platform::findSoapFault(resposta); falha.present)
    throw EqbkNFSeException(kFalhaToken + falha.message);
  // The type attribute is cut out first, so that the opening tag is the bare "return" the
  // extraction is asked for. A SOAP fault has been turned into an exception by now.
  acesso.Token = fb::engine::ExtrairConteudoTag("return", fb::replaceAll(resposta, " xsi:type=\"xsd:string\"", ""));
  // Trimming serves only this test; the token is handed on with its surrounding blanks, just as it
  // was received.
  if (fb::trim(acesso.Token).empty()) throw EqbkNFSeException(std::string(kFalhaToken) + "a resposta não trouxe o token.");
  return acesso;
}

// Wraps a ready request in the common envelope. aRequisicao goes in as it stands, so the caller
// must already have escaped or treated it.
std::string EnvelopePublicSoft(TqbkCustomNFSe* aComponente, const std::string& aOperacao,
                               const TqbkAcessoPublicSoft& aAcesso, const std::string& aRequisicao) {
  const std::string nome = "envelope_soap.xml";
  // Token and password go in as XML text; the token as the service gave it (its text, entities
  // and all).
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome, true), nome, aOperacao,
                                           ElementoProducao(aComponente), aAcesso.Token, EscaparXml(aAcesso.Senha),
                                           aRequisicao);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasPublicSoft() {
  // The aliases are the keys by which commands are looked up: ConsultarNFSePorRPS, for one, is
  // fetched by that text in its proxy, so renaming a row here means changing the lookup too.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSPublicSoft>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsPublicSoft>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSePublicSoft>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaPublicSoft>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSePublicSoft>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlPublicSoft>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSePublicSoft>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSePublicSoft>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSePublicSoft>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSePublicSoft>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSePublicSoft>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSePublicSoft>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSePublicSoft>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLPublicSoft>(), true},
  };
}

void TqbkPublicSoftCollection::RegisterItems() {
  // The base rows must be in place first, since the rows added afterwards are meant to replace
  // those of the same alias.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasPublicSoft());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSPublicSoft::RegisterParams() {
  // Extras is registered with an empty default on top of the base parameters, because
  // MontarXMLEnvio takes Login and Senha from it.
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  Parametros().RegistrarParametro("Extras", "");
}

// The token is fetched before the batch is put together, so a login failure stops the command with
// nothing of the batch sent.
std::string TqbkEnviarLoteRPSPublicSoft::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const TqbkAcessoPublicSoft acesso = ObterAcesso(aComponente, Parametros().GetValue("Extras"));
  const std::string nome = "RecepcionarRpsSincrono.xml";
  const std::string lote =
      TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome, false), nome, Parametros().GetValue("XML"));
  return EnvelopePublicSoft(aComponente, "EnviarLoteRpsSincronoEnvio", acesso, lote);
}

// The operation named here is the one MontarXMLEnvio writes into the envelope; the two have to
// change together.
std::string TqbkEnviarLoteRPSPublicSoft::RetornaSoapActionName() {
  return "urn:index.EnviarLoteRpsSincronoEnvio#EnviarLoteRpsSincronoEnvio";
}

// ---- ConsultarNFSePorRPS ---------------------------------------------------------------------------

void TqbkConsultarNFSePorRpsPublicSoft::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf22::RegisterParams();
  Parametros().RegistrarParametro("Extras", "");
}

// Extras serves twice here: Login and Senha for the token, and the optional Ano for the RPS
// number.
std::string TqbkConsultarNFSePorRpsPublicSoft::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const TqbkAcessoPublicSoft acesso = ObterAcesso(aComponente, extras);
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    std::string ano;
    LerParametroExtra(extras, "Ano", false, ano);
    // Without Ano the current year is taken, so an RPS issued in an earlier year is found under
    // its number only when Extras names that year.
    if (fb::trim(ano).empty()) ano = fb::formatDateTime("yyyy", fb::DateTime::now());
    const std::string numeroRps = NumeroRpsComAno(numero, ano);
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        Modelo(aComponente, nome, true), nome, numeroRps, serie, tipo,
        MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()), aComponente->GetInscricaoMunicipal());
    // Only the query itself goes through TratarXmlEntrada; the envelope is put around the result
    // and is not treated again.
    return EnvelopePublicSoft(aComponente, "ConsultarNfseRpsEnvio", acesso, TratarXmlEntrada(aComponente, x));
  });
}

// ---- CancelarNFSe ----------------------------------------------------------------------------------

std::string TqbkCancelarNFSePublicSoft::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Works from the inside out: the request is filled, signed, placed in the command's template,
  // treated and finally put in the envelope. The token and the note number are dealt with before
  // the try block, so their exceptions keep their own type.
  const std::string extras = Parametros().GetValue("Extras");
  const TqbkAcessoPublicSoft acesso = ObterAcesso(aComponente, extras);
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  try {
    // The municipality code comes from the parameter, else from CodigoMunicipio in Extras, else
    // from the component. The Extras value is trimmed, so one made only of blanks counts as
    // missing and falls through to the component's code.
    if (municipio.empty()) {
      LerParametroExtra(extras, "CodigoMunicipio", false, municipio);
      municipio = fb::trim(municipio);
    }
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The municipal system takes no cancellation code.
    const std::string nomePedido = "CancelarNfseEnvio.xml";
    const std::string pedido =
        TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nomePedido, true), nomePedido, std::string("C1"), numero,
                                          documento, aComponente->GetInscricaoMunicipal(), municipio);
    // Signing waits until the request is completely filled, since a later change to the signed
    // content would make the signature invalid.
    const std::string assinado = AssinarPedidoCancelamento(aComponente, pedido);
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome, true), nome, assinado);
    return EnvelopePublicSoft(aComponente, "CancelarNfseEnvio", acesso, TratarXmlEntrada(aComponente, x));
  } catch (const EqbkNFSeSignatureException&) {
    throw;  // the signing server's failure as it came
  } catch (const std::exception& e) {
    // Other failures in the block become EqbkNFSeException with only their message kept; the
    // signature exception needs its own handler above this one, or it would lose its type here.
    throw EqbkNFSeException(e.what());
  }
}

// ---- small commands ----------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaPublicSoft::RetornaQuebraDeLinhaPadrao() { return "|"; }

void TqbkAssinarXMLPublicSoft::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base settings come first so that the two values below override whatever it chose for them.
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->RemoverAcentos = false;
}

// Picks an Rps by its declaration child and steps back up to it. In ABRASF 2.x the declaration
// holds an inner Rps of its own, which has no such child and is therefore not selected.
std::string TqbkGerarRegisterXmlNFSePublicSoft::ComandoSelecaoRpsChave() {
  return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/..";
}

void TqbkGerarXMLPorTX2_ProxyNFSePublicSoft::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The search ignores case but wants the text without blanks around the equals sign. It runs
  // before the base flow, so nothing has been generated when the refusal is raised.
  if (fb::ifind(Parametros().GetValue("Extras"), "EnvioSincrono=true") != std::string::npos)
    throw EqbkNFSeOperacaoIndisponivelException(
        "Geração de Xml Síncrono não suportado para PublicSoft, utilize o modo Assíncrono.");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

// Delimitador is optional; when Extras has none, an empty delimiter is passed on and
// DelimitarListaRps decides what to do with it.
std::string TqbkGerarXMLPorTX2_ProxyNFSePublicSoft::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string delimitador;
  LerParametroExtra(Parametros().GetValue("Extras"), "Delimitador", false, delimitador);
  return webiss20::DelimitarListaRps(aXml, delimitador);
}

// ---- the proxies -----------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSePublicSoft::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string xml = ValidarXmlLote(aComponente, aXml);
  // An empty result of the validation goes straight back, because there is nothing to parse for
  // the duplicate check below.
  if (xml.empty()) return xml;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  // A single declaration has nothing to be compared with. With several, each text goes into a set
  // and the first one already there stops the send: in a batch A, B, A the third raises the
  // exception.
  if (doc.SelectNodes("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]") && doc.GetNodeList().size() > 1) {
    std::set<std::string> vistos;
    for (const fb::xml::Node& declaracao : doc.GetNodeList())
      if (!vistos.insert(declaracao.text()).second)
        throw EqbkNFSeException("O XML de Envio possui mais de um RPS com o mesmo número informado.");
  }
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(aXml);
  return xml;
}

void TqbkConsultarNFSePorRPS_ProxyNFSePublicSoft::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The copy must precede the base flow: the query command reads Login, Senha and Ano from its own
  // Extras, not from those of this proxy.
  aComponente->ObterComando("ConsultarNFSePorRPS")->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkCancelarNota_ProxyNFSePublicSoft::RetornaXPathMensagemRetorno() { return kXPathMensagemRetorno; }

// Searches at any depth below the message list, so the text is found whether or not another
// element stands between the list and Mensagem.
std::string TqbkCancelarNota_ProxyNFSePublicSoft::XmlSelectMotivoFalhaCancelamento() {
  return std::string(kXPathMensagemRetorno) + "//*[local-name()=\"Mensagem\"]";
}

// Adds one sign of failure to those of the base: the type error text, looked for in any case and
// anywhere in the reply.
bool TqbkCancelarNota_ProxyNFSePublicSoft::CancelamentoFalha(const std::string& aResposta) {
  return TqbkCancelarNota_ProxyNFSeAbrasf22::CancelamentoFalha(aResposta) ||
         fb::ifind(aResposta, kErroTipoNota) != std::string::npos;
}

// Meant for a reply already judged a failure. If the base sees none in it, the type error must
// have been the cause and the fixed note-not-found text is given; when both apply, the base's
// reason wins.
std::string TqbkCancelarNota_ProxyNFSePublicSoft::ObterMotivoFalhaCancelamento(TqbkCustomNFSe* aComponente,
                                                                              const std::string& aResposta) {
  // The municipal system answers a note it does not know with a type error of its own.
  if (!TqbkCancelarNota_ProxyNFSeAbrasf22::CancelamentoFalha(aResposta)) return kObsNotaNaoEncontrada;
  return TqbkCancelarNota_ProxyNFSeAbrasf22::ObterMotivoFalhaCancelamento(aComponente, aResposta);
}

// Throws without touching the component or the parameters, so the refusal is the same whatever the
// caller passed.
void TqbkEnviarSincrono_ProxyNFSePublicSoft::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para o padrão PublicSoft.");
}

void TqbkConsultarNota_ProxyNFSePublicSoft::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLote_ProxyNFSePublicSoft::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::publicsoft
