#include <ctime>
#include <fstream>
#include <sstream>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "platform/server/PlatformSettings.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestServers.h"

using namespace fb::platform;
namespace fs = std::filesystem;

class TransportTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    importEmpresa();
    server = std::make_unique<TestServer>(
        "tests/platform/servers/https_server.py",
        std::vector<std::string>{"--cert", pki->serverCert().string(), "--key", pki->serverKey().string(), "--ca",
                                 pki->caCert().string(), "--record", (home / "pedido.json").string()});
  }
  std::string url(const std::string& path) const { return server->url("https", path); }
  std::string recorded() const { return fb::readFile(home / "pedido.json"); }

  TqbkNFeKarstX nfe() {
    TqbkNFeKarstX s;
    s.HttpSettings().NomeCertificado = testpki::kNomeEmpresa;
    s.HttpSettings().TimeOut = 10000;
    return s;
  }

  std::unique_ptr<TestServer> server;
};

TEST_F(TransportTest, Soap12CallWithClientCertificate) {
  auto s = nfe();
  std::string envelope = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                         "<nfeDadosMsg>ÇÃO</nfeDadosMsg></soap:Body></soap:Envelope>";
  // The layout-4.00 replies have no element of the name passed: the whole reply comes back.
  std::string reply = s.ChamarServico(url("/soap/ok"), envelope, "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF",
                                      "nfeStatusServicoNFResult", "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4");
  EXPECT_NE(reply.find("<soap:Envelope"), std::string::npos);
  EXPECT_NE(reply.find("<cStat>107</cStat>"), std::string::npos);
  std::string rec = recorded();
  EXPECT_NE(rec.find("application/soap+xml; charset=utf-8; action=\\\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                     "NFeStatusServico4/nfeStatusServicoNF\\\""),
            std::string::npos)
      << rec;
  EXPECT_NE(rec.find("commonName=EMPRESA TESTE LTDA:11222333000181"), std::string::npos) << rec;
  EXPECT_EQ(rec.find("soapaction"), std::string::npos);

  // A result element that is there: its inner markup exactly as written (escapes kept).
  reply = s.ChamarServico(url("/soap/resultado"), envelope, "a", "nfeResultado", "");
  EXPECT_EQ(reply, "&lt;ret&gt;a &amp;amp; b&lt;/ret&gt;");
}

TEST_F(TransportTest, LargeRepliesAreReadUpToTheSettingsBound) {
  auto settings = currentPlatformSettings();
  settings.tamanhoMaximoResposta = 12u << 20;
  setPlatformSettings(settings);
  auto s = nfe();
  // Three replies of 11 to 13 MB come from the test server: on a loaded machine that takes longer
  // than the usual ten seconds, and the time-out is not what this test is about.
  s.HttpSettings().TimeOut = 120000;
  // A comment of 11 MB inside the result: over libxml2's own bounds on one node, under ours. The
  // whole envelope and the result element alone are both checked as XML.
  for (const std::string result : {"", "nfeResultMsg"}) {
    const std::string reply = s.ChamarServico(url("/soap/grande/11000000"), "<e/>", "a", result, "");
    EXPECT_GT(reply.size(), 11000000u) << result;
    EXPECT_NE(reply.find("<cStat>138</cStat>"), std::string::npos) << result;
  }
  try {
    s.ChamarServico(url("/soap/grande/13000000"), "<e/>", "a", "", "");
    ADD_FAILURE() << "a reply over the bound was read";
  } catch (const EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("excede o limite de 12582912 bytes (TamanhoMaximoResposta)"), std::string::npos)
        << e.what();
    EXPECT_EQ(e.kind(), EKarstError::Kind::Comunicacao);
  }
}

