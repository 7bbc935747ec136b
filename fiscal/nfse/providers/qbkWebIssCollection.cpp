/*
 * Adapts the ABRASF base commands to a service whose messages travel as character data inside the
 * request. Identifiers for the logs are read after the CDATA markers are taken off, and the base's
 * RPS handling receives the inner message through ExtrairMsg. Query replies go through the base
 * treatment and then lose their carriage-return entities. Cancellation builds its own request from
 * two nested templates, and the proxies add schema validation before a send and a finer reading of
 * lot replies.
 */
#include "fiscal/nfse/providers/qbkWebIssCollection.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkCuritibaCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::webiss {

namespace fs = std::filesystem;

namespace {

// Shared by the lot query and the lot situation query, which both name their logs by the protocol.
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";

// Every "&#xD;" of a query reply taken out; the entity in another case stays.
std::string semRetornoDeCarro(const std::string& aResposta) { return fb::replaceAll(aResposta, "&#xD;", ""); }

std::string textoEmCData(const std::string& aXml, const std::string& aXPath) {
  // Opens the CDATA sections first, so that the XPath can reach the elements of the message inside
  // them.
  return TqbkSOAPItem::TextoXPathEnvio(fb::engine::RemoveCData(aXml), aXPath);
}

}  // namespace

std::string ExtrairMsg(const std::string& aTexto) {
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aTexto);
    // Returns the node with its own tags, not just its text, so the result can still be loaded as
    // XML.
    if (doc.SelectNode("//*[local-name()=\"msg\"]")) return doc.GetNode().xml();
  } catch (const std::exception&) {
    // Not XML: the text as it is.
  }
  // Reached both when the text does not load and when it loads without such a node, so callers can
  // pass a bare message or a whole request.
  return aTexto;
}

std::string IdentificadorRequisicaoLimpa(const std::string& aXml, const std::string& aXPath) {
  // Taking the markers away as text turns the message into ordinary elements of the request, which
  // one XPath can then select. Compacting comes last, so that it covers the uncovered message as
  // well as the envelope.
  const std::string limpa = fb::engine::CompactXml(SubstituirSemCaixa(SubstituirSemCaixa(aXml, "<![CDATA[", ""), "]]>", ""));
  return TqbkSOAPItem::TextoXPathEnvio(limpa, aXPath);
}

TqbkLinhasColecao LinhasWebIss() {
  return {
      {"CancelarNFSe", Comando<TqbkCancelarNFSeWebIss>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLote_WebIss>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSe_WebIss>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPS_WebIss>(), true},
      {"ConsultarSituacaoLoteRps", Comando<TqbkConsultarSituacaoLote_WebIss>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSWebIss>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeWebIss>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaWebIss>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_WebIss>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeWebIss>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeWebIss>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeWebIss>(), true},
      // The base's proxy, which hands its own Extras (the code) to the cancellation above.
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeAbrasf>(), true},
  };
}

void TqbkWebIssCollection::RegisterItems() {
  // Base rows first, then the rows of this collection; keep the order.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasWebIss());
}

// ---- CancelarNFSe ---------------------------------------------------------------------------------

void TqbkCancelarNFSeWebIss::RegisterParams() {
  // Starts from the registration of TqbkXMLItem and adds the four names itself, so a parameter
  // this command needs has to be listed here.
  TqbkXMLItem::RegisterParams();
  for (const char* nome : {"NumeroNFSe", "Extras", "CodigoMunicipioIBGE", "CodigoCancelamento"})
    Parametros().RegistrarParametro(nome);
}

std::string TqbkCancelarNFSeWebIss::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // Checked before the try, so a missing number keeps its own exception type; whatever fails
  // inside the block leaves as a runtime_error with the same message.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  try {
    const std::string ibge = aComponente->ObterCodigoIBGE();
    std::string codigo;
    // The cancellation code is looked up inside the Extras text, which is how
    // CancelarNota_ViaProxy hands it over.
    LerParametroExtra(Parametros().GetValue("Extras"), "CodigoCancelamento", false, codigo);
    // A code made only of spaces counts as absent. Any other is used as given, without trimming.
    if (fb::trim(codigo).empty()) codigo = "0";
    const char* const nomePedido = "PedidoCancelamento.xml";
    // Breaks are removed twice: from the template, and again from the filled text, since the
    // values may bring some of their own. For note 123 the first value is "Cancelamento_123" and
    // the second is the number alone.
    const std::string pedido = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nomePedido)), nomePedido,
        "Cancelamento_" + numero, numero, aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(), ibge, codigo));
    const std::string nome = RetornaNomeArquivoTemplate();
    // The finished request becomes the single value of the command's own template, so it must be
    // complete before this step.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, pedido);
    // Treatment and envelope can add line breaks again, hence one more removal over the whole
    // result.
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)));
  } catch (const std::exception& e) {
    // Reported as an unexpected error by the command's failure handling.
    throw std::runtime_error(e.what());
  }
}

std::string TqbkCancelarNFSeWebIss::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorRequisicaoLimpa(aXml, ComandoIdentificadorCancelamento());
}

// ---- the queries ------------------------------------------------------------------------------------

std::string TqbkConsultarLote_WebIss::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorRequisicaoLimpa(aXml, kXPathProtocolo);
}

std::string TqbkConsultarLote_WebIss::TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The cleaning runs on what the base returns, so it also covers entities still present after the
  // base treatment. The other three queries use the same order.
  return semRetornoDeCarro(TqbkConsultarLoteRpsAbrasf::TratarRetorno(aComponente, aResposta));
}

