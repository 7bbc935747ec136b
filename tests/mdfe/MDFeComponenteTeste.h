// What the MDF-e component tests share: a program folder and home of their own with the test
// company's certificates in the outside layer's store, and exception messages caught by class.
#pragma once

#include "tests/common/MensagemExcecao.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "tests/nfe/NFeComponentSupport.h"
#include "tests/platform/PlatformFixture.h"

namespace mdfeteste {

// The component set up as the robot sets it, against the stand-in: São Paulo, homologation, the
// test company's certificate, the files installed under the program folder (MDF/), schemas
// validated before sending, logs and recipient files in folders of the program folder.
inline void Configurar(fb::mdfe::TqbkMDFe& mdfe, const authsim::AuthoritySim& sim, const std::filesystem::path& programa) {
  fb::mdfe::InstalarArquivosMDFe(programa.string(), FISCO_SCHEMAS_DIR);
  mdfe.UF = "SP";
  mdfe.CNPJ = testpki::kCnpjEmpresa;
  mdfe.NomeCertificado = testpki::kNomeEmpresa;
  mdfe.Ambiente = fb::mdfe::akHomologacao;
  mdfe.ArquivoServidoresHom = (sim.serversDir() / "mdfeServidoresHom.ini").string();
  mdfe.ArquivoServidoresProd = (sim.serversDir() / "mdfeServidoresProd.ini").string();
  mdfe.ValidarEsquemaAntesEnvio = true;
  mdfe.SetDiretorioEsquemas("MDF\\Esquemas\\");
  mdfe.SetDiretorioTemplates("MDF\\Templates\\");
  mdfe.SetDiretorioLog("MDF\\Log\\");
  mdfe.SetDiretorioXmlDestinatario("XMLDestinatario\\");
}

// xmlsec1's verification of the element with that Id attribute against the test CA.
inline std::pair<int, std::string> VerificarAssinatura(const std::string& xml, const std::filesystem::path& pasta,
                                                       const std::string& elemento) {
  const std::filesystem::path f = pasta / "verificar.xml";
  fb::writeFileAtomic(f, xml);
  return runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id",
                     elemento, f.string()});
}

class Componente : public ::testing::Test {
 protected:
  void SetUp() override {
    nfeteste::PrepararAmbiente(tmp.path());
    fb::mdfe::DefinirPastaLogErro("");
    programa = tmp.path() / "programa";
  }
  void TearDown() override {
    if (sim) sim->stop();
    fb::mdfe::DefinirPastaLogErro("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }
  void IniciarSimulador(authsim::SimOptions o = {}) { sim = nfeteste::IniciarSimulador(tmp.path() / "sim", o); }
  std::string p(const std::string& relativo) const { return (programa / relativo).string(); }

  // The message of the exception of class E that f raises ("nada lançado" or the other class's).
  template <typename E, typename F>
  static std::string Mensagem(F&& f) {
    return MensagemDaExcecao<E>(std::forward<F>(f));
  }

  TempDir tmp;
  std::filesystem::path programa;
  std::unique_ptr<authsim::AuthoritySim> sim;
};

}  // namespace mdfeteste
