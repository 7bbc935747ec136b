/*
 * Fits the ABRASF commands to a service whose messages hold CDATA markers and inner XML
 * declarations, which are stripped before the shared handling reads them. Lots go out
 * synchronously only: the asynchronous proxy refuses, and the synchronous one sends either a lot
 * or, when the XML names a NumeroNfseSubstituida, a replacement through the "SubstituirNFSe"
 * command. Both ways end in MontarRetornoSincronoDEISS. Identifiers are put on the RPS before
 * anything is signed, as the signatures refer to them, and a replacement is signed from the inside
 * out.
 */
#include "fiscal/nfse/providers/qbkDEISSCollection.h"

#include <exception>
#include <map>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::deiss {

namespace {

// The InfDeclaracaoPrestacaoServico kind of the signing server's element table, and the kind that
// names no element (the signer keeps the name it was given).
constexpr int kTipoNoInfDeclaracao = 3;
constexpr int kTipoNoSemElemento = 4;

// The place takes a position counted from 1. XPath counts it among the matching siblings under one
// parent, not over the whole document.
const char* const kXPathIdentificacaoRps = "//*[local-name()=\"Rps\"][%d]//*[local-name()=\"IdentificacaoRps\"]";
const char* const kXPathCodigoErro = "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]";

// Breaks leave the template before filling, and the values go in by position, so a value that is
// itself a fragment has to be cleared of breaks by the caller.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

bool existe(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  // Only the answer found or not found is used; the value read is dropped.
  return LerValorXPath(aXml, aXPath, v);
}

}  // namespace

// ---- routines of the family ------------------------------------------------------------------------

std::string RemoverMarcasCData(const std::string& aTexto) { return fb::engine::RemoveCData(aTexto); }

// Removes each occurrence of that one spelling; a declaration written otherwise stays.
std::string RemoverDeclaracaoXml(const std::string& aTexto) { return fb::replaceAll(aTexto, kDeclaracaoXml, ""); }

std::string ValorDadosMsg(const std::string& aRequisicao) {
  try {
    const fb::xml::Document doc = fb::xml::Document::parse(aRequisicao);
    // Walks the tree with a stack of its own instead of recursion, so a deeply nested request does
    // not use up the call stack.
    std::vector<fb::xml::Node> pilha{doc.root()};
    while (!pilha.empty()) {
      const fb::xml::Node no = pilha.back();
      pilha.pop_back();
      // The first nfseDadosMsg in document order wins. Its text is the inner message with the
      // escaping already undone by the parser.
      if (no.localName() == "nfseDadosMsg") return no.text();
      const std::vector<fb::xml::Node> filhos = no.childElements();
      // Pushed in reverse so that the leftmost child is popped next: for children 1, 2, 3 the
      // stack receives 3, 2, 1 and hands out 1 first.
      for (auto f = filhos.rbegin(); f != filhos.rend(); ++f) pilha.push_back(*f);
    }
  } catch (const std::exception&) {
  }
  // An unreadable request ends here too, just like one without the element: the caller gets an
  // empty text and no exception.
  return {};
}

std::string IdentificadorDadosMsg(const std::string& aRequisicao, const std::string& aXPath) {
  // Two readings are needed, because the identifier lies in a message that is only text to the
  // envelope around it.
  const std::string mensagem = ValorDadosMsg(aRequisicao);
  // A blank message is not handed on to be read as XML; it simply has no identifier.
  if (fb::trim(mensagem).empty()) return {};
  return TqbkSOAPItem::TextoXPathEnvio(mensagem, aXPath);
}

