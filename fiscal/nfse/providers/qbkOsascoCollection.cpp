/*
 * Issues and cancels notes against a city service that wants an authentication key inside the
 * message. Work comes in through a proxy command, which reads the key from the Extras, writes it
 * into the parameters of the matching direct command together with the XML or the note number,
 * runs that command and turns its reply into the caller's text. Those parameters must be set
 * before the direct command runs. Both message builders refuse an empty key and register it as a
 * secret before writing it. Operations the city does not offer end in an exception.
 */
#include "fiscal/nfse/providers/qbkOsascoCollection.h"

#include <exception>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::osasco {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kChaveVazia = "Chave de Autenticação vazia.";
const char* const kEmitirResult =
    "//*[local-name()=\"EmitirResponse\"]/*[local-name()=\"EmitirResult\"]";

// A template of the city with its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate(aNome), aNome, aValores);
}

// The key, the ChaveAutenticacao element's content, masked in every log and message of the run.
void registrarChave() { fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("ChaveAutenticacao")); }

// aValor goes in as it is, so free text must be escaped by the caller. The element declares the
// namespace itself and so belongs to it wherever it is inserted.
std::string elemento(const std::string& aNome, const std::string& aValor) {
  return "<" + aNome + " xmlns=\"" + kNamespaceOsasco + "\">" + aValor + "</" + aNome + ">";
}

// Reads one value without letting a parse failure out: unreadable XML counts as not found. aAchou
// separates a node with empty text from an absent one, which the returned string alone cannot
// show.
std::string valorXPath(const std::string& aXml, const std::string& aXPath, bool& aAchou) {
  std::string v;
  try {
    aAchou = LerValorXPath(aXml, aXPath, v);
  } catch (const std::exception&) {
    aAchou = false;
  }
  return aAchou ? v : std::string();
}

// Runs a command as the proxies do: straight through its InternalExecute.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

}  // namespace

std::string FlagHomologacao(TqbkCustomNFSe* aComponente) {
  return aComponente->GetAmbiente() == akHomologacao ? "true" : "false";
}

// Works on the message as plain text: fill the template, put the flag before the additional
// information, then the key after its anchor. The searches are for literal tags, so a prefix or
// another attribute in them prevents a match.
std::string MontarEnvioOsasco(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aChave) {
  std::string texto = preencher(aComponente, "Envio.xml", {aXml});
  if (aChave.empty()) throw EqbkNFSeCollectionException(kChaveVazia);
  // Must come before the key enters the text, or a log written afterwards could show it.
  registrarChave();
  const std::string homologacao = elemento("Homologacao", FlagHomologacao(aComponente));
  const std::string adicionais = std::string("<InformacoesAdicionais xmlns=\"") + kNamespaceOsasco + "\">";
  // Handles members that carry the namespace on their own tag; the step after it handles bare
  // tags. A tag cannot match both, so none is given the flag twice.
  texto = fb::replaceAll(texto, adicionais, homologacao + adicionais);
  // A note that declares the namespace once (as the TX2 generation writes it) has its members in it
  // without an attribute of their own: they get the flag too.
  if (texto.find(std::string("xmlns=\"") + kNamespaceOsasco + "\"") != std::string::npos)
    for (const char* abertura : {"<InformacoesAdicionais>", "<InformacoesAdicionais/>"})
      texto = fb::replaceAll(texto, abertura, homologacao + abertura);
  // Looks for the closing tag, so a self-closed Atividade is refused too. This tag is also the
  // fallback anchor for the key, which would have no place to go without it.
  if (texto.find("</Atividade>") == std::string::npos)
    throw EqbkNFSeXmlInvalidoServico("O campo atividade deve ser informado");
  const std::string chave = elemento("ChaveAutenticacao", EscaparXml(aChave));
  // The anchor is a closing tag so that the key becomes its next sibling and not its child. A text
  // with a CEPPrestacaoServico has the key there; otherwise it follows Atividade, whose presence
  // was just checked.
  const char* depois = texto.find("</CEPPrestacaoServico>") != std::string::npos ? "</CEPPrestacaoServico>" : "</Atividade>";
  texto = fb::replaceAll(texto, depois, std::string(depois) + chave);
  return TqbkCustomNFSe::FormatarXml(texto);
}

// Proxies look up the direct commands by alias at run time, so a renamed alias breaks them without
// a compile error. The query proxies are plain ABRASF classes, while the lot, RPS and note queries
// themselves are this city's refusing ones.
TqbkLinhasColecao LinhasOsasco() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSOsasco>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaOsasco>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeOsasco>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeOsasco>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsOsasco>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsOsasco>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeOsasco>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeOsasco>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeOsasco>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeOsasco>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeOsasco>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeOsasco>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbrasf>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoOsasco>()},
  };
}

