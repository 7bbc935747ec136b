/*
 * Sends, queries and cancels service invoices for a system that expects a login and password
 * inside the SOAP envelope of each message. A proxy command copies "login" and "senha" from its
 * Extras text into the parameters of the command that does the work, then runs it; that command
 * reads them back, fills its templates and passes the result through EnveloparSoap. The parameters
 * of the collection's commands are therefore shared state that outlives one run, so a proxy must
 * write them before the command executes. The signing proxy hands its XML back unchanged.
 */
#include "fiscal/nfse/providers/qbkSaatriCollection.h"

#include <exception>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"

namespace fb::nfse::saatri {

namespace {

// Only an Envelope root in this SOAP 1.1 namespace counts as already wrapped; a SOAP 1.2 envelope
// uses another namespace and would be wrapped again.
const char* const kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";

// A template of the city without its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // Line breaks are removed from the template before it is filled, so those inside a value
  // survive. Callers strip the fragments they pass in, or the finished text, when these must go
  // too.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// Runs a command as the proxies do: straight through its InternalExecute.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  // The command keeps its answer in itself, so it is read straight after the run, before another
  // run can replace it.
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

// The password, the envelope's senha element, masked in every log and message of the run.
void mascarar() { fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha")); }

// The document fragment ("Cnpj.xml" for 14 characters, else "Cpf.xml") without line breaks.
std::string documento(TqbkCustomNFSe* aComponente, const std::string& aDocumento) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aDocumento));
}

std::string extraAparado(const std::string& aExtras, const char* aNome) {
  // The text starts empty, so an entry that the lookup leaves unset comes back empty, and the
  // caller can treat a missing filter and a blank one alike.
  std::string valor;
  LerParametroExtra(aExtras, aNome, false, valor);
  return fb::trim(valor);
}

}  // namespace

// ---- shared routines -------------------------------------------------------------------------------

std::string TqbkSaatriUtils::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aLogin,
                                           const std::string& aSenha, const std::string& aXml) {
  // Masking is registered before the text is looked at, so it also holds on the early return,
  // where the password sits in an envelope that arrived ready-made.
  mascarar();
  try {
    // This check makes wrapping repeatable: a text that already is an envelope comes back
    // untouched and is not nested in a second one. The credentials it carries then stand, and
    // aLogin and aSenha are not used.
    const fb::xml::Document doc = fb::xml::Document::parse(aXml);
    if (doc.root() && doc.root().matches("Envelope", kSoap11)) return aXml;
  } catch (const std::exception&) {
    // A text that does not parse is no envelope: it goes into one.
  }
  const char* const nome = "envelope_soap.xml";
  // Login and password are escaped because they become element text, where an ampersand in a
  // password would break the envelope. The message itself is inserted as given, so its form inside
  // the envelope depends on the template.
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome,
                                           fb::xml::escapeText(aLogin), fb::xml::escapeText(aSenha), aXml);
}

std::string TqbkSaatriUtils::MontarPrestador(TqbkCustomNFSe* aComponente, const std::string& aDocumento,
                                             const std::string& aInscricaoMunicipal) {
  return MontarPrestadorConsulta(aComponente, aDocumento, aInscricaoMunicipal);
}

std::string TqbkSaatriUtils::RemoverCData(const std::string& aTexto) { return fb::engine::RemoveCData(aTexto); }

// Expects both parameters to be registered on the command, which RegistrarCredenciais does from
// its RegisterParams. When a proxy starts the command, CopiarCredenciaisExtras has filled them
// beforehand.
void LerCredenciais(TqbkCollectionItem& aComando, std::string& aLogin, std::string& aSenha) {
  aComando.Parametros().GetValueChecked("login", true, aLogin, std::string());
  aComando.Parametros().GetValueChecked("senha", true, aSenha, std::string());
  mascarar();
}

