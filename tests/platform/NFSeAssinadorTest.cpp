// The NFS-e signing server: where each ModoAssinatura puts the signature and which transforms
// each ModoAssinatura2 names (every combination checked by xmlsec1 against the test CA), the
// element name matched without regard to case, the empty reference, several ids on one parse,
// the declaration kept only when the text had one, and the signature of a plain text.
#include "platform/nfse/NFSeAssinador.h"

#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "tests/platform/PlatformFixture.h"

using namespace fb::platform;
namespace fs = std::filesystem;

namespace {

// Signs small documents through one TNFSeAssinador and checks the result twice: by the exact text
// around the signature, and by running xmlsec1 or openssl on files written from it. The fixture
// selects the certificate by name, and a test then sets the element name and the two modes before
// it signs. The object keeps its options between calls, so the order of setters matters where a
// test signs more than once. The constants are serialized fragments compared literally, so a
// change of spacing or attribute order in the output fails the text checks even when the signature
// is still valid.
const std::string kEnveloped = "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";
const std::string kC14N = "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>";
const std::string kSig = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";

const std::string kPedido =
    "<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido><InfPedidoCancelamento Id=\"C1\">"
    "<Numero>7</Numero></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>";

// An element after the signed one inside its parent: where each placement differs.
const std::string kPedidoComMotivo = fb::replaceAll(kPedido, "</InfPedidoCancelamento>", "</InfPedidoCancelamento><Motivo>1</Motivo>");

class NFSeAssinadorTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    importEmpresa();
    a.SetNomeCertificado(testpki::kNomeEmpresa);
  }
  // xmlsec1 on the k-th signature (from 1) of the text, trusting only the test CA.
  std::pair<int, std::string> xmlsec(const std::string& xml, int k, const std::string& elemento) {
    // The same file is replaced at each call, so the exit code belongs to the text just passed in.
    const fs::path f = home / "assinado.xml";
    fb::writeFileAtomic(f, xml);
    // There is no DTD, so --id-attr must tell xmlsec1 that Id on this element is an ID; without it
    // a URI such as "#C1" cannot be resolved. The parentheses in the XPath make k count over the
    // whole document; without them [k] would count among the children of one parent.
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", pki->caCert().string(), "--id-attr:Id", elemento,
                       "--node-xpath", "(//*[local-name()='Signature'])[" + std::to_string(k) + "]", f.string()});
  }

  TNFSeAssinador a;
};

}  // namespace