void TqbkOsascoCollection::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasOsasco());
}

// ---- the issue -------------------------------------------------------------------------------------

TqbkEnviarLoteRPSOsasco::TqbkEnviarLoteRPSOsasco()
    : TqbkEnviarLoteRPSAbrasf({"Emitir", "enviar_lote_rps_", "", "", 0,
                               std::vector<std::string>{"XML", "Extras", "ChaveAutenticacao"}, ""}) {}

// The key is read from this command's own parameter, not from the Extras, so whoever runs the
// command must set it, as the synchronous proxy does.
std::string TqbkEnviarLoteRPSOsasco::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return MontarEnvioOsasco(aComponente, aXml, Parametros().GetValue("ChaveAutenticacao"));
}

std::string TqbkEnviarLoteRPSOsasco::RetornaXPathProtocolo() { return "//*[local-name()=\"Numero\"]"; }

void TqbkEnviarSincrono_ProxyNFSeOsasco::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  std::string chave;
  LerParametroExtra(extras, "ChaveAutenticacao", true, chave);
  TqbkCollectionItem* envio = ObterComandoEnvio(aComponente);
  envio->Parametros().SetValue("XML", Parametros().GetValue("XML"));
  envio->Parametros().SetValue("Extras", extras);
  envio->Parametros().SetValue("ChaveAutenticacao", chave);
  const std::string resposta = executar(aComponente, envio);
  SetResponse(MontarRetornoSincrono(aComponente, resposta, envio));
}

std::string TqbkEnviarSincrono_ProxyNFSeOsasco::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta,
                                                                      TqbkCollectionItem* aComando) {
  std::string texto = aResposta;
  // A fault keeps its envelope, because unwrapping first could lose the faultstring that is looked
  // up next.
  if (fb::ifind(texto, "</faultstring>") == std::string::npos)
    texto = TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(texto));
  bool falha = false, erro = false;
  valorXPath(texto, "//*[local-name()=\"faultstring\"]", falha);
  const std::string mensagem = valorXPath(texto, RetornaXPathCodigoErro(), erro);
  // The two signs are weighed differently: a faultstring counts by being there, even empty, while
  // MensagemErro counts by its text. An empty MensagemErro in a good reply therefore does not turn
  // it into a failure.
  if (falha || !mensagem.empty()) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, texto);
}

std::string TqbkEnviarSincrono_ProxyNFSeOsasco::RetornaXPathCodigoErro() {
  return std::string(kEmitirResult) + "/*[local-name()=\"MensagemErro\"]";
}

// Goes down through NotaFiscalGerada step by step, so a Numero elsewhere in the reply is not taken
// for the issued note's number.
std::string TqbkEnviarSincrono_ProxyNFSeOsasco::RetornaXPathNumeroNfseSincrono() {
  return std::string(kEmitirResult) + "/*[local-name()=\"NotaFiscalGerada\"]/*[local-name()=\"Numero\"]";
}

// ---- the cancellation ------------------------------------------------------------------------------

TqbkCancelarNFSeOsasco::TqbkCancelarNFSeOsasco()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "PedidoCancelamento.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "ChaveAutenticacao"}, ""}) {}

std::string TqbkCancelarNFSeOsasco::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const std::string chave = Parametros().GetValue("ChaveAutenticacao");
  if (chave.empty()) throw EqbkNFSeCollectionException(kChaveVazia);
  registrarChave();
  const std::string x = ComoExcecaoNFSe([&] {
    // The template is filled by position: key, flag, number. Key and number are escaped as values
    // from outside; the flag is one of two fixed words.
    return preencher(aComponente, RetornaNomeArquivoTemplate(),
                     {EscaparXml(chave), FlagHomologacao(aComponente), EscaparXml(numero)});
  });
  return EnveloparSoap(aComponente, x);
}

void TqbkCancelarNota_ProxyNFSeOsasco::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Fills the parameters of the same command that is fetched and run next, so it has to come
  // first.
  PreencherParametrosCancelamento(aComponente);
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  const std::string resposta = TqbkCustomNFSe::RemoverEnvelopeSoap(executar(aComponente, cancelar));
  SetResponse(MontarRetornoCancelamento(aComponente, resposta));
}

