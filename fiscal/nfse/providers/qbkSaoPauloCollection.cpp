/*
 * Builds, signs and sends São Paulo's NFS-e requests and interprets the answers. Queries and the
 * cancellation fill an inner template, sign it, set it in an outer request template and envelope
 * that. A lot goes another way: AssinarXML first gives each RPS that has an Assinatura its text
 * signature through GerarAssinaturaAdicional, then signs the whole, and EnvioLoteRPS sends it
 * without signing again. An accepted lot leaves pointer files keyed by RPS, and GerarRegisterXml
 * builds the same key to look up a note's RPS. Proxy commands fetch other commands by alias, set
 * their parameters and run them, so aliases and parameter names must agree throughout.
 */
#include "fiscal/nfse/providers/qbkSaoPauloCollection.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::saopaulo {

namespace {

// The separators are dropped, not interpreted: "1.234,50" becomes "123450" and "1234,5" becomes
// "12345". The number of decimals given therefore decides the amount that is signed.
std::string semMascara(std::string aTexto) {
  aTexto.erase(std::remove_if(aTexto.begin(), aTexto.end(), [](char ch) { return ch == '.' || ch == ',' || ch == '-' || ch == '/'; }),
               aTexto.end());
  return aTexto;
}

// The final true asks for the fill on the left: "123" at width 8 gives "00000123".
std::string zerosEsquerda(const std::string& aTexto, int aLargura) {
  return fb::engine::PreencherTexto(aTexto, aLargura, '0', true);
}

// The kind of a document by its length as given: 11 a CPF ("1"), 14 a CNPJ ("2").
std::string tipoDocumento(const std::string& aDocumento, const char* aParametro) {
  // Every character counts towards the length, so callers should pass bare digits. Any length
  // other than 11 or 14 ends in an exception naming the parameter at fault.
  if (aDocumento.size() == 11) return "1";
  if (aDocumento.size() == 14) return "2";
  throw EqbkNFSeCollectionException(std::string("Valor inválido para o parâmetro ") + aParametro);
}

// Elements are matched by local name, so the selection works whatever namespace or prefix the
// document uses.
const char* const kXPathRps = "//*[local-name()=\"RPS\"]";
// From a Sucesso whose text is exactly "true" the path climbs to its parent and takes a NumeroLote
// anywhere below it. A refused lot selects nothing, even if its number is in the reply.
const char* const kXPathLoteAceito =
    "//*[local-name()=\"Sucesso\" and text()=\"true\"]/..//*[local-name()=\"NumeroLote\"]";

std::string parametroSP(TqbkCollectionItem& aItem, const char* aNome, bool aObrigatorio,
                        const std::string& aPadrao = {}) {
  std::string v;
  aItem.Parametros().GetValueChecked(aNome, aObrigatorio, v, aPadrao);
  return v;
}

// The city's template filled with the values; stripped of its line breaks afterwards when asked.
std::string preencherSP(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores,
                        bool aSemQuebras) {
  // Stripping comes after filling, so line breaks inside the values go as well as those of the
  // template. Pass false where a value must keep its breaks.
  const std::string texto = TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate(aNome), aNome, aValores);
  return aSemQuebras ? TqbkCustomNFSe::RemoverQuebrasDeLinha(texto) : texto;
}

// The trimmed text of the first child element of aNo named aNome; empty when there is none.
std::string textoFilhoSP(const fb::xml::Node& aNo, const std::string& aNome) {
  // Only direct children are looked at, and the first one with the name decides, even if its text
  // is blank.
  for (const fb::xml::Node& f : aNo.childElements())
    if (f.localName() == aNome) return fb::trim(f.text());
  return {};
}

// The trimmed text of the first descendant element of aNo named aNome, in document order; empty
// when there is none.
std::string textoDescendenteSP(const fb::xml::Node& aNo, const std::string& aNome) {
  // The search goes depth first. A matching child ends the search at its own level even when
  // blank, but the level above takes a blank as not found and goes on to the next sibling.
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == aNome) return fb::trim(f.text());
    if (std::string t = textoDescendenteSP(f, aNome); !t.empty()) return t;
  }
  return {};
}

bool contemSemCaixa(const std::string& aTexto, const char* aTrecho) {
  return fb::ifind(aTexto, aTrecho) != std::string::npos;
}

}  // namespace

// Signs a plain string rather than XML. The signer lives only for this call and takes its
// certificate from the component, and it is released even when ProcessarTexto throws.
std::string AssinarTextoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aTexto) {
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  return assinador->ProcessarTexto(aTexto);
}

std::string AssinarPedidoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aId,
                                  int aTipoNo, int aModo) {
  // A new signer for each request means that no kind, mode or id is carried over from an earlier
  // one. The settings below must be in place before Assinar is called.
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador->TipoNo = aTipoNo;
  assinador->ModoAssinatura2 = aModo;
  assinador->IdTag = aId;
  return assinador->Assinar(aXml, aId);
}

// ---- GerarAssinaturaAdicional ----------------------------------------------------------------------

void TqbkGerarAssinaturaAdicionalSaoPaulo::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  // These thirteen names are the ones GerarAssinaturasRps copies from each RPS, so a field added
  // to one list belongs in the other. The empty default lets the optional ones be read as empty.
  for (const char* nome : {"InscricaoPrestador", "SerieRPS", "NumeroRPS", "DataEmissao", "TributacaoRPS", "StatusRPS",
                           "ISSRetido", "ValorServicos", "ValorDeducoes", "CodigoServico", "CPFCNPJTomador",
                           "CPFCNPJIntermediario", "ISSRetidoIntermediario"})
    Parametros().RegistrarParametro(nome, "");
}

void TqbkGerarAssinaturaAdicionalSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // MontarTextoAssinatura is the part that varies: the cancellation command supplies its own
  // shorter text and needs nothing else of its own to be signed the same way.
  const std::string texto = MontarTextoAssinatura();
  SetResponse(AssinarTextoSaoPaulo(aComponente, texto));
}

std::string TqbkGerarAssinaturaAdicionalSaoPaulo::Obrigatorio(const std::string& aNome) {
  std::string valor;
  Parametros().GetValueChecked(aNome, true, valor, std::string());
  return valor;
}

std::string TqbkGerarAssinaturaAdicionalSaoPaulo::ObterValorNumerico(const std::string& aNome, int aLargura) {
  // Punctuation goes first and zeros are added after, so the width counts digits only. "1.500,00"
  // at width 15 becomes "000000000150000", and a missing value becomes all zeros.
  return zerosEsquerda(semMascara(Parametros().GetValue(aNome)), aLargura);
}

