#include <openssl/evp.h>

#include <map>
#include <thread>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/PlatformFixture.h"

using namespace fb::platform;
namespace fs = std::filesystem;

namespace {

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

const std::string kNfeXsd = std::string(FISCO_SCHEMAS_DIR) + "/nfe/PL_009_V4/nfe_v4.00.xsd";

}  // namespace

class XmlSignerTest : public PlatformTest {
 protected:
  // xmlsec1 itself, trusting only the test CA.
  std::pair<int, std::string> xmlsecVerify(const std::string& xml, const std::vector<std::string>& idAttrs) {
    fs::path f = home / "assinado.xml";
    fb::writeFileAtomic(f, xml);
    std::vector<std::string> args = {"xmlsec1", "--verify", "--trusted-pem", pki->caCert().string()};
    args.insert(args.end(), idAttrs.begin(), idAttrs.end());
    args.push_back(f.string());
    return runProgram(args);
  }

  TqbkNFeKarstX nfeServer() {
    TqbkNFeKarstX s;
    s.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
    s.SignerSettings().ElementoAssinar = "infNFe";
    return s;
  }
};

TEST_F(XmlSignerTest, SignsAnNFeInTheShapeTheLayoutsExpect) {
  importEmpresa();
  auto server = nfeServer();
  std::string key = nfesample::accessKey(testpki::kCnpjEmpresa, 1);
  std::string signed_ = server.AssinarXml(nfesample::nfe(testpki::kCnpjEmpresa, 1, 3), "NFe" + key);

  EXPECT_TRUE(fb::startsWith(signed_, "<?xml version=\"1.0\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"));
  EXPECT_NE(signed_.find("</infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"), std::string::npos);
  EXPECT_TRUE(fb::endsWith(signed_, "</Signature></NFe>"));
  EXPECT_NE(signed_.find("<Reference URI=\"#NFe" + key + "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/"
                         "xmldsig#enveloped-signature\"/><Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-"
                         "20010315\"/></Transforms>"),
            std::string::npos);
  EXPECT_EQ(count(signed_, "<Transform "), 2u);
  EXPECT_EQ(count(signed_, "<X509Certificate>"), 1u);
  EXPECT_NE(signed_.find("</SignatureValue><KeyInfo><X509Data><X509Certificate>"), std::string::npos);
  EXPECT_EQ(signed_.find_first_of("\r\n"), std::string::npos) << "no line breaks anywhere, Base64 included";
  EXPECT_EQ(count(signed_, "<?xml"), 1u);
  EXPECT_NE(signed_.find("ÁGUA &amp; SABÃO"), std::string::npos) << "text kept as UTF-8, entities as written";

  auto [rc, out] = xmlsecVerify(signed_, {"--id-attr:Id", "infNFe"});
  EXPECT_EQ(rc, 0) << out;
  TqbkNFeKarstUtils utils;
  EXPECT_NO_THROW(utils.ValidarPorXsd(signed_, "http://www.portalfiscal.inf.br/nfe", kNfeXsd)) << utils.ObterErrosValidacao();

  // The text operations that run on signed text leave it as it is.
  std::string body = signed_.substr(std::string("<?xml version=\"1.0\"?>").size());
  EXPECT_EQ(utils.PrepararXml(body), body);
  EXPECT_EQ(utils.ArrumarXml(body, 0), body);
  EXPECT_EQ(utils.LimparXml(body), body);
  EXPECT_EQ(utils.PrepararXml(signed_), body);
}

