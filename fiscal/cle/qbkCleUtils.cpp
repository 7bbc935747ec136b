#include "fiscal/cle/qbkCleUtils.h"

#include <filesystem>
#include <vector>

#include "common/Text.h"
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

std::string TqbkCLeXMLUtils::ExtrairConteudoEscapado(const std::string& text) {
  const std::string open = "<![CDATA[";
  if (auto p = text.find(open); p != std::string::npos) {
    std::string rest = text.substr(p + open.size());
    return rest.substr(0, rest.find("]]>"));
  }
  if (auto p = text.find("&lt;"); p != std::string::npos) {
    std::string rest = text.substr(p);
    return DesescaparXml(rest.substr(0, rest.find('<')));
  }
  return text;
}

std::string TqbkCLeXMLUtils::CarregarTemplate(const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: %s", file);
  fb::platform::TqbkNFeKarstUtils u;
  return u.RemoverAcentosPadrao(u.LerArquivo(file));
}

}  // namespace fb::cle