// Gives the 1-based position of the value in the list and the value itself through aValor. The
// comparison is exact, so case matters: with {"true", "false"}, "false" gives 2 and "False" is
// refused.
int TqbkGerarAssinaturaAdicionalSaoPaulo::ValidarValorLista(const std::string& aNome,
                                                            const std::vector<std::string>& aLista,
                                                            std::string& aValor) {
  aValor = Obrigatorio(aNome);
  const auto p = std::find(aLista.begin(), aLista.end(), aValor);
  if (p == aLista.end()) throw EqbkNFSeCollectionException("Valor inválido para o parâmetro " + aNome);
  return static_cast<int>(p - aLista.begin()) + 1;
}

// Produces one line of fixed-width fields without separators, 86 characters when no value exceeds
// its width: 8 + 5 + 12 + 8 + 1 + 1 + 1 + 15 + 15 + 5 + 1 + 14. Order and widths are part of what
// is signed, so moving or resizing a field changes the signature.
std::string TqbkGerarAssinaturaAdicionalSaoPaulo::MontarTextoRps(bool aSerieMaiuscula) {
  std::string texto = zerosEsquerda(Obrigatorio("InscricaoPrestador"), 8);
  // The series is filled on the right with blanks, unlike the numeric fields: "A" becomes "A" and
  // four blanks.
  const std::string serie = fb::engine::PreencherTexto(Obrigatorio("SerieRPS"), 5, ' ', false);
  texto += aSerieMaiuscula ? fb::upper(serie) : serie;
  texto += zerosEsquerda(Obrigatorio("NumeroRPS"), 12);
  // Only the day enters the text: an issue date of 2024-03-05 becomes "20240305", whatever its
  // time.
  texto += fb::formatDateTime("yyyymmdd", XsdDateTimeToDateTime(Obrigatorio("DataEmissao")));
  std::string valor;
  // The position returned is ignored here; the call serves to refuse a letter outside the list and
  // to read the value.
  ValidarValorLista("TributacaoRPS", {"T", "F", "A", "B", "M", "N", "X", "V", "P", "C", "D", "R", "S"}, valor);
  texto += valor;
  ValidarValorLista("StatusRPS", {"N", "C", "E"}, valor);
  texto += valor;
  // Position 1 is "true" and gives "S"; "false" gives "N". Anything else has already raised an
  // exception inside ValidarValorLista.
  texto += ValidarValorLista("ISSRetido", {"true", "false"}, valor) == 1 ? "S" : "N";
  texto += ObterValorNumerico("ValorServicos", 15);
  texto += ObterValorNumerico("ValorDeducoes", 15);
  texto += ObterValorNumerico("CodigoServico", 5);
  const std::string tomador = Parametros().GetValue("CPFCNPJTomador");
  // Without a customer document the kind is "3" and the next field becomes 14 zeros. A CPF of 11
  // digits gives "1", then three zeros and the CPF.
  texto += tomador.empty() ? std::string("3") : tipoDocumento(tomador, "CPFCNPJTomador");
  texto += ObterValorNumerico("CPFCNPJTomador", 14);
  return texto;
}

std::string TqbkGerarAssinaturaAdicionalSaoPaulo::MontarTextoAssinatura() {
  std::string texto = MontarTextoRps(true);
  const std::string intermediario = Parametros().GetValue("CPFCNPJIntermediario");
  // The intermediary's block is added only when its document is given. It brings 16 more
  // characters, kind, document and retention, and takes a text of 86 to 102.
  if (!intermediario.empty()) {
    texto += tipoDocumento(intermediario, "CPFCNPJIntermediario");
    texto += zerosEsquerda(intermediario, 14);
    // Lower-casing first lets "Sim" or "TRUE" through. No value at all counts as "N", while an
    // unknown word is refused instead of being signed as either.
    const std::string iss = fb::lower(Parametros().GetValue("ISSRetidoIntermediario"));
    if (iss == "1" || iss == "sim" || iss == "true")
      texto += "S";
    else if (iss.empty() || iss == "2" || iss == "nao" || iss == "não" || iss == "false")
      texto += "N";
    else
      throw EqbkNFSeCollectionException(
          "Valor inválido para o campo ISSRetidoIntermediario. Valores aceitos: 1, sim, true, 2, nao, não, false.");
  }
  return texto;
}

// ---- GerarAssinaturaAdicionalCancelamento ----------------------------------------------------------

void TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo::RegisterParams() {
  // Registration starts again from TqbkCollectionItem, so the thirteen RPS parameters are not
  // taken along and only the two below are added.
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("InscricaoPrestador", "");
  Parametros().RegistrarParametro("NumeroNFe", "");
}

std::string TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo::MontarTextoAssinatura() {
  // Twenty characters in all: inscription 12345678 and note 42 give "12345678000000000042".
  return zerosEsquerda(Obrigatorio("InscricaoPrestador"), 8) + zerosEsquerda(Obrigatorio("NumeroNFe"), 12);
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSaoPaulo() {
  // Code further down finds commands by these strings: AssinarXML, EnvioLoteRPS, ConsultaLote,
  // ConsultaNFe and the two GerarAssinaturaAdicional aliases. Renaming a row means changing its
  // ObterComando and ExecutarComando calls too. GerarXMLPorTX2 and its proxy alias run the same
  // class.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2SaoPaulo>()},
      {"GerarAssinaturaAdicional", Comando<TqbkGerarAssinaturaAdicionalSaoPaulo>()},
      {"GerarAssinaturaAdicionalCancelamento", Comando<TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"AssinarXML", Comando<TqbkAssinarXMLSaoPaulo>()},
      {"EnvioLoteRPS", Comando<TqbkEnvioLoteRPSSaoPaulo>()},
      {"TesteEnvioLoteRPS", Comando<TqbkTesteEnvioLoteRPSSaoPaulo>()},
      {"ConsultaNFe", Comando<TqbkConsultaNFeSaoPaulo>()},
      {"ConsultaNFeRecebidas", Comando<TqbkConsultaNFeRecebidasSaoPaulo>()},
      {"ConsultaNFeEmitidas", Comando<TqbkConsultaNFeEmitidasSaoPaulo>()},
      {"ConsultaLote", Comando<TqbkConsultaLoteSaoPaulo>()},
      {"ConsultaInformacoesLote", Comando<TqbkConsultaInformacoesLoteSaoPaulo>()},
      {"CancelamentoNFe", Comando<TqbkCancelamentoNFeSaoPaulo>()},
      {"ConsultaCNPJ", Comando<TqbkConsultaCNPJSaoPaulo>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSaoPaulo>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumSaoPaulo>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSaoPaulo>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSaoPaulo>(), true},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2SaoPaulo>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSaoPaulo>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSaoPaulo>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSaoPaulo>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSaoPaulo>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSaoPaulo>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSaoPaulo>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSaoPaulo>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

// An ABRASF command is available here only if LinhasSaoPaulo names its class, as it does for
// RetornaChave and ConsultarNotasTomadas.
void TqbkSaoPauloCollection::RegisterItems() {
  // Not the ABRASF 1.x list: only the collection's own rows.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasSaoPaulo());
}

// ---- routines of the unit --------------------------------------------------------------------------

fb::xml::Node PrimeiroDescendenteSaoPaulo(const fb::xml::Node& aNo, const std::string& aNome) {
  // Depth first, as in textoDescendenteSP, but it returns the node itself and an empty element
  // counts as found. GerarAssinaturasRps needs both: it must find an Assinatura whatever its
  // content and then write into it.
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == aNome) return f;
    if (fb::xml::Node d = PrimeiroDescendenteSaoPaulo(f, aNome)) return d;
  }
  return {};
}

