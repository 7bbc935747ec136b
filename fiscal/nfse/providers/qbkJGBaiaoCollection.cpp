/*
 * Puts the web-service login and password into the messages of an ABRASF 2.x command set and
 * refuses the operations the city does not offer. Each command that fills in credentials reads
 * them from its own Extras through LerLoginJGBaiao, which fails on a missing value and returns
 * both already escaped, so they go into the templates as they are. The cancellation and the
 * substitution store them in login_ before calling the base MontarXMLEnvio, because the hooks that
 * list the template values read them from there. Texts to be signed are normalized first, since a
 * later change would invalidate the signature.
 */
#include "fiscal/nfse/providers/qbkJGBaiaoCollection.h"

#include <exception>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkSIAPPACollection.h"

namespace fb::nfse::jgbaiao {

namespace {

const char* const kEnvioAssincrono = "Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.";
const char* const kOperacaoNaoSuportada = "Essa operação não é suportada para esta cidade.";

}  // namespace

void LerExtraObrigatorio(const std::string& aExtras, const std::string& aChave, std::string& aValor) {
  LerParametroExtra(aExtras, aChave, false, aValor);
  // Trimmed before the test, so a value made only of blanks is refused like a missing one.
  aValor = fb::trim(aValor);
  if (aValor.empty()) throw EqbkNFSeCheckParams("Parâmetro extra '" + aChave + "' é obrigatório.");
}

// When both values are missing the error names "Login", the first one read. Callers must not
// escape the result again: a login "a&b" is returned as "a&amp;b", and a second pass would send
// "a&amp;amp;b".
TqbkLoginJGBaiao LerLoginJGBaiao(const std::string& aExtras) {
  TqbkLoginJGBaiao l;
  LerExtraObrigatorio(aExtras, "Login", l.login);
  LerExtraObrigatorio(aExtras, "Senha", l.senha);
  // Both go in as XML text, so neither can change the message.
  const std::string senhaTexto = fb::xml::escapeText(l.senha);
  // Registered before the function returns, so a caller has no password to put in a message until
  // its element is masked.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  l.login = fb::xml::escapeText(l.login);
  l.senha = senhaTexto;
  return l;
}

std::string EscaparEComercialJGBaiao(const std::string& aXml) {
  // Collapses the doubled ampersand first, as the loop below would leave it alone: it already
  // begins with a valid reference. "A & B &amp;amp; C" becomes "A & B &amp; C" here and "A &amp; B
  // &amp; C" after the loop.
  const std::string texto = fb::replaceAll(aXml, "&amp;amp;", "&amp;");
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // The test looks ahead in texto, not in the output, so an entity just written to r is never
    // examined again.
    if (texto[i] == '&' && !siappa::ComecaReferencia(texto, i))
      r += "&amp;";
    else
      r += texto[i];
  }
  return r;
}

TqbkLinhasColecao LinhasJGBaiao() {
  return {
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSJGBaiao>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeJGBaiao>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeJGBaiao>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaJGBaiao>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLJGBaiao>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeJGBaiao>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeJGBaiao>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeJGBaiao>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeJGBaiao>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeJGBaiao>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeJGBaiao>(), true},
  };
}

void TqbkJGBaiaoCollection::RegisterItems() {
  // The base rows come first because the rows added next reuse aliases such as "CancelarNFSe" to
  // put this city's commands in their place.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasJGBaiao());
}

// ---- the query by RPS and the cancellation -------------------------------------------------------------

void TqbkConsultarNFSePorRPSJGBaiao::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf22::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkConsultarNFSePorRPSJGBaiao::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Read outside ComoExcecaoNFSe, so a missing login or password reaches the caller as
  // EqbkNFSeCheckParams. The values below fill the template by position and must keep its order.
  const TqbkLoginJGBaiao l = LerLoginJGBaiao(Parametros().GetValue("Extras"));
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    const std::string x = webiss20::PreencherSemQuebras(
        aComponente, RetornaNomeArquivoTemplate(),
        {l.login, l.senha, numero, serie, tipo, MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()),
         aComponente->GetInscricaoMunicipal()});
    return EnveloparSoap(aComponente, x);
  });
}

std::string TqbkCancelarNFSeJGBaiao::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Must precede the base call, which signs the pedido and asks ValoresCancelarNfse for the
  // template values. Missing credentials therefore stop the cancellation before anything is
  // signed.
  login_ = LerLoginJGBaiao(Parametros().GetValue("Extras"));
  return TqbkCancelarNFSeAbrasf22::MontarXMLEnvio(aComponente);
}