TEST_F(TransportTest, Soap11CallOfTheMunicipalFamily) {
  TqbkNFSeKarstX s;
  s.HttpSettings().NomeCertificado = testpki::kNomeEmpresa;
  s.HttpSettings().ContentType = "text/xml; charset=\"ISO-8859-1\"";
  s.HttpSettings().CodificacaoTexto = "ISO-8859-1";
  std::string reply = s.ChamarServico(url("/soap/latin1"), "<e>Serviço</e>", "http://tempuri.org/RecepcionarLoteRps",
                                      "RecepcionarLoteRpsResult", "http://tempuri.org");
  EXPECT_EQ(reply, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>Serviço</r>") << "reply decoded to UTF-8";
  std::string rec = recorded();
  EXPECT_NE(rec.find("\"soapaction\": \"\\\"http://tempuri.org/RecepcionarLoteRps\\\"\""), std::string::npos) << rec;
  EXPECT_NE(rec.find("text/xml; charset=\\\"ISO-8859-1\\\""), std::string::npos) << rec;
  EXPECT_NE(rec.find("<e>Servi\\u00e7o</e>"), std::string::npos) << "sent as Latin-1: " << rec;

  // The municipal callers read the fault themselves; an error page without a fault raises.
  reply = s.ChamarServico(url("/fault11/500"), "<e/>", "a", "x", "");
  EXPECT_NE(reply.find("</faultstring>"), std::string::npos);
  EXPECT_NE(errorOf([&] { s.ChamarServico(url("/status/500"), "<e/>", "a", "x", ""); }).find("(500)"),
            std::string::npos);
}

TEST_F(TransportTest, HttpErrorsAndFaultsRaiseForTheNationalFamilies) {
  auto s = nfe();
  struct Case {
    std::string path, expected;
    EKarstError::Kind kind;
  } cases[] = {
      {"/status/404", "Not Found (404)", EKarstError::Kind::Http},
      {"/status/500", "Internal Server Error (500)", EKarstError::Kind::Http},
      {"/status/503", "Service Unavailable (503)", EKarstError::Kind::Http},
      {"/fault/500", "Falha no processamento & validação", EKarstError::Kind::SoapFault},
      {"/fault/200", "Falha SOAP retornada por https://127.0.0.1", EKarstError::Kind::SoapFault},
  };
  for (const auto& c : cases) {
    try {
      s.ChamarServico(url(c.path), "<e/>", "a", "r", "");
      ADD_FAILURE() << c.path;
    } catch (const EKarstError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), c.kind) << c.path;
    }
  }
  TqbkNFSeKarstX m;
  m.HttpSettings().NomeCertificado = testpki::kNomeEmpresa;
  EXPECT_NE(errorOf([&] { m.ChamarServico(url("/status/404"), "<e/>", "a", "r", ""); }).find("Not Found (404)"),
            std::string::npos);
}

TEST_F(TransportTest, ConnectionFailuresNameTheirCause) {
  auto s = nfe();
  // A port nobody listens on.
  int closedPort;
  {
    TestServer tmp("tests/platform/servers/https_server.py", {});
    closedPort = tmp.port();
  }
  std::string closed = "https://127.0.0.1:" + std::to_string(closedPort) + "/x";
  EXPECT_NE(errorOf([&] { s.ChamarServico(closed, "<e/>", "a", "r", ""); }).find("Não foi possível conectar"), std::string::npos);
  EXPECT_NE(errorOf([&] { s.ChamarServico("https://servidor.invalido/ws", "<e/>", "a", "r", ""); }).find("Servidor não encontrado"),
            std::string::npos);

  // A time-out of the caller is kept; 0 means the layer's bounded default, never forever.
  s.HttpSettings().TimeOut = 500;
  EXPECT_NE(errorOf([&] { s.ChamarServico(url("/lento"), "<e/>", "a", "r", ""); }).find("Tempo de espera esgotado (500 ms)"),
            std::string::npos);
  update([](PlatformSettings& p) { p.timeoutPadraoMs = 700; });
  s.HttpSettings().TimeOut = 0;
  EXPECT_NE(errorOf([&] { s.ChamarServico(url("/lento"), "<e/>", "a", "r", ""); }).find("Tempo de espera esgotado (700 ms)"),
            std::string::npos);
}

