#include "fiscal/cte/qbkCTeTemplates.h"

#include <string>

#include "common/Paths.h"
#include "fiscal/cte/qbkCTeUtils.h"

namespace fb::cte {

namespace {

constexpr std::string_view kEnvioXmlDest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">%s%s</cteProc>";
constexpr std::string_view kEvXmlDest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">%s%s</procEventoCTe>";

}  // namespace

std::string_view TemplateDestinatarioCTe(std::string_view nome) {
  if (nome == "envioxml_dest.xml") return kEnvioXmlDest;
  if (nome == "evxml_dest.xml") return kEvXmlDest;
  return {};
}

std::vector<std::filesystem::path> InstalarTemplatesCTe(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> escritos;
  for (const char* versao : {"3.00", "3.00a"}) {
    for (const char* par : kCodigosUF) {
      const std::string uf = std::string(par).substr(0, 2);
      const auto pasta = home / "CTE" / "Templates" / versao / uf;
      std::filesystem::create_directories(pasta);
      for (const char* nome : {"envioxml_dest.xml", "evxml_dest.xml"}) {
        fb::writeFileAtomic(pasta / nome, TemplateDestinatarioCTe(nome));
        escritos.push_back(pasta / nome);
      }
    }
  }
  return escritos;
}

}  // namespace fb::cte
