// A component set up against the authorities' stand-in (its logs kept), with the schema folders
// installed under the home and what the component reports recorded.
#pragma once

#include "tests/common/MensagemExcecao.h"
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
#include "fiscal/nfe/component/qbkNFeDanfeIntf.h"
#include "fiscal/nfe/component/qbkNFeEsquemas.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"
#include "tests/nfe/NFeComponentSupport.h"
#include "tests/platform/PlatformFixture.h"

namespace nfeteste {

// The namespace of the NF-e messages and files.
inline const std::string kNs = "http://www.portalfiscal.inf.br/nfe";

// What a DANFE object was given and asked to do (a recording double of the DANFE interface).
struct RegistroDanfe {
  // Method names in call order, so a test can check what was asked and in which sequence.
  std::vector<std::string> chamadas;
  std::string xml, params;
  bool escreverExportacao = true;  // Exportar writes a small PDF where "SalvarComo=" points
  fb::nfe::TVersaoManual versao = fb::nfe::vm60;
};

// Whatever it is told lands in the RegistroDanfe, which belongs to the test, so the calls and the
// XML can still be read after the double itself is destroyed.
class DanfeGravador : public fb::nfe::IqbkNFeDanfe {
 public:
  explicit DanfeGravador(RegistroDanfe* r) : r_(r) {}
  fb::nfe::TVersaoManual Versao() const override { return r_->versao; }
  // Ignored: Versao() keeps answering with the record's versao, which the test picks.
  void SetVersao(fb::nfe::TVersaoManual) override {}
  std::string DiretorioLogErro() const override { return {}; }
  void SetDiretorioLogErro(const std::string&) override {}
  std::string XML() const override { return r_->xml; }
  void SetXML(const std::string& xml) override { r_->xml = xml; }
  std::string Params() const override { return r_->params; }
  void SetParams(const std::string& p) override { r_->params = p; }
  void Imprimir() override { r_->chamadas.push_back("Imprimir"); }
  void Visualizar() override { r_->chamadas.push_back("Visualizar"); }
  void EditarModelo() override { r_->chamadas.push_back("EditarModelo"); }
  void Exportar() override {
    r_->chamadas.push_back("Exportar");
    const std::string chave = "SalvarComo=";
    auto p = r_->params.find(chave);
    // The path is the text between "SalvarComo=" and the next CRLF. When no CRLF follows, the
    // computed length is huge and substr stops at the end of the parameters.
    if (r_->escreverExportacao && p != std::string::npos)
      fb::writeFileAtomic(r_->params.substr(p + chave.size(), r_->params.find("\r\n", p) - p - chave.size()), "%PDF-1.4");
  }

 private:
  // Not owned: the record must outlive the double.
  RegistroDanfe* r_;
};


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
      // pedidos() reads the request files under sim/log, so the bodies have to be kept.
      o.logBodies = true;
      sim = IniciarSimulador(tmp.path() / "sim", o);
    }
    nfe = std::make_unique<fb::nfe::TqbkNFe>();
    nfe->SetUF("SP");
    nfe->CNPJ = testpki::kCnpjEmpresa;
    nfe->AtualizarArquivoServidores = false;
    // A fixture whose comSimulador() is false has a null sim here and keeps the component's own
    // server files; such a fixture must not call cenario().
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
    // Both callbacks capture this, so the component must not outlive the fixture; TearDown resets
    // it first.
    nfe->OnLog = [this](const std::string& t, const std::string& id, const std::string& f) { logs.push_back({t, id, f}); };
    nfe->OnXmlDestinatario = [this](const std::string& f) { gerados.push_back(f); };
    // The trailing slash lets the tests build a path by plain concatenation, as in dest + chave +
    // "-nfe.xml".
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
    // No folder means no request was received, which is an empty list and not an error.
    if (!std::filesystem::exists(pasta)) return out;
    for (const auto& e : std::filesystem::directory_iterator(pasta)) {
      std::string n = e.path().filename().string();
      // The service is matched as a substring of the file name; an empty servico takes every
      // request.
      if (n.ends_with("-pedido.xml") && (servico.empty() || n.find(servico) != std::string::npos)) out.push_back(e.path());
    }
    // directory_iterator gives no fixed order. The order of arrival, and so back() as the latest
    // request, rests on the file names sorting that way.
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string modelo(const char* nome) { return fb::nfe::TqbkNFeTemplates::ObterTemplate(fb::nfe::vm60, "SP", nome); }
  static std::string tag(const std::string& xml, const std::string& nome) {
    // Finds the first element of that name written without attributes. For "<nRec>351</nRec>" the
    // start moves to 0 + 4 + 2 = 6 and the end tag is at 9, so 3 characters are returned. An
    // absent element gives an empty string.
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
    // The signature refers to infNFe by its Id. Without a DTD xmlsec1 does not know that this
    // attribute is an identifier, so --id-attr has to say it.
    return runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(), "--id-attr:Id",
                       "infNFe", f.string()});
  }

  template <typename E, typename F>
  static std::string Mensagem(F&& f) {
    return MensagemDaExcecao<E>(std::forward<F>(f));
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