// The queries and the cancellation call this before reading a parameter or signing, so a refused
// call does no work. Sending a lot does not use it, having a test service of its own.
void RecusarHomologacaoSaoPaulo(TqbkCustomNFSe* aComponente) {
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeCollectionException("Esta operação não está mais disponível para o ambiente de homologação.");
}

// Brings an inscription to the form used in comparisons: " 1234567 " becomes "01234567".
std::string InscricaoChaveSaoPaulo(const std::string& aInscricao) { return zerosEsquerda(fb::trim(aInscricao), 8); }

std::string LinkImpressaoSaoPaulo(const std::string& aHost, const std::string& aXml) {
  std::string host = fb::trim(aHost);
  while (fb::endsWith(host, "/")) host.pop_back();
  // Blanks and trailing slashes are already gone, so a host made only of slashes is reported as
  // missing too.
  if (host.empty()) throw EqbkNFSeCheckParams(kMensagemHostPortalSaoPaulo);
  std::string numero, inscricao, codigo;
  // In valid XML the three values must be direct children of a ChaveNFe, which keeps the
  // InscricaoPrestador of a ChaveRPS from being taken instead. Text that is not valid XML is
  // searched by tag name alone.
  if (fb::engine::IsValidXml(aXml)) {
    LerValorXPath(aXml, "//*[local-name()=\"ChaveNFe\"]/*[local-name()=\"NumeroNFe\"]", numero);
    LerValorXPath(aXml, "//*[local-name()=\"ChaveNFe\"]/*[local-name()=\"InscricaoPrestador\"]", inscricao);
    LerValorXPath(aXml, "//*[local-name()=\"ChaveNFe\"]/*[local-name()=\"CodigoVerificacao\"]", codigo);
  } else {
    numero = ExtrairConteudoTag("NumeroNFe", aXml);
    inscricao = ExtrairConteudoTag("InscricaoPrestador", aXml);
    codigo = ExtrairConteudoTag("CodigoVerificacao", aXml);
  }
  // All three values go into the address, so a single missing one is refused instead of giving an
  // incomplete link.
  if (numero.empty() || inscricao.empty() || codigo.empty())
    throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  // The values come from a reply: encoded, a "&" or a blank of theirs cannot change the query.
  return host + kPaginaImpressaoSaoPaulo + "?nf=" + CodificarUrl(numero) +
         "&inscricao=" + CodificarUrl(inscricao) + "&verificacao=" + CodificarUrl(codigo) + "&imprimir=1";
}

// ---- TqbkBaseSaoPauloItem --------------------------------------------------------------------------

std::string TqbkBaseSaoPauloItem::AssinarPedido(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                const std::string& aId, int aTipoNo) {
  return AssinarPedidoSaoPaulo(aComponente, aXml, aId, aTipoNo);
}

// Carries the requests that are signed here: aValores fills the inner template by position,
// aTipoNo tells the signer which kind of element it signs, and the signed text is the only value
// of the outer template.
std::string TqbkBaseSaoPauloItem::MontarPedidoAssinado(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                                       const std::vector<std::string>& aValores, int aTipoNo,
                                                       bool aSemQuebras) {
  // The inner request is stripped of line breaks before it is signed, whatever aSemQuebras says,
  // because a template break removed later would change text the signature covers. The flag
  // governs the outer template only.
  const std::string pedido = AssinarPedido(aComponente, preencherSP(aComponente, aModelo, aValores, true), "", aTipoNo);
  return EnveloparSoap(aComponente, preencherSP(aComponente, RetornaTemplateMensagem(), {pedido}, aSemQuebras));
}

// ---- EnvioLoteRPS and TesteEnvioLoteRPS --------------------------------------------------------------

TqbkEnvioLoteRPSSaoPaulo::TqbkEnvioLoteRPSSaoPaulo()
    : TqbkBaseSaoPauloItem(TqbkDadosSoap{"envioLoteRPS", "enviar_lote_rps_", "envioLoteRPS",
                                         "EnvioLoteRPSRequest.xml", 8}) {}

// Service name, log prefix and message template all switch on Homologacao(), so a test lot goes to
// the test service in the test template. A change to one of the three usually concerns the others.
std::string TqbkEnvioLoteRPSSaoPaulo::RetornaNomeServico() { return Homologacao() ? "testeenvio" : "envioLoteRPS"; }

std::string TqbkEnvioLoteRPSSaoPaulo::RetornaPrefixoArquivoLog() {
  return Homologacao() ? "teste_envio_lote_rps_" : "enviar_lote_rps_";
}

std::string TqbkEnvioLoteRPSSaoPaulo::RetornaTemplateMensagem() {
  return Homologacao() ? "TesteEnvioLoteRPSRequest.xml" : "EnvioLoteRPSRequest.xml";
}

std::string TqbkEnvioLoteRPSSaoPaulo::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Noted before anything else, so that the template chosen below fits the component's present
  // environment and not that of an earlier call.
  homologacao_ = aComponente->GetAmbiente() == akHomologacao;
  std::string xml = parametroSP(*this, "XML", true);
  // Escaping applies to the lot alone and comes before it is placed; done later it would also turn
  // the tags of the template into text.
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  const std::string nome = RetornaTemplateMensagem();
  // Unlike preencherSP, the line breaks are removed from the template before the lot goes in. The
  // lot is already signed, so its text must not be altered here.
  return EnveloparSoap(aComponente, TqbkCustomNFSe::PreencherTemplate(
                                        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, xml));
}

