/*
 * Adapts the ABRASF 2.x commands to the Joinville service: it rewrites outgoing messages into the
 * form of the published operation, interprets lot replies and pairs each issued note with the RPS
 * found in the send log. OperacaoPublicadaJoinvilleSC keeps signed nodes in the namespace they
 * were signed in, while other messages are moved into the service's namespace. The lot query
 * derives its type and situation from the content of the reply. Signing may first replace the test
 * address in the message with the production one, which has to happen before the signature exists.
 * The synchronous send and the note query are refused.
 */
#include "fiscal/nfse/providers/qbkJoinvilleCollection.h"

#include <exception>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::joinvillesc {

namespace {

// Selects an Rps by its InfDeclaracaoPrestacaoServico child and steps back up to it, so an inner
// Rps that holds only the identification is not taken for a second one.
const char* const kXPathRpsLog = "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/..";

// The text of the first element of that local name below aNo; empty when none.
std::string textoDescendente(const fb::xml::Node& aNo, const std::string& aNome) {
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) {
    if (f.type() != fb::xml::NodeType::Element) continue;
    if (f.localName() == aNome) return fb::trim(f.text());
    // Searches depth first, in document order. A blank match found deeper counts as none here, and
    // the search goes on with the next sibling.
    if (std::string t = textoDescendente(f, aNome); !t.empty()) return t;
  }
  return {};
}

// The messages whose children the service takes as XML nodes, each inside an element of its name.
const char* const kMensagensDeNos[] = {"EnviarLoteRpsEnvio", "CancelarNfseEnvio"};

std::string atributos(const fb::xml::Node& aNo) {
  std::string r;
  // Each attribute brings its own leading space, so the result can follow a tag name directly and
  // is empty for an element without attributes. Values are escaped again because text() gives them
  // decoded.
  for (const fb::xml::Node& a : aNo.attributes()) r += " " + a.name() + "=\"" + fb::xml::escapeText(a.text()) + "\"";
  return r;
}

// The element and what it holds, each element of no namespace written without a declaration, so
// that it takes the default namespace it is written in; an element of a namespace goes as it is.
void escreverNoNamespacePadrao(const fb::xml::Node& aNo, std::string& aSaida) {
  // The whole subtree is copied, including descendants of no namespace. This is what keeps a
  // Signature element in its own namespace.
  if (!aNo.namespaceUri().empty()) {
    aSaida += aNo.xml(true);
    return;
  }
  aSaida += "<" + aNo.localName() + atributos(aNo) + ">";
  for (const fb::xml::Node& f : aNo.children()) {
    // Text and CDATA both come out as escaped text; other nodes, such as comments, are dropped.
    // Messages rebuilt this way must therefore not carry a signature over the rewritten elements.
    if (f.type() == fb::xml::NodeType::Element) escreverNoNamespacePadrao(f, aSaida);
    else if (f.type() == fb::xml::NodeType::Text || f.type() == fb::xml::NodeType::CData)
      aSaida += fb::xml::escapeText(f.text());
  }
  aSaida += "</" + aNo.localName() + ">";
}

}  // namespace

std::string OperacaoPublicadaJoinvilleSC(const std::string& aMensagem, const std::string& aNamespace) {
  const fb::xml::Document doc = fb::xml::Document::parse(fb::trim(aMensagem));
  const fb::xml::Node raiz = doc.root();
  // A message without a root, or whose root already has a namespace, is returned exactly as
  // received, so calling this on an already converted message changes nothing.
  if (!raiz || !raiz.namespaceUri().empty()) return aMensagem;
  const std::string nome = raiz.localName();
  std::string r = "<" + nome + " xmlns=\"" + fb::xml::escapeText(aNamespace) + "\"";
  bool deNos = false;
  // The local name must match exactly, case included; it alone decides between the two forms
  // below.
  for (const char* m : kMensagensDeNos) deNos = deNos || nome == m;
  if (!deNos) {
    // Plain form: the root declares the service's namespace and its descendants of no namespace
    // inherit it, since they are written without a declaration of their own.
    r += atributos(raiz) + ">";
    for (const fb::xml::Node& f : raiz.childElements()) escreverNoNamespacePadrao(f, r);
    return r + "</" + nome + ">";
  }
  r += ">";
  // Node form: each child goes unchanged inside a wrapper of the same name. The wrapper takes the
  // service's namespace, the child keeps its own, so a LoteRps ends up inside another LoteRps.
  for (const fb::xml::Node& f : raiz.childElements()) {
    // The node as signed: an element of no namespace says so inside the namespace around it.
    std::string no = f.xml(true);
    // The first space, slash or closing bracket after position 0 ends the tag name. For a LoteRps
    // followed by an Id attribute that is position 8, so the empty declaration lands between the
    // name and the Id.
    const std::size_t fimTag = no.find_first_of(" />", 1);
    const std::size_t fechaTag = no.find('>');
    // Only the start tag is searched, so a declaration on a deeper element, such as a signature,
    // is not mistaken for the child's own. Without the empty declaration the child would inherit
    // the wrapper's namespace and its signed digest would no longer match.
    if (f.namespaceUri().empty() && no.substr(0, fechaTag).find("xmlns=\"") == std::string::npos)
      no.insert(fimTag, " xmlns=\"\"");
    r += "<" + f.localName() + ">" + no + "</" + f.localName() + ">";
  }
  return r + "</" + nome + ">";
}

