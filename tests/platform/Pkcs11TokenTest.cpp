// Certificates on a token (kind ckSmartCard) through PKCS#11, on the SoftHSM2 token of the tests
// and the fault module in front of it.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <openssl/bn.h>
#include <openssl/x509.h>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/HttpTransport.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/Pkcs11Token.h"
#include "platform/server/XmlSigner.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/SoftToken.h"
#include "tests/platform/TestServers.h"

using namespace fb::platform;
namespace fs = std::filesystem;

namespace {

constexpr int kCartao = static_cast<int>(TipoCertificado::ckSmartCard);

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

SignatureOptions infNFe(const std::string& xml) {
  SignatureOptions o;
  o.elementName = "infNFe";
  o.referenceId = xml.substr(xml.find("Id=\"") + 4, 47);
  return o;
}

}  // namespace

class Pkcs11TokenTest : public PlatformTest {
 protected:
  void SetUp() override {
    token = &testtoken::sharedToken();
    PlatformTest::SetUp();
    testtoken::configurarFalhas(home / "falhas", home / "logins");
    // Through the fault module, so that the logins are counted; it passes everything on to SoftHSM2.
    usarModulo(testtoken::moduloFalhas());
  }
  void usarModulo(const fs::path& modulo, const std::string& pin = testtoken::kPin, const std::string& tokenName = {}) {
    update([&](PlatformSettings& s) {
      s.pkcs11Modulo = modulo.string();
      s.pkcs11Token = tokenName;
      s.pkcs11Pin = pin;
    });
    clearCredentialCache();
  }
  CredentialPtr a3(const std::string& nome = testpki::kNomeEmpresa, const std::string& pin = {}) {
    return resolveCredential({kCartao, nome, "", "", pin});
  }
  std::pair<int, std::string> xmlsecVerify(const std::string& xml) {
    fs::path f = home / "assinado.xml";
    fb::writeFileAtomic(f, xml);
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", pki->caCert().string(), "--id-attr:Id", "infNFe", f.string()});
  }

  const testtoken::Token* token = nullptr;
};

TEST_F(Pkcs11TokenTest, SignsOnTheTokenExactlyAsTheSameKeyFromAFile) {
  const CredentialPtr file = loadPkcs12File(pki->empresaP12(), testpki::kSenhaEmpresa);
  // The certificate is found by any name the store takes, by its holder's CNPJ and by its serial.
  const std::string serial = [&] {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(file->certificate()), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string s = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
  }();
  for (const std::string& nome : {std::string(testpki::kNomeEmpresa), std::string(testpki::kCnpjEmpresa), serial,
                                  file->thumbprint(), "EMPRESA INEXISTENTE\n" + fb::lower(testpki::kNomeEmpresa)})
    EXPECT_EQ(a3(nome)->thumbprint(), file->thumbprint()) << nome;

  const CredentialPtr token = a3();
  ASSERT_NE(token->token(), nullptr);
  EXPECT_EQ(token->token()->serial, this->token->serial);
  EXPECT_TRUE(token->privateKeyPem().empty()) << "the key never leaves the token";

  // RSA-SHA1 with PKCS#1 padding is deterministic: the same key gives the same bytes.
  const std::string xml = nfesample::nfe(testpki::kCnpjEmpresa, 7, 3);
  const std::string signedOnToken = signXml(xml, infNFe(xml), *token);
  EXPECT_EQ(signedOnToken, signXml(xml, infNFe(xml), *file));
  const auto [rc, out] = xmlsecVerify(signedOnToken);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(signTextRsaSha1Base64("chave", *token), signTextRsaSha1Base64("chave", *file));
  EXPECT_EQ(token->notAfter(), file->notAfter());
}