TEST_F(NFSeAssinadorTest, EachOptionGivesItsPlacementAndTransformsAndVerifies) {
  struct Caso {
    int modo, modo2;
    std::string referencia, antes, depois;  // what surrounds the signature
  } casos[] = {
      // 0 and 3: right after the signed element.
      {0, 0, "C1", "</InfPedidoCancelamento>", "<Motivo>"},
      {0, 1, "C1", "</InfPedidoCancelamento>", "<Motivo>"},
      {0, 2, "C1", "</InfPedidoCancelamento>", "<Motivo>"},
      {0, 3, "C1", "</InfPedidoCancelamento>", "<Motivo>"},
      {3, 3, "C1", "</InfPedidoCancelamento>", "<Motivo>"},
      // 1: the last child of the signed element (the enveloped transform then is needed).
      {1, 1, "C1", "<Numero>7</Numero>", "</InfPedidoCancelamento>"},
      {1, 3, "C1", "<Numero>7</Numero>", "</InfPedidoCancelamento>"},
      // 2: the last child of the signed element's parent, after what follows the signed element.
      {2, 0, "C1", "<Motivo>1</Motivo>", "</Pedido>"},
      {2, 2, "C1", "<Motivo>1</Motivo>", "</Pedido>"},
      // No reference: URI="" over the whole document, which holds the signature.
      {0, 1, "", "</InfPedidoCancelamento>", "<Motivo>"},
      {2, 3, "vazio", "<Motivo>1</Motivo>", "</Pedido>"},
  };
  a.SetNomeElemento("infpedidocancelamento");  // any case
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.modo) + "/" + std::to_string(c.modo2) + " \"" + c.referencia + "\"");
    a.SetModoAssinatura(c.modo);
    a.SetModoAssinatura2(c.modo2);
    const std::string xml = a.Assinar(kPedidoComMotivo, c.referencia);
    // The ASSERT below must stop here when nothing is found: with npos, substr(0, p) would be the
    // whole text and the placement checks would mislead.
    const auto p = xml.find(kSig);
    ASSERT_NE(p, std::string::npos) << xml;
    EXPECT_TRUE(fb::endsWith(xml.substr(0, p), c.antes)) << xml;
    // 12 is the length of "</Signature>", so the comparison starts at the first character after
    // the signature.
    EXPECT_EQ(xml.substr(xml.find("</Signature>") + 12, c.depois.size()), c.depois) << xml;
    // Both the empty reference and the word "vazio" in the table stand for URI="".
    const std::string uri = c.referencia == "C1" ? "#C1" : "";
    // ModoAssinatura2 is read as two bits: 1 adds the enveloped transform, 2 adds C14N. So 3 gives
    // both in that order, 2 gives C14N alone, and 0 gives no Transforms element at all, with
    // DigestMethod right after the Reference tag.
    const std::string transforms = std::string(c.modo2 & 1 ? kEnveloped : "") + (c.modo2 & 2 ? kC14N : "");
    EXPECT_NE(xml.find("<Reference URI=\"" + uri + "\">" + (transforms.empty() ? "" : "<Transforms>" + transforms +
                                                                                             "</Transforms>") +
                       "<DigestMethod"),
              std::string::npos)
        << xml;
    // The name is given here in its real case, because xmlsec1 compares names exactly while the
    // signer was given lower case.
    auto [rc, out] = xmlsec(xml, 1, "InfPedidoCancelamento");
    EXPECT_EQ(rc, 0) << out << xml;
  }
}

