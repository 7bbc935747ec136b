// A document built again from its row and sent again after the robot stopped before reading the
// first send's answer (killed, or the answer lost) is refused as a duplicate, and what the
// authority then gives for its key is the authorisation of the XML it was sent the first time: the
// protocol's digVal is that XML's digest. The ERP may have changed the row meanwhile in a field the
// access key does not hold (a street, the nature of the operation, a remark); the XML sent again
// then carries another DigestValue, and its content is not what the authority authorised. The NF-e,
// the CT-e and the MDF-e hold an authorisation found so to the XML they sent before they take it.
#pragma once

#include "robot/processor/shared/RespostaXml.h"

#include <QString>

#include <string_view>

namespace robo {

// The DigestValue of the signature over the document of this key in a signed XML (the Reference
// whose URI names the key: "#NFe<key>", "#CTe<key>", "#MDFe<key>"). Empty when the XML holds none,
// or does not parse.
QString DigestValueEnviado(const QString& xmlAssinado, const QString& chave);

// The authorisation of the key in a reply (its infProt whose element `elementoChave`, such as
// "chNFe", is the key, with cStat 100 or 150) against the signed XML sent: empty when the
// protocol's digVal is the DigestValue the XML carries for the key. Otherwise, the digVal another
// or missing (nothing then shows the content authorised), the reason that names the key, the
// authorised protocol, its digVal and the DigestValue sent. A reply without such a protocol gives
// nothing here: it authorised nothing.
QString ConteudoNaoAutorizado(const RespostaXml& autorizacao, std::string_view elementoChave, const QString& chave,
                              const QString& xmlEnviado);

}  // namespace robo
