#include "fiscal/mdfe/qbkMDFeTemplates.h"

#include <utility>

namespace fb::mdfe {

namespace {

// SOAP 1.2 envelope of a service of the national layout: header (cUF, versaoDados) and body.
#define FB_MDFE_ENVELOPE(servico)                                                                                   \
  "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Header>"                      \
  "<mdfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/" servico "\"><cUF>%s</cUF>"                     \
  "<versaoDados>%s</versaoDados></mdfeCabecMsg></soap12:Header><soap12:Body>"                                      \
  "<mdfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/" servico "\">%s</mdfeDadosMsg></soap12:Body>"   \
  "</soap12:Envelope>"

// The ten values every event starts with: Id, cOrgao, tpAmb, the issuer tag, chMDFe, dhEvento,
// tpEvento, nSeqEvento, the layout version and the protocol; the detail group closes it.
#define FB_MDFE_EVENTO(detalhe)                                                                                     \
  "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb>%s<chMDFe>%s</chMDFe><dhEvento>%s</dhEvento>"          \
  "<tpEvento>%s</tpEvento><nSeqEvento>%s</nSeqEvento><detEvento versaoEvento=\"%s\">" detalhe "</detEvento>"        \
  "</infEvento>"

const std::pair<std::string_view, std::string_view> kTemplates[] = {
    // Layout version; the MDF-e.
    {"estruturaEnvio.txt",
     "<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"%s\"><idLote>0</idLote>%s</enviMDFe>"},
    {"envio.soap", FB_MDFE_ENVELOPE("MDFeRecepcao")},
    // Layout version; tpAmb; receipt.
    {"pedido_consultarecibo.xml",
     "<consReciMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"%s\"><tpAmb>%s</tpAmb><nRec>%s</nRec>"
     "</consReciMDFe>"},
    {"pedido_consultarecibo.soap", FB_MDFE_ENVELOPE("MDFeRetRecepcao")},
    // Layout version; tpAmb; access key.
    {"pedido_consultamdfe.xml",
     "<consSitMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"%s\"><tpAmb>%s</tpAmb>"
     "<xServ>CONSULTAR</xServ><chMDFe>%s</chMDFe></consSitMDFe>"},
    {"pedido_consultamdfe.soap", FB_MDFE_ENVELOPE("MDFeConsulta")},
    // Layout version; MDFe; protMDFe.
    {"envioxml_dest.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc xmlns=\"http://www.portalfiscal.inf.br/mdfe\" "
     "versao=\"%s\">%s%s</mdfeProc>"},
    {"elementospermitidosc.txt", "enviMDFe\r\nMDFe\r\ninfMDFe\r\ninfMDFeSupl\r\neventoMDFe\r\ninfEvento\r\n"},
    // Then the justification.
    {"evento_cancelar.xml",
     FB_MDFE_EVENTO("<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>%s</nProt><xJust>%s</xJust>"
                    "</evCancMDFe>")},
    // Then the closing date, its state code and its municipality code.
    {"evento_encerrar.xml",
     FB_MDFE_EVENTO("<evEncMDFe><descEvento>Encerramento</descEvento><nProt>%s</nProt><dtEnc>%s</dtEnc>"
                    "<cUF>%s</cUF><cMun>%s</cMun></evEncMDFe>")},
    // Then the loading municipality's code and name, and the infDoc elements.
    {"evento_inclusaodfe.xml",
     FB_MDFE_EVENTO("<evIncDFeMDFe><descEvento>Inclusao DF-e</descEvento><nProt>%s</nProt>"
                    "<cMunCarrega>%s</cMunCarrega><xMunCarrega>%s</xMunCarrega>%s</evIncDFeMDFe>")},
    // Layout version; infEvento.
    {"evento_envio.xml", "<eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"%s\">%s</eventoMDFe>"},
    {"evento_envio.soap", FB_MDFE_ENVELOPE("MDFeRecepcaoEvento")},
    // The signed event; the authority's answer.
    {"eventoxml_dest.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" "
     "versao=\"3.00\">%s%s</procEventoMDFe>"},
};

#undef FB_MDFE_ENVELOPE
#undef FB_MDFE_EVENTO

}  // namespace

const std::vector<std::string_view>& NomesTemplatesMDFe() {
  static const std::vector<std::string_view> nomes = [] {
    std::vector<std::string_view> r;
    for (const auto& [nome, texto] : kTemplates) r.push_back(nome);
    return r;
  }();
  return nomes;
}

std::string_view TemplateMDFe(std::string_view nome) {
  for (const auto& [n, texto] : kTemplates)
    if (n == nome) return texto;
  return {};
}

}  // namespace fb::mdfe
