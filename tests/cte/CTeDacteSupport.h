// What the DACTE tests share: processed CT-e built the robot's way (the document dataset, signed
// through the outside-server layer, with the protocol the authority returns), the DACTE object
// wired to an outside server whose report operations are recorded, and the golden files.
#pragma once

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeDacte.h"
#include "fiscal/cte/qbkCTeUtils.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/KarstX.h"
#include "platform/server/PlatformSettings.h"
#include "tests/cte/CTeRoteiro.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace dactetest {

using namespace ctetest;

inline const std::string kNs = "http://www.portalfiscal.inf.br/cte";

// What the outside server hands over to the print engine.
class RenderizadorGravador : public fb::platform::IReportRenderer {
 public:
  void Imprimir(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Imprimir", s}); }
  void Visualizar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Visualizar", s}); }
  void Editar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Editar", s}); }
  void Exportar(const fb::platform::TPrintSettings& s) override { chamadas.push_back({"Exportar", s}); }
  std::vector<std::pair<std::string, fb::platform::TPrintSettings>> chamadas;
};

// The text between the first "<tag" and its "</tag>".
inline std::string trecho(const std::string& xml, const std::string& tag) {
  auto a = xml.find("<" + tag);
  auto b = xml.find("</" + tag + ">", a);
  if (a == std::string::npos || b == std::string::npos) return {};
  return xml.substr(a, b + tag.size() + 3 - a);
}

// Every signed CTe of a batch made by the document dataset.
inline std::vector<std::string> ctesAssinados(const Roteiro& r, int quantos = 1) {
  auto d = casa().abrir();
  for (int i = 0; i < quantos; ++i) aplicar(*d, r);
  const std::string lote = assinar(gerar(*d));
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = lote.find("<CTe>", pos)) != std::string::npos) {
    auto fim = lote.find("</CTe>", pos) + 6;
    out.push_back(lote.substr(pos, fim - pos));
    pos = fim;
  }
  return out;
}

// The protocol of an authorised CT-e (as the authority writes it), for the CTe's key.
inline std::string protocolo(const std::string& cte, const std::string& nProt = "135240000000123") {
  const std::string chave = cte.substr(cte.find("Id=\"CTe") + 7, 44);
  const std::string digest = fb::trim(fb::cte::TqbkCTEUtils::ObterValorTag("DigestValue", cte));
  return "<protCTe versao=\"3.00\"><infProt Id=\"CTe" + nProt + "\"><tpAmb>2</tpAmb><verAplic>SP-CTE-SIM</verAplic><chCTe>" +
         chave + "</chCTe><dhRecbto>2024-01-15T10:31:00-03:00</dhRecbto><nProt>" + nProt + "</nProt><digVal>" + digest +
         "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt></protCTe>";
}

// The steps with a field's value replaced (the first occurrence of that name).
inline Roteiro com(Roteiro r, const std::string& campo, const std::string& valor) {
  for (auto& p : r)
    if (p.tipo == Passo::Campo && p.nome == campo) {
      p.valor = valor;
      return r;
    }
  ADD_FAILURE() << "sem campo " << campo;
  return r;
}

// The processed CT-e: the signed CTe and its protocol.
inline std::string processado(const std::string& cte) {
  return "<cteProc xmlns=\"" + kNs + "\" versao=\"3.00\">" + cte + protocolo(cte) + "</cteProc>";
}

// The 36-digit FS-DA code's check digit: modulo 11 with weights 2 to 9 from the right.
inline std::string digitoModulo11(const std::string& digitos) {
  int soma = 0, peso = 2;
  for (auto it = digitos.rbegin(); it != digitos.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int dv = 11 - soma % 11;
  return std::to_string(dv >= 10 ? 0 : dv);
}

}  // namespace dactetest
