// The base of the NFS-e command fixtures that run a component against the stand-in over HTTPS with
// the test CA's client certificate: it starts the stand-in with the cities of the bases'
// "simulador.ini" beside its own, imports the company's certificate, installs the NFS-e files in a
// home whose servers and city files name the test's cities, and points a component at them. What
// the stand-in received is read back from its logs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/NFSeRequests.h"
#include "tools/authority-sim/NfseServices.h"

namespace nfsesim {

namespace fs = std::filesystem;

class ComponenteSim : public ::testing::Test {
 protected:
  // Starts the stand-in with the cities of `bases` and fills the home: the NFS-e files (with the
  // schema folder `esquemas` linked, none when empty), the servers files of `cidades` (each test
  // city with the stand-in city serving it) and the city file `locais`.
  void iniciar(const std::vector<std::string>& bases, const fs::path& esquemas,
               const std::vector<std::pair<std::string, std::string>>& cidades, const std::string& locais) {
    home = tmp / "home";
    authsim::SimOptions o;
    o.logBodies = true;
    o.nfseDataDir = nfsebase::DadosSimulador(tmp / "nfse-dados", bases);
    sim = nfsetest::IniciarSimulador(tmp / "sim", home, o);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    fb::nfse::SetNFSeErrorLogFolder((home / "LogErro").string());

    fb::nfse::InstalarArquivosNFSe(home, esquemas.string());
    comEsquemas = !esquemas.empty();
    const std::string servidores =
        nfsebase::Servidores({.locais = locais, .simulador = cidades}, sim->serversDir() / "nfseServidoresHom.ini");
    nfsetest::gravar(home / "nfseServidoresHom.ini", servidores);
    nfsetest::gravar(home / "nfseServidoresProd.ini", servidores);
    nfsetest::gravar(home / "nfseLocais.ini", locais);
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
  }

  // The component's folders under the home, the company's certificate, CNPJ and municipal
  // registration; the city file read.
  void apontar(fb::nfse::TqbkNFSe& c) {
    c.SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    if (comEsquemas) c.SetDiretorioEsquemas((home / "NFS/Esquemas").string() + "/");
    c.SetDiretorioLog((home / "Log").string());
    c.SetDiretorioXmlImpressao((home / "Ponteiros").string());
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    c.CarregarConfiguracoesCidade();
    c.SetCNPJ(testpki::kCnpjEmpresa);
    c.SetInscricaoMunicipal(nfserequests::kIm);
  }

  void TearDown() override {
    sim->stop();
    fb::setClockSource({});
    fb::nfse::TqbkCustomNFSe::CarregarDiretorioXmlImpressao("");
    fb::nfse::SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }

  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }

  // The bodies the stand-in received, oldest first; the last one.
  std::vector<std::string> recebidos() {
    std::vector<fs::path> arquivos;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp / "sim" / "log", ec))
      if (fb::endsWith(e.path().filename().string(), "-pedido.xml")) arquivos.push_back(e.path());
    std::sort(arquivos.begin(), arquivos.end());
    std::vector<std::string> r;
    for (const auto& a : arquivos) r.push_back(fb::readFile(a));
    return r;
  }
  std::string recebido() {
    auto r = recebidos();
    return r.empty() ? std::string() : r.back();
  }
  // The stand-in's log of the family's requests, oldest first: path and query, SOAPAction or HTTP
  // method, the message's root element, the headers that matter (an authorization by its scheme
  // only), the body as received and its form fields and parts, the answer.
  std::vector<authsim::NfseRequisicao> requisicoes() const { return sim->nfseRequisicoes(); }

  // The text of the first element of that local name, inside CDATA too.
  static std::string tag(const std::string& xml, const std::string& nome) {
    std::string v;
    fb::engine::LerValorXPath(fb::engine::ExtrairCData(xml), "//*[local-name()=\"" + nome + "\"]", v);
    return v;
  }
  // The names of the pointer files, sorted.
  std::vector<std::string> ponteiros() {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "Ponteiros", ec)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }

  TempDir tmp;
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  bool comEsquemas = false;
};

}  // namespace nfsesim
