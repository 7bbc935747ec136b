/*
 * Signs RPS lots and turns them into city messages, in two ways. One path rebuilds the lot from
 * text templates: the RPS list is signed first, then put into the lot, which is signed as a whole
 * if configured and wrapped in the send message. The other works on the parsed tree: an empty
 * signature block is appended beside the element, the parent is signed as text, and the result
 * replaces the old parent. The proxy command repeats that second path for the RPS and then the
 * lot. The component does the signing itself; in both paths, corrections to the text come before
 * it, because a later change would invalidate the digests.
 */
#include "fiscal/nfse/qbkAbrasfAssinatura.h"

#include <libxml/tree.h>

#include <exception>
#include <functional>
#include <set>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse {

namespace {

// A template of the city without its line breaks.
std::string modeloAssinatura(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The elements of that local name below (and including) a node, in document order.
void elementos(const fb::xml::Node& aNo, const std::string& aNome, std::vector<fb::xml::Node>& aAchados) {
  // A match does not stop the descent, so an element nested in another of the same name is
  // collected too, after its ancestor.
  if (aNo.type() != fb::xml::NodeType::Element) return;
  if (aNo.localName() == aNome) aAchados.push_back(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) elementos(f, aNome, aAchados);
}

// Turns a parser failure into the signature exception; aOQue and aNome only name the offending
// text in the message.
fb::xml::Document carregar(const std::string& aXml, const char* aOQue, const std::string& aNome) {
  try {
    return fb::xml::Document::parse(aXml);
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkNFSeSignatureException>("%s de \"%s\" não é um XML válido, nada foi assinado: %s", aOQue, aNome,
                                                e.what());
  }
}

}  // namespace

// ---- AssinarXML ------------------------------------------------------------------------------------

void TqbkAssinarXMLAbrasf::RegisterParams() {
  TqbkXMLItem::RegisterParams();
  Parametros().RegistrarParametro("NumeroLote");
}

void TqbkAssinarXMLAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string numeroLote, xml;
  Parametros().GetValueChecked("NumeroLote", false, numeroLote, "");
  Parametros().GetValueChecked("XML", false, xml, "");
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string im = aComponente->GetInscricaoMunicipal();

  xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
  // The lot number has to be resolved from the whole text, before the next step cuts it down to
  // its list.
  xml = aComponente->CorrigirXmlCidade(xml);
  // A whole lot (the robot's, without its number) gives its list and its number.
  if (fb::trim(numeroLote).empty()) numeroLote = NumeroLotePadrao(xml);
  // When no ListaRps is found the text stays as it is, so a caller may also pass the RPS without
  // their wrapper.
  if (std::string lista = ObterXmlTag(xml, "ListaRps"); !lista.empty()) xml = lista;
  const std::string listaAssinada = aComponente->AssinarListaRps(xml);

  const char* const nomeLote = "EnviarLoteRpsEnvio.xml";
  const std::string modeloLote = modeloAssinatura(aComponente, nomeLote);
  const TConfiguracoesWebService& w = aComponente->GetConfiguracoesWebService();
  const std::string quantidade = std::to_string(aComponente->GetQuantidadeRPS());
  // Values are passed by position: with UsarIdLoteRps the Id attribute name comes first and shifts
  // all the others by one. The city's template must therefore agree with that setting.
  auto preencher = [&](const std::string& aAssinatura) {
    return w.UsarIdLoteRps ? TqbkCustomNFSe::PreencherTemplate(modeloLote, nomeLote, w.IdTag, numeroLote, cnpj, im,
                                                                quantidade, listaAssinada, aAssinatura)
                           : TqbkCustomNFSe::PreencherTemplate(modeloLote, nomeLote, numeroLote, cnpj, im, quantidade,
                                                                listaAssinada, aAssinatura);
  };
  std::string lote;
  if (w.GerarAssinaturaXml) {
    // Lot 15 gives the signature Id "Ass_Lote_15", by which the component then finds the block to
    // sign. The reference does not follow the lot number: it is the fixed "#L1", which the
    // template must give to the lot, or empty, which in XML signatures means the whole document.
    const std::string idAssinatura = "Ass_Lote_" + numeroLote;
    const std::string bloco = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
        aComponente->GetSignatureInfo(), "signature_info.xml", idAssinatura, w.UsarIdLoteRps ? "#L1" : ""));
    lote = preencher(bloco);
    aComponente->ValidarAssinaturaPorId(lote, idAssinatura);
  } else {
    lote = TqbkCustomNFSe::RemoverQuebrasDeLinha(preencher(std::string()));
  }
  lote = aComponente->ValidarLoteRps(lote);
  // Escaping comes after signing and validation, which need real markup; from here on the lot is
  // plain text inside the outer message.
  if (w.EscaparXml) lote = TqbkCustomNFSe::EscaparXml(lote);

  const char* const nomeMensagem = "RecepcionarLoteRps.xml";
  SetResponse(TqbkCustomNFSe::PreencherTemplate(modeloAssinatura(aComponente, nomeMensagem), nomeMensagem, lote));
}