TEST_F(XmlSignerTest, SignatureLastInTheParentKeepsTheQrCodeGroupBeforeIt) {
  importEmpresa();
  TqbkCTeKarstX server;
  server.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
  server.SignerSettings().ElementoAssinar = "infCte";
  const std::string cte = fb::readFile(std::string(FISCO_SOURCE_DIR) + "/tests/platform/data/cte_v3.00a.xml");
  const std::string id = "CTe35240112345678000195570010000000011000000010";
  const std::string xsd = std::string(FISCO_SCHEMAS_DIR) + "/cte/PL_CTe_300a/cte_v3.00.xsd";
  TqbkNFeKarstUtils utils;

  // Right after the signed element, the signature lands before infCTeSupl: the layout refuses it.
  std::string after = server.AssinarXml(cte, id);
  EXPECT_NE(after.find("</infCte><Signature "), std::string::npos);
  EXPECT_THROW(utils.ValidarPorXsd(after, "http://www.portalfiscal.inf.br/cte", xsd), EKarstError);

  server.SignerSettings().AssinaturaNoFimDoPai = true;
  std::string signed_ = server.AssinarXml(cte, id);
  EXPECT_NE(signed_.find("</infCte><infCTeSupl>"), std::string::npos);
  EXPECT_NE(signed_.find("</infCTeSupl><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), std::string::npos);
  EXPECT_TRUE(fb::endsWith(signed_, "</Signature></CTe>"));
  EXPECT_NO_THROW(utils.ValidarPorXsd(signed_, "http://www.portalfiscal.inf.br/cte", xsd)) << utils.ObterErrosValidacao();
  auto [rc, out] = xmlsecVerify(signed_, {"--id-attr:Id", "infCte"});
  EXPECT_EQ(rc, 0) << out;
}

// Signing and validating on one parse writes the text that signing alone writes.
TEST_F(XmlSignerTest, SignAndValidateOnOneParseGivesTheTextPathsBytes) {
  importEmpresa();
  auto server = nfeServer();
  TqbkNFeKarstUtils utils;
  const std::string ns = "http://www.portalfiscal.inf.br/nfe";
  auto validar = [&](const fb::xml::Document& d) { utils.ValidarDocumentoPorXsd(d, ns, kNfeXsd); };
  for (int items : {1, 50}) {
    std::string xml = nfesample::nfe(testpki::kCnpjEmpresa, 7, items);
    std::string id = "NFe" + nfesample::accessKey(testpki::kCnpjEmpresa, 7);
    std::string umaLeitura = server.AssinarEValidarXml(xml, id, validar);
    EXPECT_EQ(umaLeitura, server.AssinarXml(xml, id)) << items;
    auto [rc, out] = xmlsecVerify(umaLeitura, {"--id-attr:Id", "infNFe"});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NO_THROW(utils.ValidarPorXsd(umaLeitura, ns, kNfeXsd)) << utils.ObterErrosValidacao();
  }
  // A document the schema refuses raises with the validator's lines, and nothing is written.
  std::string ruim = fb::replaceAll(nfesample::nfe(testpki::kCnpjEmpresa, 8), "<vNF>", "<vNF>x");
  std::string id = "NFe" + nfesample::accessKey(testpki::kCnpjEmpresa, 8);
  EXPECT_THROW(server.AssinarEValidarXml(ruim, id, validar), EKarstError);
  EXPECT_NE(utils.ObterErrosValidacao().find("vNF"), std::string::npos) << utils.ObterErrosValidacao();
  // The same with the schema held by the caller, as a lot does for its documents.
  const auto esquema = utils.EsquemaXsd(kNfeXsd);
  auto validarComEsquema = [&](const fb::xml::Document& d) { utils.ValidarDocumentoPorEsquema(d, *esquema); };
  std::string bom = nfesample::nfe(testpki::kCnpjEmpresa, 9);
  std::string idBom = "NFe" + nfesample::accessKey(testpki::kCnpjEmpresa, 9);
  EXPECT_EQ(server.AssinarEValidarXml(bom, idBom, validarComEsquema), server.AssinarXml(bom, idBom));
  EXPECT_THROW(server.AssinarEValidarXml(ruim, id, validarComEsquema), EKarstError);
  EXPECT_NE(utils.ObterErrosValidacao().find("vNF"), std::string::npos) << utils.ObterErrosValidacao();
  try {
    utils.EsquemaXsd((home / "nao-existe.xsd").string());
    ADD_FAILURE() << "a missing schema file is refused";
  } catch (const EKarstError& e) {
    EXPECT_NE(std::string(e.what()).find("Arquivo de esquema não encontrado"), std::string::npos) << e.what();
  }
  // The document form of the validation by schemaLocation finds the schema as the text form does.
  fb::xml::Document semLocal = fb::xml::Document::parse("<a/>");
  EXPECT_THROW(utils.ValidarDocumentoPorSchemaLocation(semLocal, home.path().string()), EKarstError);
}

// Each credential signs with its own key and certificate, one after another and from several
// threads at once: RSA PKCS#1 signatures are deterministic, so every text is the one signed alone.
TEST_F(XmlSignerTest, SignaturesOfSeveralCredentialsAndThreadsAreEachTheirOwn) {
  CredentialPtr empresa = loadPkcs12File(pki->empresaP12(), testpki::kSenhaEmpresa);
  CredentialPtr outra = loadPkcs12File(pki->outraP12(), testpki::kSenhaOutra);
  auto assinar = [](const Credential& c, int n) {
    SignatureOptions o;
    o.elementName = "infNFe";
    o.referenceId = "NFe" + nfesample::accessKey(testpki::kCnpjEmpresa, n);
    return signXml(nfesample::nfe(testpki::kCnpjEmpresa, n), o, c);
  };
  auto titular = [](const std::string& assinado) {
    const std::string abre = "<X509Certificate>";
    const auto i = assinado.find(abre) + abre.size();
    auto cert = certificateFromBase64(assinado.substr(i, assinado.find("</X509Certificate>") - i));
    return cert ? certificateHolderDocument(cert.get()) : std::string();
  };
  std::map<std::pair<const Credential*, int>, std::string> sozinho;
  for (int n = 1; n <= 4; ++n)
    for (const Credential* c : {empresa.get(), outra.get(), empresa.get()}) sozinho[{c, n}] = assinar(*c, n);
  EXPECT_EQ(titular(sozinho.at({empresa.get(), 1})), testpki::kCnpjEmpresa);
  EXPECT_EQ(titular(sozinho.at({outra.get(), 1})), testpki::kCnpjOutra);
  auto checks = verifyXmlSignatures(sozinho.at({outra.get(), 2}));
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].valid) << checks[0].reason;

  std::vector<std::string> diferentes(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < diferentes.size(); ++t)
    threads.emplace_back([&, t] {
      const Credential& c = t % 3 == 1 ? *outra : *empresa;
      for (int volta = 0; volta < 10; ++volta)
        for (int n = 1; n <= 4; ++n)
          if (assinar(c, n) != sozinho.at({&c, n})) diferentes[t] += std::to_string(n) + " ";
    });
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < diferentes.size(); ++t) EXPECT_EQ(diferentes[t], "") << "thread " << t;
}

