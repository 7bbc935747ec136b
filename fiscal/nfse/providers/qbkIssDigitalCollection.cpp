/*
 * Builds the ISSDIGITAL requests from XML templates, with the company's password and its phrase or
 * login put in as ready-made blocks, and repairs replies before the ABRASF 2.x base reads them. A
 * proxy first copies the credentials from its Extras onto the command it is about to run; the base
 * proxy then takes over, and the command's MontarXMLEnvio reads them from its own parameters. The
 * copy therefore has to come before the base call. Plain values are escaped as they enter a
 * template, while finished fragments go in as they are. The cancellation carries no credential
 * blocks.
 */
#include "fiscal/nfse/providers/qbkIssDigitalCollection.h"

#include <exception>

#include "common/Encoding.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::issdigital {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";

// For plain values on their way into a template. Fragments already built from a template must not
// pass through here, or their tags would turn into text.
std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// The template loses its line breaks before the values go in, so this step leaves the breaks
// inside the values alone; the request builders take those out at the end, over the whole
// envelope.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The Exists test lets this run after any base RegisterParams: a name the base already registered
// is left as it is.
void registrarCredenciais(TqbkCollectionItem& aItem) {
  TqbkParams& p = aItem.Parametros();
  for (const char* nome : {"Senha", "FraseSecreta", "Login"}) {
    if (!p.Exists(nome)) p.RegistrarParametro(nome);
  }
}

// The password block and the phrase block (the login without a phrase), as XML text; the
// password's element and the phrase's (not the login's) masked for the run.
struct Blocos {
  // Finished XML with the values already escaped, to be inserted without another escape.
  std::string senha, frase;
};
// Reads what CopiarCredenciais left on this item, so the proxy must have copied first. With the
// phrase empty and the login "ana", "FraseSecreta.xml" is filled with "ana" and just the Senha
// element is registered for masking.
Blocos montarBlocos(TqbkCustomNFSe* aComponente, TqbkCollectionItem& aItem) {
  const TqbkParams& p = aItem.Parametros();
  const std::string senha = p.GetValue("Senha");
  const std::string frase = p.GetValue("FraseSecreta");
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  if (!frase.empty()) fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("FraseSecreta"));
  const std::string segundo = frase.empty() ? p.GetValue("Login") : frase;
  // Filled as they are: their line breaks stay.
  return {TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate("Senha.xml"), "Senha.xml", texto(senha)),
          TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate("FraseSecreta.xml"), "FraseSecreta.xml",
                                            texto(segundo))};
}

// "Prestador.xml" (document fragment, registration, password block, phrase block) for the
// component's CNPJ; empty without one.
std::string montarPrestador(TqbkCustomNFSe* aComponente, const Blocos& aBlocos) {
  const std::string cnpj = aComponente->GetCNPJ();
  if (cnpj.empty()) return {};
  const std::string documento = MontarFragmentoDocumento(aComponente, cnpj);
  // The document fragment and the two blocks are markup and go in unescaped, in the order the
  // template expects them.
  return TqbkCustomNFSe::PreencherTemplateArgs(
      aComponente->LoadTemplate("Prestador.xml"), "Prestador.xml",
      {documento, aComponente->GetInscricaoMunicipal(), aBlocos.senha, aBlocos.frase});
}

}  // namespace

std::string RepararResposta(TqbkXMLItem& aItem, const std::string& aResposta) {
  // The accent removal has to come first: run after the replacements, it would strip the very
  // letters they restore. The text then goes to a code page of one byte per character, so that the
  // patterns below can be matched byte by byte.
  std::string bytes = fb::utf8ToWindows1252(aItem.TratarCaracteres(aResposta, true));
  // The letter A is written \x41 because a plain A right after \x87 would be read as one more hex
  // digit of that escape. Four bytes become two here and five become three on the next line; a
  // lone 41 87 matches neither pattern and stays.
  bytes = fb::replaceAll(bytes, "\x41\x87\x41\x83", "\xC7\xC3");
  bytes = fb::replaceAll(bytes, "\x41\x93\x56\x41\x83", "\xD3\x56\xC3");
  bytes = fb::replaceAll(bytes, "\x81", "");
  return fb::windows1252ToUtf8(bytes);
}

// The three values are read before the first is set, so a missing password fails with the
// destination's parameters untouched. All three are then written, the empty ones too: a phrase
// left by an earlier call cannot outlive a later call that gives only a login.
void CopiarCredenciais(const std::string& aExtras, TqbkCollectionItem& aDestino) {
  std::string senha, frase, login;
  LerParametroExtra(aExtras, "Senha", true, senha);
  LerParametroExtra(aExtras, "FraseSecreta", false, frase);
  // The login takes the phrase's place only when there is no phrase: otherwise it is never read.
  if (frase.empty()) LerParametroExtra(aExtras, "Login", true, login);
  TqbkParams& p = aDestino.Parametros();
  p.SetValue("Senha", senha);
  p.SetValue("FraseSecreta", frase);
  p.SetValue("Login", login);
}