std::string TqbkCancelarNota_ProxyNFSeOsasco::ObterNumeroNFSe() {
  if (Parametros().GetValue("ChaveNota").empty()) throw EqbkNFSeCollectionException("Informar Número da NFSe.");
  return ObterValorChave(0);
}

void TqbkCancelarNota_ProxyNFSeOsasco::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSe();
  std::string chave;
  // The key is optional at this point, unlike in the issue: a missing one is passed on empty and
  // the cancel command raises the error. The number was read earlier, so a call lacking both is
  // told about the number.
  LerParametroExtra(Parametros().GetValue("Extras"), "ChaveAutenticacao", false, chave);
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("ChaveAutenticacao", chave);
}

std::string TqbkCancelarNota_ProxyNFSeOsasco::RetornaXPathMensagemRetorno() { return "//*[local-name()=\"Erro\"]"; }

std::string TqbkCancelarNota_ProxyNFSeOsasco::ObterMotivoFalhaCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  bool achou = false;
  return valorXPath(aResposta, "//*[local-name()=\"MensagemErro\"]", achou);
}

// Without the Cabecalho option the reply goes back as received. With it, Erro is inverted into
// Cancelada: "false" gives "true" with an empty Obs, "true" gives "false" with the error message,
// another text such as "True" gives "undefined", and a missing Erro leaves Cancelada empty.
std::string TqbkCancelarNota_ProxyNFSeOsasco::MontarRetornoCancelamento(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // Cut down to the root element because the reply is embedded in another document, where an XML
  // declaration would not parse.
  const std::string xml = ObterElementoRaiz(
      TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta)));
  bool temErro = false;
  const std::string erro = valorXPath(xml, RetornaXPathMensagemRetorno(), temErro);
  std::string cancelada, obs;
  if (temErro) {
    if (erro == "false") {
      cancelada = "true";
    } else if (erro == "true") {
      cancelada = "false";
      obs = ObterMotivoFalhaCancelamento(aComponente, xml);
    } else {
      cancelada = "undefined";
    }
  }
  // The reason is a text of the reply: written escaped, so the document stays well formed.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + EscaparXml(obs) +
         "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
}

// ---- small commands and refusals -------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeOsasco::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(TratarCaracteres(xml, aComponente->GetRemoverAcentos()));
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeOsasco::RetornaXPathRps() { return "//*[local-name()=\"NotaFiscal\"]"; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeOsasco::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  const std::string declarado = std::string("<NotaFiscal xmlns=\"") + kNamespaceOsasco + "\">";
  std::string xml = aXml;
  // Done when the list declares the namespace, since notes outside it must not be moved into it.
  // The search is for the bare opening tag, so a note that already has an attribute gets no second
  // xmlns.
  if (xml.find(std::string("xmlns=\"") + kNamespaceOsasco + "\"") != std::string::npos)
    xml = fb::replaceAll(xml, "<NotaFiscal>", declarado);
  return TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::RealizarDelimitacaoLoteRps(xml);
}

std::string TqbkGerarRegisterXmlNFSeOsasco::ComandoNodeNfse() { return "//*[local-name()=\"Numero\"]"; }

std::string TqbkGerarRegisterXmlNFSeOsasco::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]/.."; }

std::string TqbkGerarRegisterXmlNFSeOsasco::ComandoNodeRps() { return "//*[local-name()=\"NotaFiscal\"]"; }

std::string TqbkGerarRegisterXmlNFSeOsasco::ComandoSelecaoRpsChave() { return "//*[local-name()=\"NotaFiscal\"]"; }

// The RPS key parameters stay unnamed because nothing is compared: the log given is taken to
// belong to the note.
std::string TqbkGerarRegisterXmlNFSeOsasco::ExtrairRpsDosArquivosDeLog(const std::string&, const std::string&,
                                                                       const std::string&, const std::string&,
                                                                       TqbkCustomNFSe* aComponente,
                                                                       const std::string& aRpsLogEnvio) {
  if (aRpsLogEnvio.empty()) return {};
  try {
    fb::engine::TqbkXPath& log = LogsLidos().Documento(aRpsLogEnvio, ComandoSelecaoRpsChave());
    if (!log.SelectNode(ComandoSelecaoRpsChave())) return {};
    return SubstituirQuebrasDeLinha(aComponente, log.GetNode().xml(true));
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

// Throws before a parameter is read, so a refused operation never gets as far as building a
// request.
void TqbkConsultarLoteRpsOsasco::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSePorRpsOsasco::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSeOsasco::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkEnviar_ProxyNFSeOsasco::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::osasco