TEST_F(Pkcs11TokenTest, OneLoginServesEveryThreadAndEverySignature) {
  const std::string xml = nfesample::nfe(testpki::kCnpjEmpresa, 8, 1);
  TqbkNFeKarstX server;
  server.SignerSettings().TipoCertificado = kCartao;
  server.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
  server.SignerSettings().ElementoAssinar = "infNFe";
  const std::string expected = server.AssinarXml(xml, infNFe(xml).referenceId);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      TqbkNFeKarstX own;
      own.SignerSettings() = server.SignerSettings();
      for (int i = 0; i < 15; ++i)
        if (own.AssinarXml(xml, infNFe(xml).referenceId) != expected) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(testtoken::loginsRegistrados(), 1);
}

TEST_F(Pkcs11TokenTest, TlsClientAuthenticationWithTheTokensKey) {
  TestServer server("tests/platform/servers/https_server.py",
                    {"--cert", pki->serverCert().string(), "--key", pki->serverKey().string(), "--ca", pki->caCert().string(),
                     "--record", (home / "pedido.json").string()});
  // TLS 1.3 signs with RSA-PSS (raw RSA on the token); a token without raw RSA keeps to TLS 1.2.
  for (const std::string falhas : {"", "sem-x509"}) {
    testtoken::definirFalhas(falhas);
    clearCredentialCache();
    TqbkNFeKarstX s;
    s.HttpSettings().TipoCertificado = kCartao;
    s.HttpSettings().NomeCertificado = testpki::kNomeEmpresa;
    s.HttpSettings().TimeOut = 10000;
    const std::string reply = s.ChamarServico(server.url("https", "/soap/ok"), "<e/>", "a", "r", "");
    EXPECT_TRUE(contains(reply, "<cStat>107</cStat>")) << falhas << ": " << reply;
    EXPECT_TRUE(contains(fb::readFile(home / "pedido.json"), "commonName=EMPRESA TESTE LTDA:11222333000181")) << falhas;
  }
}

TEST_F(Pkcs11TokenTest, FaultsNameTheirCauseAndNeverThePin) {
  fb::writeFileAtomic(home / "nao-modulo.so", "isto não é uma biblioteca");
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string name;
    std::string expected;
  } cases[] = {
      {"module missing", [&] { usarModulo(home / "ausente.so"); }, testpki::kNomeEmpresa,
       "Módulo PKCS#11 do cartão ou token não encontrado: " + (home / "ausente.so").string()},
      {"not a module", [&] { usarModulo(home / "nao-modulo.so"); }, testpki::kNomeEmpresa,
       "Não foi possível carregar o módulo PKCS#11 " + (home / "nao-modulo.so").string()},
      {"no token", [&] { testtoken::definirFalhas("ausente"); }, testpki::kNomeEmpresa,
       "Nenhum cartão ou token presente no módulo PKCS#11 " + testtoken::moduloFalhas().string()},
      {"token not there", [&] { usarModulo(testtoken::moduloFalhas(), testtoken::kPin, "OUTRO TOKEN"); }, testpki::kNomeEmpresa,
       "Cartão ou token \"OUTRO TOKEN\" não encontrado no módulo PKCS#11"},
      {"no PIN", [&] { usarModulo(testtoken::moduloFalhas(), ""); }, testpki::kNomeEmpresa,
       "PIN do cartão/token \"FISCOBOT TESTE\" (série " + token->serial + ") não informado"},
      {"locked", [&] { testtoken::definirFalhas("bloqueado"); }, testpki::kNomeEmpresa,
       "O PIN do cartão/token \"FISCOBOT TESTE\" (série " + token->serial + ") está bloqueado"},
      {"certificate absent", [] {}, "EMPRESA INEXISTENTE:00000000000000",
       "Certificado \"EMPRESA INEXISTENTE:00000000000000\" não encontrado no cartão/token \"FISCOBOT TESTE\""},
      {"certificate without its key", [] {}, testpki::kNomeOutra, "não possui chave privada RSA no token"},
      {"Active Directory", [] {}, "", "Certificado do tipo Active Directory não é suportado neste sistema"},
  };
  for (const Case& c : cases) {
    testtoken::definirFalhas("");
    usarModulo(testtoken::moduloFalhas());
    c.setUp();
    const std::string message = errorOf([&] {
      if (std::string(c.what) == "Active Directory")
        resolveCredential({static_cast<int>(TipoCertificado::ckActiveDiretory), "X", "", "", testtoken::kPin});
      else
        a3(c.name);
    });
    EXPECT_TRUE(contains(message, c.expected)) << c.what << ": " << message;
    EXPECT_FALSE(contains(message, testtoken::kPin)) << c.what;
  }
}

