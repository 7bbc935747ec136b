#include "fiscal/cle/qbkCleUtils.h"

#include <filesystem>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/cle/qbkCLeException.h"
#include "platform/server/KarstFamilies.h"

namespace fb::cle {

namespace {

constexpr const char* kKvxUtils = "xmlns:kvx=\"http://www.portalfiscal.inf.br/nfe\"";

}  // namespace

void TqbkCLeXMLUtils::ObterNo(int index, const std::string& name, std::string& result, const std::string& xml) {
  fb::platform::TqbkNFeKarstUtils u;
  std::vector<std::string> nodes;
  if (u.ListarXPath(xml, ".//kvx:" + name, false, kKvxUtils, nodes) && index >= 0 &&
      static_cast<std::size_t>(index) < nodes.size())
    result = nodes[static_cast<std::size_t>(index)];
}

int TqbkCLeXMLUtils::ContarEnviCLe(const std::string& xml) {
  fb::platform::TqbkNFeKarstUtils u;
  std::vector<std::string> nodes;
  return u.ListarXPath(xml, ".//kvx:enviCLe", false, kKvxUtils, nodes) ? static_cast<int>(nodes.size()) : 0;
}

std::string TqbkCLeXMLUtils::ExtrairConteudoTag(const std::string& name, const std::string& xml) {
  // Positions from 1, 0 for a text not found, as the readers have always counted them.
  auto pos = [&](const std::string& what) -> long long {
    auto p = xml.find(what);
    return p == std::string::npos ? 0 : static_cast<long long>(p) + 1;
  };
  long long s = pos("<" + name + ">"), e = pos("</" + name + ">");
  long long from = s + static_cast<long long>(name.size()) + 2;  // 1-based first character
  long long count = e - from;
  if (count <= 0 || from < 1 || from > static_cast<long long>(xml.size())) return {};
  return xml.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
}

void TqbkCLeXMLUtils::ObterElementoRaiz(const std::string& xml, std::string& result) {
  fb::platform::TqbkNFeKarstUtils u;
  std::string r;
  if (u.ConsultarXPath(xml, "*", false, "", r)) result = r;
}

std::string TqbkCLeXMLUtils::EscaparXml(const std::string& text) {
  std::string s = fb::replaceAll(text, "&", "&amp;");
  s = fb::replaceAll(s, "<", "&lt;");
  s = fb::replaceAll(s, ">", "&gt;");
  s = fb::replaceAll(s, "\"", "&quot;");
  return fb::replaceAll(s, "'", "&apos;");
}

std::string TqbkCLeXMLUtils::DesescaparXml(const std::string& text) {
  std::string s = fb::replaceAll(text, "&apos;", "'");
  s = fb::replaceAll(s, "&quot;", "\"");
  s = fb::replaceAll(s, "&gt;", ">");
  s = fb::replaceAll(s, "&lt;", "<");
  return fb::replaceAll(s, "&amp;", "&");
}

namespace {

// The text parsed, comments left out; an empty document when it does not parse.
fb::xml::Document lido(const std::string& xml) {
  try {
    fb::xml::ParseOptions o;
    o.keepComments = false;
    return fb::xml::Document::parse(xml, o);
  } catch (const std::exception&) {
    return fb::xml::Document();
  }
}

}  // namespace

std::string TqbkCLeXMLUtils::ExtrairConteudoEscapado(const std::string& text) {
  const std::size_t inicio = text.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos) return text;
  const std::string_view t = std::string_view(text).substr(inicio);
  const std::string_view open = "<![CDATA[";
  if (t.starts_with(open)) {
    const std::string_view rest = t.substr(open.size());
    const std::size_t fim = rest.find("]]>");
    // Only a section that is the whole text: markup after it makes the text XML of its own.
    if (fim != std::string_view::npos && rest.find_first_not_of(" \t\r\n", fim + 3) == std::string_view::npos)
      return std::string(rest.substr(0, fim));
    return text;
  }
  if (t.starts_with("&lt;")) return DesescaparXml(std::string(t.substr(0, t.find('<'))));
  // The service's result element holding the answer as its only content, a CDATA section or
  // escaped text: that text. An element with elements of its own is the answer itself, whatever
  // a CDATA section or an escaped character inside it holds.
  const fb::xml::Document d = lido(text);
  const fb::xml::Node raiz = d.root();
  if (!raiz || !raiz.childElements().empty()) return text;
  const std::string conteudo = raiz.text();
  const std::size_t marca = conteudo.find_first_not_of(" \t\r\n");
  return marca != std::string::npos && conteudo[marca] == '<' ? conteudo : text;
}

std::string TqbkCLeXMLUtils::CampoDaRaiz(const std::string& name, const std::string& xml) {
  const fb::xml::Document d = lido(xml);
  if (!d.root()) return {};
  fb::xml::Node achado;
  for (const fb::xml::Node f : d.root().childElements()) {
    if (f.localName() != name) continue;
    if (achado) return {};
    achado = f;
  }
  return achado ? achado.text() : std::string();
}

std::string TqbkCLeXMLUtils::CarregarTemplate(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: %s", file);
  fb::platform::TqbkNFeKarstUtils u;
  return u.RemoverAcentosPadrao(u.LerArquivo(file));
}

}  // namespace fb::cle
