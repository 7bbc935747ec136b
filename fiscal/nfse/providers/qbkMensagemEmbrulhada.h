// ABRASF messages carried inside a wrapper element of a provider's request ("nfseDadosMsg"): the
// message as an element, as escaped text or as a CDATA section. The providers that wrap their
// messages read their log identifiers and pointer keys here and put a signed message back here.
#pragma once

#include <optional>
#include <string>

namespace fb::nfse::embrulho {

// The message the first element aElemento (by local name) of aRequisicao holds: its first child
// element as XML, else its text (escaped text and CDATA read as the message they carry); nullopt
// when the text is no XML or holds no such element.
std::optional<std::string> ConteudoElemento(const std::string& aRequisicao, const std::string& aElemento = "nfseDadosMsg");

}  // namespace fb::nfse::embrulho