std::string MontarRetornoSincronoDEISS(TqbkEnviarSincrono_ProxyNFSeAbrasf& aProxy, TqbkCustomNFSe* aComponente,
                                       const std::string& aResposta, TqbkCollectionItem* aComando) {
  // The declarations go out first, so that the proxy's treatment and the search for an error code
  // both work on the stripped text.
  const std::string tratada = aProxy.TratarRespostaSincrona(aComponente, RemoverDeclaracaoXml(aResposta));
  // An error code anywhere in the treated reply decides the outcome, even if the reply holds other
  // data as well. The command passed in is the one that was run.
  if (existe(tratada, kXPathCodigoErro)) return RetornoSemProtocolo(aComando);
  return aProxy.MontarRetornoEnvioSincrono(aComponente, tratada);
}

// ---- TqbkQuoinDEISS --------------------------------------------------------------------------------

std::string TqbkQuoinDEISS::AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // The name of the root element decides which paths lead to the RPS; a document without a root
  // gives an empty name.
  const fb::xml::Node raiz = doc.GetRootNode();
  std::string xpathNos, xpathIdentificacao;
  // A message that carries no RPS comes back as it was given.
  if (!SelecoesRpsDaMensagem(raiz ? raiz.localName() : std::string(), kXPathInfDeclaracao, kXPathIdentificacaoRps,
                             xpathNos, xpathIdentificacao))
    return aXml;
  // No RPS found under a known root: the message comes back as the parsed document writes it, with
  // no identifier added.
  if (!doc.SelectNodes(xpathNos)) return doc.GetXML();

  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  // The nodes are held in a list of their own, since the selections below run on the same
  // document.
  const fb::xml::NodeList nos = doc.GetNodeList();
  // Every identifier first: an RPS without a number would take the identifier of the one before
  // it, and two RPS of one number one reference, so that a signature would cover another RPS.
  std::vector<std::string> ids;
  // Maps each identifier to the position that took it first, so that a clash can name both RPS.
  std::map<std::string, int> posicoes;
  // Each position's number from a list of the RPS made once, not a query over the lot per RPS.
  doc.SetIndexedSelections(true);
  for (std::size_t i = 0; i < nos.size(); ++i) {
    // Positions start at 1, as in XPath. The number found at position i + 1 must belong to node i,
    // so both paths have to list the RPS in the same order.
    const int posicao = static_cast<int>(i + 1);
    std::string numero;
    if (doc.SelectNode(fb::formatMessage(xpathIdentificacao, posicao) + "//*[local-name()=\"Numero\"]"))
      numero = fb::trim(doc.GetNode().text());
    // The number was trimmed, so one made of blanks is refused as missing.
    if (numero.empty())
      throw CreateFmt<EqbkNFSeException>("A RPS %d do lote não possui Numero para formar o seu identificador", posicao);
    const std::string id = "RPS_" + numero;
    // With the numbers 7, 8, 7 the third insertion of "RPS_7" fails, and the message names the RPS
    // 1 and 3.
    if (auto [p, novo] = posicoes.emplace(id, posicao); !novo)
      throw CreateFmt<EqbkNFSeException>("As RPS %d e %d do lote teriam o mesmo identificador \"%s\"", p->second, posicao,
                                         id);
    ids.push_back(id);
  }
  // Switched off before the document is changed; the lists were made for the searches over the
  // unchanged lot.
  doc.SetIndexedSelections(false);
  for (std::size_t i = 0; i < nos.size(); ++i) {
    // A node is a handle into the document, so the attribute shows up in the text returned below.
    // Nothing is written until every number has passed, so no lot is left half marked.
    fb::xml::Node no = nos[i];
    no.setAttribute(idTag, ids[i]);
  }
  return doc.GetXML();
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasDEISS() {
  // The name "SubstituirNFSe" is also the one the synchronous proxy looks up, so renaming that row
  // means changing the proxy too. It is the one row that leaves the third value at its default.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSDEISS>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioDEISS>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsDEISS>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeDEISS>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeDEISS>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentDEISS>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeDEISS>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_CamacariBA>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeDEISS>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeDEISS>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeAbrasf>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeDEISS>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeDEISS>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeDEISS>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeDEISS>(), true},
  };
}