// The proxies look their commands up by these aliases through ObterComando, so an alias changed
// here has to change there as well.
TqbkLinhasColecao LinhasIssDigital() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSIssDigital>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsIssDigital>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsIssDigital>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeIssDigital>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaIssDigital>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeIssDigital>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIssDigital>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIssDigital>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeIssDigital>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeIssDigital>(), true},
  };
}

void TqbkIssDigitalCollection::RegisterItems() {
  // The base rows go in first, because the rows added next replace them by alias; in the other
  // order the general commands would win.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasIssDigital());
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

void TqbkEnviarLoteRPSIssDigital::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  registrarCredenciais(*this);
}

// The credentials and the flag are inserted as text before literal closing tags, so a tag written
// with a namespace prefix is not matched. A lot with three declarations gets three Producao
// elements, each the last child of its declaration.
std::string TqbkEnviarLoteRPSIssDigital::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  const Blocos blocos = montarBlocos(aComponente, *this);
  const char* producao = aComponente->GetAmbiente() == akHomologacao ? "2" : "1";
  // Both blocks go in just before the closing tag, the password first, so they end up as the last
  // children of every provider element.
  xml = fb::replaceAll(xml, "</Prestador>", blocos.senha + blocos.frase + "</Prestador>");
  xml = fb::replaceAll(xml, "</InfDeclaracaoPrestacaoServico>",
                       std::string("<Producao>") + producao + "</Producao></InfDeclaracaoPrestacaoServico>");
  xml = EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
  // Runs over the finished envelope, so the line breaks that montarBlocos keeps in its blocks are
  // taken out here too.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(TratarCaracteres(xml, true));
}

std::string TqbkEnviarLoteRPSIssDigital::RetornaSoapActionName() {
  // An asynchronous send keeps the base's action; the city's key is read just for the synchronous
  // one.
  if (!EnvioSincrono()) return TqbkEnviarLoteRPSAbrasf22::RetornaSoapActionName();
  return LerChaveCidade(Componente(), "SoapActionNameEnvioSincrono", "1") == "1" ? kAcaoEnvioSincrono : "";
}

std::string TqbkEnviarLoteRPSIssDigital::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // Repaired before the base sees it, so whatever the base reads from the reply already has the
  // corrected text.
  return TqbkEnviarLoteRPSAbrasf22::TratarRespostaServidor(aComponente, RepararResposta(*this, aResposta));
}

// ---- ConsultarLoteRPS --------------------------------------------------------------------------------

void TqbkConsultarLoteRpsIssDigital::RegisterParams() {
  TqbkConsultarLoteRpsAbrasf22::RegisterParams();
  registrarCredenciais(*this);
}

std::string TqbkConsultarLoteRpsIssDigital::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  // Read ahead of the ComoExcecaoNFSe block, so a missing protocol fails before any template is
  // loaded or any secret is registered.
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string prestador = montarPrestador(aComponente, montarBlocos(aComponente, *this));
    const std::string nome = RetornaNomeArquivoTemplate();
    // The provider block is finished XML and goes in as it is; the protocol is a plain value and
    // is escaped.
    const std::string x =
        TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate(nome), nome, {prestador, texto(protocolo)});
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)));
  });
}

std::string TqbkConsultarLoteRpsIssDigital::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                   const std::string& aResposta) {
  return TqbkConsultarLoteRpsAbrasf22::TratarRespostaServidor(aComponente, RepararResposta(*this, aResposta));
}

// ---- ConsultarNFSePorRPS -----------------------------------------------------------------------------

void TqbkConsultarNFSePorRpsIssDigital::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf22::RegisterParams();
  registrarCredenciais(*this);
}

std::string TqbkConsultarNFSePorRpsIssDigital::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The three values are read without a check: an empty one is not refused here and leaves its
  // place in the template empty.
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    const std::string prestador = montarPrestador(aComponente, montarBlocos(aComponente, *this));
    const std::string x =
        preencher(aComponente, RetornaNomeArquivoTemplate(), {texto(numero), texto(serie), texto(tipo), prestador});
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)));
  });
}

std::string TqbkConsultarNFSePorRpsIssDigital::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta) {
  return TqbkConsultarNFSePorRpsAbrasf22::TratarRespostaServidor(aComponente, RepararResposta(*this, aResposta));
}