TEST_F(TransportTest, TlsIsVerifiedBothWays) {
  auto s = nfe();
  // The server's CA is not in the bundle: refused, even though the component asks to ignore it,
  // unless the operator allowed that in the settings.
  update([](PlatformSettings& p) { p.caBundle = "/etc/ssl/certs/ca-certificates.crt"; });
  s.HttpSettings().IgnoreInvalidCertificates = true;
  EXPECT_NE(errorOf([&] { s.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", ""); }).find("não é confiável"), std::string::npos);
  update([](PlatformSettings& p) { p.permitirIgnorarCertificadosInvalidos = true; });
  EXPECT_NO_THROW(s.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", ""));
  update([this](PlatformSettings& p) {
    p.permitirIgnorarCertificadosInvalidos = false;
    p.caBundle = pki->caCert().string();
  });

  // Without a client certificate the server ends the handshake.
  TqbkNFeKarstX anonymous;
  std::string msg = errorOf([&] { anonymous.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", ""); });
  EXPECT_NE(msg, "(nenhum erro)");
  // A certificate file with a wrong password never reaches the network, nor the message.
  TqbkNFeKarstX wrong;
  wrong.HttpSettings().CaminhoCertificado = pki->empresaP12().string();
  wrong.HttpSettings().SenhaCertificado = "segredo-errado-123";
  msg = errorOf([&] { wrong.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", ""); });
  EXPECT_NE(msg.find("Senha incorreta"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("segredo-errado-123"), std::string::npos);

  // Plain HTTP only where the secure-connection flag allows it.
  s.HttpSettings().ConexaoSegura = true;
  EXPECT_NE(errorOf([&] { s.ChamarServico("http://127.0.0.1:1/x", "<e/>", "a", "r", ""); }).find("Conexão segura exigida"),
            std::string::npos);
  // Credentials in an address are not shown.
  s.HttpSettings().ConexaoSegura = false;
  msg = errorOf([&] { s.ChamarServico("http://usuario:senhaX@127.0.0.1:1/x", "<e/>", "a", "r", ""); });
  EXPECT_EQ(msg.find("senhaX"), std::string::npos) << msg;
}

TEST_F(TransportTest, ProxyWithUserAndPassword) {
  TestServer proxy("tests/platform/servers/proxy.py",
                   {"--user", "usuario-proxy", "--password", "senha-proxy-42", "--log", (home / "proxy.log").string()});
  auto s = nfe();
  s.HttpSettings().Proxy = "127.0.0.1:" + std::to_string(proxy.port());
  s.HttpSettings().Usuario = "usuario-proxy";
  s.HttpSettings().Senha = "senha-proxy-42";
  EXPECT_NE(s.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", "").find("<cStat>107</cStat>"), std::string::npos);
  EXPECT_EQ(fb::readFile(home / "proxy.log"), "usuario-proxy 127.0.0.1:" + std::to_string(server->port()) + "\n");

  s.HttpSettings().Senha = "senha-errada-proxy";
  std::string msg = errorOf([&] { s.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", ""); });
  EXPECT_NE(msg.find("proxy recusou"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("senha-errada-proxy"), std::string::npos) << msg;
}

// What keeps the server's certificate from being checked is named with its cause and the fix: a
// CA bundle (CABundle) that is missing or holds no certificate, and a server certificate that is
// not valid yet, which on a machine whose clock is far behind is every certificate.
TEST_F(TransportTest, TheCaBundleSettingAndACertificateNotValidYetAreExplained) {
  auto s = nfe();
  const fs::path semCertificados = home / "vazio.pem";
  fb::writeFileAtomic(semCertificados, "nada aqui\n");
  struct Caso {
    fs::path caBundle;
    std::string causa;
  } casos[] = {
      {home / "falta.pem", " não existe"},
      {semCertificados, " não contém certificados"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.caBundle.string());
    update([&](PlatformSettings& p) { p.caBundle = c.caBundle.string(); });
    const std::string esperado = "o arquivo de certificados das autoridades " + c.caBundle.string() +
                                 " (CABundle em Configuracao.ini, seção [Plataforma])" + c.causa;
    EXPECT_EQ(caBundleProblem(c.caBundle.string()).rfind(esperado, 0), 0u) << caBundleProblem(c.caBundle.string());
    const std::string msg = errorOf([&] { s.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", ""); });
    EXPECT_NE(msg.find(esperado), std::string::npos) << msg;
  }
  EXPECT_EQ(caBundleProblem(pki->caCert().string()), "");
  EXPECT_EQ(caBundleProblem(pki->caCert().parent_path().string()), "");  // a hashed folder
  EXPECT_EQ(caBundleProblem(""), "");  // the system's bundle
  update([this](PlatformSettings& p) { p.caBundle = pki->caCert().string(); });

  // A server whose certificate starts to be valid in 30 days.
  LocalCertificateAuthority::open(pki->caCert().parent_path())
      .issueServer(home / "futuro.pem", home / "futuro-chave.pem", {"127.0.0.1"}, {"localhost"}, 825, -30);
  TestServer futuro("tests/platform/servers/https_server.py",
                    {"--cert", (home / "futuro.pem").string(), "--key", (home / "futuro-chave.pem").string()});
  const std::string msg = errorOf([&] { s.ChamarServico(futuro.url("https", "/soap/ok"), "<e/>", "a", "r", ""); });
  char hoje[16];
  const std::time_t t = std::time(nullptr);
  std::strftime(hoje, sizeof hoje, "%d/%m/%Y", std::localtime(&t));
  EXPECT_NE(msg.find("não é confiável"), std::string::npos) << msg;
  EXPECT_NE(msg.find("o relógio desta máquina pode estar errado (agora: " + std::string(hoje)), std::string::npos) << msg;
  // A certificate of an unknown authority says nothing of the clock.
  update([](PlatformSettings& p) { p.caBundle = "/etc/ssl/certs/ca-certificates.crt"; });
  EXPECT_EQ(errorOf([&] { s.ChamarServico(url("/soap/ok"), "<e/>", "a", "r", ""); }).find("relógio"), std::string::npos);
}
