// Manifests of the official MDF-e layout 3.00 for the tests (road, air, waterway and rail), the
// lot, receipt-query and event messages of that layout, and their SOAP 1.2 envelopes with the
// mdfeCabecMsg header. Built unsigned; `assinar` signs through the outside-server layer, the
// signature last in MDFe so that the QR-code supplement stands between infMDFe and the signature
// (vm30a).
#pragma once

#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "platform/server/KarstFamilies.h"
#include "tests/platform/NFeSample.h"

namespace mdferequests {

inline const std::string M = "http://www.portalfiscal.inf.br/mdfe";
inline const std::string S12 = "http://www.w3.org/2003/05/soap-envelope";

// The SOAP 1.2 envelope of a service: header with cUF and versaoDados, the message in the body.
// Placeholders: cUF, layout version, message.
inline std::string envelope(const std::string& service) {
  return "<soap12:Envelope xmlns:soap12=\"" + S12 + "\"><soap12:Header><mdfeCabecMsg xmlns=\"" + M + "/wsdl/" + service +
         "\"><cUF>%s</cUF><versaoDados>%s</versaoDados></mdfeCabecMsg></soap12:Header><soap12:Body><mdfeDadosMsg xmlns=\"" +
         M + "/wsdl/" + service + "\">%s</mdfeDadosMsg></soap12:Body></soap12:Envelope>";
}

inline const std::string kEnvioSoap = envelope("MDFeRecepcao");
inline const std::string kConsultaReciboSoap = envelope("MDFeRetRecepcao");
inline const std::string kEventoSoap = envelope("MDFeRecepcaoEvento");
inline const std::string kConsultaSoap = envelope("MDFeConsulta");

// Lot (placeholders: idLote, the MDFe) and receipt query (tpAmb, nRec).
inline const std::string kEnviMDFe = "<enviMDFe xmlns=\"" + M + "\" versao=\"3.00\"><idLote>%s</idLote>%s</enviMDFe>";
inline const std::string kConsultaRecibo =
    "<consReciMDFe xmlns=\"" + M + "\" versao=\"3.00\"><tpAmb>%s</tpAmb><nRec>%s</nRec></consReciMDFe>";
// The situation of a manifest by its key (tpAmb, chMDFe).
inline const std::string kConsSit = "<consSitMDFe xmlns=\"" + M +
                                    "\" versao=\"3.00\"><tpAmb>%s</tpAmb><xServ>CONSULTAR</xServ><chMDFe>%s</chMDFe>"
                                    "</consSitMDFe>";
// An event: Id, cOrgao, tpAmb, CNPJ, chMDFe, dhEvento, tpEvento, nSeqEvento, the detail group.
inline const std::string kEvento =
    "<eventoMDFe xmlns=\"" + M + "\" versao=\"3.00\"><infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb>"
    "<CNPJ>%s</CNPJ><chMDFe>%s</chMDFe><dhEvento>%s</dhEvento><tpEvento>%s</tpEvento><nSeqEvento>%s</nSeqEvento>"
    "<detEvento versaoEvento=\"3.00\">%s</detEvento></infEvento></eventoMDFe>";
// Details: nProt, xJust / nProt, dtEnc, cUF, cMun / nProt, cMunCarrega, xMunCarrega, NF-e key.
inline const std::string kDetCancelamento =
    "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>%s</nProt><xJust>%s</xJust></evCancMDFe>";
inline const std::string kDetEncerramento =
    "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>%s</nProt><dtEnc>%s</dtEnc><cUF>%s</cUF><cMun>%s</cMun>"
    "</evEncMDFe>";
inline const std::string kDetInclusaoDFe =
    "<evIncDFeMDFe><descEvento>Inclusao DF-e</descEvento><nProt>%s</nProt><cMunCarrega>%s</cMunCarrega>"
    "<xMunCarrega>%s</xMunCarrega><infDoc><cMunDescarga>3304557</cMunDescarga><xMunDescarga>RIO DE JANEIRO"
    "</xMunDescarga><chNFe>%s</chNFe></infDoc></evIncDFeMDFe>";

enum class Modal { Rodoviario, Aereo, Aquaviario, Ferroviario };

struct Manifesto {
  std::string cnpj;              // issuer
  long long nMDF = 1;
  Modal modal = Modal::Rodoviario;
  std::string tpEmis = "1";      // 1 normal, 2 contingency
  std::string tpAmb = "2";
  std::string infCpl;            // complementary information (XML text as given); empty: none
  int nfes = 1;                  // NF-e keys in the unloading municipality
  std::string modalXml;          // the mode group infModal holds; empty: modalGroup(modal)
};

inline std::string modalCode(Modal m) {
  switch (m) {
    case Modal::Rodoviario: return "1";
    case Modal::Aereo: return "2";
    case Modal::Aquaviario: return "3";
    case Modal::Ferroviario: return "4";
  }
  return "1";
}

// 44-digit key: cUF 35, issue month 2401, the CNPJ, model 58, series 1, the number, tpEmis, cMDF.
inline std::string accessKey(const Manifesto& m) {
  std::string k = "352401" + m.cnpj + "58" + "001" + nfesample::pad(m.nMDF, 9) + m.tpEmis + "00000001";
  return k + nfesample::checkDigit(k);
}

// The mode group that infModal holds.
inline std::string modalGroup(Modal m) {
  switch (m) {
    case Modal::Rodoviario:
      return "<rodo><infANTT><RNTRC>12345678</RNTRC></infANTT><veicTracao><cInt>001</cInt><placa>ABC1D23</placa>"
             "<tara>8000</tara><capKG>20000</capKG><condutor><xNome>MOTORISTA DE TESTE</xNome><CPF>12345678909</CPF>"
             "</condutor><tpRod>02</tpRod><tpCar>02</tpCar><UF>SP</UF></veicTracao></rodo>";
    case Modal::Aereo:
      return "<aereo><nac>PR</nac><matr>GTA123</matr><nVoo>AB1234</nVoo><cAerEmb>SBGR</cAerEmb><cAerDes>SBGL</cAerDes>"
             "<dVoo>2024-01-16</dVoo></aereo>";
    case Modal::Aquaviario:
      return "<aquav><irin>PP1234</irin><tpEmb>01</tpEmb><cEmbar>EMB001</cEmbar><xEmbar>NAVIO DE TESTE</xEmbar>"
             "<nViag>12</nViag><cPrtEmb>BRSSZ</cPrtEmb><cPrtDest>BRRIO</cPrtDest></aquav>";
    case Modal::Ferroviario:
      return "<ferrov><trem><xPref>T123</xPref><xOri>SPO</xOri><xDest>RJO</xDest><qVag>1</qVag></trem><vag>"
             "<pesoBC>50.000</pesoBC><pesoR>48.000</pesoR><serie>ABC</serie><nVag>12345</nVag><TU>45.000</TU></vag>"
             "</ferrov>";
  }
  return {};
}

// An unsigned manifest of layout 3.00, without the QR-code supplement.
inline std::string mdfe(const Manifesto& m) {
  std::string key = accessKey(m);
  std::string docs;
  for (int i = 0; i < m.nfes; ++i)
    docs += "<infNFe><chNFe>" + nfesample::accessKey("98765432000198", 1000 + i) + "</chNFe></infNFe>";
  return "<MDFe xmlns=\"" + M + "\"><infMDFe versao=\"3.00\" Id=\"MDFe" + key + "\"><ide><cUF>35</cUF><tpAmb>" + m.tpAmb +
         "</tpAmb><tpEmit>1</tpEmit><mod>58</mod><serie>1</serie><nMDF>" + std::to_string(m.nMDF) +
         "</nMDF><cMDF>00000001</cMDF><cDV>" + key.substr(43) + "</cDV><modal>" + modalCode(m.modal) +
         "</modal><dhEmi>2024-01-15T10:30:00-03:00</dhEmi><tpEmis>" + m.tpEmis +
         "</tpEmis><procEmi>0</procEmi><verProc>fiscobot 1.0</verProc><UFIni>SP</UFIni><UFFim>RJ</UFFim>"
         "<infMunCarrega><cMunCarrega>3550308</cMunCarrega><xMunCarrega>SAO PAULO</xMunCarrega></infMunCarrega></ide>"
         "<emit><CNPJ>" + m.cnpj +
         "</CNPJ><IE>123456789012</IE><xNome>TRANSPORTADORA DE TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr>"
         "<nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><CEP>01001000</CEP><UF>SP</UF>"
         "</enderEmit></emit><infModal versaoModal=\"3.00\">" + (m.modalXml.empty() ? modalGroup(m.modal) : m.modalXml) +
         "</infModal><infDoc><infMunDescarga><cMunDescarga>3304557</cMunDescarga><xMunDescarga>RIO DE JANEIRO"
         "</xMunDescarga>" + docs +
         "</infMunDescarga></infDoc><tot><qNFe>" + std::to_string(m.nfes) +
         "</qNFe><vCarga>10000.00</vCarga><cUnid>01</cUnid><qCarga>1500.0000</qCarga></tot>" +
         (m.infCpl.empty() ? std::string() : "<infAdic><infCpl>" + m.infCpl + "</infCpl></infAdic>") +
         "</infMDFe></MDFe>";
}

// The QR-code query of a manifest: the address, "?chMDFe=", the key, "&tpAmb=", and with a
// signature "&sign=" and it.
inline std::string qrCode(const std::string& address, const std::string& key, const std::string& tpAmb,
                          const std::string& sign = {}) {
  return address + "?chMDFe=" + key + "&tpAmb=" + tpAmb + (sign.empty() ? std::string() : "&sign=" + sign);
}

// The manifest with its QR-code supplement right after infMDFe (the text in a CDATA section).
inline std::string comSuplemento(const std::string& mdfe, const std::string& qr) {
  std::string supl = "<infMDFeSupl><qrCodMDFe><![CDATA[" + qr + "]]></qrCodMDFe></infMDFeSupl>";
  auto p = mdfe.find("</infMDFe>");
  return mdfe.substr(0, p + 10) + supl + mdfe.substr(p + 10);
}

// Signs the element of the document whose Id the document's first Id attribute gives, as the
// component signs (AssinarMDFe: "infMDFe", the signature last in MDFe, after the supplement;
// AssinarEventoMDFe: "infEvento"), then drops the declaration and the line breaks.
inline std::string assinar(fb::platform::TqbkKarstX& karst, fb::platform::TqbkKarstUtils& utils, const std::string& doc,
                           const std::string& element) {
  std::string id = doc.substr(doc.find("Id=\"") + 4);
  id = id.substr(0, id.find('"'));
  karst.SignerSettings().ElementoAssinar = element;
  karst.SignerSettings().AssinaturaNoFimDoPai = element == "infMDFe";
  std::string s = karst.AssinarXml(utils.PrepararXml(doc), id);
  if (auto p = s.find("<?xml version=\"1.0\"?>"); p != std::string::npos) s.erase(p, 21);
  return fb::replaceAll(s, "\r\n", "");
}

}  // namespace mdferequests