TEST_F(XmlSignerTest, OldFormatCertificateSignsAndTamperingIsDetected) {
  TqbkNFeKarstX server;
  server.SignerSettings().CaminhoCertificado = pki->legadoP12().string();
  server.SignerSettings().SenhaCertificado = testpki::kSenhaLegado;
  server.SignerSettings().ElementoAssinar = "infNFe";
  std::string key = nfesample::accessKey(testpki::kCnpjLegado, 5);
  std::string signed_ = server.AssinarXml(nfesample::nfe(testpki::kCnpjLegado, 5), "NFe" + key);

  auto checks = server.VerificarAssinatura(signed_);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].valid) << checks[0].reason;
  EXPECT_EQ(checks[0].signedElement, "infNFe");
  auto cert = certificateFromBase64(checks[0].certificateBase64);
  ASSERT_TRUE(cert);
  EXPECT_EQ(certificateHolderDocument(cert.get()), testpki::kCnpjLegado);

  // A certificate written in lines, as other signers write it, is read without its blanks.
  const std::string abre = "<X509Certificate>", fecha = "</X509Certificate>";
  const auto inicio = signed_.find(abre) + abre.size();
  const std::string base64 = signed_.substr(inicio, signed_.find(fecha) - inicio);
  std::string linhas = "\n  ";
  for (std::size_t i = 0; i < base64.size(); i += 64) linhas += base64.substr(i, 64) + (i % 128 ? "\r\n" : "\n\t ");
  std::string quebrado = signed_;
  quebrado.replace(inicio, base64.size(), linhas);
  checks = server.VerificarAssinatura(quebrado);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].valid) << checks[0].reason;
  EXPECT_EQ(checks[0].certificateBase64, base64);

  std::string tampered = fb::replaceAll(signed_, "<vNF>100.00</vNF>", "<vNF>1.00</vNF>");
  checks = server.VerificarAssinatura(tampered);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_FALSE(checks[0].valid);
  EXPECT_FALSE(checks[0].reason.empty());
  auto [rc, out] = xmlsecVerify(tampered, {"--id-attr:Id", "infNFe"});
  EXPECT_NE(rc, 0);
}