void TqbkEnvioLoteRPSSaoPaulo::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // Noted again because this method is handed a finished request and does not rely on
  // MontarXMLEnvio having just run.
  homologacao_ = aComponente->GetAmbiente() == akHomologacao;
  TqbkBaseSaoPauloItem::ExecutarEnvio(aComponente, aRequisicao);
  // The city has answered and the logs hold the lot: a failure to write the pointer files is
  // recorded, never raised, so an accepted lot is not sent again.
  try {
    // The reply is taken out of its CDATA first, since the lot number is then looked for by XPath.
    GerarPonteirosRps(aComponente, aRequisicao, ExtrairCData(GetResponse()));
  } catch (const std::exception& e) {
    // The exception object is built but not thrown: building it is what keeps the record, and the
    // command still ends with the city's reply as its response.
    EqbkNFSeXmlInvalidoServico registro(e.what());
  }
}

std::string TqbkEnvioLoteRPSSaoPaulo::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, "//*[local-name()=\"NumeroRPS\"]");
}

void TqbkEnvioLoteRPSSaoPaulo::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                 const std::string& aResposta) {
  std::string lote;
  // A reply without an accepted lot number leaves no pointer files, so a refused lot is not linked
  // to its RPS.
  if (!LerValorXPath(aResposta, kXPathLoteAceito, lote) || fb::trim(lote).empty()) return;
  std::vector<std::string> chaves;
  // All keys are collected before the first file is written. If one RPS lacks a key value, the
  // exception comes before GerarArquivosPonteiro and the lot gets no pointers at all.
  ObterChavesRps(aRequisicao, chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

void TqbkEnvioLoteRPSSaoPaulo::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(ConteudoMensagem(aXml, kXPathRps));
  if (!doc.SelectNodes(kXPathRps)) return;
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    std::vector<std::string> partes;
    for (const char* campo : {"InscricaoPrestador", "NumeroRPS", "SerieRPS", "TipoRPS"}) {
      // The search covers descendants because number, series and inscription are inside ChaveRPS,
      // while TipoRPS is directly under the RPS.
      const std::string valor = textoDescendenteSP(rps, campo);
      if (valor.empty())
        throw CreateFmt<EqbkNFSeException>(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", campo);
      partes.push_back(valor);
    }
    // Only the inscription is padded, to 8 with zeros. LerArquivoPonteiro builds its key with the
    // same order and padding; if the two differ, the files written here are no longer found.
    aChaves.push_back(
        fb::engine::ChavePonteiro({{partes[0], 8, '0'}, {partes[1]}, {partes[2]}, {partes[3]}}));
  }
}

// ---- ConsultaNFe -------------------------------------------------------------------------------------

TqbkConsultaNFeSaoPaulo::TqbkConsultaNFeSaoPaulo()
    : TqbkBaseSaoPauloItem(TqbkDadosSoap{"consultaNFe", "consultar_nfse_rps_", "consultaNFe", "ConsultaNFeRequest.xml",
                                         8, std::vector<std::string>{"NumeroNFe", "NumeroRPS", "SerieRPS"}}) {}

std::string TqbkConsultaNFeSaoPaulo::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSaoPaulo(aComponente);
  const std::string nfe = parametroSP(*this, "NumeroNFe", false);
  const std::string rps = parametroSP(*this, "NumeroRPS", false);
  const std::string serie = parametroSP(*this, "SerieRPS", false);
  // Only a note number together with a complete RPS key is refused. A note number with just an RPS
  // number passes, because the incomplete RPS part is left out below.
  if (!nfe.empty() && !rps.empty() && !serie.empty())
    throw EqbkNFSeCollectionException(
        "Não é possível realizar uma consulta de NFe buscando por NFe e por RPS. Favor especificar ou somente o número "
        "da NFe ou o número e a série do RPS.");
  const std::string im = aComponente->GetInscricaoMunicipal();
  // The third value of DetalheChaveNFe.xml is where the cancellation puts its signature; a query
  // leaves it blank.
  const std::string parteNota = nfe.empty() ? std::string() : preencherSP(aComponente, "DetalheChaveNFe.xml", {im, nfe, ""}, true);
  // Number and series are both needed to name an RPS, so one without the other gives no RPS part.
  const std::string parteRps = (rps.empty() || serie.empty())
                                   ? std::string()
                                   : preencherSP(aComponente, "DetalheChaveRPS.xml", {im, serie, rps}, true);
  // A part left out is passed as an empty string, not dropped, because the template takes its
  // values by position.
  return MontarPedidoAssinado(aComponente, "PedidoConsultaNFe.xml", {aComponente->GetCNPJ(), parteNota, parteRps, ""},
                              14, false);
}

std::string TqbkConsultaNFeSaoPaulo::ObterIdentificadorEnvio(const std::string& aXml) {
  // The RPS identifies the request when there is one: number 15 and series A give "15-A".
  // Otherwise the note number is used.
  const std::string rps = TextoXPathEnvio(aXml, "//*[local-name()=\"NumeroRPS\"]");
  if (!rps.empty()) return rps + "-" + TextoXPathEnvio(aXml, "//*[local-name()=\"SerieRPS\"]");
  return TextoXPathEnvio(aXml, "//*[local-name()=\"NumeroNFe\"]");
}

// ---- ConsultaNFeRecebidas and ConsultaNFeEmitidas -----------------------------------------------------

TqbkConsultaNFeRecebidasSaoPaulo::TqbkConsultaNFeRecebidasSaoPaulo()
    : TqbkBaseSaoPauloItem(TqbkDadosSoap{
          "consultaNFeRecebidas", "consulta_nfe_recebidas_", "consultaNFeRecebidas", "ConsultaNFeRecebidasRequest.xml", 8,
          std::vector<std::string>{"CPFCNPJTomador", "InscricaoTomador", "DtInicio", "DtFim", "NumeroPagina"}}) {}

// Optional for received notes; the query of issued notes overrides this method to require it, and
// the rest of the request is built the same way.
std::string TqbkConsultaNFeRecebidasSaoPaulo::ObterInscricao() {
  return parametroSP(*this, RetornaNomeParametroInscricao().c_str(), false);
}

// Serves both received and issued notes. The parameter names for document and inscription come
// from RetornaNomeParametroDocumento and RetornaNomeParametroInscricao, so the derived query needs
// no copy of this code.
std::string TqbkConsultaNFeRecebidasSaoPaulo::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSaoPaulo(aComponente);
  const std::string documento = parametroSP(*this, RetornaNomeParametroDocumento().c_str(), true);
  const std::string inscricao = ObterInscricao();
  const std::string inicio = parametroSP(*this, "DtInicio", true);
  const std::string fim = parametroSP(*this, "DtFim", true);
  // "1" is handed over as the default, so a call that does not choose a page asks for the first.
  const std::string pagina = parametroSP(*this, "NumeroPagina", true, "1");
  std::string modelo;
  // The length chooses between the CPF and CNPJ templates, so the document must come as bare
  // digits; a CNPJ with its punctuation has 18 characters and is refused.
  if (documento.size() == 11)
    modelo = "CPF.xml";
  else if (documento.size() == 14)
    modelo = "CNPJ.xml";
  else
    throw EqbkNFSeCollectionException("Parâmetro CPFCNPJTomador inválido (deve ter 11 ou 14 caracteres).");
  // Line breaks left in this part do no harm: MontarPedidoAssinado strips the whole inner request
  // once the part is in it.
  const std::string parteDocumento = preencherSP(aComponente, modelo, {documento}, false);
  const std::string parteInscricao =
      inscricao.empty() ? std::string() : preencherSP(aComponente, "Inscricao.xml", {inscricao}, true);
  return MontarPedidoAssinado(aComponente, "PedidoConsultaNFePeriodo.xml",
                              {aComponente->GetCNPJ(), parteDocumento, parteInscricao, inicio, fim, pagina, ""}, 15,
                              true);
}

