// Signed lots as the municipalities receive them: an ABRASF 1.00 list prepared by
// AssinarListaRps and its lot signed by skeleton, and an ABRASF 2.02 lot signed by the
// signing-server command. Each signature passes xmlsec1 (the test CA trusted, the Id attributes
// declared), the lot is valid against the official schema, and the stand-in accepts it when the
// component's outside server posts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/NFSeRequests.h"
#include "tools/authority-sim/SimChecks.h"

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nr = nfserequests;

namespace {

using nfsetest::esqueleto;
using nfsetest::gravar;
using nfsetest::kC14N;
using nfsetest::kEnveloped;

class CorrigirDevolvido : public TqbkXMLItem {
 public:
  void InternalExecute(TqbkCustomNFSe* c) override {
    TqbkXMLItem::InternalExecute(c);
    // The text goes back unchanged, so what gets signed, checked against the schema and posted is
    // the filled template itself, still with lot number 1.
    SetResponse(Parametros().GetValue("XML"));
  }
};

TqbkLinhasColecao linhasAssinaturaSim() { return {{"CorrigirXml", Comando<CorrigirDevolvido>()}, {"AssinarXML", Comando<nfsetest::Assinar2<TqbkAssinarXML>>()}}; }

class ComponenteSim : public TqbkNFSe {};

class NFSeAssinaturaSim : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag registrada;
    std::call_once(registrada, [] { CollectionFactory().RegistrarColecao("TesteAssinaturaSim", ColecaoPorLinhas(&linhasAssinaturaSim)); });
    home = tmp / "home";
    sim = nfsetest::IniciarSimulador(tmp / "sim", home);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    SetNFSeErrorLogFolder((home / "LogErro").string());
    servidores = fb::IniFile(sim->serversDir() / "nfseServidoresHom.ini");