TEST_F(XmlSignerTest, MunicipalSettingsSignSeveralElementsOfOneDocument) {
  importEmpresa();
  std::string lote =
      "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps Id=\"L1\"><NumeroLote>1</NumeroLote>"
      "<ListaRps><Rps><InfRps id=\"R1\"><Numero>1</Numero></InfRps></Rps><Rps><InfRps id=\"R2\"><Numero>2</Numero>"
      "</InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  TqbkNFSeKarstX server;
  auto& s = server.SignerSettings();
  s.NomeCertificado = testpki::kNomeEmpresa;
  s.ElementoAssinar = "InfRps";
  s.AtributoId = "id";
  s.XPathAssinatura = "//*[local-name()=\"Rps\"]";
  std::string xml = server.AssinarXml(lote, "R1");
  xml = server.AssinarXml(xml, "R2");
  s.ElementoAssinar = "LoteRps";
  s.AtributoId = "Id";
  s.XPathAssinatura = "//*[local-name()=\"EnviarLoteRpsEnvio\"]";
  xml = server.AssinarXml(xml, "L1");

  // Each RPS signature sits in its own Rps, after its InfRps; the batch's after LoteRps.
  EXPECT_NE(xml.find("</InfRps><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                     "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                     "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#R2\">"),
            std::string::npos);
  EXPECT_NE(xml.find("</Signature></Rps></ListaRps></LoteRps><Signature"), std::string::npos);
  auto checks = server.VerificarAssinatura(xml);
  ASSERT_EQ(checks.size(), 3u);
  for (const auto& c : checks) EXPECT_TRUE(c.valid) << c.referenceUri << ": " << c.reason;
  auto [rc, out] = xmlsecVerify(xml, {"--id-attr:id", "InfRps", "--id-attr:Id", "LoteRps"});
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(XmlSignerTest, TransformModesAndTheEmptyReference) {
  importEmpresa();
  struct Case {
    int mode;
    std::size_t transforms;
    bool enveloped, c14n;
  } cases[] = {{0, 0, false, false}, {1, 1, true, false}, {2, 1, false, true}, {3, 2, true, true}};
  std::string doc = "<Pedido xmlns=\"urn:teste\"><InfPedido Id=\"P1\"><Valor>10</Valor></InfPedido></Pedido>";
  for (const auto& c : cases) {
    TqbkNFSeKarstX server;
    server.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
    server.SignerSettings().ElementoAssinar = "InfPedido";
    server.SignerSettings().ModoTransformacao = c.mode;
    std::string xml = server.AssinarXml(doc, "P1");
    EXPECT_EQ(count(xml, "<Transform "), c.transforms) << c.mode;
    EXPECT_EQ(xml.find("enveloped-signature") != std::string::npos, c.enveloped) << c.mode;
    EXPECT_EQ(count(xml, "REC-xml-c14n-20010315") > 1, c.c14n) << c.mode;
    if (c.transforms == 0) {
      EXPECT_EQ(xml.find("<Transforms"), std::string::npos);
    }
    auto checks = server.VerificarAssinatura(xml);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid) << c.mode << ": " << checks[0].reason;
  }

  // Empty reference: the whole document, the signature enveloped in the root.
  TqbkNFSeKarstX server;
  server.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
  server.SignerSettings().ElementoAssinar = "Pedido";
  server.SignerSettings().AtributoId = "";
  server.SignerSettings().ModoTransformacao = 1;
  std::string xml = server.AssinarXml(doc, "");
  EXPECT_NE(xml.find("<Reference URI=\"\">"), std::string::npos);
  EXPECT_NE(xml.find("</InfPedido><Signature"), std::string::npos);
  auto checks = server.VerificarAssinatura(xml);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].valid) << checks[0].reason;
  EXPECT_EQ(checks[0].signedElement, "Pedido");

  // A municipal skeleton with an empty reference: the element before it is named, the signature
  // goes under the skeleton's parent, right after that element.
  std::string pedido = "<Envio xmlns=\"urn:teste\"><Pedido><InfPedido><Valor>10</Valor></InfPedido><Rodape/></Pedido></Envio>";
  server.SignerSettings().ElementoAssinar = "InfPedido";
  server.SignerSettings().ModoTransformacao = 3;
  server.SignerSettings().XPathAssinatura = "//*[local-name()=\"Pedido\"]";
  xml = server.AssinarXml(pedido, "");
  EXPECT_NE(xml.find("</InfPedido><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("</Signature><Rodape/></Pedido>"), std::string::npos) << xml;
  checks = server.VerificarAssinatura(xml);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].valid) << checks[0].reason;
}

