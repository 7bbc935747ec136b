// The stand-in's CL-e service, driven as the CL-e component drives it: a cover of this system's
// own layout inside cleCadastroLote, in SOAP 1.2 over TLS with the company's certificate.
#include "tests/sim/SimFixture.h"

#include <set>

namespace fs = std::filesystem;
using fb::platform::EKarstError;

namespace {

const std::string kN = "http://www.portalfiscal.inf.br/nfe";
const std::string kWsdl = kN + "/wsdl/CleCadastro";

// A cover with the NF-e keys given; road data, or the other-mode block.
std::string cover(const std::vector<std::string>& keys, bool road = true) {
  std::string out = "<enviCLe xmlns=\"" + kN + "\" versao=\"1.00\"><tpAmb>2</tpAmb><transportador><CNPJ>" +
                    std::string(testpki::kCnpjOutra) +
                    "</CNPJ><xNome>TRANSPORTES A &amp; B LTDA</xNome><xFant>A&amp;B</xFant></transportador><mdTransp>";
  out += road ? "<rodoviario><pVeic>ABC1D23</pVeic><cUFVeic>SP</cUFVeic><cUFCarreta>PR</cUFCarreta></rodoviario>"
              : "<outro><tpModal>aq</tpModal><UF>Sp</UF><xIdent>BALSA 12</xIdent></outro>";
  out += "</mdTransp><CLe><cUFOrigem>sp</cUFOrigem><cUFDestino>RJ</cUFDestino></CLe>";
  for (const auto& k : keys) out += "<chvAcesso>" + k + "</chvAcesso>";
  return out + "</enviCLe>";
}

// What the component's unwrapping gives: the content of a CDATA section, escaped text made
// plain, or the answer as it is.
std::string unwrap(const std::string& s) {
  if (fb::startsWith(s, "<![CDATA[")) return s.substr(9, s.size() - 12);
  if (fb::startsWith(s, "&lt;"))
    return fb::replaceAll(fb::replaceAll(fb::replaceAll(fb::replaceAll(s, "&lt;", "<"), "&gt;", ">"), "&quot;", "\""),
                          "&amp;", "&");
  return s;
}

}  // namespace

class CleSimTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    cleServers = fb::IniFile(sim->serversDir() / "cleServidoresHom.ini");
  }
  // cleCadastroLote with the cover as the message's content (as XML, CDATA or escaped text);
  // returns the raw content of cleCadastroLoteResponse.
  std::string enviarBruto(const std::string& dadosMsg, const std::string& uf = "SP") {
    std::string env = "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
                      "<cleCadastroLote xmlns=\"" + kWsdl + "\"><cleDadosMsg>" + dadosMsg +
                      "</cleDadosMsg></cleCadastroLote></soap12:Body></soap12:Envelope>";
    return karst.ChamarServico(cleServers.readString(uf, "CleCadastro"), env, kWsdl + "/cleCadastroLote",
                               "cleCadastroLoteResponse", kWsdl);
  }
  std::string enviar(const std::string& coverXml) { return unwrap(enviarBruto(coverXml)); }
  std::string validate(const std::string& xml, const std::string& xsd) {
    try {
      utils.ValidarPorXsd(xml, kN, std::string(FISCO_SOURCE_DIR) + "/fiscal/cle/esquemas/" + xsd);
      return {};
    } catch (const EKarstError&) {
      return utils.ObterErrosValidacao();
    }
  }
  static std::string chave(long long n) { return nfesample::accessKey(testpki::kCnpjEmpresa, n); }

  fb::IniFile cleServers;
};

TEST_F(CleSimTest, ACoverIsAuthorisedInEachAnswerForm) {
  const std::string xml = cover({chave(1), chave(2)});
  EXPECT_EQ(validate(xml, "enviCLe_v1.00.xsd"), "");
  EXPECT_EQ(validate(cover({chave(1)}, false), "enviCLe_v1.00.xsd"), "");

  // The answer form is chosen by a scenario; the cover is named by any of its NF-e keys.
  scenario("[chave:" + chave(11) + "]\nforma=cdata\n[chave:" + chave(22) + "]\nforma=escapado\n");
  struct Case {
    std::vector<std::string> keys;
    const char* prefix;  // how the raw answer starts
  };
  const Case cases[] = {
      {{chave(1), chave(2)}, "<retCadCLe xmlns=\""},
      {{chave(10), chave(11)}, "<![CDATA[<retCadCLe"},
      {{chave(22)}, "&lt;retCadCLe"},
  };
  std::set<std::string> covers;
  for (const auto& c : cases) {
    std::string raw = enviarBruto(cover(c.keys));
    EXPECT_TRUE(fb::startsWith(raw, c.prefix)) << raw;
    std::string r = unwrap(raw);
    EXPECT_EQ(tag(r, "cStat"), "129") << r;
    EXPECT_NE(fb::lower(tag(r, "xMotivo")).find("autorizada"), std::string::npos) << r;
    std::string k = tag(r, "chvCLe");
    EXPECT_TRUE(authsim::keyDigitOk(k)) << k;
    covers.insert(k);
    EXPECT_EQ(validate(r, "retCadCLe_v1.00.xsd"), "") << r;
  }
  EXPECT_EQ(covers.size(), 3u) << "each cover has a key of its own";

  // The request may carry the cover as a CDATA section or as escaped text as well.
  EXPECT_EQ(tag(enviar("<![CDATA[" + xml + "]]>"), "cStat"), "129");
  EXPECT_EQ(tag(enviar(fb::xml::escapeText(xml)), "cStat"), "129");
}

TEST_F(CleSimTest, BrokenCoversAreRejected) {
  std::string k = chave(5);
  std::string bad = k.substr(0, 43) + std::to_string((k[43] - '0' + 1) % 10);
  struct Case {
    const char* what;
    std::string xml;
    const char* cStat;
  };
  const Case cases[] = {
      {"check digit", cover({chave(4), bad}), "236"},
      {"schema: plate with a hyphen", fb::replaceAll(cover({k}), "ABC1D23", "ABC-1D23"), "215"},
      {"schema: no key", cover({}), "215"},
      {"schema: both modes", fb::replaceAll(cover({k}), "</rodoviario>", "</rodoviario><outro><tpModal>F</tpModal><UF>SP</UF><xIdent>T</xIdent></outro>"), "215"},
  };
  for (const auto& c : cases) {
    std::string r = enviar(c.xml);
    EXPECT_EQ(tag(r, "cStat"), c.cStat) << c.what << ": " << r;
    EXPECT_EQ(tag(r, "chvCLe"), "") << c.what;
    EXPECT_EQ(validate(r, "retCadCLe_v1.00.xsd"), "") << r;
  }
  EXPECT_NE(tag(enviar(cover({chave(4), bad})), "xMotivo").find(bad), std::string::npos) << "the reason names the key";

  // A rejection by scenario, and the transport scenarios of the service.
  scenario("[chave:" + chave(6) + "]\nresultado=999\nmotivo=Rejeição de teste\n[servico:cle-cadastro]\nhttp=503\nvezes=1\n");
  EXPECT_THROW(enviar(cover({chave(7)})), EKarstError);
  std::string r = enviar(cover({chave(6)}));
  EXPECT_TRUE(fb::startsWith(r.substr(r.find("<cStat>")), "<cStat>999</cStat><xMotivo>Rejeição de teste</xMotivo>")) << r;
}