std::vector<std::string> TqbkCancelarNFSeJGBaiao::ValoresCancelarNfse(TqbkCustomNFSe*, const std::string& aPedidoAssinado) {
  // The pedido is inserted exactly as signed; escaping or reformatting it here would break its
  // signature.
  return {login_.login, login_.senha, aPedidoAssinado};
}

std::string TqbkCancelarNFSeJGBaiao::ObterIdentificadorEnvio(const std::string& aXml) {
  // The base rule works on the bare cancellation message, so it is given the content of
  // nfseDadosMsg and not the whole envelope.
  return webiss20::IdentificadorDadosMsg(aXml, "nfseDadosMsg", [this](const std::string& m) {
    return TqbkCancelarNFSeAbrasf22::ObterIdentificadorEnvio(m);
  });
}

// ---- the substitution --------------------------------------------------------------------------------

TqbkSubstituirNFSeJGBaiao::TqbkSubstituirNFSeJGBaiao()
    : TqbkSubstituirNFSeBetha20({"SubstituirNfse", "substituir_nfse_", kAcaoSubstituirJGBaiao, "", 8}) {}

std::string TqbkSubstituirNFSeJGBaiao::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The constant brings its own leading slash, so SoapURI must not end in one: "urn:cidade" gives
  // "urn:cidade/Nota_Fiscal/SubstituirNfse".
  const std::string acao = aComponente->GetConfiguracoesWebService().SoapURI + kAcaoSubstituirJGBaiao;
  return aComponente->EnviarSoap(aComponente, RetornaTipoServico(), aRequisicao, RetornaNomeServico(), acao,
                                 RetornaOpcoesEnvio());
}

void TqbkSubstituirNFSeJGBaiao::RegisterParams() {
  TqbkSubstituirNFSeBetha20::RegisterParams();
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkSubstituirNFSeJGBaiao::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Same order as in the cancellation: ValoresSubstituirNfse reads login_ while the base builds
  // the message.
  login_ = LerLoginJGBaiao(Parametros().GetValue("Extras"));
  return TqbkSubstituirNFSeBetha20::MontarXMLEnvio(aComponente);
}

std::string TqbkSubstituirNFSeJGBaiao::PrepararXmlSubstituicao(TqbkCustomNFSe*, const std::string& aXml) {
  // Accents are removed at this point because the text is signed afterwards.
  return TratarCaracteres(aXml, true);
}

std::vector<std::string> TqbkSubstituirNFSeJGBaiao::ValoresSubstituirNfse(TqbkCustomNFSe*, const std::string& aAssinado) {
  return {login_.login, login_.senha, aAssinado};
}

// ---- signing, sending and the proxies ------------------------------------------------------------------

void TqbkAssinarXMLJGBaiao::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // Outside the try, so a missing "XML" keeps its own exception type and is not reported as a
  // signature failure.
  Parametros().GetValueChecked("XML", true, xml, "");
  try {
    // Both normalizations must come before AssinarXmlLote, which signs the exact text it is given.
    xml = EscaparEComercialJGBaiao(TratarCaracteres(xml, true));
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

std::string TqbkEnviarSincrono_ProxyNFSeJGBaiao::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // These are the proxy's own Extras. Only the credentials are escaped; aXml is inserted as
  // markup.
  const TqbkLoginJGBaiao l = LerLoginJGBaiao(Parametros().GetValue("Extras"));
  return webiss20::PreencherSemQuebras(aComponente, RetornaNomeArquivoTemplate(), {l.login, l.senha, aXml});
}

void TqbkConsultarNFSePorRPS_ProxyNFSeJGBaiao::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  // The query reads its own parameters, so the Extras must be copied too or it would fail for lack
  // of a login.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkEnviar_ProxyNFSeJGBaiao::InternalExecute(TqbkCustomNFSe*) {
  // The base is not called, so the refusal is the same whatever parameters were given.
  throw EqbkNFSeOperacaoIndisponivelException(kEnvioAssincrono);
}

void TqbkConsultarLote_ProxyNFSeJGBaiao::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kOperacaoNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeJGBaiao::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kOperacaoNaoSuportada);
}

}  // namespace fb::nfse::jgbaiao
