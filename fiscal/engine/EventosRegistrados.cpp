/*
 * Walks the authority's event replies under a node and gathers the document keys of the registered
 * cancellations, taking what a reply leaves out from the request beside it.
 */
#include "fiscal/engine/EventosRegistrados.h"

#include "common/xml/XmlOutside.h"

namespace fb::engine {

std::vector<std::string> ChavesCanceladas(fb::xml::Node raiz, std::string_view familia) {
  // For "NFe" the event elements go by their bare names, retEvento and evento; "CTe" gives
  // retEventoCTe and eventoCTe. The key's name takes the suffix in each family, as chNFe.
  const bool nfe = familia == "NFe";
  const std::string resposta = nfe ? "retEvento" : "retEvento" + std::string(familia);
  const std::string pedido = nfe ? "evento" : "evento" + std::string(familia);
  const std::string chave = "ch" + std::string(familia);
  std::vector<std::string> chaves;
  for (fb::xml::Node ret : fb::xml::elementsNamed(raiz, resposta)) {
    fb::xml::Node inf = ret.childElement("infEvento");
    if (!inf) continue;
    const std::string cStat = fb::xml::childText(inf, {"cStat"});
    if (cStat != "134" && cStat != "135" && cStat != "136" && cStat != "155") continue;
    // The request this reply answers, when the two travel together.
    fb::xml::Node infPedido;
    // A reply that is the document's root has no parent element: infPedido stays empty and the
    // reply's own fields decide alone.
    if (fb::xml::Node pai = ret.parent(); pai && pai.type() == fb::xml::NodeType::Element)
      if (fb::xml::Node ev = pai.childElement(pedido)) infPedido = ev.childElement("infEvento");
    std::string tipo = fb::xml::childText(inf, {"tpEvento"});
    if (tipo.empty() && infPedido) tipo = fb::xml::childText(infPedido, {"tpEvento"});
    if (tipo != "110111") continue;
    std::string ch = fb::xml::childText(inf, {chave});
    if (ch.empty() && infPedido) ch = fb::xml::childText(infPedido, {chave});
    if (!ch.empty()) chaves.push_back(ch);
  }
  return chaves;
}

}  // namespace fb::engine
