/*
 * Answers the proxy front's send, query and cancel commands by running the component's plain
 * commands and reshaping their replies. Each command reads its own parameters, fetches a plain
 * command by name through ObterComando, sets that command's parameters and calls its
 * InternalExecute directly. The steps are small methods of the class, so that a derived class can
 * replace a command name, an XPath or a reading of the reply and keep the rest. The parameters of
 * the fetched command must be set before it runs, as they are its only input from here.
 * "Cabecalho" in "Extras" decides whether lot, synchronous and cancel replies get a summary
 * header.
 */
#include "fiscal/nfse/qbkAbrasfProxies.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse {

namespace {

// Matching by local-name() makes the selections independent of the prefixes and namespaces a
// city's reply uses. Codigo must be a direct child of MensagemRetorno.
const char* const kXPathCodigoErro = "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";
// The direct steps keep other Numero elements out, such as one inside an RPS identification: only
// the note's own number under InfNfse counts.
const char* const kXPathNumeroNfse = "//*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]";

// For steps with no default. Being noreturn, it lets a function that must return a string consist
// of this call alone. The logic_error is a std::exception, so a handler for that type also catches
// it.
[[noreturn]] void erroAbstrato(const TqbkCollectionItem& aItem, const char* aPasso) {
  throw std::logic_error("Abstract Error: " + aItem.ClassName() + "." + aPasso);
}

// True when the selection finds a node with a text in the XML.
bool temValor(const std::string& aXml, const std::string& aXPath) {
  // A node that is found but has an empty text counts as absent, so an empty Codigo element is not
  // an error reply.
  std::string v;
  return LerValorXPath(aXml, aXPath, v) && !v.empty();
}

// A search in the text, not a parse, so it also works on a reply the XML parser would refuse. It
// looks for the closing tag without a prefix, in any letter case.
bool falhaSoap(const std::string& aResposta) { return fb::ifind(aResposta, "</faultstring>") != std::string::npos; }

// The reply without its SOAP envelope and the escaping of its content. A reply that is its own
// body (one the parser refuses, as a large one may be) is read where it is, not copied.
std::string semEnvelope(const std::string& aResposta) {
  std::optional<std::string> corpo = fb::engine::CortarCorpoSoap(aResposta);
  return corpo ? TqbkCustomNFSe::ExtrairConteudoXml(std::move(*corpo))
               : TqbkCustomNFSe::ExtrairConteudoXml(std::string_view(aResposta));
}

// Reads one named option from this command's own "Extras". The value starts empty, so an option
// the reader does not fill comes back as an empty string.
std::string extra(TqbkCollectionItem& aItem, const char* aNome) {
  std::string v;
  LerParametroExtra(aItem.Parametros().GetValue("Extras"), aNome, false, v);
  return v;
}

// Runs a plain command as the proxies do: straight through its InternalExecute.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

// The same for a query whose reply the proxy answers with: the reply handed over, so that a large
// one is not kept by the query beside the proxy's answer.
TqbkTextoResposta executarTomando(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  aComando->InternalExecute(aComponente);
  return aComando->TomarTextoResposta();
}

}  // namespace

// Only the word "true", in any letter case, turns the header on; "1", another word or no value
// leaves it off.
bool CabecalhoAtivo(const std::string& aExtras) {
  std::string v;
  LerParametroExtra(aExtras, "Cabecalho", false, v);
  return fb::iequals(v, "true");
}

// The line breaks of the note's texts travel as a marker that the component names through a
// command; here each marker becomes the line delimiter of the print settings.
std::string RestaurarQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aTexto) {
  const std::string marcador = aComponente->ExecutarComando("RetornaStringQuebraDeLinha");
  const std::string delimitador = aComponente->GetConfiguracoesImpressao().GetLineDelimiter();
  // With an empty delimiter the replacement would delete the markers and run the lines together,
  // and a marker of blanks alone would match ordinary spaces. In both cases the text goes back
  // unchanged.
  if (delimitador.empty() || fb::trim(marcador).empty()) return aTexto;
  // The marker is searched for as it came: the trim above serves the test alone, so blanks around
  // it are part of the match.
  return SubstituirSemCaixa(aTexto, marcador, delimitador);
}