TEST_F(Pkcs11TokenTest, AWrongPinIsTriedOnceAndNeverAgain) {
  usarModulo(testtoken::moduloFalhas(), testtoken::kPinErrado);
  const std::string first = errorOf([&] { a3(); });
  EXPECT_TRUE(contains(first, "PIN incorreto para o cartão/token \"FISCOBOT TESTE\" (série " + token->serial + ")")) << first;
  // SoftHSM2 says so after a wrong PIN.
  EXPECT_TRUE(contains(first, "restam poucas tentativas")) << first;
  EXPECT_EQ(testtoken::loginsRegistrados(), 1);

  // Neither a retry of the command nor another start with the same PIN reaches the token again.
  const std::string again = errorOf([&] { a3(); });
  EXPECT_TRUE(contains(again, "já recusou este PIN")) << again;
  EXPECT_EQ(testtoken::loginsRegistrados(), 1);
  const std::string stored = fb::readFile(home / ".pin-recusado");
  EXPECT_FALSE(contains(stored, testtoken::kPinErrado));
  for (const std::string& m : {first, again}) EXPECT_FALSE(contains(m, testtoken::kPinErrado));

  // The right PIN (the company's, given to the component) is tried and logs in.
  usarModulo(testtoken::moduloFalhas(), testtoken::kPinErrado);
  EXPECT_NO_THROW(a3(testpki::kNomeEmpresa, testtoken::kPin));
  EXPECT_EQ(testtoken::loginsRegistrados(), 2);
}

TEST_F(Pkcs11TokenTest, ATokenPulledOutIsReconnectedOnceThenFailsClearly) {
  const std::string xml = nfesample::nfe(testpki::kCnpjEmpresa, 9, 1);
  const CredentialPtr c = a3();
  const std::string expected = signXml(xml, infNFe(xml), *c);

  // Pulled out and put back between two calls: the next signature opens a new session.
  testtoken::definirFalhas("removido-uma-vez");
  EXPECT_EQ(signXml(xml, infNFe(xml), *c), expected);
  EXPECT_EQ(testtoken::loginsRegistrados(), 2);

  // Pulled out for good: one reconnection, then a message naming the token; nothing is signed.
  testtoken::definirFalhas("ausente");
  const std::string message = errorOf([&] { signXml(xml, infNFe(xml), *c); });
  EXPECT_TRUE(contains(message, "Falha ao assinar o XML: O cartão/token \"FISCOBOT TESTE\" (série " + token->serial +
                                    ") foi removido ou deixou de responder (CKR_DEVICE_REMOVED), e a reconexão falhou"))
      << message;
  // The TLS client says the same of its handshake.
  const std::string tls = errorOf([&] {
    HttpRequest r;
    r.clientCertificate = c;
    TestServer server("tests/platform/servers/https_server.py",
                      {"--cert", pki->serverCert().string(), "--key", pki->serverKey().string(), "--ca", pki->caCert().string()});
    r.url = server.url("https", "/soap/ok");
    httpPerform(r);
  });
  EXPECT_TRUE(contains(tls, "usando o certificado do cartão/token: O cartão/token \"FISCOBOT TESTE\"")) << tls;

  // Back in the reader: the following call reconnects by itself.
  testtoken::definirFalhas("");
  EXPECT_EQ(signXml(xml, infNFe(xml), *c), expected);
}

