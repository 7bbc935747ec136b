// Signing by signature skeleton and the preparation of RPS lists, with the test company's
// certificate: which element is signed, with which transforms and where the signature goes, the
// failures (the text left as it was), and the identifiers, signatures and counts of a list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "platform/server/XmlSigner.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfsetest::esqueleto;
using nfsetest::gravar;
using nfsetest::kC14N;
using nfsetest::kEnveloped;

const std::string kNs = "http:/www.abrasf.org.br/nfse.xsd";
// The robot's component with the signing of the component class.
class ComponenteAssinatura : public TqbkNFSe {};

// Each test works in its own temporary directory, which serves as home, program folder and
// certificate store base. The component reads its city, templates and certificate from what SetUp
// writes there, so a test needs nothing from the machine.
class NFSeAssinatura : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings must be in force before the store is opened and before the component loads its
    // city. The cached credentials are dropped as well, so a certificate loaded by an earlier test
    // cannot answer for this one.
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(s.effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    SetNFSeErrorLogFolder((dir.path() / "LogErro").string());
    // The name TESTEASSINA leads to the code 9999901 and to a section naming the collection. The
    // server files and the print customisation file that follow are left empty, as these tests
    // send and print nothing.
    gravar(dir / "nfseLocais.ini", "[LOCAIS]\nTESTEASSINA=9999901\n[TESTEASSINA]\nCollectionName=TesteAssina\n");
    gravar(dir / "nfseServidoresHom.ini", "");
    gravar(dir / "nfseServidoresProd.ini", "");
    gravar(dir / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    // The two "%s" slots take the signature's Id and its reference URI, in that order. Both
    // transforms are fixed here, so the signatures made for a list carry them without any test
    // asking.
    gravar(dir / "Templates/signature_info.xml", esqueleto("%s", "%s", {kEnveloped, kC14N}));
    // The first slot takes the RPS content and the second its signature. The template ends in a
    // newline that the exact list texts expected below do not contain.
    gravar(dir / "Templates/Rps.xml", "<Rps>%s%s</Rps>\n");
    c.CarregarConfiguracoesCidade();
    c.SetCidade("TESTEASSINA");
    c.CarregarConfiguracoesCidade();
    // The signer picks its certificate by this name. SkeletonFailuresLeaveTheTextAsItWas later
    // replaces it with an unknown name to make the signer itself fail.
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
  }
  // The error folder, the platform settings and the credential cache are set through free
  // functions and outlive the fixture. Without this reset the next test in the process would still
  // point at this test's directory.
  void TearDown() override {
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }
  // Every signature of the text, checked.
  static std::vector<fb::platform::SignatureCheck> verificar(const std::string& xml) {
    return fb::platform::verifyXmlSignatures(xml);
  }

  // Declared before the component on purpose of lifetime: members are destroyed in reverse order,
  // so the component goes first and the directory it works in goes last.
  TempDir dir;
  ComponenteAssinatura c;
};

// The content lands after LoteRps, as its sibling under the root. A skeleton passed here therefore
// sits outside the element with Id "L1" that it refers to, and lote("") gives a lot with no
// skeleton at all.
std::string lote(const std::string& conteudo) {
  return "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><LoteRps Id=\"L1\"><NumeroLote>1</NumeroLote></LoteRps>" + conteudo +
         "</EnviarLoteRpsEnvio>";
}

}  // namespace

// ---- signing by skeleton ------------------------------------------------------------------------

