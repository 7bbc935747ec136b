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
#include "tests/platform/PlatformFixture.h"

using namespace fb::platform;
namespace fs = std::filesystem;

namespace {

const std::string kEnveloped = "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";
const std::string kC14N = "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>";
const std::string kSig = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";

const std::string kPedido =
    "<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido><InfPedidoCancelamento Id=\"C1\">"
    "<Numero>7</Numero></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>";

class NFSeAssinadorTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    importEmpresa();
    a.SetNomeCertificado(testpki::kNomeEmpresa);
  }
  // xmlsec1 on the k-th signature (from 1) of the text, trusting only the test CA.
  std::pair<int, std::string> xmlsec(const std::string& xml, int k, const std::string& elemento) {
    const fs::path f = home / "assinado.xml";
    fb::writeFileAtomic(f, xml);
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
      {0, 0, "C1", "</InfPedidoCancelamento>", "</Pedido>"},
      {0, 1, "C1", "</InfPedidoCancelamento>", "</Pedido>"},
      {0, 2, "C1", "</InfPedidoCancelamento>", "</Pedido>"},
      {0, 3, "C1", "</InfPedidoCancelamento>", "</Pedido>"},
      {3, 3, "C1", "</InfPedidoCancelamento>", "</Pedido>"},
      // 1: the last child of the signed element (the enveloped transform then is needed).
      {1, 1, "C1", "<Numero>7</Numero>", "</InfPedidoCancelamento>"},
      {1, 3, "C1", "<Numero>7</Numero>", "</InfPedidoCancelamento>"},
      // 2: the last child of the document element.
      {2, 0, "C1", "</Pedido>", "</CancelarNfseEnvio>"},
      {2, 2, "C1", "</Pedido>", "</CancelarNfseEnvio>"},
      // No reference: URI="" over the whole document, which holds the signature.
      {0, 1, "", "</InfPedidoCancelamento>", "</Pedido>"},
      {2, 3, "vazio", "</Pedido>", "</CancelarNfseEnvio>"},
  };
  a.SetNomeElemento("infpedidocancelamento");  // any case
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.modo) + "/" + std::to_string(c.modo2) + " \"" + c.referencia + "\"");
    a.SetModoAssinatura(c.modo);
    a.SetModoAssinatura2(c.modo2);
    const std::string xml = a.Assinar(kPedido, c.referencia);
    const auto p = xml.find(kSig);
    ASSERT_NE(p, std::string::npos) << xml;
    EXPECT_TRUE(fb::endsWith(xml.substr(0, p), c.antes)) << xml;
    EXPECT_EQ(xml.substr(xml.find("</Signature>") + 12, c.depois.size()), c.depois) << xml;
    const std::string uri = c.referencia == "C1" ? "#C1" : "";
    const std::string transforms = std::string(c.modo2 & 1 ? kEnveloped : "") + (c.modo2 & 2 ? kC14N : "");
    EXPECT_NE(xml.find("<Reference URI=\"" + uri + "\">" + (transforms.empty() ? "" : "<Transforms>" + transforms +
                                                                                             "</Transforms>") +
                       "<DigestMethod"),
              std::string::npos)
        << xml;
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
  EXPECT_EQ(varios, a.Assinar(a.Assinar(a.Assinar(lote, "R1"), "R2"), "R3"));
  EXPECT_TRUE(fb::startsWith(varios, "<EnviarLoteRpsEnvio")) << "no declaration when the text had none";
  for (int k = 1; k <= 3; ++k) {
    auto [rc, out] = xmlsec(varios, k, "InfRps");
    EXPECT_EQ(rc, 0) << k << ": " << out;
  }
  EXPECT_TRUE(fb::startsWith(a.Assinar("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + lote, "R2"), "<?xml version=\"1.0\"?>"));

  // Options outside 0 to 3 are refused and the option stays as it was.
  EXPECT_NE(errorOf([&] { a.SetModoAssinatura(4); }).find("ModoAssinatura inválido: 4"), std::string::npos);
  EXPECT_EQ(a.GetModoAssinatura(), 0);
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
  fb::writeFileAtomic(home / "assinatura.bin", fb::base64Decode(assinatura));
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