void CopiarCredenciaisExtras(TqbkCustomNFSe* aComponente, const std::string& aExtras, const std::string& aAlias) {
  std::string login, senha;
  // Both values are read before either is stored, so a read that throws leaves the command's
  // earlier pair whole and never mixes a new login with an old password.
  LerParametroExtra(aExtras, "login", true, login);
  LerParametroExtra(aExtras, "senha", true, senha);
  mascarar();
  // This is a reference to the parameters of the collection's own command, so what is written here
  // remains there for later runs until it is overwritten.
  TqbkParams& p = aComponente->ObterComando(aAlias)->Parametros();
  p.SetValue("login", login);
  p.SetValue("senha", senha);
}

void RegistrarCredenciais(TqbkCollectionItem& aComando) {
  // The Exists test avoids registering a name twice when the inherited parameters already include
  // it, so this has to be called after the inherited RegisterParams.
  for (const char* nome : {"login", "senha"})
    if (!aComando.Parametros().Exists(nome)) aComando.Parametros().RegistrarParametro(nome);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSaatri() {
  // The proxies find their working commands through these alias strings, for example
  // "EnviarLoteRPS" and "ConsultarNFSePorRPS" in ObterComando. Renaming a row without changing
  // those calls breaks the proxy that uses it.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSaatri>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSaatri>()},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeSaatri>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSaatri>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSaatri>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeAbrasf22>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSaatri>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbrasf>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSaatri>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSaatri>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSaatri>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSaatri>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSaatri>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSaatri>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSaatri>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkSaatriCollection::RegisterItems() {
  // The 1.x list is not taken: the collection is its own rows.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasSaatri());
}

std::string TqbkRetornaStringQuebraDeLinhaSaatri::RetornaQuebraDeLinhaPadrao() { return kQuebraDeLinhaSaatri; }

// ---- EnviarLoteRPS and its proxies -----------------------------------------------------------------

void TqbkEnviarLoteRPSSaatri::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  RegistrarCredenciais(*this);
}

std::string TqbkEnviarLoteRPSSaatri::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string login, senha;
  LerCredenciais(*this, login, senha);
  // The character treatment is applied to the lot before it is wrapped, so login and password are
  // not touched by accent removal and reach the envelope only escaped.
  const std::string xml = TratarCaracteres(aXml, aComponente->GetRemoverAcentos());
  return TqbkSaatriUtils::EnveloparSoap(aComponente, login, senha, xml);
}

std::string TqbkEnviarLoteRPSSaatri::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Line breaks are removed after wrapping, which also covers those that came with the XML
  // parameter itself, not just those of the template.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(TratarXmlEntrada(aComponente, Parametros().GetValue("XML")));
}

void TqbkEnviar_ProxyNFSeSaatri::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The credentials must be on the EnviarLoteRPS command before the inherited flow starts, because
  // that command reads its own parameters and not the proxy's Extras.
  CopiarCredenciaisExtras(aComponente, Parametros().GetValue("Extras"), "EnviarLoteRPS");
  TqbkEnviar_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// This proxy wraps messages itself, through EnveloparSoapCredenciais, so it needs the credentials
// among its own parameters as well as on the lot command.
void TqbkEnviarSincrono_ProxyNFSeSaatri::RegisterParams() {
  TqbkEnviarSincrono_ProxyNFSeAbrasf::RegisterParams();
  RegistrarCredenciais(*this);
}

std::string TqbkEnviarSincrono_ProxyNFSeSaatri::RetornaNomeArquivoTemplate() { return "GerarNFSe.xml"; }

std::string TqbkEnviarSincrono_ProxyNFSeSaatri::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The inherited preparation works on the bare message, and the envelope goes around its result.
  return EnveloparSoapCredenciais(aComponente, TqbkEnviarSincrono_ProxyNFSeAbrasf::PrepararXmlEnvio(aComponente, aXml));
}

std::string TqbkEnviarSincrono_ProxyNFSeSaatri::MontarXmlEnvioSincrono(TqbkCustomNFSe* aComponente) {
  // If the XML parameter already holds an envelope, EnveloparSoap returns it as it is and only the
  // line breaks are taken out.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoapCredenciais(aComponente, Parametros().GetValue("XML")));
}

std::string TqbkEnviarSincrono_ProxyNFSeSaatri::EnveloparSoapCredenciais(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aXml) {
  std::string login, senha;
  LerCredenciais(*this, login, senha);
  return TqbkSaatriUtils::EnveloparSoap(aComponente, login, senha, aXml);
}