// The answer that stands for "no protocol": for a SOAP command, "-1;" followed by what
// ArquivoLogResposta gives, so the caller can find the logged reply; for a command of another
// kind, or a null one, plain "-1".
std::string RetornoSemProtocolo(TqbkCollectionItem* aComando) {
  if (auto* soap = dynamic_cast<TqbkSOAPItem*>(aComando)) return "-1;" + soap->ArquivoLogResposta();
  return "-1";
}

// ---- Enviar_ViaProxy -----------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeAbrasf::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML");
  Parametros().RegistrarParametro("Extras");
}

// The text returned here, not the one received, is what goes on to be escaped and sent, so an
// override may also change the lot.
std::string TqbkEnviar_ProxyNFSeAbrasf::ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return aComponente->ValidarLoteRps(aXml);
}

std::string TqbkEnviar_ProxyNFSeAbrasf::RetornaNomeArquivoTemplate() { return "RecepcionarLoteRps.xml"; }

std::string TqbkEnviar_ProxyNFSeAbrasf::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The line breaks are taken out of the template before it is filled; done afterwards, the
  // removal would also reach the breaks inside the lot.
  const std::string nome = RetornaNomeArquivoTemplate();
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome,
                                           aXml);
}

// The order matters. The validation needs the lot as real markup, so it comes before the escaping;
// the escaping comes before the envelope, whose own tags must stay markup while the lot's "<"
// becomes "&lt;".
std::string TqbkEnviar_ProxyNFSeAbrasf::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string xml = ValidarXmlLote(aComponente, aXml);
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return EnveloparWSDL(aComponente, xml);
}

// Both the asynchronous and the synchronous send take their command from here, so an override
// changes the two together.
TqbkCollectionItem* TqbkEnviar_ProxyNFSeAbrasf::ObterComandoEnvio(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterComando("EnviarLoteRPS");
}

std::string TqbkEnviar_ProxyNFSeAbrasf::RetornaXPathProtocolo() { return "//*[local-name()=\"Protocolo\"]"; }

// The protocol is compared as text: an empty one and exactly "0" both mean that the lot was not
// accepted.
bool TqbkEnviar_ProxyNFSeAbrasf::ProtocoloValido(const std::string& aProtocolo) {
  return !aProtocolo.empty() && aProtocolo != "0";
}

std::string TqbkEnviar_ProxyNFSeAbrasf::ObterProtocolo(const std::string& aResposta) {
  try {
    std::string protocolo;
    // The content is unwrapped first, since a protocol inside CDATA is no element to the XPath.
    // The carriage-return references go too, so that none ends up in the protocol. When nothing is
    // found the result stays empty, which ProtocoloValido refuses.
    LerValorXPath(fb::replaceAll(ExtrairCData(aResposta), "&#xD;", ""), RetornaXPathProtocolo(), protocolo);
    return protocolo;
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// A reply with protocol "123" answers "123"; one with "0", or with no protocol, answers the "-1"
// form, built from the command that was run.
std::string TqbkEnviar_ProxyNFSeAbrasf::MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) {
  const std::string protocolo = ObterProtocolo(aResposta);
  if (ProtocoloValido(protocolo)) return protocolo;
  return RetornoSemProtocolo(aComando);
}

// Leaves in aComando the command that was run, because the callers need it afterwards to name the
// log when the reply is a refusal.
std::string TqbkEnviar_ProxyNFSeAbrasf::ExecutarEnvio(TqbkCustomNFSe* aComponente, TqbkCollectionItem*& aComando) {
  // Done before the command is fetched: if the validation throws, the send command's parameters
  // have not been touched.
  const std::string xml = PrepararXmlEnvio(aComponente, Parametros().GetValue("XML"));
  aComando = ObterComandoEnvio(aComponente);
  aComando->Parametros().SetValue("XML", xml);
  // A send command that reads Extras gets this call's, empty when none is given: never an earlier one.
  if (aComando->Parametros().Exists("Extras")) aComando->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  return executar(aComponente, aComando);
}

void TqbkEnviar_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* comando = nullptr;
  const std::string resposta = ExecutarEnvio(aComponente, comando);
  SetResponse(MontarRetornoEnvio(resposta, comando));
}