    gravar(home / "nfseLocais.ini",
           "[LOCAIS]\nTESTEASSINA1=9999901\nTESTEASSINA2=9999902\n"
           "[TESTEASSINA1]\nCollectionName=TesteAssinaturaSim\nIdTag=Id\n"
           "[TESTEASSINA2]\nCollectionName=TesteAssinaturaSim\nIdTag=Id\n");
    gravar(home / "nfseServidoresHom.ini", "");
    gravar(home / "nfseServidoresProd.ini", "");
    gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    // The two placeholders stand for the signature's Id and its reference URI, the same arguments
    // the lot's skeleton fills with Ass_L1 and #L1. This template names the enveloped transform as
    // well as the canonical one.
    gravar(home / "Templates/signature_info.xml", esqueleto("%s", "%s", {kEnveloped, kC14N}) + "\n");
    gravar(home / "Templates/Rps.xml", "<Rps>\n  %s\n  %s\n</Rps>\n");
    // The IdTag goes nowhere but a comment; LoteRps gets its Id "L1" when signed.
    gravar(home / "Templates/EnviarLoteRpsEnvio.xml",
           "<EnviarLoteRpsEnvio xmlns=\"" + nr::NS2 + "\"><!-- %s -->\n<LoteRps versao=\"2.02\"><NumeroLote>%s</NumeroLote>"
           "<CpfCnpj><Cnpj>%s</Cnpj></CpfCnpj><InscricaoMunicipal>%s</InscricaoMunicipal>"
           "<QuantidadeRps>%s</QuantidadeRps>%s</LoteRps>%s</EnviarLoteRpsEnvio>\n");
    c.CarregarConfiguracoesCidade();
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    c.SetCNPJ(testpki::kCnpjEmpresa);
    c.SetInscricaoMunicipal(nr::kIm);
  }
  void TearDown() override {
    sim->stop();
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }

  // Only the number varies, so the same argument gives the same RPS again. The tests count on this
  // when they ask rpsId for the Id of an RPS already in the lot.
  nr::Rps rps(long long n) {
    nr::Rps r;
    r.prestador = testpki::kCnpjEmpresa;
    r.numero = n;
    return r;
  }
  // xmlsec1 on every signature of the text, one at a time.
  void verificarCadaAssinatura(const std::string& xml, std::size_t quantas, const std::vector<std::string>& elementosId) {
    std::size_t n = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "assinado.xml", xml, elementosId, &n), "");
    // The count is checked too, since a text without signatures would also have no failures to
    // report.
    EXPECT_EQ(n, quantas) << xml;
  }
  std::string erroEsquema(const std::string& xml, const std::string& xsd) {
    const fs::path arquivo = fs::path(FISCO_SCHEMAS_DIR) / "nfse" / "ABRASF" / xsd;
    auto esquema = fb::xml::SchemaCache::instance().get(arquivo);
    // Only the first schema error is returned, and an empty string means the text is valid, so a
    // failed comparison prints the reason.
    auto erros = esquema->validate(fb::xml::Document::parse(xml));
    return erros.empty() ? std::string() : erros.front().message;
  }
  // Posts the envelope through the component's outside server; the message of the reply.
  std::string postar(const std::string& cidade, const std::string& envelope, const std::string& resultado) {
    const std::string resposta =
        c.GetKarstX().ChamarServico(servidores.readString(cidade, "NFSeRecepcionarLoteRps"), envelope, "x", "", "");
    // A reply without the result element is returned whole, so the failing check prints it.
    // Otherwise the start moves past the tag, its name plus two characters for the angle brackets,
    // and the search from the end finds the last closing tag.
    auto a = resposta.find("<" + resultado + ">");
    if (a == std::string::npos) return resposta;
    a += resultado.size() + 2;
    const std::string dentro = resposta.substr(a, resposta.rfind("</" + resultado + ">") - a);
    // Some replies nest the result as elements, which are returned as they are. Others carry it
    // escaped or in CDATA: wrapping it in x and reading the text undoes that, so &lt;Protocolo&gt;
    // becomes <Protocolo>.
    return fb::startsWith(dentro, "<") && !fb::startsWith(dentro, "<![CDATA[")
               ? dentro
               : fb::xml::Document::parse("<x>" + dentro + "</x>").root().text();
  }
  // This matches only an opening tag without prefix or attributes. A missing element gives an
  // empty string, which is how the tests notice a reply without Protocolo.
  static std::string tag(const std::string& xml, const std::string& nome) {
    auto a = xml.find("<" + nome + ">");
    if (a == std::string::npos) return {};
    a += nome.size() + 2;
    return xml.substr(a, xml.find("</" + nome + ">", a) - a);
  }

  TempDir tmp;
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  fb::IniFile servidores;
  ComponenteSim c;
};

}  // namespace

TEST_F(NFSeAssinaturaSim, Abrasf100ListSignedRpsByRpsAndItsLotByASkeleton) {
  c.SetCidade("TESTEASSINA1");
  const std::string lista =
      "<ListaRps xmlns=\"" + nr::NS1 + "\">" + nr::rps1(rps(1)) + nr::rps1(rps(2)) + nr::rps1(rps(3)) + "</ListaRps>";
  // The RPS are signed before the list goes into the lot. Both declare the same default namespace,
  // so the canonical form of each InfRps, and with it its digest, does not change when the list is
  // embedded.
  const std::string preparada = c.AssinarListaRps(lista);
  EXPECT_EQ(c.GetQuantidadeRPS(), 3);

  // The lot's skeleton names Canonical XML only: taken from the RPS signatures before it, the
  // enveloped transform would show in the lot's signature.
  std::string lote = "<EnviarLoteRpsEnvio xmlns=\"" + nr::NS1 + "\"><LoteRps Id=\"L1\" versao=\"1.00\"><NumeroLote>1" +
                     "</NumeroLote><Cnpj>" + testpki::kCnpjEmpresa + "</Cnpj><InscricaoMunicipal>" + nr::kIm +
                     "</InscricaoMunicipal><QuantidadeRps>3</QuantidadeRps>" + preparada + "</LoteRps>" +
                     esqueleto("Ass_L1", "#L1", {kC14N}) + "</EnviarLoteRpsEnvio>";
  // Despite its name this call completes the signature: it finds the skeleton by its Id and fills
  // it in place. It comes last because the lot's digest covers the three signed RPS.
  c.ValidarAssinaturaPorId(lote, "Ass_L1");
  // The skeleton stands after LoteRps, so the last Signature in the text is the lot's.
  const std::string assinaturaLote = lote.substr(lote.rfind("<Signature "));
  EXPECT_NE(assinaturaLote.find("<Reference URI=\"#L1\"><Transforms><Transform Algorithm=\"" + kC14N + "\"/></Transforms>"),
            std::string::npos)
      << assinaturaLote;

  // Three RPS and one lot make four. The element names tell xmlsec1 which Id attributes the
  // references may point to.
  verificarCadaAssinatura(lote, 4, {"InfRps", "LoteRps"});
  EXPECT_EQ(erroEsquema(lote, "1.00/nfse.xsd"), "") << lote;
  const std::string resposta = postar("SIMABRASFSP", nr::envelope1("RecepcionarLoteRps", lote, nr::Form::Bare),
                                      "RecepcionarLoteRpsResult");
  // Acceptance takes both checks: a protocol number is present and no MensagemRetorno came with
  // it.
  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << resposta;
  EXPECT_EQ(resposta.find("MensagemRetorno"), std::string::npos) << resposta;
}

