// The NF-e component's requests for manual version vm60, built byte for byte from its request
// templates and signed by the outside-server layer, the way the component does it: sign the
// element, drop the XML declaration and line breaks, wrap, prepare, put in the envelope, call.
#pragma once

#include <string>

#include "common/Format.h"
#include "common/Text.h"
#include "platform/server/KarstFamilies.h"

namespace nferequests {

inline const std::string N = "http://www.portalfiscal.inf.br/nfe";
inline const std::string S12 = "http://www.w3.org/2003/05/soap-envelope";

// Prefixed envelope form of the vm60 ".soap" templates.
inline std::string envelope(const std::string& prefix, const std::string& service) {
  return "<soap:Envelope xmlns:soap=\"" + S12 + "\" xmlns:" + prefix + "=\"" + N + "/wsdl/" + service +
         "\"><soap:Header/><soap:Body><" + prefix + ":nfeDadosMsg>%s</" + prefix + ":nfeDadosMsg></soap:Body></soap:Envelope>";
}

inline const std::string kPedidoStatusSoap = envelope("nfes", "NFeStatusServico4");
inline const std::string kPedidoStatus =
    "<consStatServ xmlns=\"" + N + "\" versao=\"4.00\"><tpAmb>%s</tpAmb><cUF>%s</cUF><xServ>STATUS</xServ></consStatServ>";
inline const std::string kPedidoEnviarNFeSoap = envelope("nfe", "NFeAutorizacao4");
inline const std::string kPedidoEnviarNota =
    "<enviNFe xmlns=\"" + N + "\" versao=\"4.00\"><idLote>%s</idLote><indSinc>0</indSinc>%s%s</enviNFe>";
inline const std::string kAssinarNota = "<NFe xmlns=\"" + N + "\">%s%s</NFe>";
inline const std::string kConsultaReciboSoap = envelope("nfer", "NFeRetAutorizacao4");
inline const std::string kConsultaRecibo =
    "<consReciNFe xmlns=\"" + N + "\" versao=\"4.00\"><tpAmb>%s</tpAmb><nRec>%s</nRec></consReciNFe>";
inline const std::string kConsultaNFSoap = envelope("nfec", "NFeConsultaProtocolo4");
inline const std::string kConsultaNF =
    "<consSitNFe xmlns=\"" + N + "\" versao=\"4.00\"><tpAmb>%s</tpAmb><xServ>CONSULTAR</xServ><chNFe>%s</chNFe></consSitNFe>";
inline const std::string kEnvioEventoSoap = envelope("nfer", "NFeRecepcaoEvento4");
inline const std::string kEnvEvento = "<envEvento xmlns=\"" + N + "\" versao=\"1.00\"><idLote>%s</idLote>%s</envEvento>";
inline const std::string kAssinarEvento = "<evento xmlns=\"" + N + "\" versao=\"1.00\">%s%s</evento>";
inline const std::string kEventoCancelar =
    "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb>%s<chNFe>%s</chNFe><dhEvento>%s</dhEvento>"
    "<tpEvento>%s</tpEvento><nSeqEvento>%s</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
    "<descEvento>Cancelamento</descEvento><nProt>%s</nProt><xJust>%s</xJust></detEvento></infEvento>";
inline const std::string kEventoCCe =
    "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb>%s<chNFe>%s</chNFe><dhEvento>%s</dhEvento>"
    "<tpEvento>110110</tpEvento><nSeqEvento>%s</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
    "<descEvento>Carta de Correcao</descEvento><xCorrecao>%s</xCorrecao><xCondUso>A Carta de Correcao e disciplinada pelo "
    "paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de dezembro de 1970 e pode ser utilizada para regularizacao de erro "
    "ocorrido na emissao de documento fiscal, desde que o erro nao esteja relacionado com: I - as variaveis que determinam "
    "o valor do imposto tais como: base de calculo, aliquota, diferenca de preco, quantidade, valor da operacao ou da "
    "prestacao; II - a correcao de dados cadastrais que implique mudanca do remetente ou do destinatario; III - a data de "
    "emissao ou de saida.</xCondUso></detEvento></infEvento>";
inline const std::string kEventoManifestacaoCnpj =
    "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb><CNPJ>%s</CNPJ><chNFe>%s</chNFe><dhEvento>%s</dhEvento>"
    "<tpEvento>%s</tpEvento><nSeqEvento>%s</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
    "<descEvento>%s</descEvento><xJust>%s</xJust></detEvento></infEvento>";
inline const std::string kInfInut =
    "<infInut Id=\"%s\"><tpAmb>%s</tpAmb><xServ>INUTILIZAR</xServ><cUF>%s</cUF><ano>%s</ano>%s<mod>%s</mod>"
    "<serie>%s</serie><nNFIni>%s</nNFIni><nNFFin>%s</nNFFin><xJust>%s</xJust></infInut>";
inline const std::string kAssinarInutilizacao = "<inutNFe xmlns=\"" + N + "\" versao=\"4.00\">%s%s</inutNFe>";
inline const std::string kPedidoInutilizarSoap = envelope("nfe", "NFeInutilizacao4");

// "<?xml version="1.0"?>" once, then every CR LF: what the component strips from signed text.
inline std::string limparAssinatura(std::string s) {
  auto p = s.find("<?xml version=\"1.0\"?>");
  if (p != std::string::npos) s.erase(p, 21);
  return fb::replaceAll(s, "\r\n", "");
}

// The first element of the reply named `name` (with the declarations in scope), as the
// component's reply extraction gives it; the reply itself when there is none.
inline std::string extrair(fb::platform::TqbkKarstUtils& u, const std::string& reply, const std::string& name) {
  std::string r;
  try {
    if (u.ConsultarXPath(reply, "//*[local-name()=\"" + name + "\"]", false, "", r)) return r;
  } catch (...) {
  }
  return reply;
}

}  // namespace nferequests