void TqbkEnviarSincrono_ProxyNFSeSaatri::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Looks the lot command up at each call and does nothing when that command has no EnvioSincrono
  // parameter. It is called with "true" before the send and with "false" on both ways out.
  auto marcar = [aComponente](const char* aValor) {
    TqbkParams& p = aComponente->ObterComando("EnviarLoteRPS")->Parametros();
    if (p.Exists("EnvioSincrono")) p.SetValue("EnvioSincrono", aValor);
  };
  marcar("true");
  try {
    const std::string extras = Parametros().GetValue("Extras");
    std::string login, senha;
    LerParametroExtra(extras, "login", true, login);
    LerParametroExtra(extras, "senha", true, senha);
    mascarar();
    // The pair is stored in two places: here for the envelopes this proxy builds, and below on
    // EnviarLoteRPS for the ones that command builds.
    Parametros().SetValue("login", login);
    Parametros().SetValue("senha", senha);
    CopiarCredenciaisExtras(aComponente, extras, "EnviarLoteRPS");
    TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
  } catch (...) {
    // The command stays with the collection: a later lot must not go as a synchronous send.
    try {
      // The reset has its own try so that a standard exception raised by it is dropped and does
      // not replace the error that stopped the send.
      marcar("false");
    } catch (const std::exception&) {
    }
    // The inner handler has ended by now, so this rethrows the original error from the send.
    throw;
  }
  // The flag ends as "false" whatever it held before the run; its earlier value is not saved.
  marcar("false");
}

// ---- ConsultarLoteRPS and its proxy ----------------------------------------------------------------

void TqbkConsultarLoteRpsSaatri::RegisterParams() {
  TqbkConsultarLoteRpsAbrasf::RegisterParams();
  RegistrarCredenciais(*this);
}

std::string TqbkConsultarLoteRpsSaatri::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha, protocolo;
  // Credentials and protocol are read outside ComoExcecaoNFSe, so an error raised by these reads
  // does not pass through it; only the template work does.
  LerCredenciais(*this, login, senha);
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  const std::string x = ComoExcecaoNFSe([&] {
    // The template takes two values by position: the provider block, then the protocol.
    return preencher(aComponente, RetornaNomeArquivoTemplate(),
                     {TqbkSaatriUtils::MontarPrestador(aComponente, aComponente->GetCNPJ(),
                                                       aComponente->GetInscricaoMunicipal()),
                      protocolo});
  });
  return TqbkSaatriUtils::EnveloparSoap(aComponente, login, senha, x);
}

std::string TqbkConsultarLoteRpsSaatri::ObterIdentificadorEnvio(const std::string& aXml) {
  // Taking the CDATA markers out turns the wrapped message into elements of the same document.
  // With the markers in place it would be plain text and the XPath could not reach Protocolo.
  return TextoXPathEnvio(TqbkSaatriUtils::RemoverCData(aXml), "//*[local-name()=\"Protocolo\"]");
}

void TqbkConsultarLote_ProxyNFSeSaatri::InternalExecute(TqbkCustomNFSe* aComponente) {
  CopiarCredenciaisExtras(aComponente, Parametros().GetValue("Extras"), "ConsultarLoteRPS");
  TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarLote_ProxyNFSeSaatri::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                               std::string& aTipo, std::string& aSituacao) {
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  // Replies of other types keep the situation that the inherited classification gave them.
  if (aTipo != "ListaErros") return;
  std::string codigo;
  // The situation follows from the error code alone: "E178", with or without spaces around it,
  // gives "2", while another code, or an empty one, gives "3".
  LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo);
  // "E178": the lot has not been processed yet.
  aSituacao = fb::trim(codigo) == "E178" ? "2" : "3";
}

// ---- ConsultarNFSeServicoPrestado and its proxy ----------------------------------------------------

void TqbkConsultarNFSeSaatri::RegisterParams() {
  TqbkConsultarNFSeAbrasf22::RegisterParams();
  RegistrarCredenciais(*this);
}

std::string TqbkConsultarNFSeSaatri::RetornaSoapActionName() { return "ConsultarNfseServicoPrestado"; }

