#include <sys/stat.h>
#include <zlib.h>

#include <regex>

#include "common/Digest.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/PinCodec.h"
#include "tests/platform/PlatformFixture.h"

using namespace fb::platform;
namespace fs = std::filesystem;

class UtilsTest : public PlatformTest {
 protected:
  TqbkNFeKarstUtils u;
};

TEST_F(UtilsTest, LogsAreWholeDocumentsAndReportTheirPath) {
  std::vector<std::string> events;
  u.SetOnLog([&](const std::string& k, const std::string& id, const std::string& f) { events.push_back(k + "|" + id + "|" + f); });
  std::string folder = (home / "Log").string() + "\\";
  EXPECT_EQ(u.NomearLog("pro-rec", "351000000000001"), "351000000000001-pro-rec.xml");
  std::string first = u.SalvarLog("<retConsReciNFe><cStat>105</cStat></retConsReciNFe>", "pro-rec", folder, "", "351000000000001");
  std::string second = u.SalvarLog("<retConsReciNFe><cStat>104</cStat></retConsReciNFe>", "pro-rec", folder, "", "351000000000001");
  EXPECT_EQ(first, second);
  // A repeated receipt query replaces the log: the readers expect one document per file.
  EXPECT_EQ(fb::readFile(second), "<retConsReciNFe><cStat>104</cStat></retConsReciNFe>");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "pro-rec|351000000000001|" + second);
  // Identifiers cannot move a log out of its folder.
  std::string odd = u.SalvarLog("<a/>", "sit", folder, "", "../../x");
  EXPECT_EQ(fs::path(odd).parent_path(), home / "Log");

  // The content event hands the text over too, also while saving is off (no file then).
  std::vector<std::string> contents;
  u.SetOnLogContent([&](const std::string& k, const std::string& c, const std::string& f, const std::string& id) {
    contents.push_back(k + "|" + c + "|" + f + "|" + id);
  });
  std::string sent = u.SalvarLog("<envEvento/>", "ped-eve", folder, "", "9");
  u.DefinirSalvarLogs(false);
  EXPECT_EQ(u.SalvarLog("<a/>", "rec", folder, "", "1"), "");
  EXPECT_FALSE(fs::exists(home / "Log" / "1-rec.xml"));
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(contents, (std::vector<std::string>{"ped-eve|<envEvento/>|" + sent + "|9", "rec|<a/>||1"}));

  // Appending adds whole lines (the exception logs rely on the line end).
  u.AcrescentarArquivo("[linha 1]", (home / "erros.log").string());
  u.AcrescentarArquivo("[linha 2]", (home / "erros.log").string());
  EXPECT_EQ(fb::readFile(home / "erros.log"), "[linha 1]\r\n[linha 2]\r\n");

  TqbkNFSeKarstUtils m;
  EXPECT_TRUE(std::regex_match(m.NomearLog("enviar_lote_rps_envio", "57"),
                               std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{1,3}_57_enviar_lote_rps_envio\.xml)")));
  EXPECT_TRUE(std::regex_match(m.NomearLog("enviar_lote_rps_envio", ""),
                               std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{1,3}-enviar_lote_rps_envio\.xml)")));
}

TEST_F(UtilsTest, XPathKeepsTheNamespacesInScope) {
  std::string reply =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
      "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRetAutorizacao4\">"
      "<retConsReciNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><cStat>104</cStat>"
      "<protNFe versao=\"4.00\"><infProt><cStat>100</cStat></infProt></protNFe>"
      "<protNFe versao=\"4.00\"><infProt><cStat>302</cStat></infProt></protNFe></retConsReciNFe>"
      "</nfeResultMsg></soap:Body></soap:Envelope>";
  std::string ns = "xmlns:soap=\"" + u.ObterNamespaceRaiz(reply) + "\"";
  std::string r;
  ASSERT_TRUE(u.ConsultarXPath(reply, "./soap:Envelope/soap:Body/*", false, ns, r));
  EXPECT_TRUE(fb::startsWith(r, "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRetAutorizacao4\""));
  ASSERT_TRUE(u.ConsultarXPath(reply, "//*[local-name()=\"protNFe\"]", false, "", r));
  // A selected element carries the declarations it uses, so it reads alone, and no others.
  EXPECT_TRUE(fb::startsWith(r, "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">")) << r;
  EXPECT_EQ(r.find("xmlns:soap="), std::string::npos) << r;
  std::vector<std::string> all;
  ASSERT_TRUE(u.ListarXPath(reply, "//kvx:infProt/kvx:cStat", true, "xmlns:kvx=\"http://www.portalfiscal.inf.br/nfe\"", all));
  EXPECT_EQ(all, (std::vector<std::string>{"100", "302"}));
  EXPECT_FALSE(u.ConsultarXPath(reply, "//kvx:nRec", true, "xmlns:kvx=\"http://www.portalfiscal.inf.br/nfe\"", r));
  EXPECT_EQ(u.LerTag("cStat", reply, 0, "infProt"), "100");
  EXPECT_EQ(u.LerTag("cStat", reply, 1, "infProt"), "302");
  EXPECT_EQ(u.LerTag("cStat", reply), "104");
  EXPECT_EQ(u.LerTag("cStat", reply, 5), "");
  EXPECT_THROW(u.LerTag("cStat", "<a>"), EKarstError);
  EXPECT_THROW(u.ConsultarXPath(reply, "//[", true, "", r), EKarstError);
  // An attribute's value (the signing step reads the Id of each infNFe this way).
  ASSERT_TRUE(u.ConsultarXPath("<NFe><infNFe versao=\"4.00\" Id=\"NFe35\"/></NFe>", ".//*[local-name()=\"infNFe\"]/@Id", true,
                               "", r));
  EXPECT_EQ(r, "NFe35");
  EXPECT_EQ(u.ObterPrimeiroAtributo("<det nItem=\"12\"><prod/></det>"), "12");
  EXPECT_EQ(u.ObterPrimeiroAtributo("<det nItem=\"7\">"), "7");
}

TEST_F(UtilsTest, SchemaValidation) {
  const std::string nfeDir = std::string(FISCO_SCHEMAS_DIR) + "/nfe/PL_009_V4/";
  std::string ok = "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
                   "<cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
  std::string bad = "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>7</tpAmb>"
                    "<cUF>35</cUF><xServ>STATUS</xServ><extra/></consStatServ>";
  EXPECT_NO_THROW(u.ValidarPorXsd(ok, "http://www.portalfiscal.inf.br/nfe", nfeDir + "consStatServ_v4.00.xsd"));
  try {
    u.ValidarPorXsd(bad, "http://www.portalfiscal.inf.br/nfe", nfeDir + "consStatServ_v4.00.xsd");
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_EQ(e.kind(), EKarstError::Kind::Validacao);
    EXPECT_NE(std::string(e.what()).find("Falha na validação do esquema"), std::string::npos);
  }
  EXPECT_EQ(fb::split(u.ObterErrosValidacao(), '\n').size(), 2u) << u.ObterErrosValidacao();

  auto located = [](const std::string& loc) {
    return "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.portalfiscal.inf.br/nfe " + loc + "\" versao=\"4.00\"><tpAmb>2</tpAmb>"
           "<cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
  };
  EXPECT_NO_THROW(u.ValidarPorSchemaLocation(located("consStatServ_v4.00.xsd"), nfeDir));
  EXPECT_NO_THROW(u.ValidarPorSchemaLocation(located("http://www.portalfiscal.inf.br/nfe/consStatServ_v4.00.xsd"), nfeDir));
  for (const char* outside : {"../PL_008i2/consStatServ_v3.10.xsd", "/etc/passwd"}) {
    try {
      u.ValidarPorSchemaLocation(located(outside), nfeDir);
      ADD_FAILURE() << outside;
    } catch (const EKarstError& e) {
      EXPECT_NE(std::string(e.what()).find("fora da pasta de esquemas"), std::string::npos) << e.what();
    }
  }
  TqbkNFSeKarstUtils m;
  EXPECT_EQ(m.ValidarXmlXsd(ok, "", nfeDir + "consStatServ_v4.00.xsd"), "");
  EXPECT_NE(m.ValidarXmlXsd(bad, "", nfeDir + "consStatServ_v4.00.xsd"), "");
}

TEST_F(UtilsTest, TextRoutines) {
  const std::string chars = "áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª";
  EXPECT_EQ(u.RemoverAcentos("Ação nº 5 — Ônibus", chars), "Acao no 5 — Onibus");
  EXPECT_EQ(u.RemoverAcentos("Ação", "ç"), "Acão");
  EXPECT_EQ(u.RemoverAcentosPadrao("São Paulo ÇÃO ª"), "Sao Paulo CAO a");
  EXPECT_EQ(u.PreencherZeros("7", 3), "007");
  EXPECT_EQ(u.PreencherZeros("1234", 3), "1234");
  EXPECT_EQ(u.DividirTexto("a;b;;c", ";"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_TRUE(u.DividirTexto("", ";").empty());
  EXPECT_EQ(u.ResumoSha1Base64("abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(u.DecodificarXml("a&#xD;b &lt;&amp;&gt; &#233;"), "a\rb <&> é");
  EXPECT_EQ(u.ObterValorParametro("QtdeCopias=2\r\nArquivoRtm=x.rtm", "arquivortm"), "x.rtm");
  EXPECT_TRUE(u.ValidarFusoHorario("-03:00"));
  EXPECT_FALSE(u.ValidarFusoHorario("-0300"));
  EXPECT_TRUE(u.CompararDigestValue("<NFe><DigestValue>abc=</DigestValue></NFe>",
                                    "<protNFe><infProt><digVal>abc=</digVal></infProt></protNFe>"));
  EXPECT_FALSE(u.CompararDigestValue("<NFe><DigestValue>abc=</DigestValue></NFe>", "<digVal>xyz=</digVal>"));

  // PrepararXml drops what must not go into a request, but never touches signed text.
  EXPECT_EQ(u.PrepararXml("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\r\n\t<b> x </b>\n</a>\n"),
            "<a><b> x </b></a>");
  EXPECT_EQ(u.PrepararXml("<a><![CDATA[x>\n<y]]></a>"), "<a><![CDATA[x>\n<y]]></a>");
  std::string signed_ = "<a>\n<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></a>";
  EXPECT_EQ(u.PrepararXml(signed_), signed_);
  // The normalisation before signing prepares the text and drops what XML cannot hold.
  EXPECT_EQ(u.NormalizarTexto("<?xml version=\"1.0\"?>\n<infCte>\n <xObs>a\x01" "b &amp; &quot;c&quot;</xObs>\n</infCte>"),
            "<infCte><xObs>ab &amp; &quot;c&quot;</xObs></infCte>");
  EXPECT_TRUE(u.XmlValido("<a/>"));
  EXPECT_FALSE(u.XmlValido("<a>"));
  EXPECT_FALSE(u.XmlValido(""));
}

TEST_F(UtilsTest, PathsHangOffTheProgramFolderUnlessAbsolute) {
  update([this](PlatformSettings& p) { p.programDir = home.path(); });
  const std::string h = home.path().string();
  // "\" is a separator; a leading one without a drive (the components' folder defaults) and a
  // relative name are under the program folder; "/" starts an absolute path.
  struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"\\Log", h + "/Log"},
      {"\\Esquemas\\", h + "/Esquemas/"},
      {"Templates\\vm60\\", h + "/Templates/vm60/"},
      {" x.ini ", h + "/x.ini"},
      {"Log\\..\\y.ini", h + "/y.ini"},
      {"/abs/x.ini", "/abs/x.ini"},
      {"/abs/pasta/", "/abs/pasta/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(u.ExpandirCaminho(c.path), c.expected) << c.path;

  // The file operations take names by the same rule, whatever the working folder.
  u.GravarArquivo("<a>é</a>", "nota.xml");
  EXPECT_EQ(fb::readFile(home / "nota.xml"), "<a>é</a>");
  EXPECT_EQ(u.LerArquivo("\\nota.xml"), "<a>é</a>");
  EXPECT_EQ(u.LerXml("nota.xml"), "<a>é</a>");
  EXPECT_EQ(u.LerXml((home / "nota.xml").string()), "<a>é</a>");
  u.AcrescentarArquivo("linha", "\\nota.log");
  EXPECT_EQ(fb::readFile(home / "nota.log"), "linha\r\n");

  // The temporary folder is the home's own, readable by the robot's user only; each scratch
  // folder in it is unique and goes away with its owner.
  EXPECT_EQ(u.ObterPastaSistema(1), h + "/temp/");
  struct stat st{};
  ASSERT_EQ(::stat((home / "temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::path a, b;
  {
    ScratchFolder x("nfe"), y("nfe");
    a = x.path();
    b = y.path();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), home / "temp");
    fb::writeFileAtomic(a / "f.xml", "<a/>");
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(errorOf([&] { u.ObterPastaSistema(2); }), "Valor inesperado 2. Utilize: 1");
}

TEST_F(UtilsTest, FillTextIsZeros) {
  EXPECT_EQ(TqbkCTeKarstUtils().PreencherTexto(14), std::string(14, '0'));
  EXPECT_EQ(u.PreencherTexto(0), "");
  EXPECT_EQ(u.PreencherTexto(-1), "");
}

TEST_F(UtilsTest, CheckDigitsAndCompression) {
  struct {
    const char* text;
    bool cpf, cnpj;
  } cases[] = {{"52998224725", true, false},   {"52998224724", false, false}, {"11111111111", false, false},
               {"11222333000181", false, true}, {"11222333000180", false, false}, {"00000000000000", false, false},
               {"1122233300018", false, false}, {"abc", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(u.ValidarCPF(c.text), c.cpf) << c.text;
    EXPECT_EQ(u.ValidarCNPJ(c.text), c.cnpj) << c.text;
  }
  std::string text = "<enviNFe>" + std::string(5000, 'x') + "</enviNFe>";
  std::string packed = fb::base64Decode(u.CompactarBase64(text));
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  std::string back(text.size(), '\0');
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(back.data());
  zs.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  inflateEnd(&zs);
  EXPECT_EQ(back, text);
  EXPECT_EQ(u.CompactarBase64(text), u.CodificarBase64(u.Compactar(text)));
}

TEST_F(UtilsTest, PinsAreStoredEncryptedUnderAHomeKey) {
  // Long enough that the base64 of a random nonce and cipher text never spells it by chance.
  const std::string pin = "73918264";
  std::string stored = u.CodificarPin(pin);
  EXPECT_TRUE(fb::startsWith(stored, "PIN1:"));
  EXPECT_EQ(stored.find(pin), std::string::npos);
  EXPECT_NE(u.CodificarPin(pin), stored) << "a fresh nonce every time";
  EXPECT_EQ(u.DecodificarPin(stored), pin);
  fs::path keyFile = home / ".chave-pin";
  struct stat st{};
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A PIN typed by hand into a settings file reads as it is.
  EXPECT_EQ(u.DecodificarPin("9876"), "9876");
  EXPECT_EQ(u.DecodificarPin(""), "");
  // Another key cannot open it, and the message shows no PIN.
  PinCodec other(home / "outra-chave");
  try {
    other.decode(stored);
    ADD_FAILURE();
  } catch (const EKarstError& e) {
    EXPECT_EQ(std::string(e.what()).find(pin), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("não pôde ser decodificado"), std::string::npos);
  }
}

TEST_F(UtilsTest, SettingsFromTheRobotsIni) {
  fb::IniFile ini;
  ini.loadFromText("[Plataforma]\nPastaCertificados=C:\\certs\nCABundle=/etc/ca.pem\nTimeOutPadrao=30000\n"
                   "PermitirIgnorarCertificadosInvalidos=1\nTimeOutPadrao=0\nTamanhoMaximoResposta=1048576\n");
  PlatformSettings s;
  s.loadFromIni(ini);
  EXPECT_EQ(s.certStoreDir, "C:/certs");
  EXPECT_EQ(s.caBundle, "/etc/ca.pem");
  EXPECT_EQ(s.timeoutPadraoMs, 30000);
  EXPECT_TRUE(s.permitirIgnorarCertificadosInvalidos);
  EXPECT_EQ(s.tamanhoMaximoResposta, 1048576u);
  fb::IniFile zero;
  zero.loadFromText("[Plataforma]\nTimeOutPadrao=0\n");
  PlatformSettings t;
  t.loadFromIni(zero);
  EXPECT_EQ(t.timeoutPadraoMs, 60000) << "a time-out of 0 keeps the bounded default";
  EXPECT_EQ(t.tamanhoMaximoResposta, 256u << 20);
}