// A module that sees a token put back only once started again (SoftHSM): the running program finds
// the token at its next call, whether it kept the credential or opens it anew, and while the token
// is out the message names the token to put back.
TEST_F(Pkcs11TokenTest, ATokenPutBackIsFoundAgainWithoutARestart) {
  const std::string xml = nfesample::nfe(testpki::kCnpjEmpresa, 9, 1);
  const CredentialPtr c = a3();
  const std::string expected = signXml(xml, infNFe(xml), *c);
  const std::string nome = "cartão/token \"FISCOBOT TESTE\" (série " + token->serial + ")";

  testtoken::definirFalhas("fora");
  std::string message = errorOf([&] { signXml(xml, infNFe(xml), *c); });
  EXPECT_TRUE(contains(message, "O " + nome + " não está presente no módulo PKCS#11")) << message;
  testtoken::definirFalhas("");
  EXPECT_EQ(signXml(xml, infNFe(xml), *c), expected);

  // Opened anew while out: no token at all, the one last used is named; then back.
  testtoken::definirFalhas("fora");
  clearCredentialCache();
  message = errorOf([&] { a3(); });
  EXPECT_TRUE(contains(message, "Nenhum cartão ou token presente no módulo PKCS#11 " + testtoken::moduloFalhas().string() +
                                    ": insira o " + nome + ", o último usado"))
      << message;
  // With the token named in the settings, that name.
  usarModulo(testtoken::moduloFalhas(), testtoken::kPin, "FISCOBOT TESTE");
  message = errorOf([&] { a3(); });
  EXPECT_TRUE(contains(message, ": insira o cartão/token \"FISCOBOT TESTE\" (configurado em Token)")) << message;
  testtoken::definirFalhas("");
  EXPECT_EQ(signXml(xml, infNFe(xml), *a3()), expected);
}

TEST_F(Pkcs11TokenTest, TheListsShowTheTokensCertificatesBesideTheStores) {
  importEmpresa();
  TqbkNFeKarstX server;
  const std::vector<std::string> names = server.ObterCertificados();
  ASSERT_EQ(names.size(), 5u) << fb::join(names, "\n");
  EXPECT_EQ(names[0], testpki::kNomeEmpresa);
  // Each token certificate: its name (what the company's CERTIFICADO column takes), then where it is.
  std::vector<std::string> tokenNames = {names[1], names[3]};
  std::sort(tokenNames.begin(), tokenNames.end());
  EXPECT_EQ(tokenNames, (std::vector<std::string>{testpki::kNomeEmpresa, testpki::kNomeOutra}));
  for (const std::string& detail : {names[2], names[4]}) {
    EXPECT_TRUE(fb::startsWith(detail, "** cartão/token \"FISCOBOT TESTE\" (série " + token->serial + "), módulo " +
                                           testtoken::moduloFalhas().string() + ": "))
        << detail;
    EXPECT_TRUE(contains(detail, ", válido de ")) << detail;
  }
  // A module that cannot be read says so in the list.
  usarModulo(home / "ausente.so");
  EXPECT_TRUE(fb::startsWith(server.ObterCertificados().back(), "ERRO AO LISTAR CARTÕES E TOKENS: Módulo PKCS#11"));

  const auto [rc, out] = runProgram({std::string(FISCO_BINARY_DIR) + "/platform/server/fisco-certificados", "listar", "--home",
                                     home.path().string(), "--modulo", token->modulo.string()});
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(contains(out, std::string(testpki::kNomeEmpresa) + "\t")) << out;
  EXPECT_TRUE(contains(out, "cartão/token \"FISCOBOT TESTE\" (série " + token->serial + "), módulo " + token->modulo.string()))
      << out;
  EXPECT_TRUE(contains(out, "CN=OUTRA EMPRESA SA:98765432000198")) << out;
}