TEST_F(NFSeAssinadorTest, SeveralIdsOnOneParseAndTheDeclarationAsTheTextHadIt) {
  const std::string lote =
      "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><LoteRps Id=\"L1\"><ListaRps>"
      "<Rps><InfRps Id=\"R1\"><N>1</N></InfRps></Rps><Rps><InfRps Id=\"R2\"><N>2</N></InfRps></Rps>"
      "<Rps><InfRps Id=\"R3\"><N>3</N></InfRps></Rps></ListaRps></LoteRps></EnviarLoteRpsEnvio>";
  a.SetNomeElemento("InfRps");
  a.SetModoAssinatura2(3);
  const std::string varios = a.AssinarVarios(lote, {"R1", "R2", "R3"});
  // Signing three ids on one parse must give the same bytes as three chained calls. That can hold
  // because a signature placed outside its InfRps changes no other InfRps, and because signing the
  // same data again gives the same value.
  EXPECT_EQ(varios, a.Assinar(a.Assinar(a.Assinar(lote, "R1"), "R2"), "R3"));
  EXPECT_TRUE(fb::startsWith(varios, "<EnviarLoteRpsEnvio")) << "no declaration when the text had none";
  for (int k = 1; k <= 3; ++k) {
    auto [rc, out] = xmlsec(varios, k, "InfRps");
    EXPECT_EQ(rc, 0) << k << ": " << out;
  }
  // The declaration survives without its encoding: the input names UTF-8, the result starts with
  // version="1.0" alone.
  EXPECT_TRUE(fb::startsWith(a.Assinar("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + lote, "R2"), "<?xml version=\"1.0\"?>"));

  // Placed as last child, an RPS signature stays inside its Rps and the lot's follows LoteRps.
  a.SetModoAssinatura(2);
  std::string ultimo = a.AssinarVarios(lote, {"R1", "R2", "R3"});
  a.SetNomeElemento("LoteRps");
  // The lot is signed last because its digest covers the RPS signatures inside LoteRps; inserting
  // those afterwards would break it.
  ultimo = a.Assinar(ultimo, "L1");
  for (const char* rps : {"R1", "R2", "R3"}) {
    const auto p = ultimo.find(std::string("<InfRps Id=\"") + rps + "\">");
    const auto fimInf = ultimo.find("</InfRps>", p);
    // 9 is the length of "</InfRps>", so the piece compared is that closing tag and the opening
    // Signature tag, with nothing between them.
    EXPECT_EQ(ultimo.substr(fimInf, 9 + kSig.size()), "</InfRps>" + kSig) << rps << ": " << ultimo;
    // 18 is 12 for "</Signature>" plus 6 for "</Rps>". Searching from fimInf finds the signature
    // of this Rps and not an earlier one.
    EXPECT_EQ(ultimo.substr(ultimo.find("</Signature>", fimInf), 18), "</Signature></Rps>") << ultimo;
  }
  EXPECT_TRUE(fb::endsWith(ultimo, "</Signature></EnviarLoteRpsEnvio>")) << ultimo;
  EXPECT_NE(ultimo.find("</ListaRps></LoteRps>" + kSig), std::string::npos) << ultimo;
  // The RPS signatures must still verify after the lot is signed, since that step adds only an
  // element outside LoteRps.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(xmlsec(ultimo, k, "InfRps").first, 0) << k;
  // The lot's signature is the fourth in document order, because it comes after the whole of
  // LoteRps.
  EXPECT_EQ(xmlsec(ultimo, 4, "LoteRps").first, 0);
  a.SetModoAssinatura(0);

  // Options outside 0 to 3 are refused and the option stays as it was.
  EXPECT_NE(errorOf([&] { a.SetModoAssinatura(4); }).find("ModoAssinatura inválido: 4"), std::string::npos);
  EXPECT_EQ(a.GetModoAssinatura(), 0);
}

TEST_F(NFSeAssinadorTest, WsSecuritySignsTheBodyByItsWsuIdIntoTheHeadersSecurity) {
  const std::string soap = "http://schemas.xmlsoap.org/soap/envelope/";
  const std::string wsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
  const std::string semId = "<soapenv:Envelope xmlns:soapenv=\"" + soap +
                            "\"><soapenv:Body><CancelarNfseEnvio xmlns=\"urn:x\"><N>1</N></CancelarNfseEnvio>"
                            "</soapenv:Body></soapenv:Envelope>";
  // No element name is set in this test: in this mode the signed element is the envelope's Body.
  a.SetWsSecurity(true);
  a.SetModoAssinatura2(3);
  // The field id is the wsu:Id expected on the Body: the one it already has, else the reference,
  // else "Body". In the last row "vazio" counts as no reference, so "corpo-7" is kept.
  struct Caso {
    std::string nome, xml, referencia, id;
  } casos[] = {
      {"no header, no id", semId, "", "Body"},
      {"the reference as the id", semId, "B1", "B1"},
      {"the body's own id, other prefixes, a header with another block",
       "<s:Envelope xmlns:s=\"" + soap + "\" xmlns:u=\"" + wsu + "\"><s:Header><o:Outro xmlns:o=\"urn:o\"/></s:Header>"
       "<s:Body u:Id=\"corpo-7\"><m xmlns=\"urn:x\">ação</m></s:Body></s:Envelope>",
       "vazio", "corpo-7"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string xml = a.Assinar(c.xml, c.referencia);
    const fb::xml::Document doc = fb::xml::Document::parse(xml);
    fb::xml::XPath xp(doc);
    // The path goes by local names since the rows use different prefixes. For an envelope without
    // a Header it also proves that one was created.
    EXPECT_EQ(xp.select("/*/*[local-name()='Header']/*[local-name()='Security']/*[local-name()='Signature']").size(), 1u)
        << xml;
    EXPECT_EQ(xp.select("//*[local-name()='Signature']").size(), 1u) << xml;
    // The namespace is part of the test, because a plain Id on the Body would not be a wsu:Id.
    EXPECT_EQ(xp.select("/*/*[local-name()='Body']/@*[local-name()='Id' and namespace-uri()='" + wsu + "']").size(), 1u);
    EXPECT_NE(xml.find("<Reference URI=\"#" + c.id + "\">"), std::string::npos) << xml;
    const fs::path f = home / "ws.xml";
    fb::writeFileAtomic(f, xml);
    // The Body is named to xmlsec1 as namespace URI, colon, local name, so the same argument fits
    // both the soapenv and the s prefix.
    auto [rc, out] = runProgram({"xmlsec1", "--verify", "--trusted-pem", pki->caCert().string(), "--id-attr:Id",
                                 soap + ":Body", "--node-xpath", "(//*[local-name()='Signature'])[1]", f.string()});
    EXPECT_EQ(rc, 0) << out << xml;
  }
  // A reference other than the Body's own id, and a text that is no envelope: refused.
  EXPECT_NE(errorOf([&] { a.Assinar(casos[2].xml, "outro"); }).find("já tem o wsu:Id \"corpo-7\""), std::string::npos);
  EXPECT_NE(errorOf([&] { a.Assinar(kPedido, ""); }).find("não é um envelope SOAP"), std::string::npos);
}

TEST_F(NFSeAssinadorTest, FailuresNameTheirCause) {
  a.SetNomeElemento("InfPedidoCancelamento");
  struct Caso {
    std::string nome, arquivo, senha, elemento, mensagem;
  } casos[] = {
      {"NINGUEM:00000000000000", "", "", "InfPedidoCancelamento", "não encontrado no repositório de certificados"},
      {"", pki->empresaP12().string(), "errada", "InfPedidoCancelamento", "Senha incorreta para o certificado"},
      {testpki::kNomeEmpresa, "", "", "LoteRps", "Elemento \"LoteRps\" com Id=\"C1\" não encontrado no XML a assinar"},
  };
  // Name, file, password and element are set anew for each row, so nothing from the row before can
  // cause the failure being tested.
  for (const auto& c : casos) {
    a.SetNomeCertificado(c.nome);
    a.SetCaminhoCertificado(c.arquivo);
    a.SetSenhaCertificado(c.senha);
    a.SetNomeElemento(c.elemento);
    const std::string m = errorOf([&] { a.Assinar(kPedido, "C1"); });
    EXPECT_NE(m.find(c.mensagem), std::string::npos) << m;
  }
}

TEST_F(NFSeAssinadorTest, ATextSignedWithRsaSha1VerifiesWithTheCertificatesKey) {
  const std::string texto = "12345678000195|2024-01-15|100,00|ção";
  const std::string assinatura = a.AssinarTexto(texto);
  EXPECT_EQ(assinatura.find('\n'), std::string::npos);
  fb::writeFileAtomic(home / "texto.txt", texto);
  // openssl wants the raw signature bytes, while AssinarTexto returns them as base64 on one line.
  fb::writeFileAtomic(home / "assinatura.bin", fb::base64Decode(assinatura));
  // The public key is derived from the company's own .p12 file, so the check also shows that the
  // selected certificate's key did the signing.
  auto chave = runProgram({"openssl", "pkcs12", "-in", pki->empresaP12().string(), "-passin",
                           std::string("pass:") + testpki::kSenhaEmpresa, "-nocerts", "-nodes", "-out",
                           (home / "chave.pem").string()});
  ASSERT_EQ(chave.first, 0) << chave.second;
  auto publica = runProgram({"openssl", "pkey", "-in", (home / "chave.pem").string(), "-pubout", "-out",
                             (home / "publica.pem").string()});
  ASSERT_EQ(publica.first, 0) << publica.second;
  auto [rc, out] = runProgram({"openssl", "dgst", "-sha1", "-verify", (home / "publica.pem").string(), "-signature",
                               (home / "assinatura.bin").string(), (home / "texto.txt").string()});
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}
