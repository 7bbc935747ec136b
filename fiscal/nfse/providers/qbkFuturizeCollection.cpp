/*
 * Fits the ABRASF 2.2 command set to a service that issues one RPS at a time, synchronously.
 * Generation insists on EnvioSincrono and a single RPS. The send command hands the reply on
 * unchanged, and the synchronous proxy then tidies it, looks for an error code and, when the
 * Extras ask for a header, wraps it with its result type. The reply's Numero stands as the
 * protocol and decides whether RPS pointer files are written. Cancellation builds and signs its
 * order, then places it in two templates, and its log name is read back through those same layers.
 */
#include "fiscal/nfse/providers/qbkFuturizeCollection.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"

namespace fb::nfse::futurize {

namespace {

// Matches a Numero at any depth, so what it finds depends on the text given: the lot's number in a
// request, the protocol in a reply.
const char* const kNumero = "//*[local-name()=\"Numero\"]";
// The closing parent step selects the outer Rps, the one that holds the declaration. The Rps
// nested inside a declaration has no such child and is left out, so an RPS is not counted twice.
const char* const kRpsDeclaracao = "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/..";

// True when the selection finds a node with a text in the reply, plain or in CDATA.
bool temValor(const std::string& aXml, const std::string& aXPath) {
  // A node holding only spaces counts as having no value.
  return !fb::trim(TqbkSOAPItem::TextoXPathEnvio(aXml, aXPath)).empty();
}

// The content of a reply carried in CDATA; any other text as it is (a plain reply whose texts hold
// an escaped "<" is not cut there).
std::string conteudoCData(const std::string& aXml) {
  return aXml.find("<![CDATA[") == std::string::npos ? aXml : ExtrairCData(aXml);
}

// Line breaks are taken out of the template before the value goes in, so the value keeps its own.
// For a signed order this matters, as altering its text would invalidate the signature.
std::string semQuebras(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::string& aValor) {
  return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                           aNome, aValor);
}

}  // namespace

TqbkLinhasColecao LinhasFuturize() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSFuturize>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSFuturize>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeFuturize>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaFuturize>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeFuturize>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlFuturize>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Futurize>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeFuturize>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeFuturize>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXmlEnvioFuturize>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeFuturize>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeFuturize>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeFuturize>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeFuturize>(), true},
  };
}

void TqbkFuturizeCollection::RegisterItems() {
  // The ABRASF 2.2 rows come first, so that the rows below can replace those of the same name.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasFuturize());
}

// ---- the send --------------------------------------------------------------------------------------

TqbkEnviarLoteRPSFuturize::TqbkEnviarLoteRPSFuturize()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "", 0, std::vector<std::string>{"XML"}, kNumero}) {}

std::string TqbkEnviarLoteRPSFuturize::TratarXmlEntrada(TqbkCustomNFSe*, const std::string& aXml) {
  return TratarCaracteres(aXml, true);
}

std::string TqbkEnviarLoteRPSFuturize::ObterIdentificadorEnvio(const std::string& aXml) {
  // The message's own Numero, not a text of the header before it.
  return fb::trim(TextoXPathEnvio(TqbkCustomNFSe::DesescaparXml(aXml), kNumero));
}

std::string TqbkEnviarLoteRPSFuturize::NormalizarRetornoEnvio(TqbkCustomNFSe*, const std::string& aResposta) {
  // Nothing is normalized at this point; the synchronous proxy does the cleaning in
  // TratarRespostaSincrona and needs the reply as received.
  return aResposta;
}

std::string TqbkEnviarLoteRPSFuturize::RetornaXPathProtocolo() { return kNumero; }

void TqbkEnviarLoteRPSFuturize::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                   const std::string& aResposta) {
  // Carriage return references are dropped before the number is read, so that a zero followed by
  // one still compares equal to "0" below.
  const std::string numero = fb::trim(TextoXPathEnvio(fb::replaceAll(aResposta, "&#xD;", ""), RetornaXPathProtocolo()));
  // No number, or zero, means that no protocol came back, so no pointer files are written for the
  // RPS.
  if (numero.empty() || numero == "0") return;
  std::vector<std::string> chaves;
  // The keys come from the request, not the reply: the message is taken out of its envelope by the
  // same selection that ObterChavesRps then uses to walk the RPS.
  ObterChavesRps(ConteudoMensagem(aRequisicao, kRpsDeclaracao), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

void TqbkEnviarLoteRPSFuturize::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  ObterChavesRpsSelecionados(aXml, kRpsDeclaracao, aChaves);
}

std::string TqbkEnviarSincrono_ProxyNFSeFuturize::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // A SOAP fault keeps its envelope, so the caller sees the fault text in full.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  std::string xml = TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
  // Drops twice-escaped angle brackets that sit directly inside parentheses, leaving the
  // parentheses and the text between them. Both replacements work on the escaped form, so they
  // must come before any unescaping.
  xml = fb::replaceAll(xml, "(&amp;lt;", "(");
  xml = fb::replaceAll(xml, "&amp;gt;)", ")");
  // Replacing a marker with itself changes only its letter case: an escaped BR in capitals becomes
  // the lower-case form.
  for (const char* br : {"&lt;br&gt;", "&lt;br /&gt;", "&lt;/br&gt;"}) xml = SubstituirSemCaixa(xml, br, br);
  return xml;
}