void TqbkDEISSCollection::RegisterItems() {
  // The base rows must be in place before the family's own, which replace those of the same name.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasDEISS());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSDEISS::RetornaNomeServico() {
  return EnvioSincrono() ? std::string(kServicoSincrono) : TqbkEnviarLoteRPSAbrasf::RetornaNomeServico();
}

// The action is the synchronous one in either mode, while RetornaNomeServico still tells the two
// modes apart.
std::string TqbkEnviarLoteRPSDEISS::RetornaSoapActionName() { return kServicoSincrono; }

std::string TqbkEnviarLoteRPSDEISS::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // Only the markers are taken out at this point. The declarations they enclosed are removed
  // later, by GerarPonteirosRps and MontarRetornoSincronoDEISS.
  return TqbkEnviarLoteRPSAbrasf22::TratarRespostaServidor(aComponente, RemoverMarcasCData(aResposta));
}

void TqbkEnviarLoteRPSDEISS::GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                               const std::string& aResposta) {
  // A declaration left inside the text by the markers taken out would make it unreadable.
  const std::string requisicao =
      fb::replaceAll(RemoverDeclaracaoXml(RemoverMarcasCData(aRequisicao)), kDeclaracaoXmlApostrofos, "");
  // The request is cleared of the declaration in both quoting styles, the reply only of the form
  // in kDeclaracaoXml.
  TqbkEnviarLoteRPSAbrasf22::GerarPonteirosRps(aComponente, requisicao, RemoverDeclaracaoXml(aResposta));
}

// ---- AssinarXML ----------------------------------------------------------------------------------

void TqbkAssinarXmlEnvioDEISS::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // Runs first, because the settings below are meant to override those of the base.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = RetornaModoAssinatura();
  // The same path AssinarRpsComplementar hands to its selection, so both aim at the declaration
  // element of the RPS.
  aAssinador->XPathNoRps = kXPathInfDeclaracao;
}

std::string TqbkAssinarXmlEnvioDEISS::RetornaXPathIdRps() {
  // XML names are case-sensitive, so both spellings of the attribute are asked for.
  return "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id|//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@id";
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRpsDEISS::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                 const std::string& aResposta) {
  // The markers go first and the declarations after them: once a section is opened, a declaration
  // in it would stand inside the document and make it unreadable.
  return TqbkConsultarNFSePorRpsAbrasf22::TratarRespostaServidor(aComponente,
                                                                 RemoverDeclaracaoXml(RemoverMarcasCData(aResposta)));
}

// ---- ConsultarNFSe -------------------------------------------------------------------------------

std::string TqbkConsultarNFSeDEISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string numero;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    numero = fb::xml::escapeText(numero);
    // The document fragment is markup and goes in unescaped. Its own breaks are removed here, as
    // the template was cleared before it is filled.
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The number fills the last two places, the start and the end of the ABRASF number range: for
    // note 15 the range runs from 15 to 15.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {documento, aComponente->GetInscricaoMunicipal(), numero, numero});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeDEISS::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorDadosMsg(aXml, RetornaXPathNumeroNfse());
}

// The start of the range is enough to identify the query, since MontarXMLEnvio gives the end the
// same number.
std::string TqbkConsultarNFSeDEISS::RetornaXPathNumeroNfse() { return "//*[local-name()=\"NumeroNfseInicial\"]"; }

std::string TqbkConsultarNFSeDEISS::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return TqbkConsultarNFSeAbrasf::TratarRespostaServidor(aComponente, RemoverMarcasCData(aResposta));
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeDEISS::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return TqbkCancelarNFSeAbrasf22::TratarRespostaServidor(aComponente, RemoverMarcasCData(aResposta));
}

std::string TqbkCancelarNFSeDEISS::TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The second half of the clearing: TratarRespostaServidor removed the markers, and here the
  // declarations follow.
  return TqbkCancelarNFSeAbrasf22::TratarRetorno(aComponente, RemoverDeclaracaoXml(aResposta));
}

