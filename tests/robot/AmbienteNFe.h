// A robot with the NF-e workflow installed, active on its embedded database, and the
// authorities' stand-in over HTTPS with the test CA, the company's certificate in the robot's
// store; and a plain note written into the demo ERP's tables. Shared by the tests and the
// benchmark.
#pragma once

#include "AgenteTeste.h"
#include "NotaDemo.h"
#include "ProcessoRobo.h"

#include "common/Paths.h"
#include "fiscal/nfe/print/qbkNFeDanfe.h"
#include "platform/report/ReportRenderer.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "robot/processor/Instalacao.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "tests/platform/SoftToken.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"

#include <QDateTime>
#include <QLineEdit>
#include <QTimer>

#include <memory>
#include <stdexcept>

// A reply of many MB takes the stand-in and the transport seconds to pad, send and read: on a
// loaded machine more than the transport's time-out the robot's tests keep otherwise, so a test of
// such a reply waits for it as long as for any event of the robot.
inline void esperarRespostaGrande() {
  auto s = fb::platform::currentPlatformSettings();
  s.timeoutPadraoMs = kEsperaCargaMs;
  fb::platform::setPlatformSettings(s);
}

class AmbienteNFe {
 public:
  AmbienteNFe() : AmbienteNFe(std::make_shared<TempDir>(), {}) {}
  // The robot in `home`; the stand-in's files in `pastaSim` (empty: a folder "sim" of the home).
  AmbienteNFe(std::shared_ptr<TempDir> home, const std::filesystem::path& pastaSim) : a(std::move(home)) {
    namespace fs = std::filesystem;
    a->Edit14->setText(QString::number(portaLivre()));
    a->Edit21->setText(QString::number(portaLivre()));
    a->Processador->pausaTentativaMs = 1;
    a->Button1Click();
    for (QTimer* t : a->findChildren<QTimer*>()) t->stop();
    if (!a->Servidor.conectado()) throw std::runtime_error("robô não conectado ao banco embutido");

    const fs::path dir = pastaSim.empty() ? a.home() / "sim" : pastaSim;
    testpki::prepararPastaSimulador(dir);
    const auto& pki = testpki::sharedPki();
    authsim::SimOptions o;
    o.dir = dir;
    o.schemasDir = FISCO_SCHEMAS_DIR;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();
    auto s = fb::platform::currentPlatformSettings();
    s.caBundle = sim->caCertFile().string();
    s.timeoutPadraoMs = 15000;
    fb::platform::setPlatformSettings(s);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore store(s.effectiveCertStoreDir());
    store.importPkcs12(pki.empresaP12(), testpki::kSenhaEmpresa);
    store.importPkcs12(pki.vencidoP12(), testpki::kSenhaEmpresa);
    fs::create_directories(a.home() / "NFE");
    for (const auto& e : fs::directory_iterator(sim->serversDir()))
      fs::copy_file(e.path(), a.home() / "NFE" / e.path().filename(), fs::copy_options::overwrite_existing);

    // The print engine and the DANFE, as the program installs them.
    fb::report::installReportRenderer(a.home());
    fb::nfe::RegistrarDanfeNFe();
    fluxo = robo::InstalarFluxoNFe(*a);
    fluxo->pausaConsultaMs = 1;
    fluxo->pausaGravacaoMs = 1;
    a->Servidor.executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1",
                         {QString(testpki::kNomeEmpresa)});
  }
  ~AmbienteNFe() {
    fluxo.reset();
    if (sim) sim->stop();
  }

  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }
  // A scenario of one section per case: the lines `cenario` for the document number `n`.
  template <class Casos>
  void cenarioPorNumero(const Casos& casos) {
    std::string texto;
    for (const auto& c : casos) texto += "[nNF:" + std::to_string(c.n) + "]\n" + c.cenario;
    cenario(texto);
  }

  // The certificate kind "Cartão" on the tests' token (SoftToken.h) with this PIN, set on the page
  // and saved (the PIN into the secrets file); the store emptied, so that the certificate can only
  // come from the token.
  void usarCartao(const char* pin = testtoken::kPin) {
    a->RadioGroup3->setItemIndex(1);
    a->edtModuloPkcs11->setText(QString::fromStdString(testtoken::sharedToken().modulo.string()));
    a->edtTokenPkcs11->setText(testtoken::kRotulo);
    a->edtPinPkcs11->setText(pin);
    a->salvarPagina();
    a->aplicarCartaoToken();
    std::filesystem::remove_all(fb::platform::currentPlatformSettings().effectiveCertStoreDir());
    fb::platform::clearCredentialCache();
  }

  // A plain note (NotaDemo.h) in the robot's database; returns its REGISTRO_NFE.
  qlonglong inserirNota(int nNF, const QString& tpEmis = "1", int itens = 2) {
    return inserirNotaDemo(a->Servidor, nNF, tpEmis, itens);
  }

  AgenteTeste a;
  std::unique_ptr<authsim::AuthoritySim> sim;
  std::shared_ptr<robo::TFluxoNFe> fluxo;
};