int TqbkConsultarNFSeSaatri::RetornaTipoServico() { return 8; }

std::string TqbkConsultarNFSeSaatri::MontarFiltroPeriodo(TqbkCustomNFSe* aComponente, const std::string& aDataInicial,
                                                         const std::string& aDataFinal) {
  return preencher(aComponente, "PeriodoEmissao.xml", {aDataInicial, aDataFinal});
}

std::string TqbkConsultarNFSeSaatri::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Here the whole body runs inside ComoExcecaoNFSe, so errors from reading the credentials go
  // through it too, unlike in the lot query.
  return ComoExcecaoNFSe([&] {
    std::string login, senha;
    LerCredenciais(*this, login, senha);
    const std::string cnpj = aComponente->GetCNPJ();
    const std::string im = aComponente->GetInscricaoMunicipal();
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    const std::string dataInicial = Parametros().GetValue("DataInicial");
    const std::string dataFinal = Parametros().GetValue("DataFinal");
    const std::string tomador = Parametros().GetValue("TomadorCPFCNPJ");
    const std::string tomadorIm = Parametros().GetValue("TomadorIM");
    std::string pagina = Parametros().GetValue("Pagina");
    // An empty CNPJ leaves the provider block out entirely, and the number and taker filters below
    // follow the same rule.
    const std::string prestador = cnpj.empty() ? std::string() : MontarPrestadorConsulta(aComponente, cnpj, im);
    const std::string filtroNumero = numero.empty() ? std::string() : MontarFiltroNumeroNfse(aComponente, numero);
    // A period is sent in each query, even one by number. The given dates count only as a pair:
    // with DataInicial 2024-03-01 and no DataFinal, the range runs from kDataInicialPadrao to
    // today.
    const std::string periodo =
        !dataInicial.empty() && !dataFinal.empty()
            ? MontarFiltroPeriodo(aComponente, dataInicial, dataFinal)
            : MontarFiltroPeriodo(aComponente, kDataInicialPadrao, fb::formatDateTime("yyyy-mm-dd", fb::DateTime::now()));
    // The taker filter depends on TomadorCPFCNPJ; a TomadorIM given alone has no effect.
    const std::string filtroTomador =
        tomador.empty() ? std::string()
                        : TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFiltroTomador(aComponente, tomador, tomadorIm));
    // A query that names no page asks for the first one.
    if (pagina.empty()) pagina = "1";
    // The five values are positional, so an unused filter is passed as empty text to keep the
    // later ones in their places.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {prestador, TqbkCustomNFSe::RemoverQuebrasDeLinha(filtroNumero), periodo,
                                     filtroTomador, pagina});
    return TqbkSaatriUtils::EnveloparSoap(aComponente, login, senha, x);
  });
}

std::string TqbkConsultarNFSeSaatri::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(TqbkSaatriUtils::RemoverCData(aXml), RetornaXPathNumeroNfse());
}

void TqbkConsultarNota_ProxyNFSeSaatri::RegisterParams() {
  TqbkConsultarNota_ProxyNFSeAbrasf22::RegisterParams();
  RegistrarCredenciais(*this);
}

void TqbkConsultarNota_ProxyNFSeSaatri::InternalExecute(TqbkCustomNFSe* aComponente) {
  // This calls the common query base directly and not the InternalExecute of
  // TqbkConsultarNota_ProxyNFSeAbrasf22, because the query is prepared and run by the lines below.
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  CopiarCredenciaisExtras(aComponente, extras, "ConsultarNFSeServicoPrestado");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSeServicoPrestado");
  TqbkParams& p = consulta->Parametros();
  // The proxy and the query use different names for the same number, NumeroNota and NumeroNFSe.
  p.SetValue("NumeroNFSe", Parametros().GetValue("NumeroNota"));
  // Each filter is written even when Extras lacks it. The query command is kept between runs, so
  // skipping an absent one would let a date or page from an earlier query slip into this one.
  for (const char* nome : {"DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM", "Pagina"})
    p.SetValue(nome, extraAparado(extras, nome));
  // The answer is left on the query command, so it is copied to the proxy, whose caller reads it
  // there.
  SetResponse(executar(aComponente, consulta));
}