TEST_F(XmlSignerTest, BadInputGetsClearMessages) {
  importEmpresa();
  auto server = nfeServer();
  struct Case {
    std::string xml, id, expected;
  } cases[] = {
      {"<NFe><infNFe Id=\"A\">", "A", "XML inválido para assinatura"},
      {"<NFe><infNFe Id=\"A\"/></NFe>", "B", "não encontrado no XML a assinar"},
      {"<NFe><infNFe Id=\"A\"/><infNFe Id=\"A\"/></NFe>", "A", "mais de um elemento"},
      // The same id deeper in the document, or written with a character reference, still counts.
      {"<NFe><infNFe Id=\"NFe1\"/><lote><infNFe Id=\"NFe1\"/></lote></NFe>", "NFe1", "mais de um elemento"},
      {"<NFe><infNFe Id=\"NFe1\"/><lote><infNFe Id=\"&#78;Fe1\"/></lote></NFe>", "NFe1", "mais de um elemento"},
      {"<!DOCTYPE NFe [<!ENTITY e \"x\">]><NFe><infNFe Id=\"A\">&e;</infNFe></NFe>", "A", "DOCTYPE"},
      {"", "A", "vazio"},
  };
  for (const auto& c : cases)
    for (bool validando : {false, true}) {
      try {
        if (validando)
          server.AssinarEValidarXml(c.xml, c.id, {});
        else
          server.AssinarXml(c.xml, c.id);
        ADD_FAILURE() << c.xml;
      } catch (const EKarstError& e) {
        EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      }
    }
  // A document signed from its text and one signed as a parsed document (whose element is looked
  // for in the whole tree) come out the same, the id also written elsewhere or not.
  for (const std::string& obs : {std::string(), std::string("<obs>NFe1</obs>")}) {
    const std::string xml = "<NFe><infNFe Id=\"NFe1\"><x>1</x>" + obs + "</infNFe></NFe>";
    fb::xml::Document doc = fb::xml::Document::parse(xml);
    server.AssinarDocumento(doc, "NFe1");
    EXPECT_EQ(server.AssinarXml(xml, "NFe1"), signedText(doc)) << obs;
  }
  TqbkNFeKarstX noCert;
  EXPECT_THROW(noCert.AssinarXml("<a Id=\"x\"/>", "x"), EKarstError);
}

TEST_F(XmlSignerTest, QrCodeSignatureIsTheKeySignedWithRsaSha1) {
  importEmpresa();
  auto server = nfeServer();
  std::string key = nfesample::accessKey(testpki::kCnpjEmpresa, 9);
  std::string sig = fb::base64Decode(server.AssinarQrCode(key));
  CredentialPtr c = server.ObterCredencial();
  EvpKeyPtr pub(X509_get_pubkey(c->certificate()));
  std::unique_ptr<EVP_MD_CTX, OpenSslFree> md(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha1(), nullptr, pub.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(key.data()), key.size()),
            1);
}

