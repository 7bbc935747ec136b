/*
 * Turns the ABRASF 1.x commands into the Manaus dialect: it builds and signs the cancellation
 * order, repairs reply texts and drives the lot query in two steps. RegisterItems lays the Manaus
 * rows over the inherited ones, so a proxy asking the component for a command by its alias reaches
 * the class bound here. The lot proxy sets the protocol on another command, runs it through
 * executar and then reads its Response, in that order. In a cancellation the signature comes
 * before the wrapper and the SOAP envelope, since the wrapper step may escape the text.
 */
#include "fiscal/nfse/providers/qbkManausCollection.h"

#include <exception>
#include <memory>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::manaus {

namespace {

// The header element some replies carry before the message, taken out by "CorrigirCaracteresXml".
const char* const kCabecalhoFixo =
    "<e:Nfsecabecmsg>&lt;cabecalho versao=\"201001\"&gt;&lt;versaoDados&gt;V2010&lt;/versaoDados&gt;&lt;/"
    "cabecalho&gt;</e:Nfsecabecmsg>";

// Runs a plain command as the proxies do: straight through its InternalExecute.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  // InternalExecute leaves its result in the command's Response, so the read below must follow it.
  // The caller has to set the command's parameters beforehand.
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasManaus() {
  return {
      {"AssinarXML", Comando<TqbkAssinarXML>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPS>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRps>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRps>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRps>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSe>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSe>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSe>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaManaus>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentManaus>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlManaus>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeManaus>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeManaus>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeManaus>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSe>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_QuoinManaus>(), true},
  };
}

void TqbkManausCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  // Has to follow the base call: a row added later takes over the alias, so the reverse order
  // would leave the ABRASF commands in place.
  AdicionarLinhas(LinhasManaus());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string CodigoCancelamentoManaus(const std::string& aCodigo, const std::string& aPadrao) {
  // The trimmed copy serves the test alone, and an accepted code goes out untrimmed. With the
  // default "MC01", "  " and " 0 " give "MC01", " 2 " stays " 2 " and "00" stays "00".
  const std::string codigo = fb::trim(aCodigo);
  return codigo.empty() || codigo == "0" ? aPadrao : aCodigo;
}

std::string AssinarPedidoCancelamentoManaus(TqbkCustomNFSe* aComponente, const std::string& aPedido,
                                            const std::string& aNumero) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->NomeCertificado = aComponente->GetCertStrings().Text();
  assinador->CaminhoCertificado = aComponente->GetCaminhoCertificado();
  assinador->SenhaCertificado = aComponente->GetSenhaCertificado();
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  // Selects InfPedidoCancelamento as the element to sign. The number given to Assinar must equal
  // the Id written into the order, which is why MontarXMLEnvio uses the same numero for both.
  assinador->TipoNo = kTipoNoPedidoCancelamento;
  assinador->IdTag = aComponente->GetConfiguracoesWebService().IdTag;
  return assinador->Assinar(aPedido, aNumero);
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRps::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // Tested before parsing, so a reply that is not XML, such as a plain error text, comes back
  // untouched instead of raising a parser error.
  if (!fb::xml::Document::isWellFormed(aResposta)) return aResposta;
  return fb::xml::Document::parse(aResposta).toString();
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSe::RetornaCodigoCancelamentoPadrao(TqbkCustomNFSe*) { return kCodigoCancelamentoPadrao; }

std::string TqbkCancelarNFSe::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // Read outside ComoExcecaoNFSe, so a missing note number keeps its own exception type instead of
  // being converted with the later failures.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  if (ibge.empty()) ibge.push_back('0');
  const std::string codigo = Parametros().GetValue("CodigoCancelamento");
  return ComoExcecaoNFSe([&] {
    // The default comes from a virtual method, so a provider derived from this class can change
    // the code without rebuilding the message.
    const std::string codigoEnviado = CodigoCancelamentoManaus(codigo, RetornaCodigoCancelamentoPadrao(aComponente));
    const char* const nomePedido = "PedidoCancelamento.xml";
    // The values fill the template by position. Line breaks are taken from the template and again
    // from the filled text, because a value may bring its own; this has to be finished before
    // signing, as a later change to the signed content would invalidate the signature.
    const std::string pedido = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nomePedido)), nomePedido, numero, numero,
        aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(), ibge, codigoEnviado, std::string()));
    const std::string assinado = AssinarPedidoCancelamentoManaus(aComponente, pedido, numero);
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string mensagem = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, assinado);
    // TratarXmlEntrada puts the signed message into the "Env" wrapper, escaping it together with
    // its signature where that applies, and EnveloparSoap closes the outermost layer.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, mensagem));
  });
}

// ---- small commands ------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaManaus::RetornaQuebraDeLinhaPadrao() { return "#BR#"; }