// ---- EnviarSincrono_ViaProxy ---------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The same send as the asynchronous command; the difference lies in reading the reply, which
  // here may already carry the notes instead of a protocol.
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* comando = nullptr;
  const std::string resposta = ExecutarEnvio(aComponente, comando);
  SetResponse(MontarRetornoSincrono(aComponente, resposta, comando));
}

// A shorter way for derived classes: aXml goes to the send command as it is, without the
// validation, escaping and envelope of PrepararXmlEnvio. The reply is still read by
// MontarRetornoSincrono.
void TqbkEnviarSincrono_ProxyNFSeAbrasf::RepassarAoEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                         const std::string& aExtras) {
  TqbkCollectionItem* envio = ObterComandoEnvio(aComponente);
  envio->Parametros().SetValue("XML", aXml);
  envio->Parametros().SetValue("Extras", aExtras);
  envio->InternalExecute(aComponente);
  SetResponse(MontarRetornoSincrono(aComponente, envio->GetResponse(), envio));
}

std::string TqbkEnviarSincrono_ProxyNFSeAbrasf::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // A SOAP fault keeps its envelope, so the caller receives the whole fault; another reply is
  // reduced to its content, which the XPaths can then read.
  return falhaSoap(aResposta) ? aResposta : semEnvelope(aResposta);
}

std::string TqbkEnviarSincrono_ProxyNFSeAbrasf::RetornaXPathCodigoErro() { return kXPathCodigoErro; }

std::string TqbkEnviarSincrono_ProxyNFSeAbrasf::RetornaXPathNumeroNfseSincrono() { return kXPathNumeroNfse; }

std::string TqbkEnviarSincrono_ProxyNFSeAbrasf::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta,
                                                                      TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  // An error code is looked for before the header option, so a refused lot answers the "-1" form
  // whether or not "Cabecalho" is on.
  if (temValor(tratada, RetornaXPathCodigoErro())) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, tratada);
}