// ---- TqbkXMLNodeSigner ---------------------------------------------------------------------------

void TqbkXMLNodeSigner::RegisterParams() {
  TqbkXMLItem::RegisterParams();
  Parametros().RegistrarParametro("ElementoXML");
  Parametros().RegistrarParametro("IdElementoXML");
}

void TqbkXMLNodeSigner::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml, elemento, id;
  Parametros().GetValueChecked("XML", true, xml, "");
  Parametros().GetValueChecked("ElementoXML", true, elemento, "");
  Parametros().GetValueChecked("IdElementoXML", true, id, "");
  SetResponse(AssinarElemento(aComponente, xml, elemento, id));
}

// Appends the unsigned block as the last child of aPai, so the signature becomes a sibling of the
// element it refers to. For the Id "R7" the block gets the Id "Ass_R7" and the reference "#R7".
void TqbkXMLNodeSigner::MontarAssinatura(TqbkCustomNFSe* aComponente, const std::string& aId, fb::xml::Node& aPai) {
  // The Id goes into attribute values: written escaped, whatever it holds.
  const std::string bloco = TqbkCustomNFSe::RemoverQuebrasDeLinha(
      TqbkCustomNFSe::PreencherTemplate(aComponente->GetSignatureInfo(), "signature_info.xml", EscaparXml("Ass_" + aId),
                                        EscaparXml("#" + aId)));
  const fb::xml::Document doc = carregar(bloco, "O bloco de assinatura (signature_info.xml)", aId);
  if (!doc.root())
    throw CreateFmt<EqbkNFSeSignatureException>("O bloco de assinatura de \"%s\" (signature_info.xml) está vazio", aId);
  aPai.appendChild(doc.root());
}

// Serializes the node with its signature block, has that text signed and parses it again. The
// parsed document goes away on return, so its root is copied deeply into the document of aNo. The
// copy is not linked to any parent: the caller must insert it or free it.
fb::xml::Node TqbkXMLNodeSigner::AssinarNo(TqbkCustomNFSe* aComponente, const fb::xml::Node& aNo, const std::string&,
                                           const std::string& aId, bool) {
  std::string texto = aNo.xml(true);
  aComponente->ValidarAssinaturaPorId(texto, "Ass_" + aId);
  const fb::xml::Document assinado = carregar(texto, "O texto assinado", aId);
  xmlNodePtr copia = xmlDocCopyNode(assinado.root().get(), aNo.get()->doc, 1);
  if (!copia) throw std::bad_alloc();
  return fb::xml::Node(copia);
}

// Signs the first element, in document order, that has this name and Id, and returns the whole
// document as text. If none matches, the input comes back unchanged and no error is raised.
std::string TqbkXMLNodeSigner::AssinarElemento(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                               const std::string& aElemento, const std::string& aId) {
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  std::vector<fb::xml::Node> candidatos;
  elementos(doc.root(), aElemento, candidatos);
  fb::xml::Node alvo;
  for (const fb::xml::Node& n : candidatos)
    if (n.attribute(idTag) == aId) {
      alvo = n;
      break;
    }
  if (!alvo) return aXml;
  fb::xml::Node pai = alvo.parent();
  // The signature is placed in the parent element, so a root element, whose parent is at most the
  // document node, cannot be signed this way.
  if (!pai || pai.type() != fb::xml::NodeType::Element)
    throw CreateFmt<EqbkNFSeSignatureException>(
        "O elemento %s de %s \"%s\" é a raiz do documento: a sua assinatura não tem onde ser colocada", aElemento, idTag,
        aId);

  MontarAssinatura(aComponente, aId, pai);
  fb::xml::Node novo = AssinarNo(aComponente, pai, aElemento, aId, true);
  // xmlReplaceNode only unlinks the old parent, which the document then no longer owns, so it is
  // freed by hand. From that point pai and alvo point to released memory and must not be used.
  xmlNodePtr antigo = pai.get();
  xmlReplaceNode(antigo, novo.get());
  xmlFreeNode(antigo);
  return doc.toString();
}

