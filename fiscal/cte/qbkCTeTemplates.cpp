#include "fiscal/cte/qbkCTeTemplates.h"

#include <string>
#include <utility>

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

// The SOAP 1.2 envelope of a service of the national layout: the header with the state code and
// the data version, the message in the body.
#define FB_CTE_ENVELOPE(servico)                                                                     \
  "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "                       \
  "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">" \
  "<soap12:Header><cteCabecMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/" servico "\">"         \
  "<cUF>%s</cUF><versaoDados>%s</versaoDados></cteCabecMsg></soap12:Header><soap12:Body>"           \
  "<cteDadosMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/" servico "\">%s</cteDadosMsg>"      \
  "</soap12:Body></soap12:Envelope>"

constexpr std::pair<std::string_view, std::string_view> kRequisicoes[] = {
    {"assinar_ct.xml", "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">%s%s</CTe>"},
    {"consultarecibo.xml",
     "<consReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>%s</tpAmb><nRec>%s</nRec>"
     "</consReciCTe>"},
    {"enviarct_soap.xml", FB_CTE_ENVELOPE("CteRecepcao")},
    {"enviarctSinc_soap.xml", FB_CTE_ENVELOPE("CteRecepcaoSinc")},
    {"consultarecibo_soap.xml", FB_CTE_ENVELOPE("CteRetRecepcao")},
};
#undef FB_CTE_ENVELOPE

}  // namespace

std::string_view TemplateRequisicaoCTe(std::string_view nome) {
  for (const auto& [n, texto] : kRequisicoes)
    if (n == nome) return texto;
  return {};
}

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
      for (const auto& [nome, texto] : kRequisicoes) {
        fb::writeFileAtomic(pasta / nome, texto);
        escritos.push_back(pasta / nome);
      }
    }
  }
  return escritos;
}

}  // namespace fb::cte