std::string TqbkCancelarNFSeDEISS::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorDadosMsg(aXml, ComandoIdentificadorCancelamento());
}

// ---- SubstituirNFSe ------------------------------------------------------------------------------

std::string CortarNumeroNfseSubstituida(const std::string& aXml) {
  // Without the name in any letter case the text returns untouched, not even trimmed; the later
  // returns trim it.
  if (fb::ifind(aXml, "NumeroNfseSubstituida") == std::string::npos) return aXml;
  const std::string fim = "</NumeroNfseSubstituida>";
  // Searched without the closing bracket, so that an opening tag with attributes is found as well.
  // The end is looked for only after this point.
  const auto a = aXml.find("<NumeroNfseSubstituida");
  const auto b = a == std::string::npos ? std::string::npos : aXml.find(fim, a);
  // An element that is not closed by its own end tag is left in place, since there is no sure end
  // to cut at.
  if (b == std::string::npos) return fb::trim(aXml);
  // The element goes with both its tags and the number between them; only the first one is cut.
  return fb::trim(aXml.substr(0, a) + aXml.substr(b + fim.size()));
}

std::string TqbkSubstituirNFSeDEISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The municipality is always the city's own; the element naming the replaced NFS-e is no part of
  // the RPS the service takes.
  Parametros().SetValue("CodigoMunicipioIBGE", "");
  // The parameter itself is overwritten, so the replaced number cannot be read from "XML" after
  // this. The synchronous proxy therefore passes it separately as "NumeroNFSe".
  Parametros().SetValue("XML", CortarNumeroNfseSubstituida(Parametros().GetValue("XML")));
  return TqbkSubstituirNFSeAbrasf21::MontarXMLEnvio(aComponente);
}

std::string TqbkSubstituirNFSeDEISS::ObterIdentificadorEnvio(const std::string& aXml) {
  // The markers have to go before the search, as elements inside a CDATA section are plain text to
  // XPath.
  return TextoXPathEnvio(RemoverMarcasCData(aXml),
                         "//*[local-name()=\"IdentificacaoNfse\"]/*[local-name()=\"Numero\"]");
}

std::string TqbkSubstituirNFSeDEISS::AssinarSubstituicao(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // One signer for the call, released on every path.
  auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->ModoAssinatura2 = 3;
  assinador->ModoAssinatura = 0;
  assinador->TipoNo = kTipoNoInfDeclaracao;

  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  std::string identificacao;
  // Only the first RPS is used; a replacement is signed for one.
  if (doc.SelectNode(fb::formatMessage(kXPathIdentificacaoRps, 1)))
    for (const fb::xml::Node& filho : doc.GetNode().childElements())
      identificacao += (identificacao.empty() ? "" : "_") + fb::trim(filho.text());
  if (identificacao.empty())
    throw EqbkNFSeSignatureException("O RPS do XML de substituição não possui IdentificacaoRps para formar o seu identificador");
  // Every part of the identification takes part, joined by underscores: number 7, series A, type 1
  // gives "RPS_7_A_1". The lot, by contrast, uses the number alone.
  std::string referencia = "RPS_" + identificacao;

  // The RPS takes the reference as its Id; one that carries an Id already is signed unchanged, on
  // the Id it carries (the reference of its identification would name no element).
  if (!doc.SelectNode(kXPathInfDeclaracao))
    throw EqbkNFSeXmlInvalidoServico("Não foi encontrado RPS no XML de substituição");
  fb::xml::Node rps = doc.GetNode();
  // Starts as the text given, so an RPS with an Id of its own is signed from the original
  // characters and not from a rewritten document.
  std::string texto = aXml;
  // An Id that is present but empty counts as missing, and "Id" is preferred to "id".
  if (auto id = rps.attribute("Id"); id && !id->empty()) {
    referencia = *id;
  } else if (auto id2 = rps.attribute("id"); id2 && !id2->empty()) {
    referencia = *id2;
  } else {
    // The attribute is set in the document, so the text to sign has to be taken from it again.
    rps.setAttribute("Id", referencia);
    texto = doc.GetXML();
  }
  // The RPS is signed before the whole, because its signature adds to the content the outer one
  // covers; in the other order the outer signature would no longer match.
  texto = assinador->Assinar(texto, referencia);

  // Then the whole replacement.
  assinador->Assinador().SetNomeElemento("SubstituicaoNfse");
  // The signer is used again, so its kind has to be switched from the RPS element; otherwise the
  // name set above would not be the one that counts.
  assinador->TipoNo = kTipoNoSemElemento;
  return assinador->Assinar(texto, "S1");
}