std::string TqbkConsultarNFSe_WebIss::ObterIdentificadorEnvio(const std::string& aXml) {
  // Uses the same overridable XPath as the base query, so a class that changes the number's
  // element changes the log name with it.
  return IdentificadorRequisicaoLimpa(aXml, RetornaXPathNumeroNfse());
}

std::string TqbkConsultarNFSe_WebIss::TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return semRetornoDeCarro(TqbkConsultarNFSeAbrasf::TratarRetorno(aComponente, aResposta));
}

std::string TqbkConsultarNFSePorRPS_WebIss::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string numero = IdentificadorRequisicaoLimpa(aXml, "//*[local-name()=\"Numero\"]");
  // Without a number there is no identifier at all, not a string of bare hyphens. A missing series
  // or type only leaves its place blank: number 12 and type 1 without a series give "12--1".
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s-%s", numero, IdentificadorRequisicaoLimpa(aXml, "//*[local-name()=\"Serie\"]"),
                           IdentificadorRequisicaoLimpa(aXml, "//*[local-name()=\"Tipo\"]"));
}

std::string TqbkConsultarNFSePorRPS_WebIss::TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return semRetornoDeCarro(TqbkConsultarNFSePorRpsAbrasf::TratarRetorno(aComponente, aResposta));
}

std::string TqbkConsultarSituacaoLote_WebIss::ObterIdentificadorEnvio(const std::string& aXml) {
  return textoEmCData(aXml, kXPathProtocolo);
}

std::string TqbkConsultarSituacaoLote_WebIss::TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return semRetornoDeCarro(TqbkConsultarSituacaoLoteRpsAbrasf::TratarRetorno(aComponente, aResposta));
}

// ---- EnviarLoteRPS --------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSWebIss::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The characters are treated before the base step, which therefore receives text that has
  // already been adjusted.
  return TqbkEnviarLoteRPSAbrasf::TratarXmlEntrada(aComponente, TratarCaracteres(aXml, true));
}

std::string TqbkEnviarLoteRPSWebIss::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string lote = textoEmCData(aXml, "//*[local-name()=\"NumeroLote\"]");
  // The lot number has priority; the first Numero found serves only when the request has no lot
  // number.
  return lote.empty() ? textoEmCData(aXml, "//*[local-name()=\"Numero\"]") : lote;
}

void TqbkEnviarLoteRPSWebIss::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                                const std::string& aResposta) {
  // Only the request is unwrapped; the reply goes to the base as it came.
  TqbkEnviarLoteRPSAbrasf::GerarPonteirosRps(aComponente, ExtrairMsg(aRequisicao), aResposta);
}

// ---- GerarRegisterXml -----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeWebIss::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj,
                                                                   const std::string& aNumero, const std::string& aSerie,
                                                                   const std::string& aTipo) {
  // The log may hold the whole request, so the message is taken out before the base searches it
  // for the RPS.
  return TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(ExtrairMsg(aLog), aCnpj, aNumero, aSerie, aTipo);
}

std::string TqbkGerarRegisterXmlNFSeWebIss::TratarRpsRegistro(TqbkCustomNFSe* aComponente, const std::string& aRps) {
  return SubstituirQuebrasDeLinha(aComponente, aRps);
}

// ---- the proxies ----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeWebIss::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Each call that gets past the base step ends in this exception, so the command never returns a
  // result.
  throw EqbkNFSeEnvioSincronoInexistente(curitiba::kEnvioSincronoIndisponivel);
}

std::string TqbkEnviar_ProxyNFSeWebIss::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  if (aComponente->GetValidarEsquemaAntesEnvio()) {
    fb::engine::TqbkSchemaValidator validador;
    // Schemas are kept per city: a folder "Esquemas" and a city "Cidade" give "Esquemas/Cidade",
    // where the lot schema file is then expected.
    validador.SetSchemaFolder(
        (fs::path(ResolverCaminho(aComponente->GetDiretorioEsquemas())) / aComponente->GetCidade()).string());
    validador.AddSchema(kNamespace, (fs::path(validador.GetSchemaFolder()) / kEsquemaLote).string());
    validador.LoadXML(aXml);
    std::vector<std::string> erros;
    validador.GetErrorList(erros);
    // One error is enough to stop the send, and the message quotes just the first of the list.
    if (!erros.empty())
      throw EqbkException(fb::formatMessage("O arquivo contém 1 ou mais erros na validação de esquema %s", erros.front()));
  }
  // Escaping follows validation, because the validator needs real elements and escaped XML is only
  // text.
  const std::string xml = aComponente->GetConfiguracoesWebService().EscaparXml ? TqbkCustomNFSe::EscaparXml(aXml) : aXml;
  return EnveloparWSDL(aComponente, xml);
}

void TqbkConsultarLote_ProxyNFSeWebIss::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                               std::string& aTipo, std::string& aSituacao) {
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  // The base verdict stands whenever it reached one; the text searches below refine only a reply
  // it could not classify.
  if (aTipo != "undefined") return;
  // The search texts hold unaccented letters only, so a match does not depend on how the reply
  // encodes accents. Keep them cut that way.
  if (fb::ifind(aXml, "Protocolo Inv") != std::string::npos) {
    aTipo = "ListaErros";
    aSituacao = "3";
  } else if (fb::ifind(aXml, "</faultstring>") != std::string::npos &&
             fb::ifind(aXml, "Lote de RPS ainda n") != std::string::npos) {
    // Needs both the fault tag and the phrase: the phrase outside a fault leaves the result
    // "undefined".
    aTipo = "ListaErros";
    aSituacao = "2";
  }
}

}  // namespace fb::nfse::webiss