// ---- CancelarNFSe ------------------------------------------------------------------------------------

std::string TqbkCancelarNFSeIssDigital::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // The municipality may come from three places, tried in order further down: this parameter, the
  // Extras' "CodigoMunicipio" trimmed, then the component's own IBGE code. With the parameter
  // empty and " 1234567 " in the Extras, the request carries "1234567".
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  std::string municipioExtras;
  LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
  municipioExtras = fb::trim(municipioExtras);
  return ComoExcecaoNFSe([&] {
    // The homologation service knows its notes by a "T" in front of the number.
    if (aComponente->GetAmbiente() == akHomologacao && !fb::startsWith(numero, "T")) numero = "T" + numero;
    if (municipio.empty()) municipio = municipioExtras;
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // A "0", with or without spaces around it, gives way to the command's default code; any other
    // code goes out as given.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The request is built in two layers: the five values fill the inner template, and its result
    // is the single value of the outer one. It is markup by then, so it is not escaped again.
    const std::string pedido = preencher(aComponente, "CancelarNfseEnvio.xml",
                                         {texto(numero), documento, aComponente->GetInscricaoMunicipal(),
                                          texto(municipio), texto(codigo)});
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), {pedido});
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)));
  });
}

// ---- proxies -----------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeIssDigital::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The copy comes before the base call because the command builds its request during that call.
  CopiarCredenciais(Parametros().GetValue("Extras"), *aComponente->ObterComando("EnviarLoteRPS"));
  TqbkEnviar_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

void TqbkEnviarSincrono_ProxyNFSeIssDigital::RegisterParams() {
  TqbkEnviarSincrono_ProxyNFSeAbrasf22::RegisterParams();
  // This proxy needs the three names itself, since InternalExecute copies the credentials onto it
  // as well as onto the command.
  registrarCredenciais(*this);
}

void TqbkEnviarSincrono_ProxyNFSeIssDigital::InternalExecute(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  CopiarCredenciais(extras, *this);
  CopiarCredenciais(extras, *aComponente->ObterComando("EnviarLoteRPS"));
  TqbkEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

// Matches a Codigo directly under the list or directly under a message; local-name() makes the
// match independent of the namespace prefix.
std::string TqbkEnviarSincrono_ProxyNFSeIssDigital::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"ListaMensagemRetorno\"]/*[local-name()=\"Codigo\"]|"
         "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

void TqbkConsultarLote_ProxyNFSeIssDigital::InternalExecute(TqbkCustomNFSe* aComponente) {
  CopiarCredenciais(Parametros().GetValue("Extras"), *aComponente->ObterComando("ConsultarLoteRPS"));
  TqbkConsultarLote_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

std::string TqbkConsultarLote_ProxyNFSeIssDigital::RetornaXPathCodigoErro() {
  // Narrower than the synchronous send's path: the Codigo has to be a direct child of the list.
  return "//*[local-name()=\"ListaMensagemRetorno\"]/*[local-name()=\"Codigo\"]";
}

// The note number is tried first and ends the method, so a reply with both a number and code "999"
// is still "LoteNotas"/"4". The code is looked at only when there is no number, and it is trimmed
// before it is compared.
void TqbkConsultarLote_ProxyNFSeIssDigital::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                   std::string& aTipo, std::string& aSituacao) {
  std::string valor;
  if (LerValorXPath(aXml, RetornaXPathNumeroNfseLote(), valor) && !fb::trim(valor).empty()) {
    aTipo = "LoteNotas";
    aSituacao = "4";
    return;
  }
  std::string codigo;
  LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo);
  codigo = fb::trim(codigo);
  if (codigo.empty()) {
    aTipo = "undefined";
    aSituacao = "3";
  } else if (codigo == "999") {
    // The same type as any other error code; the situation "2" instead of "3" is what sets "999"
    // apart.
    aTipo = "ListaErros";
    aSituacao = "2";
  } else if (codigo == "888") {
    aTipo = "undefined";
    aSituacao = "1";
  } else {
    // Any other code is an error list, as the base rule has it.
    aTipo = "ListaErros";
    aSituacao = "3";
  }
}

std::string TqbkConsultarLote_ProxyNFSeIssDigital::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                             const std::string& aResposta) {
  // The provider's codes decide the situation: the 2.x step that reads Situacao is left out.
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, aResposta);
}

void TqbkConsultarNota_ProxyNFSeIssDigital::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeIssDigital::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Copied onto the query command before the proxy runs it, as in the lot query.
  CopiarCredenciais(Parametros().GetValue("Extras"), *aComponente->ObterComando("ConsultarNFSePorRPS"));
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

}  // namespace fb::nfse::issdigital
