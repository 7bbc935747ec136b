#include "fiscal/cte/qbkCTeUtils.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstFamilies.h"
#include "tests/platform/PlatformFixture.h"

using fb::cte::TqbkCTEUtils;
namespace fs = std::filesystem;

class CTeAssinaturaTest : public PlatformTest {};

// A signed CT-e that picked up a declaration, line breaks and blanks in its unsigned parts (the
// signature value and the certificate) signs as it was once normalised.
TEST_F(CTeAssinaturaTest, NormalisedSignedCTeStillVerifies) {
  importEmpresa();
  fb::platform::TqbkCTeKarstX server;
  server.SignerSettings().NomeCertificado = testpki::kNomeEmpresa;
  server.SignerSettings().ElementoAssinar = "infCte";
  server.SignerSettings().AssinaturaNoFimDoPai = true;
  const std::string cte = fb::readFile(std::string(FISCO_SOURCE_DIR) + "/tests/platform/data/cte_v3.00a.xml");
  const std::string assinado = server.AssinarXml(cte, "CTe35240112345678000195570010000000011000000010");
  const std::string corpo = assinado.substr(std::string("<?xml version=\"1.0\"?>").size());

  // Base64 broken into lines and padded with blanks, as some tools write it.
  auto quebrar = [](const std::string& xml, const std::string& tag) {
    const std::string abre = "<" + tag + ">";
    const auto inicio = xml.find(abre) + abre.size();
    const auto fim = xml.find("</" + tag + ">", inicio);
    std::string valor = xml.substr(inicio, fim - inicio), novo;
    for (std::size_t i = 0; i < valor.size(); i += 64) novo += "\r\n    " + valor.substr(i, 64);
    return xml.substr(0, inicio) + novo + "\n" + xml.substr(fim);
  };
  std::string sujo = quebrar(quebrar(assinado, "SignatureValue"), "X509Certificate");
  sujo = fb::replaceAll(sujo, "?><CTe", "?>\r\n<CTe");
  ASSERT_NE(sujo, assinado);

  const std::string normalizado = TqbkCTEUtils::NormalizarXmlAssinado(sujo);
  EXPECT_EQ(normalizado, corpo);
  fb::writeFileAtomic(home / "cte.xml", normalizado);
  auto [rc, out] = runProgram({"xmlsec1", "--verify", "--trusted-pem", pki->caCert().string(), "--id-attr:Id", "infCte",
                               (home / "cte.xml").string()});
  EXPECT_EQ(rc, 0) << out;
}
