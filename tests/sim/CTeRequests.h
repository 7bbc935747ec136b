// The CT-e component's requests of layout 3.00, built from its request templates the way the
// component fills them (sign the element, drop the declaration and line breaks, wrap, put in the
// envelope), and a small road CT-e that validates against the official schema once signed.
#pragma once

#include <string>

#include "tests/platform/NFeSample.h"

namespace cterequests {

// The CT-e namespace, and the stem of each service's WSDL namespace. It stays above the templates:
// they are built from it when the program starts, and inline variables of one header are
// initialised in the order they are defined.
inline const std::string C = "http://www.portalfiscal.inf.br/cte";
inline const std::string S12 = "http://www.w3.org/2003/05/soap-envelope";

// The SOAP 1.2 envelope of a service: header with cUF and versaoDados, the message in the body.
inline std::string envelope(const std::string& service) {
  // The service name is fixed here and three slots stay open, in the order cUF, versaoDados and
  // message. envelope("CteConsulta") puts the namespace ending in /cte/wsdl/CteConsulta on both
  // cteCabecMsg and cteDadosMsg, so header and body cannot name different services. The message
  // goes in as raw text, so it must be well-formed XML without a declaration, or plain text such
  // as Base64.
  return "<soap12:Envelope xmlns:soap12=\"" + S12 + "\"><soap12:Header><cteCabecMsg xmlns=\"" + C + "/wsdl/" + service +
         "\"><cUF>%s</cUF><versaoDados>%s</versaoDados></cteCabecMsg></soap12:Header><soap12:Body><cteDadosMsg xmlns=\"" +
         C + "/wsdl/" + service + "\">%s</cteDadosMsg></soap12:Body></soap12:Envelope>";
}

inline const std::string kEnviarSoap = envelope("CteRecepcao");
// Its cteDadosMsg takes packed text instead of an XML element; the envelope is built like the
// others.
inline const std::string kEnviarSincSoap = envelope("CteRecepcaoSinc");
inline const std::string kConsultaReciboSoap = envelope("CteRetRecepcao");
inline const std::string kConsultaSoap = envelope("CteConsulta");
inline const std::string kEventoSoap = envelope("CteRecepcaoEvento");
inline const std::string kInutilizarSoap = envelope("CteInutilizacao");
inline const std::string kCancelarSoap = envelope("CteCancelamento");

// The second slot takes one or more signed CTe elements side by side. Each brings its own xmlns,
// so they keep the bytes they were signed with.
inline const std::string kEnviCTe = "<enviCTe xmlns=\"" + C + "\" versao=\"3.00\"><idLote>%s</idLote>%s</enviCTe>";
// The slots are the infCte and what follows it, the signature's place. The second is filled with
// an empty text when the document is still to be signed.
inline const std::string kAssinarCT = "<CTe xmlns=\"" + C + "\">%s%s</CTe>";
inline const std::string kConsultaRecibo =
    "<consReciCTe xmlns=\"" + C + "\" versao=\"3.00\"><tpAmb>%s</tpAmb><nRec>%s</nRec></consReciCTe>";
inline const std::string kConsultaSituacao = "<consSitCTe xmlns=\"" + C +
                                             "\" versao=\"3.00\"><tpAmb>%s</tpAmb><xServ>CONSULTAR</xServ>"
                                             "<chCTe>%s</chCTe></consSitCTe>";
// Ten slots, with the type's own detail block last. The element has no xmlns of its own and takes
// the CT-e namespace from kAssinarEvento, so it is put in that wrapper before it is signed: the
// namespace is part of what the digest covers.
inline const std::string kEvento =
    "<infEvento Id=\"%s\"><cOrgao>%s</cOrgao><tpAmb>%s</tpAmb><CNPJ>%s</CNPJ><chCTe>%s</chCTe><dhEvento>%s</dhEvento>"
    "<tpEvento>%s</tpEvento><nSeqEvento>%s</nSeqEvento><detEvento versaoEvento=\"%s\">%s</detEvento></infEvento>";
inline const std::string kAssinarEvento = "<eventoCTe xmlns=\"" + C + "\" versao=\"%s\">%s%s</eventoCTe>";
inline const std::string kDetCancelamento =
    "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>%s</nProt><xJust>%s</xJust></evCancCTe>";
// Only the group, the field and the new value vary. The condition of use is one fixed text cut
// into adjacent literals, so the space that ends a piece is part of the text; without it two words
// would run together.
inline const std::string kDetCCe =
    "<evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao><grupoAlterado>%s</grupoAlterado>"
    "<campoAlterado>%s</campoAlterado><valorAlterado>%s</valorAlterado></infCorrecao><xCondUso>A Carta de Correcao e "
    "disciplinada pelo Art. 58-B do CONVENIO/SINIEF 06/89: Fica permitida a utilizacao de carta de correcao, para "
    "regularizacao de erro ocorrido na emissao de documentos fiscais relativos a prestacao de servico de transporte, desde "
    "que o erro nao esteja relacionado com: I - as variaveis que determinam o valor do imposto tais como: base de calculo, "
    "aliquota, diferenca de preco, quantidade, valor da prestacao;II - a correcao de dados cadastrais que implique mudanca "
    "do emitente, tomador, remetente ou do destinatario;III - a data de emissao ou de saida.</xCondUso></evCCeCTe>";
// xJust, vICMS, vTPrest, vCarga, toma, UF of the taker, its CNPJ element, IE, modal, UFIni, UFFim, tpCTe, dhEmi.
inline const std::string kDetEpec =
    "<evEPECCTe><descEvento>EPEC</descEvento><xJust>%s</xJust><vICMS>%s</vICMS><vTPrest>%s</vTPrest><vCarga>%s</vCarga>"
    "<toma4><toma>%s</toma><UF>%s</UF>%s<IE>%s</IE></toma4><modal>%s</modal><UFIni>%s</UFIni><UFFim>%s</UFFim>"
    "<tpCTe>%s</tpCTe><dhEmi>%s</dhEmi></evEPECCTe>";
// The Id repeats values that also stand in the elements, but padded: series 1 is "001" in the Id
// and "1" in serie, and the two numbers take nine digits each in the Id. A change to one side
// needs the other.
inline const std::string kInfInut =
    "<infInut Id=\"%s\"><tpAmb>%s</tpAmb><xServ>INUTILIZAR</xServ><cUF>%s</cUF><ano>%s</ano><CNPJ>%s</CNPJ><mod>%s</mod>"
    "<serie>%s</serie><nCTIni>%s</nCTIni><nCTFin>%s</nCTFin><xJust>%s</xJust></infInut>";
inline const std::string kAssinarInutilizacao = "<inutCTe xmlns=\"" + C + "\" versao=\"3.00\">%s%s</inutCTe>";
// The cancellation of the layouts before 3.00.
inline const std::string kInfCanc =
    "<infCanc Id=\"%s\"><tpAmb>%s</tpAmb><xServ>CANCELAR</xServ><chCTe>%s</chCTe><nProt>%s</nProt><xJust>%s</xJust>"
    "</infCanc>";
// The version is written in the template, 1.04, and does not follow the 3.00 of the other
// messages.
inline const std::string kAssinarCancelamento = "<cancCTe xmlns=\"" + C + "\" versao=\"1.04\">%s%s</cancCTe>";

// 44-digit key: cUF 35, issue month 2401, the CNPJ, model 57, series 1, the number, tpEmis.
inline std::string accessKey(const std::string& cnpj, long long nCT, const std::string& tpEmis = "1") {
  // The pieces add up to 43 digits: 6 for state and month, 14 of the CNPJ, 2 of the model, 3 of
  // the series, 9 of the number, 1 of tpEmis and 8 of the code. So the CNPJ must come as 14 bare
  // digits and tpEmis as a single one; another length shifts what follows.
  std::string k = "352401" + cnpj + "57" + "001" + nfesample::pad(nCT, 9) + tpEmis + "00000001";
  // The check digit is computed over those 43 and becomes the 44th.
  return k + nfesample::checkDigit(k);
}

// An unsigned road CT-e of layout 3.00 (homologation) issued by the CNPJ.
inline std::string cte(const std::string& cnpj, long long nCT, const std::string& tpEmis = "1") {
  // Fields inside the document repeat parts of this key: cUF 35, dhEmi in January 2024, model 57,
  // series 1, cCT 00000001, the number, tpEmis and the CNPJ. Changing one of them in accessKey or
  // in the text below means changing it in both.
  std::string key = accessKey(cnpj, nCT, tpEmis);
  // The number is written without padding here, while the key has it in nine digits: 7 gives nCT 7
  // and 000000007 in the key. cDV is key.substr(43), the last digit alone. The amounts agree with
  // each other: 12.00% of the base of 500.00 is the vICMS of 60.00, and the single component of
  // 500.00 is the whole vTPrest.
  return "<CTe xmlns=\"" + C + "\"><infCte versao=\"3.00\" Id=\"CTe" + key +
         "\"><ide><cUF>35</cUF><cCT>00000001</cCT><CFOP>5353</CFOP><natOp>PRESTACAO DE SERVICO DE TRANSPORTE</natOp>"
         "<mod>57</mod><serie>1</serie><nCT>" + std::to_string(nCT) +
         "</nCT><dhEmi>2024-01-15T10:30:00-03:00</dhEmi><tpImp>1</tpImp><tpEmis>" + tpEmis + "</tpEmis><cDV>" +
         key.substr(43) +
         "</cDV><tpAmb>2</tpAmb><tpCTe>0</tpCTe><procEmi>0</procEmi><verProc>fiscobot 1.0</verProc><cMunEnv>3550308</cMunEnv>"
         "<xMunEnv>SAO PAULO</xMunEnv><UFEnv>SP</UFEnv><modal>01</modal><tpServ>0</tpServ><cMunIni>3550308</cMunIni>"
         "<xMunIni>SAO PAULO</xMunIni><UFIni>SP</UFIni><cMunFim>3304557</cMunFim><xMunFim>RIO DE JANEIRO</xMunFim>"
         "<UFFim>RJ</UFFim><retira>1</retira><indIEToma>1</indIEToma><toma3><toma>0</toma></toma3></ide><emit><CNPJ>" +
         cnpj +
         "</CNPJ><IE>123456789012</IE><xNome>TRANSPORTADORA DE TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr>"
         "<nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><CEP>01001000</CEP><UF>SP</UF>"
         "</enderEmit></emit><rem><CNPJ>98765432000198</CNPJ><IE>987654321098</IE>"
         "<xNome>CT-E EMITIDO EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xNome><enderReme><xLgr>AVENIDA BRASIL</xLgr>"
         "<nro>200</nro><xBairro>JARDIM</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><CEP>01002000</CEP><UF>SP</UF>"
         "<cPais>1058</cPais><xPais>BRASIL</xPais></enderReme></rem><dest><CNPJ>45382175000149</CNPJ><IE>ISENTO</IE>"
         "<xNome>DESTINATARIO DE TESTE</xNome><enderDest><xLgr>RUA DO PORTO</xLgr><nro>10</nro><xBairro>CENTRO</xBairro>"
         "<cMun>3304557</cMun><xMun>RIO DE JANEIRO</xMun><CEP>20010000</CEP><UF>RJ</UF><cPais>1058</cPais>"
         "<xPais>BRASIL</xPais></enderDest></dest><vPrest><vTPrest>500.00</vTPrest><vRec>500.00</vRec><Comp>"
         "<xNome>FRETE PESO</xNome><vComp>500.00</vComp></Comp></vPrest><imp><ICMS><ICMS00><CST>00</CST><vBC>500.00</vBC>"
         "<pICMS>12.00</pICMS><vICMS>60.00</vICMS></ICMS00></ICMS></imp><infCTeNorm><infCarga><vCarga>10000.00</vCarga>"
         "<proPred>MERCADORIAS DIVERSAS</proPred><infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>1500.0000</qCarga>"
         "</infQ></infCarga><infDoc><infNFe><chave>35240198765432000198550010000000011000000019</chave></infNFe></infDoc>"
         "<infModal versaoModal=\"3.00\"><rodo><RNTRC>12345678</RNTRC></rodo></infModal></infCTeNorm></infCte></CTe>";
}

}  // namespace cterequests
