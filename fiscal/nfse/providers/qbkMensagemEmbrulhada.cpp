/*
 * Parses a request as XML and hands back the message wrapped in one of its elements, with nullopt
 * in place of a parse exception.
 */
#include "fiscal/nfse/providers/qbkMensagemEmbrulhada.h"

#include <exception>
#include <functional>

#include "common/xml/XmlDocument.h"

namespace fb::nfse::embrulho {

std::optional<std::string> ConteudoElemento(const std::string& aRequisicao, const std::string& aElemento) {
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(aRequisicao);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Depth first in document order, a node tested before its children, so an outer match wins over
  // one nested in it.
  const std::function<fb::xml::Node(fb::xml::Node)> achar = [&](fb::xml::Node n) -> fb::xml::Node {
    if (n.localName() == aElemento) return n;
    for (const fb::xml::Node& filho : n.childElements())
      if (const fb::xml::Node r = achar(filho)) return r;
    return {};
  };
  const fb::xml::Node no = doc.root() ? achar(doc.root()) : fb::xml::Node();
  if (!no) return std::nullopt;
  const auto filhos = no.childElements();
  return filhos.empty() ? no.text() : filhos.front().xml();
}

}  // namespace fb::nfse::embrulho
