// A component set up against the authorities' stand-in (its logs kept), with the schema folders
// installed under the home and what the component reports recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeEsquemas.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"
#include "tests/nfe/NFeComponentSupport.h"
#include "tests/platform/PlatformFixture.h"

namespace nfeteste {

struct LogVisto {
  std::string tipo, id, arquivo;
};

class NFeOperacoesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepararAmbiente(tmp.path());
    home = tmp.path() / "home";
    fb::nfe::InstalarEsquemasNFe(home, FISCO_SCHEMAS_DIR);
    if (comSimulador()) {
      authsim::SimOptions o;
      o.logBodies = true;
      sim = IniciarSimulador(tmp.path() / "sim", o);
    }
    nfe = std::make_unique<fb::nfe::TqbkNFe>();
    nfe->SetUF("SP");
    nfe->CNPJ = testpki::kCnpjEmpresa;
    nfe->AtualizarArquivoServidores = false;
    if (sim) {
      nfe->SetArquivoServidoresHom((sim->serversDir() / "nfeServidoresHom.ini").string());
      nfe->SetArquivoServidoresProd((sim->serversDir() / "nfeServidoresProd.ini").string());
    }
    std::filesystem::create_directories(tmp.path() / "log");
    nfe->SetDiretorioLog((tmp.path() / "log").string());
    nfe->SetDiretorioXmlDestinatario((tmp.path() / "dest").string());
    nfe->SetDiretorioEsquemas((home / "NFE" / "Esquemas").string());
    nfe->ObterKarstX();
    nfe->NomeCertificado().SetText(testpki::kNomeEmpresa);
    nfe->OnLog = [this](const std::string& t, const std::string& id, const std::string& f) { logs.push_back({t, id, f}); };
    nfe->OnXmlDestinatario = [this](const std::string& f) { gerados.push_back(f); };
    log = (tmp.path() / "log").string() + "/";
    dest = (tmp.path() / "dest").string() + "/";
  }
  void TearDown() override {
    nfe.reset();
    if (sim) sim->stop();
    fb::platform::setPlatformSettings({});
  }
  virtual bool comSimulador() const { return true; }

  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }

  // The requests the stand-in received, in order.
  std::vector<std::filesystem::path> pedidos(const std::string& servico = {}) {
    std::vector<std::filesystem::path> out;
    auto pasta = tmp.path() / "sim" / "log";
    if (!std::filesystem::exists(pasta)) return out;
    for (const auto& e : std::filesystem::directory_iterator(pasta)) {
      std::string n = e.path().filename().string();
      if (n.ends_with("-pedido.xml") && (servico.empty() || n.find(servico) != std::string::npos)) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string modelo(const char* nome) { return fb::nfe::TqbkNFeTemplates::ObterTemplate(fb::nfe::vm60, "SP", nome); }
  static std::string tag(const std::string& xml, const std::string& nome) {
    auto a = xml.find("<" + nome + ">");
    if (a == std::string::npos) return {};
    a += nome.size() + 2;
    return xml.substr(a, xml.find("</" + nome + ">", a) - a);
  }
  static bool existe(const std::string& p) { return std::filesystem::exists(p); }

  // xmlsec1 itself on a signed text, trusting only the test CA.
  std::pair<int, std::string> verificarAssinatura(const std::string& xml) {
    auto f = tmp.path() / "verificar.xml";
    fb::writeFileAtomic(f, xml);
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id",
                       "infNFe", f.string()});
  }

  template <typename E, typename F>
  static std::string Mensagem(F&& f) {
    try {
      f();
    } catch (const E& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("outra exceção: ") + e.what();
    }
    return "nada lançado";
  }

  TempDir tmp;
  std::filesystem::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::unique_ptr<fb::nfe::TqbkNFe> nfe;
  std::vector<LogVisto> logs;
  std::vector<std::string> gerados;
  std::string log, dest;
};

}  // namespace nfeteste