TEST_F(NFSeAssinatura, TheReferenceNamesTheSignedElementAndTheSkeletonThePlace) {
  // The skeleton names "#L1" but stands beside LoteRps, so the test can tell the signed element,
  // found by Id, from the place of the signature, which is where the skeleton stood.
  std::string xml = lote(esqueleto("Ass_L1", "#L1", {kEnveloped, kC14N}));
  c.ValidarAssinatura(xml);
  EXPECT_FALSE(fb::startsWith(xml, "<?xml")) << "no declaration when the text had none";
  auto v = verificar(xml);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].valid) << v[0].reason;
  EXPECT_EQ(v[0].referenceUri, "#L1");
  EXPECT_EQ(v[0].signedElement, "LoteRps");
  EXPECT_NE(xml.find("</LoteRps><Signature"), std::string::npos) << "under the skeleton's parent: " << xml;

  // An empty reference: the element just before the skeleton, the whole document referenced.
  std::string corpo = "<?xml version=\"1.0\"?><Pedido><Inf><N>1</N></Inf>" + esqueleto("A", "", {kEnveloped}) + "</Pedido>";
  // With URI="" the digest covers the whole document, the signature included. The enveloped
  // transform takes the signature back out, and without it the digest could not hold once the
  // signature is filled in.
  c.ValidarAssinatura(corpo);
  EXPECT_TRUE(fb::startsWith(corpo, "<?xml"));
  v = verificar(corpo);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].valid) << v[0].reason;
  EXPECT_EQ(v[0].referenceUri, "");
}

TEST_F(NFSeAssinatura, TheSkeletonBeingCompletedGivesItsReferenceAndTransforms) {
  // An RPS already signed (both transforms) before the lot's skeleton, which names C14N only.
  std::string rps = "<Rps><InfRps Id=\"R1\"><N>1</N></InfRps>" + esqueleto("Ass_R1", "#R1", {kEnveloped, kC14N}) + "</Rps>";
  // The RPS is signed on its own first, in no namespace. The lot built next therefore already
  // contains a finished signature with both transforms, which must not be mistaken for the one
  // being completed.
  c.ValidarAssinatura(rps);
  // The added xmlns="" keeps the RPS in no namespace inside the lot. Otherwise it would inherit
  // the lot's default namespace, its canonical form would change and the digest already made would
  // no longer match.
  std::string xml = "<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><LoteRps Id=\"L1\"><ListaRps>" +
                    fb::replaceAll(rps, "<Rps>", "<Rps xmlns=\"\">") + "</ListaRps></LoteRps>" +
                    esqueleto("Ass_L1", "#L1", {kC14N}) + esqueleto("Outra", "#L1", {kEnveloped}) + "</EnviarLoteRpsEnvio>";
  // Two skeletons point at "#L1" here, so the Id has to choose. "Outra" asks for the enveloped
  // transform, which would show up below if the wrong skeleton were used.
  c.ValidarAssinaturaPorId(xml, "Ass_L1");
  // The search starts after </LoteRps> to skip the RPS signature inside the lot. The completed
  // signature has no Id attribute, whereas the untouched "Outra" still begins with one, so this
  // text cannot match it.
  const auto p = xml.find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>", xml.find("</LoteRps>"));
  ASSERT_NE(p, std::string::npos) << xml;
  const std::string assinatura = xml.substr(p, xml.find("</Signature>", p) - p);
  EXPECT_NE(assinatura.find("URI=\"#L1\""), std::string::npos) << assinatura;
  EXPECT_NE(assinatura.find(kC14N), std::string::npos);
  // The signature stands outside LoteRps, so it needs no enveloped transform. Its absence shows
  // that the transforms came from the skeleton "Ass_L1" and not from the RPS signature or from
  // "Outra".
  EXPECT_EQ(assinatura.find(kEnveloped), std::string::npos) << "mode 2: Canonical XML only";
}