// ---- ConsultarNFSePorRPS and its proxy ---------------------------------------------------------------

void TqbkConsultarNFSePorRpsSaatri::RegisterParams() {
  TqbkConsultarNFSePorRpsAbrasf::RegisterParams();
  RegistrarCredenciais(*this);
}

std::string TqbkConsultarNFSePorRpsSaatri::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  LerCredenciais(*this, login, senha);
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  const std::string x = ComoExcecaoNFSe([&] {
    // The order is number, series, type, document fragment and municipal registration. The last
    // two are passed separately here, not as the ready provider block of the lot query.
    return preencher(aComponente, RetornaNomeArquivoTemplate(),
                     {numero, serie, tipo, documento(aComponente, aComponente->GetCNPJ()),
                      aComponente->GetInscricaoMunicipal()});
  });
  return TqbkSaatriUtils::EnveloparSoap(aComponente, login, senha, x);
}

std::string TqbkConsultarNFSePorRpsSaatri::ObterIdentificadorEnvio(const std::string& aXml) {
  // The markers are removed once and the result serves all three lookups.
  const std::string xml = TqbkSaatriUtils::RemoverCData(aXml);
  const std::string numero = TextoXPathEnvio(xml, "//*[local-name()=\"Numero\"]");
  // Series and type alone do not identify a request, so without a number the identifier is empty
  // and not "--".
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s-%s", numero, TextoXPathEnvio(xml, "//*[local-name()=\"Serie\"]"),
                           TextoXPathEnvio(xml, "//*[local-name()=\"Tipo\"]"));
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSaatri::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  CopiarCredenciaisExtras(aComponente, Parametros().GetValue("Extras"), "ConsultarNFSePorRPS");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  // The names are the same on both sides, and the values come from the proxy's own parameters, not
  // from Extras.
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS"})
    consulta->Parametros().SetValue(nome, Parametros().GetValue(nome));
  SetResponse(executar(aComponente, consulta));
}

// ---- CancelarNFSe and its proxy ----------------------------------------------------------------------

void TqbkCancelarNFSeSaatri::RegisterParams() {
  TqbkCancelarNFSeAbrasf22::RegisterParams();
  RegistrarCredenciais(*this);
}

std::string TqbkCancelarNFSeSaatri::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string login, senha, numero, codigo;
  LerCredenciais(*this, login, senha);
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  return ComoExcecaoNFSe([&] {
    // The city code is taken from the first source that has one: the CodigoMunicipioIBGE
    // parameter, then CodigoMunicipio in Extras, then the component's own IBGE code.
    if (municipio.empty()) municipio = extraAparado(extras, "CodigoMunicipio");
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // A code of "0", even with spaces around it, is replaced by the default one; another code goes
    // into the order exactly as given.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    // The city takes the order unsigned.
    const std::string pedido =
        preencher(aComponente, "CancelarNfseEnvio.xml",
                  {"C1", numero, documento(aComponente, aComponente->GetCNPJ()), aComponente->GetInscricaoMunicipal(),
                   municipio, codigo});
    // The request is built in two layers: the filled order becomes the only value of the outer
    // template.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), {pedido});
    // TratarXmlEntrada receives the request before it is wrapped, so it never sees the login and
    // password.
    return TqbkSaatriUtils::EnveloparSoap(aComponente, login, senha, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeSaatri::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(TqbkSaatriUtils::RemoverCData(aXml), ComandoIdentificadorCancelamento());
}

void TqbkCancelarNota_ProxyNFSeSaatri::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The alias comes from RetornaComandoCancelamento and not from a literal, so changing what that
  // method returns moves the credentials along with it.
  CopiarCredenciaisExtras(aComponente, Parametros().GetValue("Extras"), RetornaComandoCancelamento());
  TqbkCancelarNota_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

// ---- AssinarXML_ViaProxy -----------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeSaatri::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Only the base step of a collection item runs, with no signer involved, so callers that go
  // through the signing step receive the XML exactly as they passed it.
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(Parametros().GetValue("XML"));
}

}  // namespace fb::nfse::saatri