std::string TqbkEnviarSincrono_ProxyNFSeAbrasf::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aResposta) {
  // Without the header the treated reply goes out as it is, its line-break markers included.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // The reply is about to be placed inside another element, where an XML declaration is not
  // allowed, so only its root element is kept.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  const char* tipo = temValor(xml, RetornaXPathNumeroNfseSincrono()) ? "LoteNotas"
                     : temValor(xml, RetornaXPathCodigoErro())       ? "ListaErros"
                                                                     : "undefined";
  return std::string("<EnviarLoteSincrono><Header><TipoRetorno>") + tipo +
         "</TipoRetorno></Header><EnvioLoteSincrono>" + xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

// ---- the query base --------------------------------------------------------------------------------

std::string TqbkConsultaBase_ProxyNFSeAbrasf::ObterProtocoloExtras() { return extra(*this, "Protocolo"); }

// Runs the proxy's lot query for the given protocol and cuts the wanted node out of its reply.
// This command's "Extras" are passed on, so the options in them act on that query too.
void TqbkConsultaBase_ProxyNFSeAbrasf::ConsultarLoteViaProxy(TqbkCustomNFSe* aComponente, const std::string& aProtocolo,
                                                             bool aEscapar) {
  const std::string extras = Parametros().GetValue("Extras");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarLote_ViaProxy");
  consulta->Parametros().SetValue("Protocolo", aProtocolo);
  consulta->Parametros().SetValue("Extras", extras);
  // The reply object is a temporary that lives until the end of this statement, so Texto() can be
  // read in place. Splitting the expression around a reference to the text would leave it
  // dangling.
  SetResponse(ExtrairResultado(aComponente, executarTomando(aComponente, consulta).Texto(), aEscapar));
}

std::string TqbkConsultaBase_ProxyNFSeAbrasf::ExtrairResultado(TqbkCustomNFSe*, const std::string& aResposta,
                                                               bool aEscapar) {
  try {
    std::string xml = ExtrairCorpoSoap(aResposta);
    // aEscapar works in both directions: the content is unwrapped here before the parse, and the
    // finished result is escaped again at the end.
    if (aEscapar) xml = ExtrairCData(xml);
    fb::engine::TqbkXPath doc;
    doc.LoadXML(ObterElementoRaiz(xml));
    const std::string selecao = FormatarXPath(RetornaXPathResultado(), RetornaValoresXPathResultado());
    // A selection that finds nothing is not an error: the result template is filled with an empty
    // text.
    const std::string no = doc.SelectNode(selecao) ? doc.GetNode().xml() : std::string();
    std::string resultado = TqbkCustomNFSe::PreencherTemplate(RetornaComandoConsulta(), "RetornaComandoConsulta", no);
    if (aEscapar) resultado = EscaparXml(resultado);
    return resultado;
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// A derived class that uses ExtrairResultado must supply this text and the XPath below. If one is
// missing, the logic_error is raised inside that method's try and reaches the caller as
// EqbkNFSeException.
std::string TqbkConsultaBase_ProxyNFSeAbrasf::RetornaComandoConsulta() { erroAbstrato(*this, "RetornaComandoConsulta"); }

std::string TqbkConsultaBase_ProxyNFSeAbrasf::RetornaXPathResultado() { erroAbstrato(*this, "RetornaXPathResultado"); }

// The values FormatarXPath puts into the result selection; none by default, for an XPath that
// needs no filling.
std::vector<std::string> TqbkConsultaBase_ProxyNFSeAbrasf::RetornaValoresXPathResultado() { return {}; }

// ---- ConsultarLote_ViaProxy ----------------------------------------------------------------------

void TqbkConsultarLote_ProxyNFSeAbrasf::RegisterParams() {
  TqbkConsultaBase_ProxyNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("Protocolo");
  Parametros().RegistrarParametro("Extras");
}

void TqbkConsultarLote_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  const std::string protocolo = Parametros().GetValue("Protocolo");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarLoteRPS");
  consulta->Parametros().SetValue("Protocolo", protocolo);
  // A lot query that declares "Extras" (credentials, options of the city) reads the caller's.
  if (consulta->Parametros().Exists("Extras")) consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  SetResponse(MontarRetornoConsultaLote(aComponente, executarTomando(aComponente, consulta).Texto()));
}

std::string TqbkConsultarLote_ProxyNFSeAbrasf::RetornaXPathNumeroNfseLote() { return kXPathNumeroNfse; }

std::string TqbkConsultarLote_ProxyNFSeAbrasf::RetornaXPathCodigoErro() { return kXPathCodigoErro; }

// The identification may lie at any depth under NfseCancelamento, but Numero must be its direct
// child.
std::string TqbkConsultarLote_ProxyNFSeAbrasf::RetornaXPathNfseCancelada() {
  return "//*[local-name()=\"NfseCancelamento\"]//*[local-name()=\"IdentificacaoNfse\"]/*[local-name()=\"Numero\"]";
}

std::string TqbkConsultarLote_ProxyNFSeAbrasf::RetornaXPathSituacaoLote() {
  return "//*[local-name()=\"ConsultarSituacaoLoteRpsResposta\"]/*[local-name()=\"Situacao\"]";
}

// Costs a further request: it runs the lot-situation command with this command's own "Protocolo",
// unwraps the reply and reads the situation into aSituacao.
void TqbkConsultarLote_ProxyNFSeAbrasf::ObterSituacaoLote(TqbkCustomNFSe* aComponente, const std::string&,
                                                          std::string& aSituacao) {
  TqbkCollectionItem* situacao = aComponente->ObterComando("ConsultarSituacaoLoteRPS");
  situacao->Parametros().SetValue("Protocolo", Parametros().GetValue("Protocolo"));
  LerValorXPath(ExtrairCData(executar(aComponente, situacao)), RetornaXPathSituacaoLote(), aSituacao);
}

std::string TqbkConsultarLote_ProxyNFSeAbrasf::MontarListaNotas(TqbkCustomNFSe*, const std::string& aResposta) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aResposta);
  // With no cancelled note the header gets no NotasCanceladas element at all, instead of an empty
  // one. Cancelled notes 12 and 15 give one such element holding two NumeroNfse.
  if (!doc.SelectNodes(RetornaXPathNfseCancelada())) return {};
  std::string notas;
  // The node's text comes out of the parser unescaped, so it is escaped again before being joined
  // into markup.
  for (const fb::xml::Node& n : doc.GetNodeList()) notas += "<NumeroNfse>" + EscaparXml(n.text()) + "</NumeroNfse>";
  return "<NotasCanceladas>" + notas + "</NotasCanceladas>";
}

