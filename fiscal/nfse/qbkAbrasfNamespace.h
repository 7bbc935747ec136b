// The namespace of the ABRASF 1.00 messages.
//
// The 1.00 schema package declares its target namespace with a single slash after "http:"; every
// message of the set, and the signature of each, must carry it exactly so. A provider that writes
// an ABRASF 1.x element takes the namespace from here instead of typing it again.
#pragma once

namespace fb::nfse {

inline constexpr const char* kNamespaceAbrasf100 = "http:/www.abrasf.org.br/nfse.xsd";

}  // namespace fb::nfse