TEST_F(NFSeAssinatura, SkeletonFailuresLeaveTheTextAsItWas) {
  // An empty id means that the caller named no skeleton, which is accepted while there is just
  // one. The cases go from choosing the skeleton, through its URI, to finding the element: "L1"
  // lacks the "#", "#L9" matches nothing, and in the Pedido case no element precedes the skeleton.
  struct Caso {
    std::string xml, id, mensagem;
  } casos[] = {
      {lote(esqueleto("A", "#L1", {}) + esqueleto("B", "#L1", {})), "",
       "Foi encontrado mais de um nó de assinatura, é necessário informar o Id do nó de assinatura"},
      {lote(esqueleto("A", "#L1", {})), "Z", "Não foi possível encontrar nó de assinatura com o Id \"Z\""},
      {lote(""), "", "Não foi possível encontrar nó de assinatura com o Id \"\""},
      {lote(esqueleto("A", "", {}, false)), "",
       "Erro na assinatura: nó de assinatura está incompleto (falta o atributo //Reference/@URI)"},
      {lote(esqueleto("A", "L1", {})), "", "Erro na assinatura: o atributo //Reference/@URI deve iniciar com \"#\""},
      {lote(esqueleto("A", "#L9", {})), "", "Não foi encontrado nenhum nó com o atributo Id igual a L9"},
      {lote("<Outro Id=\"L1\"/>" + esqueleto("A", "#L1", {})), "",
       "Foram encontrados mais de um nó com o atributo Id igual a L1"},
      {"<Pedido>" + esqueleto("A", "", {}) + "</Pedido>", "", "Não foi possível encontrar o nó XML a ser assinado"},
      {"<Pedido", "", "Houve um erro durante a assinatura: "},
  };
  for (const auto& caso : casos) {
    std::string xml = caso.xml;
    const std::string m = MensagemDaExcecao<EqbkNFSeSignatureException>([&] { c.ValidarAssinaturaPorId(xml, caso.id); });
    // Just the start of the message is compared, because the text for the unparsable "<Pedido"
    // goes on with the parser's own detail.
    EXPECT_EQ(m.substr(0, caso.mensagem.size()), caso.mensagem) << caso.xml;
    EXPECT_EQ(xml, caso.xml);
  }
  // A failure of the signer itself (no certificate of that name) changes nothing either.
  c.GetCertStrings().SetText("NINGUEM");
  std::string xml = lote(esqueleto("A", "#L1", {kEnveloped}));
  const std::string antes = xml;
  // rfind with position 0 can match at the very start or not at all, so a result of 0 means
  // "begins with". The same idiom is used for the longer messages further down.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeSignatureException>([&] { c.ValidarAssinatura(xml); }).rfind("Houve um erro durante a assinatura: ", 0),
            0u);
  EXPECT_EQ(xml, antes);
}

// ---- RPS lists ----------------------------------------------------------------------------------

namespace {

// The series is written " A" with a leading space, yet the identifiers expected are like "1A1":
// number 1, series trimmed to A, type 1. The attributes argument must bring its own leading space.
std::string inf(const std::string& numero, const std::string& atributos = "") {
  return "<InfRps" + atributos + "><IdentificacaoRps><Numero>" + numero + "</Numero><Serie> A</Serie><Tipo>1</Tipo>"
         "</IdentificacaoRps><Valor>10.00</Valor></InfRps>";
}
std::string lista(const std::vector<std::string>& infs) {
  std::string l = "<ListaRps xmlns=\"" + kNs + "\">";
  for (const auto& i : infs) l += "<Rps>" + i + "</Rps>";
  return l + "</ListaRps>";
}

}  // namespace

TEST_F(NFSeAssinatura, AListGetsItsIdentifiersAndEachRpsItsSignature) {
  const std::string r = c.AssinarListaRps(lista({inf("1"), inf("2"), inf("3")}));
  EXPECT_EQ(c.GetQuantidadeRPS(), 3);
  // The namespace declared on ListaRps ends up on InfRps, followed by the generated Id, and the
  // outer list tag comes out bare.
  EXPECT_TRUE(fb::startsWith(r, "<ListaRps><Rps><InfRps xmlns=\"" + kNs + "\" Id=\"1A1\">")) << r;
  const auto v = verificar(r);
  ASSERT_EQ(v.size(), 3u);
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_TRUE(v[i].valid) << v[i].reason;
    // The signatures are expected in list order: index 0 must refer to "#1A1", index 2 to "#3A1".
    EXPECT_EQ(v[i].referenceUri, "#" + std::to_string(i + 1) + "A1");
    EXPECT_EQ(v[i].signedElement, "InfRps");
  }

  std::vector<std::string> ids;
  // Cuts the outer tags off the result so that the list can be put into a lot: 10 characters for
  // <ListaRps> at the front and 11 for </ListaRps> at the end, 21 in all.
  c.ObterIdsRps("<EnviarLoteRpsEnvio xmlns=\"" + kNs + "\"><LoteRps><ListaRps>" + r.substr(10, r.size() - 21) +
                    "</ListaRps></LoteRps></EnviarLoteRpsEnvio>",
                ids, "");
  EXPECT_EQ(ids, (std::vector<std::string>{"1A1", "2A1", "3A1"}));
}