TqbkLinhasColecao LinhasJoinvilleSC() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaJoinvilleSC>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeJoinvilleSCSC>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeJoinvilleSC>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlJoinvilleSC>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeJoinvilleSC>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSJoinvilleSC>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsJoinvilleSC>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsJoinvilleSC>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLJoinville>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeJoinvilleSC>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeJoinvilleSC>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeJoinvilleSC>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeJoinvilleSC>(), true},
  };
}

void TqbkJoinvilleSCollection::RegisterItems() {
  // Base rows first, so that the rows added next can take over their aliases.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasJoinvilleSC());
}

// ---- ConsultarLote_ViaProxy --------------------------------------------------------------------------

std::string TqbkConsultarLote_ProxyNFSeJoinvilleSCSC::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                               const std::string& aResposta) {
  // The family's summary: the header is its rule's, not the reply's Situacao.
  return TqbkConsultarLote_ProxyNFSeAbrasf::MontarRetornoConsultaLote(aComponente, aResposta);
}

std::string TqbkConsultarLote_ProxyNFSeJoinvilleSCSC::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"MensagemRetornoLote\"]/*[local-name()=\"Codigo\"]";
}

void TqbkConsultarLote_ProxyNFSeJoinvilleSCSC::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                     std::string& aTipo, std::string& aSituacao) {
  // The tests run from strongest to weakest evidence. A note number settles the result as
  // "LoteNotas" with "4", even if the reply also carries messages.
  if (webiss20::TemValor(aXml, RetornaXPathNumeroNfseLote())) {
    aTipo = "LoteNotas";
    aSituacao = "4";
    return;
  }
  aTipo = "ListaErros";
  // An error at lot level gives "3" without looking at the general messages.
  if (webiss20::TemValor(aXml, RetornaXPathCodigoErro())) {
    aSituacao = "3";
    return;
  }
  const std::string codigo =
      webiss20::ValorXPath(aXml, "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]");
  // Neither a note nor any code was found, so the "ListaErros" set above is replaced by
  // "undefined" with "1".
  if (codigo.empty()) {
    aTipo = "undefined";
    aSituacao = "1";
  } else {
    // The type stays "ListaErros" in both cases: code "A999" gives "2", while a code such as "E10"
    // gives "3".
    aSituacao = codigo == "A999" ? "2" : "3";
  }
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeJoinvilleSC::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aXml,
                                                                      const std::string& aRpsLogEnvio) {
  // Collapses a doubled CompNfse wrapper so that one note is not met as two nested ones. The match
  // is literal: tags separated by blanks or line breaks are left as they are.
  std::string xml = fb::replaceAll(aXml, "<CompNfse><CompNfse>", "<CompNfse>");
  xml = fb::replaceAll(xml, "</CompNfse></CompNfse>", "</CompNfse>");
  return TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(aComponente, xml, aRpsLogEnvio);
}

std::string TqbkGerarRegisterXmlNFSeJoinvilleSC::ComandoNodeRps() {
  return "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]";
}

std::string TqbkGerarRegisterXmlNFSeJoinvilleSC::ComandoSelecaoRpsChave() { return kXPathRpsLog; }

bool TqbkGerarRegisterXmlNFSeJoinvilleSC::CompararChaveRps(const fb::xml::Node& aNo, const std::string&,
                                                           const std::string& aNumero, const std::string& aSerie,
                                                           const std::string& aTipo) {
  if (!aNo) return false;
  // All three values must be equal as text, so "01" does not match "1". The first non-blank Numero
  // in document order is the one compared, so the RPS's own number must come before any other
  // inside the element.
  return textoDescendente(aNo, "Numero") == aNumero && textoDescendente(aNo, "Serie") == aSerie &&
         textoDescendente(aNo, "Tipo") == aTipo;
}

