// What the DAMDFE tests share: manifests authorised by the stand-in through the component (their
// recipient XML checked against procMDFe_v3.00.xsd), the DAMDFE settings pointing at the installed
// layouts, and the print data of an export recorded on the component's outside server.
#pragma once

#include <memory>
#include <string>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/mdfe/qbkMDFeDamdfe.h"
#include "tests/mdfe/MDFeSimulacaoTeste.h"
#include "tests/report/RenderizadorGravador.h"

namespace mdfeteste {

inline const std::string kPacoteMDFe = std::string(FISCO_SCHEMAS_DIR) + "/mdfe/PL_MDFe_300a/";

// Two drivers, two trailers, two toll vouchers, a contracting party and a CIOT.
inline std::string RodoCompleto() {
  return "<rodo><infANTT><RNTRC>12345678</RNTRC><infCIOT><CIOT>123456789012</CIOT><CNPJ>11222333000181</CNPJ>"
         "</infCIOT><valePed><disp><CNPJForn>44555666000172</CNPJForn><CNPJPg>11222333000181</CNPJPg>"
         "<nCompra>000000000001</nCompra><vValePed>35.50</vValePed></disp><disp><CNPJForn>44555666000172</CNPJForn>"
         "<nCompra>000000000002</nCompra><vValePed>12.00</vValePed></disp></valePed><infContratante><CNPJ>11222333000181"
         "</CNPJ></infContratante></infANTT><veicTracao><cInt>001</cInt><placa>ABC1D23</placa><RENAVAM>12345678901"
         "</RENAVAM><tara>8000</tara><capKG>20000</capKG><condutor><xNome>MOTORISTA UM</xNome><CPF>12345678909</CPF>"
         "</condutor><condutor><xNome>MOTORISTA DOIS</xNome><CPF>98765432100</CPF></condutor><tpRod>02</tpRod>"
         "<tpCar>02</tpCar><UF>SP</UF></veicTracao><veicReboque><cInt>002</cInt><placa>REB1A11</placa><tara>5000</tara>"
         "<capKG>25000</capKG><tpCar>02</tpCar><UF>SP</UF></veicReboque><veicReboque><cInt>003</cInt><placa>REB2B22"
         "</placa><tara>5200</tara><capKG>26000</capKG><tpCar>03</tpCar><UF>MG</UF></veicReboque></rodo>";
}

class ComDamdfe : public ComSimulador {
 protected:
  void SetUp() override {
    ComSimulador::SetUp();
    auto& d = mdfe.DAMDFESettings();
    d.ModeloRetrato = p("MDF/Templates/Damdfe/Retrato.rtm");
    d.ModeloPaisagem = p("MDF/Templates/Damdfe/Paisagem.rtm");
  }

  // A manifest authorised now: its recipient XML "<key>-mdfe.xml", valid against procMDFe.
  std::string Autorizado(const mdferequests::Manifesto& m) {
    const std::string recibo = ExtrairValorTag(
        "nRec", mdfe.EnviarMDFe(std::to_string(m.nMDF), mdfe.AssinarMDFe(mdferequests::mdfe(m))));
    const std::string r = mdfe.ConsultarReciboMDFe(recibo);
    EXPECT_NE(r.find("<cStat>100</cStat>"), std::string::npos) << r;
    const std::string arquivo = Destino(mdferequests::accessKey(m) + "-mdfe.xml");
    EXPECT_TRUE(fs::exists(arquivo)) << arquivo;
    const std::string xml = fb::readFile(arquivo);
    EXPECT_NO_THROW(mdfe.ObterKarstUtils().ValidarPorXsd(xml, mdferequests::M, kPacoteMDFe + "procMDFe_v3.00.xsd"));
    return xml;
  }
  mdferequests::Manifesto Modal(long long nMDF, mdferequests::Modal modal) {
    auto m = Manifesto(nMDF);
    m.modal = modal;
    return m;
  }
  // Records what the component's outside server hands to the print engine.
  std::shared_ptr<printtest::RenderizadorGravador> Gravar() {
    auto g = std::make_shared<printtest::RenderizadorGravador>();
    mdfe.ObterKarstX().SetReportRenderer(g);
    return g;
  }
};

}  // namespace mdfeteste
