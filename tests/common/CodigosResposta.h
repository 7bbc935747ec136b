// The codes a reply answers, read from the elements that hold them. A short code looked for as
// bare text can turn up anywhere in a reply that carries a signature or a certificate: inside
// their base64, which changes with the keys the test certificates got. So a test reads the
// reply's elements instead: the Codigo of each MensagemRetorno, or the element a service names
// its codes with, in the reply and in every message the reply carries as text (escaped or in a
// CDATA section, as SOAP services return theirs), however deep.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"

namespace codigosresposta {

inline void coletar(fb::xml::Node n, std::string_view elemento, std::string_view pai, std::vector<std::string>& out) {
  bool temFilhoElemento = false;
  for (fb::xml::Node k : n.children()) {
    if (k.type() != fb::xml::NodeType::Element) continue;
    temFilhoElemento = true;
    if (k.localName() == elemento && (pai.empty() || n.localName() == pai)) out.push_back(fb::trim(k.text()));
    coletar(k, elemento, pai, out);
  }
  if (temFilhoElemento) return;
  // A message carried as text: its elements count as the reply's.
  const std::string texto = fb::trim(n.text());
  if (texto.empty() || texto.front() != '<') return;
  try {
    const fb::xml::Document interno = fb::xml::Document::parse(texto);
    coletar(interno.documentNode(), elemento, pai, out);
  } catch (const fb::xml::XmlError&) {
    // Text that only looks like markup holds no element.
  }
}

}  // namespace codigosresposta

// The trimmed texts of the elements of this local name (any namespace), in document order; with
// `pai`, only those that are children of an element of that local name. The reply may also be a
// message's escaped text, as a component hands back or logs the text of a SOAP result. A reply
// that is neither fails the test (and gives nothing): its codes cannot be read.
inline std::vector<std::string> TextosNaResposta(std::string_view resposta, std::string_view elemento,
                                                 std::string_view pai = {}) {
  std::vector<std::string> out;
  try {
    const fb::xml::Document doc = fb::xml::Document::parse(resposta);
    codigosresposta::coletar(doc.documentNode(), elemento, pai, out);
    return out;
  } catch (const fb::xml::XmlError&) {
  }
  try {
    const fb::xml::Document texto = fb::xml::Document::parse("<texto>" + std::string(resposta) + "</texto>");
    if (texto.root().childElements().empty() && !fb::startsWith(fb::trim(texto.root().text()), "<"))
      throw fb::xml::XmlError("no markup");
    codigosresposta::coletar(texto.documentNode(), elemento, pai, out);
  } catch (const fb::xml::XmlError&) {
    ADD_FAILURE() << "the reply is no XML, nor a message's escaped text: " << resposta;
  }
  return out;
}

// The Codigo of each MensagemRetorno of the reply, in document order.
inline std::vector<std::string> CodigosDeRetorno(std::string_view resposta) {
  return TextosNaResposta(resposta, "Codigo", "MensagemRetorno");
}