TqbkConsultaNFeEmitidasSaoPaulo::TqbkConsultaNFeEmitidasSaoPaulo()
    : TqbkConsultaNFeRecebidasSaoPaulo(TqbkDadosSoap{
          "consultaNFeEmitidas", "consulta_nfe_emitidas_", "consultaNFeEmitidas", "ConsultaNFeEmitidasRequest.xml", 8,
          std::vector<std::string>{"CNPJEmissor", "InscricaoPrestador", "DtInicio", "DtFim", "NumeroPagina"}}) {}

// Same parameter lookup as the base, but required: a query of issued notes does not go out without
// the inscription.
std::string TqbkConsultaNFeEmitidasSaoPaulo::ObterInscricao() {
  return parametroSP(*this, RetornaNomeParametroInscricao().c_str(), true);
}

// ---- ConsultaLote and ConsultaInformacoesLote -----------------------------------------------------------

TqbkConsultaLoteSaoPaulo::TqbkConsultaLoteSaoPaulo()
    : TqbkBaseSaoPauloItem(TqbkDadosSoap{"consultaLote", "consultar_lote_rps_", "consultaLote", "ConsultaLoteRequest.xml",
                                         8, std::vector<std::string>{"NumeroLote"},
                                         "//*[local-name()=\"NumeroLote\"]"}) {}

std::string TqbkConsultaLoteSaoPaulo::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSaoPaulo(aComponente);
  // Through the proxy this number is the Protocolo of the lot query, which is the lot number that
  // sending the lot returned.
  const std::string lote = parametroSP(*this, "NumeroLote", true);
  return MontarPedidoAssinado(aComponente, "PedidoConsultaLote.xml", {aComponente->GetCNPJ(), lote, ""}, 16, true);
}

TqbkConsultaInformacoesLoteSaoPaulo::TqbkConsultaInformacoesLoteSaoPaulo()
    : TqbkBaseSaoPauloItem(TqbkDadosSoap{"consultaInformacoesLote", "consulta_informacoes_lote_",
                                         "consultaInformacoesLote", "ConsultaInformacoesLoteRequest.xml", 8,
                                         std::vector<std::string>{"NumeroLote"}}) {}

std::string TqbkConsultaInformacoesLoteSaoPaulo::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSaoPaulo(aComponente);
  const std::string lote = parametroSP(*this, "NumeroLote", false);
  std::string parteLote;
  // Without a lot number its element is left out entirely, instead of being sent empty.
  // NumeroLote.xml is filled only when there is something to put in it.
  if (!lote.empty()) {
    const char* const nome = "NumeroLote.xml";
    parteLote = TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)),
                                                  nome, lote);
  }
  // The inscription comes after the lot part here, and the values are matched by position, so
  // their order has to follow PedidoInformacoesLote.xml.
  return MontarPedidoAssinado(aComponente, "PedidoInformacoesLote.xml",
                              {aComponente->GetCNPJ(), parteLote, aComponente->GetInscricaoMunicipal(), ""}, 17, false);
}

// ---- CancelamentoNFe ------------------------------------------------------------------------------------

TqbkCancelamentoNFeSaoPaulo::TqbkCancelamentoNFeSaoPaulo()
    : TqbkBaseSaoPauloItem(TqbkDadosSoap{"cancelamentoNFe", "cancelar_nfse_", "cancelamentoNFe",
                                         "CancelamentoNfeRequest.xml", 8, std::vector<std::string>{"NumeroNFe"},
                                         "//*[local-name()=\"NumeroNFe\"]"}) {}

std::string TqbkCancelamentoNFeSaoPaulo::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSaoPaulo(aComponente);
  const std::string numero = parametroSP(*this, "NumeroNFe", true);
  const std::string im = aComponente->GetInscricaoMunicipal();
  // Borrows the signature command by alias. Both of its parameters are set on each cancellation,
  // so no value of an earlier note can end up in the signed text.
  TqbkCollectionItem* assinatura = aComponente->ObterComando("GerarAssinaturaAdicionalCancelamento");
  assinatura->Parametros().SetValue("InscricaoPrestador", im);
  assinatura->Parametros().SetValue("NumeroNFe", numero);
  // This signature of the short text has to exist before the request is filled, because it travels
  // inside the request that is then signed as a whole.
  const std::string texto = aComponente->ExecutarComando("GerarAssinaturaAdicionalCancelamento");
  const std::string parteAssinatura = preencherSP(aComponente, "AssinaturaCancelamento.xml", {texto}, false);
  // The inscription and number are the same variables that went into the signed text. Key and
  // signature must speak of the same note, so change them together.
  const std::string detalhe = preencherSP(aComponente, "DetalheChaveNFe.xml", {im, numero, parteAssinatura}, true);
  return MontarPedidoAssinado(aComponente, "PedidoCancelamentoNFe.xml", {aComponente->GetCNPJ(), detalhe, ""}, 18,
                              false);
}

// ---- ConsultaCNPJ ---------------------------------------------------------------------------------------

TqbkConsultaCNPJSaoPaulo::TqbkConsultaCNPJSaoPaulo()
    : TqbkBaseSaoPauloItem(TqbkDadosSoap{"consultaCNPJ", "consulta_cnpj_", "consultaCNPJ", "ConsultaCNPJRequest.xml", 8,
                                         std::vector<std::string>{"CNPJContribuinte"}}) {}

std::string TqbkConsultaCNPJSaoPaulo::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  RecusarHomologacaoSaoPaulo(aComponente);
  const std::string cnpj = parametroSP(*this, "CNPJContribuinte", true);
  // The component's own CNPJ comes first and the one being looked up second; swapped, the request
  // would ask about the sender.
  return MontarPedidoAssinado(aComponente, "PedidoConsultaCNPJ.xml", {aComponente->GetCNPJ(), cnpj, ""}, 19, true);
}

// ---- AssinarXML ---------------------------------------------------------------------------------------

