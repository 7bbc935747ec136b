// Covers and answers of the CL-e print tests, written out as the component and the stand-in
// write them (docs/cle-layout.md).
#pragma once

#include <string>
#include <vector>

#include "tests/platform/NFeSample.h"
#include "tests/platform/TestPki.h"

namespace clecapas {

inline const std::string kN = "http://www.portalfiscal.inf.br/nfe";
inline const std::string kChaveCLe = "35241211222333000181990000000000011000000015";

inline std::string chave(long long n) { return nfesample::accessKey(testpki::kCnpjEmpresa, n); }

inline std::string chaves(int quantos) {
  std::string out;
  for (int i = 1; i <= quantos; ++i) out += "<chvAcesso>" + chave(i) + "</chvAcesso>";
  return out;
}

inline std::string rodoviario(const std::string& carretas) {
  return "<rodoviario><pVeic>ABC1D23</pVeic><cUFVeic>SP</cUFVeic>" + carretas + "</rodoviario>";
}
inline const std::string kDuasCarretas =
    "<pCarreta>XYZ9A87</pCarreta><cUFCarreta>PR</cUFCarreta><pCarreta2>QWE1R23</pCarreta2><cUFCarreta2>SC</cUFCarreta2>";

// A cover: the carrier's document element (CNPJ or CPF), the mode block, the CLe block and the keys.
inline std::string capa(const std::string& documento, const std::string& modo, const std::string& cle,
                        const std::string& chvs) {
  return "<enviCLe xmlns=\"" + kN + "\" versao=\"1.00\"><tpAmb>2</tpAmb><transportador>" + documento +
         "<xNome>TRANSPORTES A &amp; B LTDA</xNome><xFant>A&amp;B</xFant></transportador><mdTransp>" + modo +
         "</mdTransp>" + cle + chvs + "</enviCLe>";
}
inline const std::string kCLeSPRJ = "<CLe><cUFOrigem>SP</cUFOrigem><cUFDestino>RJ</cUFDestino></CLe>";
inline const std::string kCnpj = "<CNPJ>11222333000181</CNPJ>";

// The authority's answer; an empty reason leaves xMotivo out.
inline std::string resposta(const std::string& cStat = "129", const std::string& xMotivo = "CL-e autorizada") {
  return "<retCadCLe xmlns=\"" + kN + "\" versao=\"1.00\"><tpAmb>2</tpAmb><verAplic>AUTHSIM_1.0</verAplic><cStat>" +
         cStat + "</cStat>" + (xMotivo.empty() ? std::string() : "<xMotivo>" + xMotivo + "</xMotivo>") +
         "<chvCLe>" + kChaveCLe + "</chvCLe><dhRecbto>2024-12-01T10:00:00-03:00</dhRecbto></retCadCLe>";
}

}  // namespace clecapas