std::string TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  // The content's texts come escaped once: its references are kept, not escaped again (the ERP
  // would show "a &lt; b" for a message "a < b").
  std::string resposta =
      falhaSoap(aResposta) ? aResposta : fb::engine::EscaparEComerciaisSoltos(semEnvelope(aResposta));
  // Without the header the caller gets the reply at this point, before the line breaks are
  // restored and the lot is classified.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return resposta;

  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, resposta));
  const std::string notas = MontarListaNotas(aComponente, xml);
  std::string tipo, situacao;
  ClassificarRetornoLote(aComponente, xml, tipo, situacao);
  // The type and situation are escaped as plain texts, which an override may take from a reply.
  // The notes and the reply are already markup and go in as they are.
  return "<ConsultarLote><Header><TipoRetorno>" + EscaparXml(tipo) + "</TipoRetorno><SituacaoLote>" +
         EscaparXml(situacao) + "</SituacaoLote>" + notas + "</Header><ConsultaLote>" + xml +
         "</ConsultaLote></ConsultarLote>";
}

void TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                               std::string& aTipo, std::string& aSituacao) {
  // A note number wins over an error code. A reply with note 15 and also a Codigo gives
  // "LoteNotas" and "4"; with the Codigo alone, "ListaErros" and "3"; with neither, "undefined"
  // and "1".
  if (temValor(aXml, RetornaXPathNumeroNfseLote())) {
    aTipo = "LoteNotas";
    aSituacao = "4";
  } else if (temValor(aXml, RetornaXPathCodigoErro())) {
    aTipo = "ListaErros";
    aSituacao = "3";
  } else {
    aTipo = "undefined";
    aSituacao = "1";
  }
}

// ---- ConsultarNota_ViaProxy and ConsultarNFSePorRPS_ViaProxy ------------------------------------------

void TqbkConsultarNota_ProxyNFSeAbrasf::RegisterParams() {
  TqbkConsultaBase_ProxyNFSeAbrasf::RegisterParams();
  Parametros().RegistrarParametro("NumeroNota");
  Parametros().RegistrarParametro("Extras");
}

void TqbkConsultarNota_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  // The query's reply is handed on whole: no envelope is cut and no header is added, unlike the
  // lot query.
  SetResponse(executarTomando(aComponente, consulta));
}

void TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::RegisterParams() {
  TqbkConsultaBase_ProxyNFSeAbrasf::RegisterParams();
  for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}) Parametros().RegistrarParametro(nome);
}

// The three values that identify the RPS are passed on as given, with no check here, and the reply
// goes out unchanged.
void TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  consulta->Parametros().SetValue("NumeroRPS", numero);
  consulta->Parametros().SetValue("SerieRPS", serie);
  consulta->Parametros().SetValue("TipoRPS", tipo);
  SetResponse(executarTomando(aComponente, consulta));
}

// ---- CancelarNota_ViaProxy -----------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeAbrasf::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("ChaveNota");
  Parametros().RegistrarParametro("Extras");
}

std::string TqbkCancelarNota_ProxyNFSeAbrasf::RetornaComandoCancelamento() { return "CancelarNFSe"; }

// The key's parts are separated by "_" and counted from zero: with "123_456", index 0 gives "123",
// index 1 gives "456" and index 2 raises the exception.
std::string TqbkCancelarNota_ProxyNFSeAbrasf::ObterValorChave(int aIndice) {
  const std::vector<std::string> partes = fb::split(Parametros().GetValue("ChaveNota"), '_');
  // The negative test must precede the conversion to size_t below, which would turn -1 into a huge
  // index.
  if (aIndice < 0 || aIndice >= static_cast<int>(partes.size()))
    throw EqbkNFSeException("Erro ao obter valor da chave do Cancelamento de NFSe");
  return partes[static_cast<std::size_t>(aIndice)];
}