void TqbkAssinarXMLSaoPaulo::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML");
  Parametros().RegistrarParametro("ElementoXML");
}

void TqbkAssinarXMLSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  try {
    // The order matters three times: the XML is compacted before any signature, then each RPS gets
    // its Assinatura, and only then is the lot signed. Signing the lot earlier would leave the
    // Assinatura texts changed under its signature.
    std::string xml = GerarAssinaturasRps(aComponente, fb::engine::CompactXml(parametroSP(*this, "XML", true)));
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    // Signature errors pass unchanged. Any other standard exception is turned into one below with
    // its message kept, so callers have a single type to handle.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkAssinarXMLSaoPaulo::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinarXML::ConfigurarAssinador(aAssinador, aComponente);
  // Set after the base has configured the signer, so that this mode is the one that remains.
  aAssinador->ModoAssinatura2 = 1;
}

std::string TqbkAssinarXMLSaoPaulo::GerarAssinaturasRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The names serve both as elements of the RPS and as parameters of GerarAssinaturaAdicional, so
  // they must match the list registered there.
  static const char* const kCampos[] = {"InscricaoPrestador", "SerieRPS",       "NumeroRPS",     "DataEmissao",
                                        "TributacaoRPS",      "StatusRPS",      "ISSRetido",     "ValorServicos",
                                        "ValorDeducoes",      "CodigoServico",  "CPFCNPJTomador", "CPFCNPJIntermediario",
                                        "ISSRetidoIntermediario"};
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // One pass over the RPS, each read below itself (the first element of each name, as a selection
  // inside that RPS gives it): the cost of an RPS does not grow with the lot.
  if (doc.SelectNodes(kXPathRps)) {
    const fb::xml::NodeList lista = doc.GetNodeList();
    for (const fb::xml::Node& rps : lista) {
      fb::xml::Node assinatura = PrimeiroDescendenteSaoPaulo(rps, "Assinatura");
      // An RPS without an Assinatura element is passed over and stays without a text signature;
      // the element is not created here.
      if (!assinatura) continue;
      TqbkCollectionItem* comando = aComponente->ObterComando("GerarAssinaturaAdicional");
      for (const char* campo : kCampos) {
        const fb::xml::Node no = PrimeiroDescendenteSaoPaulo(rps, campo);
        // All thirteen parameters are set for each RPS, with an empty string for an absent
        // element. Setting only those present would let the intermediary of one RPS slip into the
        // signature of the next.
        comando->Parametros().SetValue(campo, no ? no.text() : std::string());
      }
      // The text is written into the loaded document itself, which is why GetXML below already
      // returns it with the signatures in place.
      assinatura.setText(aComponente->ExecutarComando("GerarAssinaturaAdicional"));
    }
  }
  // Characters are treated after the RPS signatures are in, but before InternalExecute signs the
  // lot, so the lot's signature covers the final text.
  return TratarCaracteres(doc.GetXML(), aComponente->GetRemoverAcentos());
}

// ---- TX2 ------------------------------------------------------------------------------------------------

std::string TqbkGerarXMLPorTX2SaoPaulo::RetornaXPathRps() { return kXPathRps; }

void TqbkGerarXMLPorTX2SaoPaulo::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::PrepararDatasetParaGeracaoDeXml(aDataSet);
  // Every RPS carries an Assinatura for "AssinarXML" to fill with its text's signature.
  for (const auto& ds : aDataSet.Motor().GetDataSets()) {
    // Only data sets named RPS, in any case, are completed, and one without an Assinatura field is
    // left alone.
    if (!fb::iequals(ds->Name(), "RPS")) continue;
    fb::engine::TField* assinatura = ds->FindField("Assinatura");
    if (!assinatura) continue;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      // A value already present is kept; only blank fields are filled.
      if (!fb::trim(assinatura->AsString()).empty()) continue;
      ds->Edit();
      // The zeros do not outlast signing: GerarAssinaturasRps overwrites the text of each
      // Assinatura it finds in an RPS. Edit and Post enclose the assignment so that it is stored
      // in the current record.
      assinatura->SetAsString(std::string(40, '0'));
      ds->Post();
    }
  }
}

// ---- RetornaCampoComum ------------------------------------------------------------------------------------

std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathNumeroRps() {
  // The %d takes the index of the document. In XPath that position counts matching elements under
  // the same parent, starting at 1, not matches over the whole document.
  return "//*[local-name()=\"RPS\" or local-name()=\"NFe\" or local-name()=\"Detalhe\" or "
         "local-name()=\"ChaveNFeRPS\"][%d]/*[local-name()=\"ChaveRPS\"]/*[local-name()=\"NumeroRPS\"]";
}
// Selects from the same four elements as the number's path, so one index gives the number and
// series of the same document. Change the two together.
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathSerieRps() {
  return "//*[local-name()=\"RPS\" or local-name()=\"NFe\" or local-name()=\"Detalhe\" or "
         "local-name()=\"ChaveNFeRPS\"][%d]/*[local-name()=\"ChaveRPS\"]/*[local-name()=\"SerieRPS\"]";
}
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathTipoRps() {
  // TipoRPS is beside ChaveRPS, not inside it, so this path has one step less than those of number
  // and series.
  return "//*[local-name()=\"RPS\" or local-name()=\"NFe\"][%d]/*[local-name()=\"TipoRPS\"]";
}
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathNumeroNfseIndice() {
  return "//*[local-name()=\"NFe\" or local-name()=\"Detalhe\" or local-name()=\"ChaveNFeRPS\"][%d]/"
         "*[local-name()=\"NumeroNFe\"]";
}
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathCnpjPrestador() {
  // Only the first branch has an index; the other two read the sender of the header or the CNPJ
  // asked about, which hold for the whole document. A union comes back in document order, not in
  // the order the branches are written.
  return "//*[local-name()=\"NFe\"][%d]/*[local-name()=\"CPFCNPJPrestador\"]/*[local-name()=\"CPF\" or "
         "local-name()=\"CNPJ\"]|//*[local-name()=\"Cabecalho\" or local-name()=\"InformacoesLote\"]/"
         "*[local-name()=\"CPFCNPJRemetente\"]/*[local-name()=\"CPF\" or local-name()=\"CNPJ\"]|"
         "//*[local-name()=\"PedidoConsultaCNPJ\"]/*[local-name()=\"CNPJContribuinte\"]/*[local-name()=\"CPF\" or "
         "local-name()=\"CNPJ\"]";
}
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathDocumentoTomador() {
  return "//*[local-name()=\"RPS\" or local-name()=\"NFe\"][%d]/*[local-name()=\"CPFCNPJTomador\"]/"
         "*[local-name()=\"CPF\" or local-name()=\"CNPJ\"]";
}
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathRazaoSocialTomador() {
  return "//*[local-name()=\"RPS\" or local-name()=\"NFe\"][%d]/*[local-name()=\"RazaoSocialTomador\"]";
}
// No index here: the quantity belongs to the lot, not to one RPS.
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathQuantidadeRps() { return "//*[local-name()=\"QtdRPS\"]"; }
std::string TqbkRetornaCampoComumSaoPaulo::RetornaXPathDataEmissao() {
  return "//*[local-name()=\"NFe\" or local-name()=\"Detalhe\" or local-name()=\"ChaveNFeRPS\"][%d]/"
         "*[local-name()=\"DataEmissaoNFe\"]";
}