TEST_F(NFSeAssinaturaSim, SignaturesPlacedAsLastChildStayInsideTheirRpsAndTheLotIsValid) {
  TqbkQuoin q;
  q.NomeCertificado = testpki::kNomeEmpresa;
  q.IdTag = "Id";
  q.ModoAssinatura = 2;
  q.ModoAssinatura2 = 3;
  q.TipoNo = 1;  // InfRps
  std::string lote = nr::lote1(testpki::kCnpjEmpresa, "1", nr::rps1(rps(1)) + nr::rps1(rps(2)), 2);
  // The two RPS are signed in one call, with Ids that must equal those rps1 wrote. The lot follows
  // as kind 2, since its digest includes their signatures.
  lote = q.AssinarVarios(lote, {nr::rpsId(rps(1)), nr::rpsId(rps(2))});
  q.TipoNo = 2;  // the lot
  lote = q.Assinar(lote, "lote1");
  EXPECT_EQ(erroEsquema(lote, "1.00/nfse.xsd"), "") << lote;
  // Each Signature directly follows the element it signs, inside that element's parent: within Rps
  // for InfRps, and within EnviarLoteRpsEnvio for the lot.
  EXPECT_NE(lote.find("</InfRps><Signature "), std::string::npos) << lote;
  EXPECT_NE(lote.find("</LoteRps><Signature "), std::string::npos) << lote;
  verificarCadaAssinatura(lote, 3, {"InfRps", "LoteRps"});
}

TEST_F(NFSeAssinaturaSim, Abrasf202LotBuiltAndSignedByTheSigningServerCommand) {
  c.SetCidade("TESTEASSINA2");
  TqbkCollectionItem* cmd = c.ObterComando("AssinarXML");
  cmd->Parametros().SetValue("NumeroLote", "1");
  // The code 9999902 is the one nfseLocais.ini gives to TESTEASSINA2, the city chosen above.
  cmd->Parametros().SetValue("XML", "<ListaRps xmlns=\"" + nr::NS2 + "\">" + nr::rps2(rps(1), "9999902") +
                                        nr::rps2(rps(2), "9999902") + nr::rps2(rps(3), "9999902") + "</ListaRps>");
  const std::string lote = c.ExecutarComando("AssinarXML");
  // The template's LoteRps has only versao, so the Id seen here was added while signing, after the
  // existing attribute.
  EXPECT_NE(lote.find("<LoteRps versao=\"2.02\" Id=\"L1\">"), std::string::npos) << lote;
  EXPECT_NE(lote.find("<InfDeclaracaoPrestacaoServico Id=\"3_A_1\">"), std::string::npos) << lote;

  verificarCadaAssinatura(lote, 4, {"InfDeclaracaoPrestacaoServico", "LoteRps"});
  EXPECT_EQ(erroEsquema(lote, "2.02/nfse v202.xsd"), "") << lote;
  const std::string resposta = postar("SIMABRASF22SP", nr::envelope2("RecepcionarLoteRps", "2.02", lote), "outputXML");
  EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << resposta;
  EXPECT_EQ(resposta.find("MensagemRetorno"), std::string::npos) << resposta;
}