// Collects the Ids in document order, and fails as a whole on the first missing or repeated one.
// With no such element the list is empty, and AssinarElementos then has nothing to do.
std::vector<std::string> TqbkXMLNodeSigner::ObterIdsElementos(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                              const std::string& aElemento) {
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  std::vector<std::string> ids;
  {
    const fb::xml::Document doc = carregar(aXml, "A mensagem", aElemento);
    std::vector<fb::xml::Node> achados;
    elementos(doc.root(), aElemento, achados);
    std::set<std::string> vistos;
    for (const fb::xml::Node& n : achados) {
      const auto id = n.attribute(idTag);
      if (!id)
        throw CreateFmt<EqbkNFSeSignatureException>(
            "O elemento %s não possui o atributo %s: não é possível assiná-lo, nada foi assinado", aElemento, idTag);
      // AssinarElemento stops at the first element with a given Id. With two elements "R1", both
      // rounds would sign the first and the second would stay unsigned.
      if (!vistos.insert(*id).second)
        throw CreateFmt<EqbkNFSeSignatureException>(
            "O %s \"%s\" se repete em mais de um elemento %s: não é possível assinar cada um, nada foi assinado", idTag,
            *id, aElemento);
      ids.push_back(*id);
    }
  }
  return ids;
}

std::string TqbkXMLNodeSigner::AssinarElementos(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                const std::string& aElemento, const std::vector<std::string>& aIds) {
  std::string xml = aXml;
  // Each round parses the text left by the previous one, so earlier signatures are carried along.
  for (const std::string& id : aIds) xml = AssinarElemento(aComponente, xml, aElemento, id);
  return xml;
}

// ---- AssinarXML_ViaProxy ---------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeAbrasf::RegisterParams() {
  // Its own two parameters, without the element and Id of the node signer.
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML");
  Parametros().RegistrarParametro("Extras");
}

void TqbkAssinar_ProxyNFSeAbrasf::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the collection item directly, since the node signer's version would read ElementoXML and
  // IdElementoXML, which this command does not register.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  xml = aComponente->CorrigirXmlCidade(xml);
  xml = fb::engine::CompactXml(xml);
  xml = TratarCaracteres(xml, aComponente->GetRemoverAcentos());
  const TConfiguracoesWebService& w = aComponente->GetConfiguracoesWebService();
  // Every Id checked before the first signature.
  const std::string rps = w.GerarAssinaturaRps ? RetornaElementoRps(aComponente, xml) : std::string();
  const char* const lote = "LoteRps";
  // A signature that is switched off leaves its Id list empty, so its call below returns the text
  // untouched.
  std::vector<std::string> idsRps, idsLote;
  if (w.GerarAssinaturaRps) idsRps = ObterIdsElementos(aComponente, xml, rps);
  if (w.GerarAssinaturaXml) idsLote = ObterIdsElementos(aComponente, xml, lote);
  // The RPS are signed before the lot: the lot's digest covers the RPS inside it, and a signature
  // added to them afterwards would break it.
  xml = AssinarElementos(aComponente, xml, rps, idsRps);
  xml = AssinarElementos(aComponente, xml, lote, idsLote);
  SetResponse(xml);
}

// A single InfRps anywhere decides for that name, even if the other element is present as well.
// With neither, the 2.x name is returned, no Id is found for it and no RPS is signed.
std::string TqbkAssinar_ProxyNFSeAbrasf::RetornaElementoRps(TqbkCustomNFSe*, const std::string& aXml) {
  // The RPS of a 1.x lot is InfRps; a message of the 2.x layout given to this set (a provider's
  // own) holds InfDeclaracaoPrestacaoServico instead.
  std::vector<fb::xml::Node> achados;
  const fb::xml::Document doc = carregar(aXml, "A mensagem", "InfRps");
  elementos(doc.root(), "InfRps", achados);
  return achados.empty() ? "InfDeclaracaoPrestacaoServico" : "InfRps";
}

}  // namespace fb::nfse
