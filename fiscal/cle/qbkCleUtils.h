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
  // A result element's content as the service may give the answer in it: the content of the CDATA
  // section that is the whole text, or the text made plain when it is escaped XML (it starts with
  // "&lt;"), or, for an element whose only content is such a section or escaped text, that text;
  // else the text as it is. Blanks around either form are passed over. An answer written as XML
  // (an element with elements) stays as it is, whatever CDATA section or escaped character it
  // holds inside.
  static std::string ExtrairConteudoEscapado(const std::string& text);
  // The text of the document element's own child of this local name, whatever its prefix, the
  // only one of its name (a comment, a CDATA section's text or an element further down is no such
  // child); empty when there is none or more than one, or the text does not parse.
  static std::string CampoDaRaiz(const std::string& name, const std::string& xml);
  // The template file's text without diacritics; EqbkTemplateNotFoundException when missing.
  static std::string CarregarTemplate(const std::string& file);
};

}  // namespace fb::cle