std::string TqbkEnviarSincrono_ProxyNFSeFuturize::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta,
                                                                        TqbkCollectionItem* aComando) {
  // The cleaned reply serves both the error test and the answer. An error code takes precedence,
  // and the answer is then built from the command instead of the reply.
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  // The error code is looked for in a CDATA reply's content too: the section itself does not load.
  if (temValor(tratada, RetornaXPathCodigoErro())) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, tratada);
}

std::string TqbkEnviarSincrono_ProxyNFSeFuturize::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                             const std::string& aResposta) {
  // Without the header option the cleaned reply is the whole answer, and the steps below, the
  // restoring of line breaks included, do not run.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // A reply that is a CDATA section has no root element before its content is taken out.
  const std::string xml = ObterElementoRaiz(conteudoCData(RestaurarQuebrasDeLinha(aComponente, aResposta)));
  // The order of the tests sets the type: a note number gives LoteNotas even if an error code is
  // also present, an error code alone gives ListaErros, and neither gives undefined.
  const char* tipo = temValor(xml, "//*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]")
                         ? "LoteNotas"
                     : temValor(xml, RetornaXPathCodigoErro()) ? "ListaErros"
                                                               : "undefined";
  // The reply is embedded as markup, not as escaped text, which is why it was cut down to its root
  // element first: an XML declaration is not allowed in the middle of a document.
  return std::string("<EnviarLoteSincrono><Header><TipoRetorno>") + tipo +
         "</TipoRetorno></Header><EnvioLoteSincrono>" + xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

// ---- the generation --------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeFuturize::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The synchronous mapping file for this run only; a run without "EnvioSincrono" is refused after
  // the TX2 is read, in SubstituirDelimitadorLinha.
  if (EnvioSincronoExtras(Parametros().GetValue("Extras"))) SetArquivoMappingChamada(kMappingEnvioSincrono);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// The base has to read the TX2 first, since the count is made on the text it leaves in
// GetArquivoTx2. More than one RPS is refused here.
void TqbkGerarXMLPorTX2_ProxyNFSeFuturize::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // A TX2 given as text is counted as a file's is, its commands as the TX2 reader takes them.
  blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), "Padrão Futurize não aceita inclusão em lote.");
}

void TqbkGerarXMLPorTX2_ProxyNFSeFuturize::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  if (!EnvioSincronoExtras(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException("Geração de XML Assíncrono não disponível para o padrão Futurize.");
  // Reached only in synchronous mode. The call names TqbkGerarXMLPorTX2_Abrasf, so the delimiter
  // is handled by that class's rule.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
}

// ---- the cancellation ------------------------------------------------------------------------------

std::string TqbkCancelarNFSeFuturize::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // The number is the one value demanded here. The code and the municipality are read without a
  // check and may be empty.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  return ComoExcecaoNFSe([&] {
    const std::string documento = MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ());
    // "0" is sent as "2"; another code, an empty one included, goes out as given.
    if (codigo == "0") codigo = "2";
    // A municipality given by the caller wins; the component's own IBGE code only fills the gap.
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    const char* const nomePedido = "PedidoCancelamento.xml";
    const std::string pedido =
        TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nomePedido), nomePedido, std::string("C1"), numero,
                                          documento, aComponente->GetInscricaoMunicipal(), municipio, codigo);
    // Signing needs the order complete, so it comes after all the values are filled in. From here
    // on the signed text is only placed inside other templates, not edited.
    const std::string assinado = AssinarPedidoCancelamentoAbrasf22(aComponente, pedido);
    // Works from the inside out: the signed order goes into CancelarNfse.xml, and that result into
    // the envelope.
    return semQuebras(aComponente, "envelope_soapCancelamento.xml",
                      semQuebras(aComponente, "CancelarNfse.xml", assinado));
  });
}

std::string TqbkCancelarNFSeFuturize::ObterIdentificadorEnvio(const std::string& aXml) {
  // Undoes the layers of the request in turn: the content of nfseDadosMsg, then the CDATA within
  // it, and only then the base's reading of the order's number.
  return webiss20::IdentificadorDadosMsg(aXml, "nfseDadosMsg", [this](const std::string& m) {
    return TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(ExtrairCData(m));
  });
}

std::string TqbkCancelarNota_ProxyNFSeFuturize::TratarRetornoCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  // The phrase is matched in any letter case, and a reply without it is returned untouched.
  if (fb::ifind(aResposta, "PROBLEMA AO CANCELAR NFS-E") == std::string::npos) return aResposta;
  // The two texts removed are tag openings cut short by literal dots. They are not well-formed
  // markup, and left in place they would keep the reply from loading as XML.
  return fb::replaceAll(fb::replaceAll(aResposta, "<CancelarNfseEn...", ""), "<soapenv:Envelo...", "");
}

}  // namespace fb::nfse::futurize