void TqbkGerarRegisterXmlNFSeJoinvilleSC::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                        int aIndice, const std::string& aRpsLogEnvio) {
  // The tag is opened before the search and closed after it, so a note without a log or without a
  // match still gets an empty Rps.
  AbrirTag("Rps");
  std::string rps;
  if (!aRpsLogEnvio.empty()) {
    const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
    const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
    const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
    try {
      fb::engine::TqbkXPath& log = LogsLidos().Documento(
          LogsLidos().Transformado(aRpsLogEnvio, "RemoveCData", fb::engine::RemoveCData), kXPathRpsLog);
      // A note without number, series and type cannot be matched by key. It takes the log's RPS
      // only when there is exactly one; with two or more, none is chosen.
      const bool semIdentificacao = numero.empty() && serie.empty() && tipo.empty();
      if (semIdentificacao) {
        if (log.SelectNodes(kXPathRpsLog) && log.GetNodeList().size() == 1) rps = log.GetNodeList()[0].xml(true);
      } else if (const fb::xml::Node no = LogsLidos().Procurar(log, kXPathRpsLog, [&](const fb::xml::Node& aNo) {
                   return CompararChaveRps(aNo, std::string(), numero, serie, tipo);
                 })) {
        rps = no.xml(true);
      }
    } catch (const EqbkNFSeImpressaoException&) {
      // Passed on unchanged; other failures while reading the log are turned into the same type
      // below, so callers handle a single exception.
      throw;
    } catch (const std::exception& e) {
      throw EqbkNFSeImpressaoException(e.what());
    }
  }
  if (!rps.empty()) {
    const std::string marcador = aComponente->ExecutarComando("RetornaStringQuebraDeLinha");
    // The marker may be empty, in which case there is nothing to replace. Otherwise each
    // occurrence becomes the "|" that stands for a line break in the register.
    if (!marcador.empty()) rps = fb::replaceAll(rps, marcador, "|");
    AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  }
  FecharTag("Rps");
}

// ---- CorrigirCaracteresXml -------------------------------------------------------------------------

void TqbkCorrigeCaracteresXmlJoinvilleSC::RegisterParams() {
  TqbkXMLItem::RegisterParams();
  // Registers "XML" only when the base has not done so, which avoids a duplicate parameter.
  if (!Parametros().Exists("XML")) Parametros().RegistrarParametro("XML");
}

void TqbkCorrigeCaracteresXmlJoinvilleSC::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // Existing ampersand entities are undone before every ampersand is escaped, so none is doubled:
  // "A & B &amp; C" becomes "A & B & C", then "A &amp; B &amp; C".
  xml = fb::replaceAll(ExtrairCData(xml), "&amp;", "&");
  SetResponse(fb::replaceAll(xml, "&", "&amp;"));
}

// ---- signing and generation ------------------------------------------------------------------------

void TqbkAssinarXMLJoinville::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // Read before the try, so a missing "XML" is not reported as a signature error.
  Parametros().GetValueChecked("XML", true, xml, std::string());
  try {
    if (aComponente->GetAmbiente() == akProducao) {
      const std::string homologacao = LerChaveCidade(aComponente, "EnderecoWebServiceHomologacao");
      const std::string producao = LerChaveCidade(aComponente, "EnderecoWebServiceProducao");
      // The swap needs both addresses; if either is missing from the city's settings, the text is
      // signed as it came.
      if (!homologacao.empty() && !producao.empty()) {
        if (!fb::startsWith(fb::lower(producao), "https://"))
          throw EqbkNFSeSignatureException("O endereço EnderecoWebServiceProducao da cidade " + aComponente->GetCidade() +
                                           " não é https: " + producao);
        // Must happen before AssinarXmlLote: replacing the address inside signed content would
        // invalidate the signature.
        xml = fb::replaceAll(xml, homologacao, producao);
      }
    }
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    // Rethrown as it is, so the refusal above is not wrapped a second time by the general handler.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkGerarXMLPorTX2_ProxyNFSeJoinvilleSC::InternalExecute(TqbkCustomNFSe* aComponente) {
  if (fb::ifind(Parametros().GetValue("Extras"), "EnvioSincrono=true") != std::string::npos)
    throw EqbkNFSeOperacaoIndisponivelException(
        "Geração de Xml Assíncrono não suportado para Joinville - SC, utilize o modo Síncrono.");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

void TqbkEnviarSincrono_ProxyNFSeJoinvilleSC::InternalExecute(TqbkCustomNFSe*) {
  // Has its own exception type, unlike the note query's refusal, so a caller can tell the two
  // apart.
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para o padrão Joinville - SC");
}

void TqbkConsultarNota_ProxyNFSeJoinvilleSC::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de NFSe não disponível para Jonville - SC.");
}

std::string TqbkCancelarNota_ProxyNFSeJoinvilleSC::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"ListaMensagemRetorno\"]";
}

std::string TqbkCancelarNota_ProxyNFSeJoinvilleSC::XmlSelectMotivoFalhaCancelamento() {
  // Finds Mensagem at any depth below the list, so the reason is read whether or not an element
  // wraps each message.
  return "//*[local-name()=\"ListaMensagemRetorno\"]//*[local-name()=\"Mensagem\"]";
}

}  // namespace fb::nfse::joinvillesc
