/*
 * Registers a command set over the ABRASF 2.2 base, drawing on the deiss helpers and commands. The
 * plain note queries and the synchronous send are refused with an exception before any work is
 * done, while the lot query, the cancellation signature and the reading of the protocol are
 * adapted to this service. Replies may carry CDATA marks, an inner XML declaration or a second
 * layer of escaping, which are removed before an XPath reads them. In the proxied lot query, the
 * Situacao value of the cleaned reply decides the header returned with the lot's text.
 */
#include "fiscal/nfse/providers/qbkAbaseCollection.h"

#include <exception>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::abase {

namespace {

// The InfPedidoCancelamento kind of the signing server's element table.
constexpr int kTipoNoPedidoCancelamento = 5;
// Serves both as the marker paths of the proxied lot query and as the source of the situation in
// its header.
const char* const kXPathSituacao = "//*[local-name()=\"Situacao\"]";

}  // namespace

TqbkLinhasColecao LinhasAbase() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSAbase>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioAbase>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsAbase>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsAbase>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeAbase>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeAbase>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbase>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_Abase>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeAbase>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbase>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbase>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbase>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeAbase>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeAbase>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbase>(), true},
  };
}

void TqbkAbaseCollection::RegisterItems() {
  // The ABRASF 2.2 rows come first so that the rows added next replace those of the same name.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasAbase());
}

// ---- ConsultarLoteRPS ----------------------------------------------------------------------------

TqbkConsultarLoteRpsAbase::TqbkConsultarLoteRpsAbase()
    : TqbkConsultarLoteRpsAbrasf22({"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRPS.xml", 2,
                                    std::vector<std::string>{"PROTOCOLO"}, ""}) {}

std::string TqbkConsultarLoteRpsAbase::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  // Read outside ComoExcecaoNFSe, so an exception about the parameter reaches the caller in its
  // own type.
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // Line breaks are removed from the template before the values go in, so the values are not
    // touched by it. The protocol is escaped because it lands inside XML: "A&B" must become
    // "A&amp;B".
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, aComponente->GetCNPJ(),
        aComponente->GetInscricaoMunicipal(), TqbkCustomNFSe::EscaparXml(protocolo));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarLoteRpsAbase::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string mensagem = ExtrairCData(deiss::RemoverMarcasCData(aXml));
  // Slashes are dropped from the protocol, so "123/2024" gives the identifier "1232024".
  return fb::replaceAll(TextoXPathEnvio(mensagem, "//*[local-name()=\"Protocolo\"]"), "/", "");
}

std::string TqbkConsultarLoteRpsAbase::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The marks go first, so the base's handling sees the content as ordinary reply text.
  return TqbkConsultarLoteRpsAbrasf22::TratarRespostaServidor(aComponente, deiss::RemoverMarcasCData(aResposta));
}

// ---- refusals ------------------------------------------------------------------------------------

void TqbkConsultarNFSeAbase::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kConsultaIndisponivel);
}

void TqbkConsultarNota_ProxyNFSeAbase::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kConsultaIndisponivel);
}

void TqbkEnviarSincrono_ProxyNFSeAbase::InternalExecute(TqbkCustomNFSe*) {
  // Has an exception type of its own, which lets a caller tell a missing synchronous send from the
  // other refusals.
  throw EqbkNFSeEnvioSincronoInexistente(kSincronoIndisponivel);
}

void TqbkGerarXMLPorTX2_ProxyNFSeAbase::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The synchronous mode is already refused while the XML is being generated, so no document is
  // prepared for a send that EnviarSincrono_ViaProxy would reject.
  if (EnvioSincronoExtras(Parametros().GetValue("Extras"))) throw EqbkNFSeOperacaoIndisponivelException(kSincronoIndisponivel);
  deiss::TqbkGerarXMLPorTX2_ProxyNFSeDEISS::InternalExecute(aComponente);
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeAbase::AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The signer is local to the call and must have its certificate, node kind and both modes set
  // before Assinar runs; no setting carries over to another signature.
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = kTipoNoPedidoCancelamento;
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 3;
  return assinador.Assinar(aXml, "C1");
}

// ---- ConsultarLote_ViaProxy ------------------------------------------------------------------------

std::string TqbkConsultarLote_ProxyNFSeAbase::RetornaXPathNumeroNfseLote() { return kXPathSituacao; }

// The same path as for the note number, so a match of either says only that the reply has a
// Situacao. Whether the lot passed or failed comes from its value, read in
// MontarRetornoConsultaLote.
std::string TqbkConsultarLote_ProxyNFSeAbase::RetornaXPathCodigoErro() { return kXPathSituacao; }

std::string TqbkConsultarLote_ProxyNFSeAbase::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta) {
  std::string texto = aResposta;
  // A SOAP fault skips the clean-up and keeps its envelope, because it holds no lot message to
  // extract.
  if (fb::ifind(texto, "</faultstring>") == std::string::npos) {
    texto = TqbkCustomNFSe::RemoverEnvelopeSoap(deiss::RemoverDeclaracaoXml(texto));
    // The texts the message escapes itself stay escaped once its own escaping is undone.
    texto = fb::replaceAll(fb::replaceAll(texto, "&lt;", "&amp;lt;"), "&gt;", "&amp;gt;");
    texto = TqbkCustomNFSe::ExtrairConteudoXml(texto);
    // Escapes bare ampersands without doubling those already escaped: "A & B" becomes "A &amp; B",
    // and "A &amp; B" passes through "A &amp;amp; B" back to "A &amp; B".
    texto = fb::replaceAll(fb::replaceAll(texto, "&", "&amp;"), "&amp;amp;", "&amp;");
  }
  // When the extras do not ask for the header, the cleaned text alone is the result.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return texto;

  // The header is read from this copy with its line breaks restored; the ConsultaLote element
  // below receives texto itself.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, texto));
  const std::string notas = MontarListaNotas(aComponente, xml);
  std::string situacao;
  LerValorXPath(xml, kXPathSituacao, situacao);
  situacao = fb::trim(situacao);
  // A value of " 4 " is trimmed to "4" and gives LoteNotas; "2" and "3" give ListaErros. Anything
  // else, such as "7" or no Situacao at all, gives "undefined" and is reported as situation "1",
  // so SituacaoLote stays within 1 to 4.
  const char* tipo = situacao == "4" ? "LoteNotas" : (situacao == "2" || situacao == "3") ? "ListaErros" : "undefined";
  if (situacao != "4" && situacao != "2" && situacao != "3") situacao = "1";
  return std::string("<ConsultarLote><Header><TipoRetorno>") + tipo + "</TipoRetorno><SituacaoLote>" + situacao +
         "</SituacaoLote>" + notas + "</Header><ConsultaLote>" + texto + "</ConsultaLote></ConsultarLote>";
}

// ---- Enviar_ViaProxy -------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeAbase::ObterProtocolo(const std::string& aResposta) {
  try {
    std::string protocolo;
    // The message sits in CDATA with escaped carriage returns and its own XML declaration. The
    // returns are removed before the declaration, so none is left standing in front of it or
    // inside the protocol.
    const std::string conteudo = deiss::RemoverDeclaracaoXml(fb::replaceAll(ExtrairCData(aResposta), "&#xD;", ""));
    LerValorXPath(conteudo, RetornaXPathProtocolo(), protocolo);
    return protocolo;
  } catch (const std::exception& e) {
    // Whatever the type of the failure, callers receive an EqbkNFSeException with only its message
    // kept.
    throw EqbkNFSeException(e.what());
  }
}

}  // namespace fb::nfse::abase