TEST_F(NFSeAssinatura, ListOptionsAndFailures) {
  TConfiguracoesWebService& w = c.GetConfiguracoesWebService();
  // With both options off the caller's Id "r7" is kept and no signature is added, so the whole
  // text can be compared. The namespace still moves down to InfRps.
  w.GerarAssinaturaRps = false;
  w.IdRpsAutomatico = false;
  EXPECT_EQ(c.AssinarListaRps(lista({inf("7", " Id=\"r7\"")})),
            "<ListaRps><Rps><InfRps xmlns=\"" + kNs + "\" Id=\"r7\"><IdentificacaoRps><Numero>7</Numero><Serie> A</Serie>"
            "<Tipo>1</Tipo></IdentificacaoRps><Valor>10.00</Valor></InfRps></Rps></ListaRps>");
  // The Rps wrapper is rebuilt from the template and so loses its prefix, while the list and
  // InfRps keep theirs.
  EXPECT_EQ(c.AssinarListaRps("<p:ListaRps xmlns:p=\"" + kNs + "\"><p:Rps><p:InfRps Id=\"x\"/></p:Rps></p:ListaRps>"),
            "<p:ListaRps><Rps><p:InfRps Id=\"x\"/></Rps></p:ListaRps>");

  // With automatic identifiers off, a missing Id is an error; with them on, a missing
  // IdentificacaoRps is one, and the message counts from 1. A quantity of 0 means that the count
  // is not checked.
  struct Caso {
    bool automatico;
    std::string lista, mensagem;
    int quantidade;
  } casos[] = {
      {false, lista({inf("7")}), "Atributo \"Id\" não encontrado no nó InfRps.", 1},
      {true, lista({inf("1"), "<InfRps><Valor>1</Valor></InfRps>"}),
       "A RPS 2 da lista não possui IdentificacaoRps para formar o seu identificador", 2},
      {true, "<ListaRps xmlns=\"" + kNs + "\"/>", "ListaRps não contém nenhuma RPS", 0},
      {true, "<Lista/>",
       "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do tipo complexo tcLoteRps)", 0},
  };
  for (const auto& caso : casos) {
    w.IdRpsAutomatico = caso.automatico;
    EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { c.AssinarListaRps(caso.lista); }), caso.mensagem);
    if (caso.quantidade) {
      // The count is already set when a single RPS fails: the second case stops at RPS 2 and still
      // reports 2.
      EXPECT_EQ(c.GetQuantidadeRPS(), caso.quantidade) << caso.mensagem;
    }
  }
}

TEST_F(NFSeAssinatura, IdentifiersAndCountsOfALot) {
  // The old entry shows that the call replaces the list instead of adding to it.
  std::vector<std::string> ids = {"antigo"};
  // The attribute is accepted as "Id" and as "id", and the identifiers come back in document
  // order.
  c.ObterIdsRps("<EnviarLoteRpsEnvio><ListaRps><Rps><InfRps Id=\"a\"/></Rps><Rps><InfRps id=\"b\"/></Rps>"
                "<Rps><InfRps Id=\"c\"/></Rps></ListaRps></EnviarLoteRpsEnvio>",
                ids, "");
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  c.ObterIdsRps("<EnvioDadosComplementares><InfRPSComplementar id=\"k\"/></EnvioDadosComplementares>", ids, "");
  EXPECT_EQ(ids, (std::vector<std::string>{"k"}));
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { c.ObterIdsRps("<ConsultarLoteRpsEnvio/>", ids, ""); })
                .rfind("Parâmetro aListaRps contém XML inválido", 0),
            0u);

  EXPECT_EQ(TqbkCustomNFSe::ObterQuantidadeRps(lote("<ListaRps><Rps/><Rps/></ListaRps>")), 2);
  // A lot without ListaRps is an error, not a count of zero.
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { TqbkCustomNFSe::ObterQuantidadeRps(lote("")); })
                .rfind("Parâmetro aListaRps contém XML inválido", 0),
            0u);
}