std::string TqbkCancelarNota_ProxyNFSeAbrasf::ObterNumeroNFSe() { return ObterValorChave(0); }

// Empty unless a derived class supplies it; the cancel command then receives an empty
// "CodigoMunicipioIBGE".
std::string TqbkCancelarNota_ProxyNFSeAbrasf::ObterCodigoMunicipioIBGE(TqbkCustomNFSe*) { return {}; }

// A missing or blank code becomes "0". Another value is passed on exactly as written, since the
// trim serves only the test.
std::string TqbkCancelarNota_ProxyNFSeAbrasf::ObterCodigoCancelamento() {
  const std::string codigo = extra(*this, "CodigoCancelamento");
  return fb::trim(codigo).empty() ? std::string("0") : codigo;
}

void TqbkCancelarNota_ProxyNFSeAbrasf::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  // The values are worked out before the command is fetched, so a key without the needed part
  // throws while the cancel command's parameters are still unchanged.
  const std::string numero = ObterNumeroNFSe();
  const std::string ibge = ObterCodigoMunicipioIBGE(aComponente);
  const std::string codigo = ObterCodigoCancelamento();
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  TqbkParams& p = cancelar->Parametros();
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("CodigoMunicipioIBGE", ibge);
  p.SetValue("CodigoCancelamento", codigo);
  // A command that reads Extras gets this call's, empty when none is given: never an earlier one.
  if (p.Exists("Extras")) p.SetValue("Extras", Parametros().GetValue("Extras"));
}

std::string TqbkCancelarNota_ProxyNFSeAbrasf::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"InfPedidoCancelamento\"]";
}

std::string TqbkCancelarNota_ProxyNFSeAbrasf::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"MensagemRetorno\"]";
}

// Mensagem is accepted at any depth under MensagemRetorno, which allows for replies that put
// elements between the two.
std::string TqbkCancelarNota_ProxyNFSeAbrasf::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"MensagemRetorno\"]//*[local-name()=\"Mensagem\"]";
}

std::string TqbkCancelarNota_ProxyNFSeAbrasf::ObterMotivoFalhaCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  std::string motivo;
  LerValorXPath(aResposta, XmlSelectMotivoFalhaCancelamento(), motivo);
  return motivo;
}

bool TqbkCancelarNota_ProxyNFSeAbrasf::CancelamentoSucesso(const std::string& aResposta) {
  return temValor(aResposta, RetornaXPathSucessoCancelamento());
}

bool TqbkCancelarNota_ProxyNFSeAbrasf::CancelamentoFalha(const std::string& aResposta) {
  return temValor(aResposta, RetornaXPathMensagemRetorno());
}

// The place for a city to reshape its reply: it receives the content already out of the envelope,
// before the root element is taken and success or failure is decided.
std::string TqbkCancelarNota_ProxyNFSeAbrasf::TratarRetornoCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  return aResposta;
}

std::string TqbkCancelarNota_ProxyNFSeAbrasf::MontarRetornoCancelamento(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta) {
  // Without the header the reply is returned exactly as received, envelope included, and success
  // is not judged here.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  const std::string xml = ObterElementoRaiz(TratarRetornoCancelamento(aComponente, semEnvelope(aResposta)));
  std::string cancelada = "undefined", obs;
  // Success is tested first, so a reply with both InfPedidoCancelamento and a MensagemRetorno
  // counts as cancelled and its message is not put in Obs. With neither of them, Cancelada stays
  // "undefined" and Obs empty.
  if (CancelamentoSucesso(xml)) {
    cancelada = "true";
  } else if (CancelamentoFalha(xml)) {
    cancelada = "false";
    obs = ObterMotivoFalhaCancelamento(aComponente, xml);
  }
  // The reason is a text of the reply: written escaped, so the document stays well formed.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + EscaparXml(obs) +
         "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
}

void TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  PreencherParametrosCancelamento(aComponente);
  // Fetched again by the same name. The parameters just filled reach this run only because
  // ObterComando gives back the same object, so RetornaComandoCancelamento must answer the same
  // name both times.
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  SetResponse(MontarRetornoCancelamento(aComponente, executar(aComponente, cancelar)));
}

}  // namespace fb::nfse