// ---- proxies -------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeDEISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Set on every call and before the base method runs, so a synchronous call does not leave its
  // mapping to an asynchronous one that follows.
  SetArquivoMappingChamada(EnvioSincronoExtras(Parametros().GetValue("Extras")) ? kMappingEnvioSincrono : "Mapping.txt");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkEnviar_ProxyNFSeDEISS::InternalExecute(TqbkCustomNFSe*) {
  // Refused at once, before a parameter is read or the component is touched.
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkEnviarSincrono_ProxyNFSeDEISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  const std::string xml = Parametros().GetValue("XML");
  // The name in the XML, in any letter case, is the sole sign of a replacement; everything else
  // takes the usual lot route.
  if (fb::ifind(xml, "NumeroNfseSubstituida") == std::string::npos) {
    TqbkEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(aComponente);
    return;
  }
  // The common base step is called directly, because the parent's version would send the XML as a
  // lot.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  const std::string inicio = "<NumeroNfseSubstituida>";
  // Cuts out the text between the tags: with the opening tag of 23 characters at 100 and the
  // closing one at 125, the length is 125 - 100 - 23 = 2. If either tag is not found in exactly
  // this form, the number stays empty.
  if (const auto a = xml.find(inicio); a != std::string::npos)
    if (const auto b = xml.find("</NumeroNfseSubstituida>", a); b != std::string::npos)
      numero = xml.substr(a + inicio.size(), b - a - inicio.size());
  // The command comes from the component and is not released here.
  TqbkCollectionItem* substituir = aComponente->ObterComando("SubstituirNFSe");
  // The XML is handed over whole; the command cuts the replaced number out itself when it builds
  // its request.
  substituir->Parametros().SetValue("XML", xml);
  substituir->Parametros().SetValue("NumeroNFSe", numero);
  substituir->InternalExecute(aComponente);
  // The replacement command is passed along so that a reply with an error code is reported for the
  // command that ran, not for this proxy.
  SetResponse(MontarRetornoSincrono(aComponente, substituir->GetResponse(), substituir));
}

std::string TqbkEnviarSincrono_ProxyNFSeDEISS::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                     const std::string& aResposta,
                                                                     TqbkCollectionItem* aComando) {
  return MontarRetornoSincronoDEISS(*this, aComponente, aResposta, aComando);
}

std::string TqbkEnviarSincrono_ProxyNFSeFamiliaDEISS::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                            const std::string& aResposta,
                                                                            TqbkCollectionItem* aComando) {
  // The same handling as in the class above; it lives in a free function taking the proxy by
  // reference, so that both classes can use it.
  return MontarRetornoSincronoDEISS(*this, aComponente, aResposta, aComando);
}

std::string TqbkCancelarNota_ProxyNFSeDEISS::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"ListaMensagemRetorno\"]";
}

std::string TqbkCancelarNota_ProxyNFSeDEISS::XmlSelectMotivoFalhaCancelamento() {
  // Finds the text at any depth below a MensagemRetorno, whereas kXPathCodigoErro accepts a code
  // only as its direct child.
  return "//*[local-name()=\"MensagemRetorno\"]//*[local-name()=\"Mensagem\"]";
}

}  // namespace fb::nfse::deiss
