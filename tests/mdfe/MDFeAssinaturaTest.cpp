// The schema folders as installed, a road manifest with its QR-code supplement signed as the
// component signs it, and its schema validation through the component.
#include "fiscal/mdfe/layouts/qbkMDFeLayouts.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeTemplates.h"

#include "common/Paths.h"
#include "tests/mdfe/MDFeComponenteTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/sim/MDFeRequests.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;
namespace mr = mdferequests;

namespace {

// Fixture that gives each test its own program folder with the schema folders installed, and one
// component already pointed at them. LoteAssinado builds a lot and signs it, and Verificar hands
// the result to xmlsec1, so a test can change the text before or after signing and see what still
// holds.
class MDFeAssinaturaTest : public mdfeteste::Componente {
 protected:
  // The base SetUp must run first because it sets programa, the folder the installation writes to.
  // The schema folder is given relative and with backslashes; the component resolves it against
  // the program folder.
  void SetUp() override {
    Componente::SetUp();
    InstalarArquivosMDFe(programa.string(), FISCO_SCHEMAS_DIR);
    mdfe.SetDiretorioEsquemas("MDF\\Esquemas\\");
    mdfe.NomeCertificado = testpki::kNomeEmpresa;
  }
  // The lot of a road manifest with its supplement, signed as AssinarMDFe signs it.
  std::string LoteAssinado(const std::function<std::string(std::string)>& alterar = {}) {
    mr::Manifesto man;
    man.cnpj = testpki::kCnpjEmpresa;
    man.nMDF = 7;
    const std::string chave = mr::accessKey(man);
    // The same key goes into the QR-code address and, prefixed with "MDFe", into the Id the
    // signature refers to, so both must come from one Manifesto.
    std::string doc = fb::formatMessage(
        mr::kEnviMDFe, "7", mr::comSuplemento(mr::mdfe(man), mr::qrCode("https://qr.exemplo/qrcode", chave, "2")));
    // Changes are made before signing, so a broken lot still carries a signature over its broken
    // content and only the schema rules are put to the test.
    if (alterar) doc = alterar(doc);
    mdfe.PrepararAssinatura("infMDFe");
    return mdfe.ObterKarstX().AssinarXml(mdfe.ObterKarstUtils().PrepararXml(doc), "MDFe" + chave);
  }
  std::pair<int, std::string> Verificar(const std::string& xml) {
    return mdfeteste::VerificarAssinatura(xml, tmp.path(), "infMDFe");
  }

  TqbkMDFe mdfe;
};

}  // namespace

TEST_F(MDFeAssinaturaTest, InstalledFoldersMapEveryCommandToTheOfficialPackage) {
  for (const char* versao : {"3.00a", "3.00"}) {
    const fs::path pasta = programa / "MDF" / "Esquemas" / versao;
    EXPECT_TRUE(fs::is_regular_file(pasta / "Mapping.txt")) << versao;
    EXPECT_TRUE(fs::is_symlink(pasta / "PL_MDFe_300a")) << versao;
  }
  // A second run finds everything in place.
  EXPECT_TRUE(InstalarArquivosMDFe(programa.string(), FISCO_SCHEMAS_DIR).empty());
  // Without the official package there, the mapping files come without a link to nowhere (the
  // templates and the DAMDFE layouts come all the same).
  const fs::path outra = tmp.path() / "outra";
  // The 2 stands for one Mapping.txt in each version folder, 3.00a and 3.00; the link that was not
  // made does not count.
  EXPECT_EQ(InstalarArquivosMDFe(outra.string(), (tmp.path() / "vazio").string()).size(),
            2u + NomesTemplatesMDFe().size() + LayoutsDamdfe().size());
  EXPECT_TRUE(fs::is_regular_file(outra / "MDF" / "Esquemas" / "3.00" / "Mapping.txt"));
  // symlink_status looks at the link itself. A plain exists would follow it and also report false
  // for a link whose target is missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outra / "MDF" / "Esquemas" / "3.00" / "PL_MDFe_300a")));
  const std::pair<const char*, const char*> mapa[] = {
      {"ENVIO", "enviMDFe_v3.00.xsd"},          {"RODO", "mdfeModalRodoviario_v3.00.xsd"},
      {"AEREO", "mdfeModalAereo_v3.00.xsd"},    {"AQUAV", "mdfeModalAquaviario_v3.00.xsd"},
      {"FERROV", "mdfeModalFerroviario_v3.00.xsd"}, {"CONSULTARECIBO", "consReciMDFe_v3.00.xsd"},
      {"EVENTO", "eventoMDFe_v3.00.xsd"}};
  // The paths go through the 3.00a folder because the component's version setting is left at its
  // default, vm30a.
  for (const auto& [comando, xsd] : mapa) {
    const std::string arquivo = mdfe.ObterArquivoEsquema(comando);
    EXPECT_EQ(arquivo, p(std::string("MDF/Esquemas/3.00a/PL_MDFe_300a/") + xsd));
    EXPECT_TRUE(fs::is_regular_file(arquivo)) << arquivo;
  }
}

