// XML routines of the CL-e component and its print data. Every XPath goes through a utility
// object of the NF-e outside server, made for the call, with the prefix kvx bound to the NF-e
// layout namespace.
#pragma once

#include <string>

namespace fb::cle {

class TqbkCLeXMLUtils {
 public:
  // The index-th (from 0) element of that name below the document, as XML; `result` is left
  // as it was when there are not that many.
  static void ObterNo(int index, const std::string& name, std::string& result, const std::string& xml);
  // The number of enviCLe elements of the NF-e layout namespace; 0 when none.
  static int ContarEnviCLe(const std::string& xml);
  // Plain text search: the text between the first "<name>" and the first "</name>" (a start
  // tag with attributes is not found; the positions then count as 0); empty when that range
  // is empty or lies outside the text.
  static std::string ExtrairConteudoTag(const std::string& name, const std::string& xml);
  // The document element's XML (declaration and what lies outside it dropped); `result` is
  // left as it was when nothing is found.
  static void ObterElementoRaiz(const std::string& xml, std::string& result);
  static std::string EscaparXml(const std::string& text);
  static std::string DesescaparXml(const std::string& text);
  // The content of a CDATA section, or escaped XML made plain, or the text as it is.
  static std::string ExtrairConteudoEscapado(const std::string& text);
  // The template file's text without diacritics; EqbkTemplateNotFoundException when missing.
  static std::string CarregarTemplate(const std::string& file);
};

}  // namespace fb::cle