// ---- GerarRegisterXml -------------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeSaoPaulo::ComandoNodeRps() { return kXPathRps; }
std::string TqbkGerarRegisterXmlNFSeSaoPaulo::ComandoNodeNfse() { return "//*[local-name()=\"NFe\"]"; }
// ObterValorChaveNota writes the same "[%d]" after ComandoNodeNfse, so both count notes alike and
// an index means the same note in each.
std::string TqbkGerarRegisterXmlNFSeSaoPaulo::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }
// The candidates by local names alone: the reply's values are compared in code (CompararChaveRps),
// never spliced into the selection.
std::string TqbkGerarRegisterXmlNFSeSaoPaulo::ComandoSelecaoRpsChave() { return kXPathRps; }

bool TqbkGerarRegisterXmlNFSeSaoPaulo::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aInscricao,
                                                        const std::string& aNumero, const std::string& aSerie,
                                                        const std::string& aTipo) {
  fb::xml::Node chave;
  // The loop does not stop at the first match, so with more than one ChaveRPS child the last would
  // be used. An RPS without any cannot match.
  for (const fb::xml::Node& f : aNo.childElements())
    if (f.localName() == "ChaveRPS") chave = f;
  if (!chave) return false;
  // Only the inscription is compared padded, so "1234567" equals "01234567". Number, series and
  // type are compared as trimmed text, so "0015" is not "15". The type is read from the RPS
  // itself, the rest from its key.
  return InscricaoChaveSaoPaulo(textoFilhoSP(chave, "InscricaoPrestador")) == InscricaoChaveSaoPaulo(aInscricao) &&
         textoFilhoSP(chave, "NumeroRPS") == fb::trim(aNumero) && textoFilhoSP(chave, "SerieRPS") == fb::trim(aSerie) &&
         textoFilhoSP(aNo, "TipoRPS") == fb::trim(aTipo);
}

std::string TqbkGerarRegisterXmlNFSeSaoPaulo::ObterValorChaveNota(fb::engine::TqbkXPath& aSelecao,
                                                                  const std::string& aCampo, int aIndice) {
  const std::string xpath = fb::formatMessage(ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]", aIndice, aCampo);
  return aSelecao.SelectNode(xpath) ? fb::trim(aSelecao.GetNode().text()) : std::string();
}

std::string TqbkGerarRegisterXmlNFSeSaoPaulo::LerArquivoPonteiro(const std::string& aInscricao,
                                                                 const std::string& aNumero, const std::string& aSerie,
                                                                 const std::string& aTipo, TqbkCustomNFSe* aComponente) {
  // Must form the same key as ObterChavesRps: inscription padded to 8, then number, series and
  // type. Without a component the current print directory is used.
  const std::string arquivo = fb::engine::ArquivoPonteiro(
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
      {{fb::trim(aInscricao), 8, '0'}, {aNumero}, {aSerie}, {aTipo}});
  std::error_code ec;
  // The error_code form keeps a file system error from throwing. No name, no file or an unreadable
  // path all give an empty result.
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSeSaoPaulo::ObterRpsDoArquivoDeLog(const std::string& aLog,
                                                                     const std::string& aInscricao,
                                                                     const std::string& aNumero,
                                                                     const std::string& aSerie, const std::string& aTipo) {
  std::string rps = TqbkGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(aLog, aInscricao, aNumero, aSerie, aTipo);
  // Where the base gives back an empty text, this city treats it as an error, so a search that was
  // pointed to a log does not end silently without its RPS.
  if (rps.empty()) throw EqbkNFSeImpressaoException("Não foi possível encontrar o RPS no arquivo de log");
  return rps;
}

std::string TqbkGerarRegisterXmlNFSeSaoPaulo::ObterRpsDaNota(TqbkCustomNFSe* aComponente, const std::string& aInscricao,
                                                             const std::string& aNumero, const std::string& aSerie,
                                                             const std::string& aTipo, const std::string& aRpsLogEnvio) {
  return ExtrairRpsDosArquivosDeLog(aInscricao, aNumero, aSerie, aTipo, aComponente, aRpsLogEnvio);
}

void TqbkGerarRegisterXmlNFSeSaoPaulo::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                     int aIndice, const std::string& aRpsLogEnvio) {
  // Takes the four key values of the note at aIndice and looks up its RPS with them, since the
  // reply holds only the key and the RPS is in what was sent.
  const std::string rps = ObterRpsDaNota(
      aComponente, ObterValorChaveNota(aSelecao, "InscricaoPrestador", aIndice),
      ObterValorChaveNota(aSelecao, "NumeroRPS", aIndice), ObterValorChaveNota(aSelecao, "SerieRPS", aIndice),
      ObterValorChaveNota(aSelecao, "TipoRPS", aIndice), aRpsLogEnvio);
  // With no RPS found nothing is added for this note. Otherwise only the root element goes in,
  // with its namespaces removed beforehand.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
}

// ---- ObterLinkImpressaoNfse -----------------------------------------------------------------------------

void TqbkObterLinkImpressaoSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Read before the base runs because ObterLinkImpressao receives only the XML and takes the host
  // from this field. An empty host is reported there, by LinkImpressaoSaoPaulo.
  host_ = LerChaveCidade(aComponente, kChaveHostPortalSaoPaulo);
  TqbkObterLinkImpressao::InternalExecute(aComponente);
}

std::string TqbkObterLinkImpressaoSaoPaulo::ObterLinkImpressao(const std::string& aXml) {
  return LinkImpressaoSaoPaulo(host_, aXml);
}

// ---- proxy commands ---------------------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = fb::engine::CompactXml(parametroSP(*this, "XML", true));
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  assinar->Parametros().SetValue("XML", xml);
  // Both parameters are set on every call, so an element name left by a direct use of AssinarXML
  // does not decide what is signed here.
  assinar->Parametros().SetValue("ElementoXML", "PedidoEnvioLoteRPS");
  SetResponse(aComponente->ExecutarComando("AssinarXML"));
}

