// A running stand-in with the test CA of the outside-server layer, and a client that speaks to it
// as the NF-e component does (vm60 templates, signing, SOAP 1.2, reply extraction).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/platform/NFeSample.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/NFeRequests.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimChecks.h"

// Brasília time a day from now: an issue time no authority accepts yet.
// How long a test waits for an event of the stand-in or of a server (a connection taken, a request
// answered): long enough for a loaded machine of two cores. A wait ends at its event, so the
// bound costs time only when the event never comes.
inline constexpr std::chrono::seconds kEsperaCarga{120};

inline std::string futuro() {
  return fb::formatIsoWithOffset(fb::DateTime::nowUtc().addSeconds(24 * 3600 - 3 * 3600), -180);
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = tmp / "sim";
    testpki::prepararPastaSimulador(dir);
    const auto& pki = testpki::sharedPki();
    authsim::SimOptions o = simOptions;
    o.dir = dir;
    o.schemasDir = FISCO_SCHEMAS_DIR;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();

    fb::platform::PlatformSettings s;
    s.homeDir = tmp / "home";
    s.caBundle = sim->caCertFile().string();
    s.timeoutPadraoMs = 15000;
    fb::platform::setPlatformSettings(s);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore store(s.effectiveCertStoreDir());
    store.importPkcs12(pki.empresaP12(), testpki::kSenhaEmpresa);
    store.importPkcs12(pki.outraP12(), testpki::kSenhaOutra);
    useCertificate(testpki::kNomeEmpresa);
    servers = fb::IniFile(sim->serversDir() / "nfeServidoresHom.ini");
  }
  void TearDown() override {
    sim->stop();
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }

  void useCertificate(const std::string& name) {
    karst.SignerSettings().NomeCertificado = name;
    karst.HttpSettings().NomeCertificado = name;
  }
  void scenario(const std::string& text) { fb::writeFileAtomic(sim->scenarioFile(), text); }
  std::string url(const std::string& key, const std::string& uf = "SP") { return servers.readString(uf, key); }

  // --- The component's steps ------------------------------------------------------------
  std::string call(const std::string& urlKey, const std::string& envelopeTemplate, const std::string& inner,
                   const std::string& action, const std::string& retName, const std::string& uf = "SP") {
    std::string env = fb::formatMessage(envelopeTemplate, utils.PrepararXml(inner));
    std::string reply = karst.ChamarServico(url(urlKey, uf), env, action, "x", "");
    return nferequests::extrair(utils, reply, retName);
  }
  std::string status() {
    return call("NfeStatusServico4", nferequests::kPedidoStatusSoap, fb::formatMessage(nferequests::kPedidoStatus, "2", "35"),
                nferequests::N + "/wsdl/NFeStatusServico4/nfeStatusServicoNF", "retConsStatServ");
  }
  // AssinarNota: the infNFe of a note, wrapped, signed and cleaned.
  std::string assinarNota(const std::string& nfe) {
    auto a = nfe.find("<infNFe"), b = nfe.find("</infNFe>") + 9;
    std::string doc = fb::formatMessage(nferequests::kAssinarNota, nfe.substr(a, b - a), "");
    std::string id = doc.substr(doc.find("Id=\"") + 4);
    id = id.substr(0, id.find('"'));
    karst.SignerSettings().ElementoAssinar = "infNFe";
    return nferequests::limparAssinatura(karst.AssinarXml(doc, id));
  }
  std::string enviar(const std::string& lote, const std::string& signedNotes) {
    std::string req = fb::formatMessage(nferequests::kPedidoEnviarNota, lote, signedNotes, "");
    return call("NfeRecepcao4", nferequests::kPedidoEnviarNFeSoap, req,
                nferequests::N + "/wsdl/NFeAutorizacao4/NfeAutorizacaoLote", "retEnviNFe");
  }
  std::string consultarRecibo(const std::string& nRec) {
    return call("NfeRetRecepcao4", nferequests::kConsultaReciboSoap, fb::formatMessage(nferequests::kConsultaRecibo, "2", nRec),
                nferequests::N + "/wsdl/NFeRetAutorizacao4/NFeRetAutorizacao4", "retConsReciNFe");
  }
  std::string consultarNF(const std::string& key) {
    return call("NfeConsulta4", nferequests::kConsultaNFSoap, fb::formatMessage(nferequests::kConsultaNF, "2", key),
                nferequests::N + "/wsdl/NFeConsulta4/nfeConsultaNF", "retConsSitNFe");
  }
  // AssinarEvento and EnviarLoteEvento for one infEvento.
  std::string enviarEvento(const std::string& infEvento, const std::string& uf = "SP", const std::string& lote = "1") {
    std::string doc = fb::formatMessage(nferequests::kAssinarEvento, utils.PrepararXml(infEvento), "");
    std::string id = doc.substr(doc.find("Id=\"") + 4);
    id = id.substr(0, id.find('"'));
    karst.SignerSettings().ElementoAssinar = "infEvento";
    std::string signed_ = nferequests::limparAssinatura(karst.AssinarXml(doc, id));
    std::string req = fb::formatMessage(nferequests::kEnvEvento, lote, signed_);
    return call("nfeRecepcaoEvento4", nferequests::kEnvioEventoSoap, req,
                "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/NFeRecepcaoEvento4", "retEnvEvento", uf);
  }
  std::string eventoId(const std::string& tp, const std::string& key, int seq) {
    return "ID" + tp + key + fb::padLeft(std::to_string(seq), 2, '0');
  }
  std::string autorizar(long long nNF, std::string* keyOut = nullptr, std::string* digest = nullptr) {
    std::string key = nfesample::accessKey(testpki::kCnpjEmpresa, nNF);
    std::string signed_ = assinarNota(nfesample::nfe(testpki::kCnpjEmpresa, nNF));
    if (digest) *digest = tag(signed_, "DigestValue");
    std::string nRec = tag(enviar(pad7(nNF), signed_), "nRec");
    if (keyOut) *keyOut = key;
    return consultarRecibo(nRec);
  }

  // Waits until the stand-in has answered `count` requests of a message: a client that gave up
  // before the answer must not resend while the first request is still being worked.
  void waitForAnswers(const std::string& message, int count = 1) {
    std::string needle = "mensagem=" + message + " -> ";
    const auto limite = std::chrono::steady_clock::now() + kEsperaCarga;
    while (std::chrono::steady_clock::now() < limite) {
      std::filesystem::path file = tmp / "sim" / "log" / "requisicoes.log";
      std::string log = std::filesystem::exists(file) ? fb::readFile(file) : std::string();
      int n = 0;
      for (auto p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
      if (n >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the stand-in did not answer " << message;
  }

  static std::string tag(const std::string& xml, const std::string& name) {
    auto a = xml.find("<" + name + ">");
    if (a == std::string::npos) return {};
    a += name.size() + 2;
    return xml.substr(a, xml.find("</" + name + ">", a) - a);
  }
  // The first element that starts with `open`, up to the end of `close` (empty when missing).
  static std::string between(const std::string& s, const std::string& open, const std::string& close) {
    auto a = s.find(open);
    if (a == std::string::npos) return {};
    auto b = s.find(close, a);
    return b == std::string::npos ? std::string() : s.substr(a, b + close.size() - a);
  }
  static std::string pad7(long long n) { return fb::padLeft(std::to_string(n), 7, '0'); }
  std::string validateReply(const std::string& ret, const std::string& xsd) {
    try {
      utils.ValidarPorXsd(ret, nferequests::N, std::string(FISCO_SCHEMAS_DIR) + "/nfe/PL_009_V4/" + xsd);
      return {};
    } catch (const fb::platform::EKarstError& e) {
      return utils.ObterErrosValidacao();
    }
  }

  TempDir tmp;
  // What the stand-in starts with (its folder and the schemas are set by SetUp).
  authsim::SimOptions simOptions;
  std::unique_ptr<authsim::AuthoritySim> sim;
  fb::IniFile servers;
  fb::platform::TqbkNFeKarstX karst;
  fb::platform::TqbkNFeKarstUtils utils;
};
