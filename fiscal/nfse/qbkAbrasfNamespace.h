// The namespaces of the ABRASF 1.x messages.
//
// The 1.00 schema package declares its target namespace with a single slash after "http:"; every
// message of the set, and the signature of each, must carry it exactly so. A provider that writes
// an ABRASF 1.x element takes the namespace from here instead of typing it again.
//
// Several providers renamed that namespace to one whose path is "/ABRASF/arquivos/nfse.xsd" on a
// host of their own; kNamespaceAbrasfArquivos is the form this system writes, and
// NamespaceAbrasfArquivos tells any host's form.
#pragma once

#include <string>
#include <string_view>

#include "common/Text.h"

namespace fb::nfse {

inline constexpr const char* kNamespaceAbrasf100 = "http:/www.abrasf.org.br/nfse.xsd";
inline constexpr const char* kNamespaceAbrasfArquivos = "http://www.abrasf.org.br/ABRASF/arquivos/nfse.xsd";
// The namespace of the national 2.x packages' messages.
inline constexpr const char* kNamespaceAbrasf2 = "http://www.abrasf.org.br/nfse.xsd";

// True when the namespace is "http://" or "https://" (any case), a host (no "/", not empty) and
// exactly the path "/ABRASF/arquivos/nfse.xsd".
inline bool NamespaceAbrasfArquivos(std::string_view aNamespace) {
  std::string_view resto;
  if (fb::istartsWith(aNamespace, "http://")) resto = aNamespace.substr(7);
  else if (fb::istartsWith(aNamespace, "https://")) resto = aNamespace.substr(8);
  else return false;
  const auto barra = resto.find('/');
  return barra != 0 && barra != std::string_view::npos && resto.substr(barra) == "/ABRASF/arquivos/nfse.xsd";
}

// The ABRASF mapping files write the signing reference attribute "Id"; several municipal layouts
// name it "id" (and sign on it). Every attribute written as a blank and ` Id="` becomes ` id="`.
inline std::string AtributoIdMinusculo(std::string_view aXml) { return fb::replaceAll(aXml, " Id=\"", " id=\""); }

}  // namespace fb::nfse