void TqbkExtractEscapedContentManaus::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the common ancestor and not the ABRASF parent, so the parent's own extraction does not
  // run on the text.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkCorrigeCaracteresXmlManaus::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // "XML" is the text to repair, also when it happens to name a file: a caller's text never opens
  // a file of the robot's machine.
  xml = fb::replaceAll(xml, kCabecalhoFixo, "");
  if (xml.find("<![CDATA[") != std::string::npos) xml = fb::engine::RemoveCData(xml);
  fb::engine::TqbkXPath doc;
  // Stands outside the try on purpose of the contract: a text that does not load raises to the
  // caller, while a failure in the repair below ends in an empty Response.
  doc.LoadXML(xml);
  // A text that loaded but cannot be repaired is not an error for the caller: the Response is
  // empty and the exception log keeps the line.
  try {
    xml = CorrigirTagsEscapadas(doc.GetXML(), {"Discriminacao"});
  } catch (const std::exception& e) {
    // The exception's message takes the place of the XML. Being plain text it fails the validity
    // test below, which carries it into the log line and then clears it.
    xml = e.what();
  }
  if (!fb::engine::IsValidXml(xml)) {
    // The exception object is built to record the line and is not thrown. It must be built before
    // xml is cleared, because its message includes that text.
    EqbkNFSeXmlInvalidoServico registro("O XML corrigido não é um XML válido: " + xml);
    xml.clear();
  }
  SetResponse(xml);
}

void TqbkAssinar_ProxyNFSe_QuoinManaus::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base configures the signer first; the two modes are set afterwards so that they hold
  // whatever the base chose.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 1;
  aAssinador->ModoAssinatura = 2;
}

// ---- proxy commands ------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeManaus::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

void TqbkEnviarSincrono_ProxyNFSeManaus::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

// The switch for derived providers: an override returning false makes InternalExecute skip the
// situation step and query the lot directly.
bool TqbkConsultarLote_ProxyNFSeManaus::ConsultarSituacaoPrimeiro(TqbkCustomNFSe*) { return true; }

void TqbkConsultarLote_ProxyNFSeManaus::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  const std::string protocolo = Parametros().GetValue("Protocolo");
  if (ConsultarSituacaoPrimeiro(aComponente)) {
    TqbkCollectionItem* situacao = aComponente->ObterComando("ConsultarSituacaoLoteRps");
    situacao->Parametros().SetValue("Protocolo", protocolo);
    const std::string resposta = executar(aComponente, situacao);
    // The closing tag is part of the search, so a 4 elsewhere in the reply does not count. With
    // "<Situacao>2</Situacao>" the lot query is not sent; with "<Situacao>4</Situacao>" the code
    // goes on to it, using the same protocol.
    if (fb::ifind(ExtrairCData(resposta), "4</Situacao>") == std::string::npos) {
      SetResponse(resposta);
      return;
    }
  }
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarLoteRPS");
  consulta->Parametros().SetValue("Protocolo", protocolo);
  SetResponse(MontarRetornoConsultaLote(aComponente, executar(aComponente, consulta)));
}

std::string TqbkConsultarLote_ProxyNFSeManaus::RetornaXPathNfseCancelada() {
  // Finds the OutrasInformacoes directly under InfNfse, steps back to that parent and takes its
  // Numero, so the result is the cancelled note's number. Comparing local-name() makes namespace
  // prefixes irrelevant; the phrase itself is matched with its case.
  return "//*[local-name()=\"CompNfse\"]//*[local-name()=\"InfNfse\"]/*[local-name()=\"OutrasInformacoes\" and "
         "contains(text(),\"NOTA CANCELADA EM:\")]/../*[local-name()=\"Numero\"]";
}

std::string TqbkConsultarLote_ProxyNFSeManaus::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta) {
  std::string resposta = aResposta;
  // A SOAP fault keeps its envelope, so the fault text reaches the caller whole.
  if (fb::ifind(resposta, "</faultstring>") == std::string::npos) {
    // Only the bare ampersands escaped: the texts the reply escaped stay escaped once.
    resposta = fb::engine::EscaparEComerciaisSoltos(TqbkCustomNFSe::RemoverEnvelopeSoap(resposta));
  }
  // Without the header option in Extras the caller gets the cleaned reply alone, with no note list
  // or classification.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return resposta;

  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, resposta));
  const std::string notas = MontarListaNotas(aComponente, xml);
  std::string tipo, situacao;
  ClassificarRetornoLote(aComponente, xml, tipo, situacao);
  // The type and situation are plain texts and are escaped here; the note list and the reply are
  // already markup and go in as they are.
  return "<ConsultarLote><Header><TipoRetorno>" + TqbkCustomNFSe::EscaparXml(tipo) + "</TipoRetorno><SituacaoLote>" +
         TqbkCustomNFSe::EscaparXml(situacao) + "</SituacaoLote>" + notas + "</Header><ConsultaLote>" + xml +
         "</ConsultaLote></ConsultarLote>";
}

std::string TqbkCancelarNota_ProxyNFSe::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterCodigoIBGE();
}

}  // namespace fb::nfse::manaus
