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

constexpr const char* kEnvioEvento =
    "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb><CNPJ>%s</CNPJ><chCTe>%s</chCTe><dhEvento>%s</dhEvento>"
    "<tpEvento>%s</tpEvento><nSeqEvento>%s</nSeqEvento><detEvento versaoEvento=\"%s\">%s</detEvento></infEvento>";
constexpr const char* kAssinarEvento = "<eventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"%s\">%s%s</eventoCTe>";

constexpr std::pair<std::string_view, std::string_view> kRequisicoes[] = {
    {"assinar_ct.xml", "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">%s%s</CTe>"},
    {"consultarecibo.xml",
     "<consReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>%s</tpAmb><nRec>%s</nRec>"
     "</consReciCTe>"},
    {"enviarct_soap.xml", FB_CTE_ENVELOPE("CteRecepcao")},
    {"enviarctSinc_soap.xml", FB_CTE_ENVELOPE("CteRecepcaoSinc")},
    {"consultarecibo_soap.xml", FB_CTE_ENVELOPE("CteRetRecepcao")},
    // The situation of a CT-e by its key (tpAmb, key) and its envelope.
    {"consultasituacao.xml",
     "<consSitCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>%s</tpAmb>"
     "<xServ>CONSULTAR</xServ><chCTe>%s</chCTe></consSitCTe>"},
    {"consultasituacao_soap.xml", FB_CTE_ENVELOPE("CteConsulta")},
    // Events: the event (Id, cOrgao, tpAmb, CNPJ, chCTe, dhEvento, tpEvento, nSeqEvento, event
    // version, detail), its signing wrapper (version, event, an empty text), its envelope and the
    // cancellation's detail (protocol, escaped justification).
    {"envioEvento.xml", kEnvioEvento},
    {"assinarEvento.xml", kAssinarEvento},
    {"envioEventoCT_soap.xml", FB_CTE_ENVELOPE("CteRecepcaoEvento")},
    {"envioCancelamentoEvento.xml",
     "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>%s</nProt><xJust>%s</xJust></evCancCTe>"},
    // Voiding: the request (Id, tpAmb, cUF, year, CNPJ, model, series, first and last number,
    // escaped justification), its signing wrapper, its envelope and the voiding file
    // procInutCTe { signed inutCTe, retInutCTe }.
    {"inutilizarct.xml",
     "<infInut Id=\"%s\"><tpAmb>%s</tpAmb><xServ>INUTILIZAR</xServ><cUF>%s</cUF><ano>%s</ano><CNPJ>%s</CNPJ>"
     "<mod>%s</mod><serie>%s</serie><nCTIni>%s</nCTIni><nCTFin>%s</nCTFin><xJust>%s</xJust></infInut>"},
    {"assinar_inutilizacao.xml", "<inutCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">%s%s</inutCTe>"},
    {"inutilizarct_soap.xml", FB_CTE_ENVELOPE("CteInutilizacao")},
    {"inutxml_dest.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
     "<procInutCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">%s%s</procInutCTe>"},
};

// The EPEC folder beside the state folders of a version ("<version>/EPEC/").
constexpr std::pair<std::string_view, std::string_view> kEpec[] = {
    {"envioEvento.xml", kEnvioEvento},
    {"assinarEpec.xml", kAssinarEvento},
    // cUF, the full version text, the signed EPEC.
    {"pedido_enviarepeccte.soap", FB_CTE_ENVELOPE("CteRecepcaoEvento")},
    // xJust, vICMS, vTPrest, vCarga, taker code, taker UF, taker document element, taker IE
    // element (empty for a taker without IE), modal, UFIni, UFFim, tpCTe, dhEmi.
    {"envioxml_epec.xml",
     "<evEPECCTe><descEvento>EPEC</descEvento><xJust>%s</xJust><vICMS>%s</vICMS><vTPrest>%s</vTPrest>"
     "<vCarga>%s</vCarga><toma4><toma>%s</toma><UF>%s</UF>%s%s</toma4><modal>%s</modal><UFIni>%s</UFIni>"
     "<UFFim>%s</UFFim><tpCTe>%s</tpCTe><dhEmi>%s</dhEmi></evEPECCTe>"},
    {"envioEpec_cnpj.xml", "<CNPJ>%s</CNPJ>"},
    {"envioEpec_cpf.xml", "<CPF>%s</CPF>"},
    // The organ that receives each state's EPEC: the CT-e's virtual contingency authorities (the
    // states that SVRS or RS authorise go to SVC-SP, 35; the others to SVC-RS, 43).
    {"Contingencia.ini",
     "[CONTINGENCIA]\r\nAC=35\r\nAL=35\r\nAM=35\r\nAP=43\r\nBA=35\r\nCE=35\r\nDF=35\r\nES=35\r\nGO=35\r\n"
     "MA=35\r\nMG=43\r\nMS=43\r\nMT=43\r\nPA=35\r\nPB=35\r\nPE=43\r\nPI=35\r\nPR=43\r\nRJ=35\r\nRN=35\r\n"
     "RO=35\r\nRR=43\r\nRS=35\r\nSC=35\r\nSE=35\r\nSP=43\r\nTO=35\r\n"},
};
#undef FB_CTE_ENVELOPE

// The templates are the program's own texts, installed again at every start: a file that already
// holds its text is left alone, and one written need not wait for the disk, since a crash can at
// worst leave a short file that the next start finds different and writes again.
void instalarTemplate(const std::filesystem::path& arquivo, std::string_view texto) {
  if (!fb::fileHolds(arquivo, texto)) fb::writeRebuildableFileAtomic(arquivo, texto);
}

}  // namespace

std::string_view TemplateRequisicaoCTe(std::string_view nome) {
  for (const auto& [n, texto] : kRequisicoes)
    if (n == nome) return texto;
  return {};
}

std::string_view TemplateEpecCTe(std::string_view nome) {
  for (const auto& [n, texto] : kEpec)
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
        instalarTemplate(pasta / nome, TemplateDestinatarioCTe(nome));
        escritos.push_back(pasta / nome);
      }
      for (const auto& [nome, texto] : kRequisicoes) {
        instalarTemplate(pasta / nome, texto);
        escritos.push_back(pasta / nome);
      }
    }
    const auto epec = home / "CTE" / "Templates" / versao / "EPEC";
    std::filesystem::create_directories(epec);
    for (const auto& [nome, texto] : kEpec) {
      instalarTemplate(epec / nome, texto);
      escritos.push_back(epec / nome);
    }
  }
  return escritos;
}

}  // namespace fb::cte
