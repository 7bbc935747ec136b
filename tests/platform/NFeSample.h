// A small NF-e of layout 4.00 (homologation) that validates against the official schema once
// signed, with any number of items; the access key carries a correct check digit.
#pragma once

#include <string>

namespace nfesample {

// Weighs the digits from the right with 2 to 9, sums them and takes the sum modulo 11. For "12"
// that is 2*2 + 1*3 = 7, remainder 7, digit 11 - 7 = 4. The characters must be decimal digits;
// nothing checks them or the length.
inline std::string checkDigit(const std::string& key43) {
  int sum = 0, w = 2;
  for (auto it = key43.rbegin(); it != key43.rend(); ++it) {
    sum += (*it - '0') * w;
    // Eight weights in turn: the ninth digit from the right weighs 2 again.
    w = w == 9 ? 2 : w + 1;
  }
  int r = sum % 11;
  // Remainders 0 and 1 would give 11 and 10, two characters instead of one, so both become 0.
  int dv = (r == 0 || r == 1) ? 0 : 11 - r;
  return std::to_string(dv);
}

// Fills with zeros on the left and never cuts: pad(7, 3) is "007", pad(1234, 3) stays "1234". The
// width is compared first because the subtraction is unsigned and would wrap around.
inline std::string pad(long long v, std::size_t width) {
  std::string s = std::to_string(v);
  return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// 44-digit key: cUF 35, issue month 2405, the CNPJ, model 55, series 1, the number, tpEmis 1.
inline std::string accessKey(const std::string& cnpj, long long nNF, const std::string& cNF = "12345678") {
  // The parts add up to 43 digits (6 + 14 + 2 + 3 + 9 + 1 + 8) only with a CNPJ of 14 digits, a
  // number of at most nine and a cNF of eight.
  std::string k = "352405" + cnpj + "55" + "001" + pad(nNF, 9) + "1" + cNF;
  return k + checkDigit(k);
}

inline std::string nfe(const std::string& cnpj, long long nNF, int items = 1) {
  // Takes the default cNF, since the text below writes 12345678 in its own cNF element; change one
  // and the other must follow.
  std::string key = accessKey(cnpj, nNF);
  std::string det;
  // Items are numbered from 1; with items at 0 or below no det element is written.
  for (int i = 1; i <= items; ++i)
    det += "<det nItem=\"" + std::to_string(i) +
           "\"><prod><cProd>" + pad(i, 3) +
           "</cProd><cEAN>SEM GTIN</cEAN><xProd>PRODUTO DE TESTE ÁGUA &amp; SABÃO " + std::to_string(i) +
           "</xProd><NCM>84713012</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom>"
           "<vUnCom>100.00</vUnCom><vProd>100.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib>"
           "<qTrib>1.0000</qTrib><vUnTrib>100.00</vUnTrib><indTot>1</indTot></prod><imposto><ICMS><ICMS00>"
           "<orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>100.00</vBC><pICMS>18.00</pICMS><vICMS>18.00</vICMS>"
           "</ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>100.00</vBC><pPIS>1.65</pPIS><vPIS>1.65</vPIS>"
           "</PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>100.00</vBC><pCOFINS>7.60</pCOFINS>"
           "<vCOFINS>7.60</vCOFINS></COFINSAliq></COFINS></imposto></det>";
  // The Id is "NFe" plus the 44 digits, 47 characters, the length the token tests cut out as the
  // signature's reference. The cDV is what follows the 43rd digit of the key, a single digit only
  // while the key is 44 long.
  return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe" + key +
         "\"><ide><cUF>35</cUF><cNF>12345678</cNF><natOp>VENDA DE MERCADORIA</natOp><mod>55</mod><serie>1</serie>"
         "<nNF>" + std::to_string(nNF) +
         "</nNF><dhEmi>2024-05-10T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
         "<tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>" + key.substr(43) +
         "</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>0</indFinal><indPres>1</indPres><procEmi>0</procEmi>"
         "<verProc>1.0</verProc></ide><emit><CNPJ>" + cnpj +
         "</CNPJ><xNome>EMPRESA TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>100</nro>"
         "<xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01001000</CEP>"
         "<cPais>1058</cPais><xPais>BRASIL</xPais></enderEmit><IE>123456789012</IE><CRT>3</CRT></emit>"
         "<dest><CNPJ>45382175000149</CNPJ><xNome>NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xNome>"
         "<enderDest><xLgr>AVENIDA PAULISTA</xLgr><nro>1000</nro><xBairro>BELA VISTA</xBairro><cMun>3550308</cMun>"
         "<xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01310100</CEP><cPais>1058</cPais><xPais>BRASIL</xPais></enderDest>"
         "<indIEDest>9</indIEDest></dest>" +
         det +
         "<total><ICMSTot><vBC>100.00</vBC><vICMS>18.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP>"
         "<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>100.00</vProd>"
         "<vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI>"
         "<vIPIDevol>0.00</vIPIDevol><vPIS>1.65</vPIS><vCOFINS>7.60</vCOFINS><vOutro>0.00</vOutro>"
         "<vNF>100.00</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag>"
         "<vPag>100.00</vPag></detPag></pag></infNFe></NFe>";
}

}  // namespace nfesample