std::string TqbkEnviar_ProxyNFSeSaoPaulo::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Noting the environment is all this step adds; the XML is already signed and is returned as it
  // came. ProtocoloValido relies on the value, so this has to run before the reply is judged.
  homologacao_ = aComponente->GetAmbiente() == akHomologacao;
  return aXml;
}

TqbkCollectionItem* TqbkEnviar_ProxyNFSeSaoPaulo::ObterComandoEnvio(TqbkCustomNFSe* aComponente) {
  return aComponente->ObterComando("EnvioLoteRPS");
}

// The lot number of an accepted reply serves as the protocol, and it is what the proxy's lot query
// later receives back.
std::string TqbkEnviar_ProxyNFSeSaoPaulo::RetornaXPathProtocolo() { return kXPathLoteAceito; }

bool TqbkEnviar_ProxyNFSeSaoPaulo::ProtocoloValido(const std::string& aProtocolo) {
  // In the test environment any non-empty number is enough; otherwise the base's rule decides.
  if (homologacao_) return !aProtocolo.empty();
  return TqbkEnviar_ProxyNFSeAbrasf::ProtocoloValido(aProtocolo);
}

std::string TqbkEnviar_ProxyNFSeSaoPaulo::MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) {
  const std::string protocolo = ObterProtocolo(aResposta);
  const std::string resposta = ExtrairCData(aResposta);
  // A lot number alone is not success: a closing Erro tag or the codes 223 or 224 in the reply
  // also rule it out. These are text comparisons without regard to case, so a tag with a prefix or
  // with blanks around the code would not be recognised.
  if (ProtocoloValido(protocolo) && !contemSemCaixa(resposta, "</Erro>") &&
      !contemSemCaixa(resposta, "<Codigo>223</Codigo>") && !contemSemCaixa(resposta, "<Codigo>224</Codigo>"))
    return protocolo;
  return RetornoSemProtocolo(aComando);
}

void TqbkEnviarSincrono_ProxyNFSeSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

void TqbkConsultarLote_ProxyNFSeSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultaLote");
  // The lot number was given out as the protocol when the lot was sent, so it goes into NumeroLote
  // as it is.
  consulta->Parametros().SetValue("NumeroLote", Parametros().GetValue("Protocolo"));
  // The query is run directly and not through ExecutarComando; its reply is then taken from
  // GetResponse and shaped for the proxy's caller.
  consulta->InternalExecute(aComponente);
  SetResponse(MontarRetornoConsultaLote(aComponente, consulta->GetResponse()));
}

std::string TqbkConsultarLote_ProxyNFSeSaoPaulo::RetornaXPathNumeroNfseLote() {
  // What is selected is the header's success flag and not a note number, so the value read is
  // "true". It tells that the lot went through, not which notes it holds.
  return "//*[local-name()=\"Cabecalho\"]/*[local-name()=\"Sucesso\" and text()=\"true\"]";
}

std::string TqbkConsultarLote_ProxyNFSeSaoPaulo::RetornaXPathCodigoErro() {
  // Counterpart of the path above: it gives the text "false" and no error code. A reply with no
  // Sucesso in a Cabecalho matches neither.
  return "//*[local-name()=\"Cabecalho\"]/*[local-name()=\"Sucesso\" and text()=\"false\"]";
}

std::string TqbkConsultarLote_ProxyNFSeSaoPaulo::RetornaXPathNfseCancelada() {
  // From a StatusNFe of "C" the path climbs to its parent and goes down to the key, so it yields
  // the number of the cancelled note itself.
  return "//*[local-name()=\"NFe\"]//*[local-name()=\"StatusNFe\" and text()=\"C\"]/../*[local-name()=\"ChaveNFe\"]/"
         "*[local-name()=\"NumeroNFe\"]";
}

void TqbkConsultarNota_ProxyNFSeSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultaNFe");
  consulta->Parametros().SetValue("NumeroNFe", Parametros().GetValue("NumeroNota"));
  // ConsultaNFe is shared with the query by RPS, so the RPS parameters are blanked. Left from an
  // earlier call, they would complete all three values and the query would be refused.
  consulta->Parametros().SetValue("NumeroRPS", "");
  consulta->Parametros().SetValue("SerieRPS", "");
  SetResponse(aComponente->ExecutarComando("ConsultaNFe"));
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSaoPaulo::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultaNFe");
  // The note number is blanked for the same reason the query by note blanks the RPS: both use one
  // ConsultaNFe, which must receive only one kind of key.
  consulta->Parametros().SetValue("NumeroNFe", "");
  consulta->Parametros().SetValue("NumeroRPS", Parametros().GetValue("NumeroRPS"));
  consulta->Parametros().SetValue("SerieRPS", Parametros().GetValue("SerieRPS"));
  SetResponse(aComponente->ExecutarComando("ConsultaNFe"));
}

void TqbkCancelarNota_ProxyNFSeSaoPaulo::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  // The number is all that has to be passed: the cancellation takes the inscription and CNPJ from
  // the component and makes its own signature.
  cancelar->Parametros().SetValue("NumeroNFe", ObterNumeroNFSe());
}

std::string TqbkCancelarNota_ProxyNFSeSaoPaulo::RetornaXPathSucessoCancelamento() {
  // Success needs a true flag and a single child under RetornoCancelamentoNFe. The header is that
  // child, so an Alerta or Erro beside it makes the count 2 and the cancellation is not taken as
  // done.
  return "//*[local-name()=\"RetornoCancelamentoNFe\" and "
         "count((//*[local-name()=\"RetornoCancelamentoNFe\"]/child::*))=1]/*[local-name()=\"Cabecalho\"]/"
         "*[local-name()=\"Sucesso\" and text()=\"true\"]";
}

std::string TqbkCancelarNota_ProxyNFSeSaoPaulo::RetornaXPathMensagemRetorno() {
  // The path climbs two levels from Sucesso, whatever its text, and takes the codes of an Alerta
  // or Erro at any depth below the reply's root.
  return "//*[local-name()=\"RetornoCancelamentoNFe\"]/*[local-name()=\"Cabecalho\"]/*[local-name()=\"Sucesso\"]/../.."
         "//*[local-name()=\"Alerta\" or local-name()=\"Erro\"]//*[local-name()=\"Codigo\"]";
}

// Same path as for the code, ending in Descricao, so that the text shown belongs to the messages
// whose codes are read. Keep the two in step.
std::string TqbkCancelarNota_ProxyNFSeSaoPaulo::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"RetornoCancelamentoNFe\"]/*[local-name()=\"Cabecalho\"]/*[local-name()=\"Sucesso\"]/../.."
         "//*[local-name()=\"Alerta\" or local-name()=\"Erro\"]//*[local-name()=\"Descricao\"]";
}

}  // namespace fb::nfse::saopaulo