TEST_F(XmlSignerTest, SeveralElementsOnOneParseGiveTheTextOfSigningThemOneAfterAnother) {
  importEmpresa();
  CredentialPtr c = resolveCredential({static_cast<int>(TipoCertificado::ckFile), testpki::kNomeEmpresa, "", ""});
  // A prefix declared at the root and an inherited xml: attribute: what the canonical form of an
  // RPS and of its SignedInfo takes from outside them.
  const std::string lote =
      "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<LoteRps Id=\"L1\"><ListaRps xml:lang=\"pt\">"
      "<Rps><InfRps Id=\"R1\"><Numero>1</Numero></InfRps></Rps><Rps><InfRps Id=\"R2\"><Numero>2</Numero></InfRps></Rps>"
      "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  std::vector<SignatureOptions> each(3);
  each[0].elementName = each[1].elementName = "InfRps";
  each[0].referenceId = "R1";
  each[1].referenceId = "R2";
  each[2].elementName = "LoteRps";
  each[2].referenceId = "L1";
  each[2].transformMode = 2;

  std::string oneByOne = lote;
  for (const auto& o : each) oneByOne = signXml(oneByOne, o, *c);
  const std::string together = signXmlElements(lote, each, *c);
  EXPECT_EQ(together, oneByOne);
  auto checks = verifyXmlSignatures(together);
  ASSERT_EQ(checks.size(), 3u);
  for (const auto& k : checks) EXPECT_TRUE(k.valid) << k.referenceUri << ": " << k.reason;

  // Options are checked before anything is signed.
  each[1].transformMode = 9;
  fb::xml::Document doc = parseForSigning(lote);
  EXPECT_NE(errorOf([&] { signDocumentElements(doc, each, *c); }).find("Modo de transformação inválido: 9"), std::string::npos);
  EXPECT_EQ(doc.root().xml().find("Signature"), std::string::npos);
}

TEST_F(XmlSignerTest, SignaturesInAnAncestorOfTheSignedElementOnOneParseGiveTheTextOfSigningThemOneAfterAnother) {
  importEmpresa();
  CredentialPtr c = resolveCredential({static_cast<int>(TipoCertificado::ckFile), testpki::kNomeEmpresa, "", ""});
  // Each inner Rps signed, its signature under the outer Rps found from it; the second declaration
  // declares a prefix of its own and the third carries an xml: attribute between the two, which
  // the signature under the outer Rps does not see.
  const std::string lote =
      "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<LoteRps Id=\"L1\"><ListaRps>"
      "<Rps><Inf><Rps Id=\"R1\"><Numero>1</Numero></Rps></Inf></Rps>"
      "<Rps><Inf xmlns:x=\"urn:x\"><Rps Id=\"R2\"><Numero>2</Numero></Rps></Inf></Rps>"
      "<Rps><Inf xml:lang=\"pt\"><Rps Id=\"R3\"><Numero>3</Numero></Rps></Inf></Rps>"
      "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  std::vector<SignatureOptions> each(3);
  for (int i = 0; i < 3; ++i) {
    each[i].elementName = "Rps";
    each[i].referenceId = "R" + std::to_string(i + 1);
    each[i].signatureParentXPath = "ancestor::*[local-name()='Rps'][1]";
    each[i].signatureParentFromTarget = true;
    each[i].signatureLastInParent = true;
  }
  std::string oneByOne = lote;
  for (const auto& o : each) oneByOne = signXml(oneByOne, o, *c);
  const std::string together = signXmlElements(lote, each, *c);
  EXPECT_EQ(together, oneByOne);
  EXPECT_EQ(count(together, "</Inf><Signature"), 3u) << together;
  auto checks = verifyXmlSignatures(together);
  ASSERT_EQ(checks.size(), 3u);
  for (const auto& k : checks) EXPECT_TRUE(k.valid) << k.referenceUri << ": " << k.reason;
}
