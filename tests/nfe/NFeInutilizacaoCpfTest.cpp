// Voiding by an issuer that is a person (a CPF certificate of the test CA), and a recipient file
// that cannot be written.
#include <gtest/gtest.h>

#include "platform/server/LocalCertificateAuthority.h"
#include "tests/nfe/NFeOperacoesSupport.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCpf = "12345678909";

class NFeInutilizacaoTest : public nfeteste::NFeOperacoesTest {
 protected:
  std::string ano() const { return fb::formatMessage("%2.2d", fb::DateTime::now().year % 100); }
  std::string ultimoPedido() {
    auto p = pedidos("inutilizacao");
    if (p.empty()) return {};
    std::string corpo;
    fb::platform::TqbkNFeKarstUtils().ConsultarXPath(fb::readFile(p.back()), "//*[local-name()='inutNFe']", false, "",
                                                     corpo);
    return corpo;
  }
};

}  // namespace

TEST_F(NFeInutilizacaoTest, APersonVoidsWithItsCpf) {
  const fs::path p12 = tmp.path() / "pessoa.p12";
  fb::platform::LocalCertificateAuthority::open(testpki::sharedPki().dir / "ca")
      .issueA1(p12, "senha-pessoa", "PESSOA TESTE", kCpf);
  fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
      .importPkcs12(p12, "senha-pessoa");
  nfe->NomeCertificado().SetText(std::string("PESSOA TESTE:") + kCpf);
  nfe->CNPJ = kCpf;

  const std::string id = nfe->CalculaChaveInutilizacao(ano(), kCpf, "55", "2", "5", "6");
  EXPECT_EQ(id, "35" + ano() + "000" + kCpf + "55002000000005000000006");
  // The request is not checked against the schema (whose issuer is a CNPJ only): it is sent, with
  // the CPF element, and the authority's answer is returned; a rejection writes no file.
  const std::string r = nfe->InutilizarNF("", ano(), kCpf, "55", "2", "5", "6", "Numeracao pulada pela pessoa");
  EXPECT_FALSE(tag(r, "cStat").empty()) << r;
  const std::string pedido = ultimoPedido();
  EXPECT_NE(pedido.find("<CPF>" + std::string(kCpf) + "</CPF>"), std::string::npos) << pedido;
  EXPECT_NE(pedido.find("Id=\"ID" + id + "\""), std::string::npos);
  EXPECT_EQ(existe(dest + id + "-inut.xml"), tag(r, "cStat") == "102");
}

TEST_F(NFeInutilizacaoTest, ARecipientFileThatCannotBeWrittenIsLoggedAndTheReplyStands) {
  const std::string cnpj = testpki::kCnpjEmpresa;
  const std::string id = nfe->CalculaChaveInutilizacao(ano(), cnpj, "55", "3", "30", "31");
  // A folder in the file's place.
  fs::create_directories(dest + id + "-inut.xml");
  const std::string r = nfe->InutilizarNF("", ano(), cnpj, "55", "3", "30", "31", "Numeracao pulada do sistema");
  EXPECT_EQ(tag(r, "cStat"), "102") << r;
  const std::string erros = fb::readFile(nfe->DiretorioLogErro() + "nfe_exception.log");
  EXPECT_NE(erros.find(id + "-inut.xml"), std::string::npos) << erros;
  EXPECT_TRUE(existe(log + ano() + cnpj + "553" + "3031-inu.xml"));
}