TEST_F(MDFeAssinaturaTest, ASignedRoadManifestKeepsTheLayoutOrderAndVerifies) {
  const std::string assinado = LoteAssinado();
  // A missing piece gives npos, the largest value, so a lost supplement or closing tag also breaks
  // one of the comparisons below.
  const auto fimInf = assinado.find("</infMDFe>"), supl = assinado.find("<infMDFeSupl>"),
             assinatura = assinado.find("<Signature"), fimMdfe = assinado.find("</MDFe>");
  ASSERT_NE(assinatura, std::string::npos) << assinado;
  EXPECT_LT(fimInf, supl);
  EXPECT_LT(supl, assinatura);
  EXPECT_LT(assinatura, fimMdfe);
  // "</Signature>" is 12 characters long, so the signature has to end exactly where </MDFe>
  // starts, with nothing between them.
  EXPECT_EQ(assinado.find("</Signature>") + 12, fimMdfe);

  EXPECT_NO_THROW(mdfe.ValidarEsquemaXml(assinado, "ENVIO"));
  // The mode group against its own schema.
  std::string rodo;
  // local-name() finds the group whatever namespace the manifest declares.
  ASSERT_TRUE(mdfe.ObterKarstUtils().ConsultarXPath(assinado, "//*[local-name()=\"rodo\"]", false, "", rodo));
  EXPECT_NO_THROW(mdfe.ValidarEsquemaXml(rodo, "RODO"));

  auto& u = mdfe.ObterKarstUtils();
  // Each form is the signed text after one of the utility object's rewrites. The signature covers
  // the content byte for byte after canonicalization, so a rewrite that touched whitespace or text
  // inside infMDFe would fail here.
  const std::pair<const char*, std::string> formas[] = {
      {"assinado", assinado},
      {"LimparXml", u.LimparXml(assinado)},
      {"LimparXmlFinal", u.LimparXmlFinal(assinado)},
      {"ArrumarXml 0", u.ArrumarXml(assinado, 0)},
      {"ArrumarXml -1", u.ArrumarXml(assinado, -1)},
  };
  for (const auto& [nome, xml] : formas) {
    SCOPED_TRACE(nome);
    auto [rc, saida] = Verificar(xml);
    EXPECT_EQ(rc, 0) << saida;
  }
}

TEST_F(MDFeAssinaturaTest, ValidationFailuresGiveEveryErrorLine) {
  // Two separate faults: a required element taken out and a word where a decimal number belongs.
  // Validation must go on after the first to report the second.
  const std::string quebrado = LoteAssinado([](std::string doc) {
    doc = fb::replaceAll(doc, "<tpEmit>1</tpEmit>", "");
    return fb::replaceAll(doc, "<vCarga>10000.00</vCarga>", "<vCarga>muito</vCarga>");
  });
  const std::string msg = Mensagem<EqbkMDFeFalhaEsquemaException>([&] { mdfe.ValidarEsquemaXml(quebrado, "ENVIO"); });
  EXPECT_TRUE(fb::startsWith(msg, "Falha na validação do esquema: ")) << msg;
  const auto& erros = mdfe.ErrosValidador();
  ASSERT_GE(erros.size(), 2u);
  EXPECT_NE(erros[0].find("tpEmit"), std::string::npos) << erros[0];
  EXPECT_NE(erros[1].find("muito"), std::string::npos) << erros[1];

  // A valid text leaves the last failure's lines.
  EXPECT_NO_THROW(mdfe.ValidarEsquemaXml(LoteAssinado(), "ENVIO"));
  EXPECT_EQ(mdfe.ErrosValidador().size(), erros.size());

  // An unmapped command fails before any schema is applied, and the lines kept from the earlier
  // failure are cleared.
  EXPECT_EQ(Mensagem<EqbkMDFeFalhaEsquemaException>([&] { mdfe.ValidarEsquemaXml(quebrado, "XPTO"); }),
            "Não foi encontrado mapeamento de XSD para o comando XPTO ");
  EXPECT_TRUE(mdfe.ErrosValidador().empty());
  // The folder is given without a final separator; the component adds it before appending 3.00a.
  mdfe.SetDiretorioEsquemas("Outro");
  EXPECT_EQ(Mensagem<EqbkMDFeFalhaEsquemaException>([&] { mdfe.ValidarEsquemaXml(quebrado, "ENVIO"); }),
            "Arquivo " + p("Outro/3.00a/Mapping.txt") + " utilizado na validação de esquema, não foi encontrado");
}
