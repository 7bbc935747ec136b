// The base of the NFS-e command fixtures that run a component against the stand-in over HTTPS with
// the test CA's client certificate: it starts the stand-in with the cities of the bases'
// "simulador.ini" beside its own, imports the company's certificate, installs the NFS-e files in a
// home whose servers and city files name the test's cities, and points a component at them. What
// the stand-in received is read back from its logs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

  // A reply that is no message of the service, as the stand-in's "conteudo" key writes it where
  // the service's message goes, and what the refusal must name (alternatives split by "|").
  struct RespostaHostil {
    const char* conteudo;
    const char* motivo;
  };
  // The hostile replies of a service that answers in XML, and of one that answers in JSON.
  static const std::vector<RespostaHostil>& RespostasXmlHostis() {
    static const std::vector<RespostaHostil> r = {
        {"html", "página HTML"},
        {"vazio", "vazio|sem conteúdo"},
        {"cortado", "o retorno está incompleto"},
        {"profundo", "aninhados em mais de 64 níveis"},
    };
    return r;
  }
  // Replies whose message is markup of another message than the service answers with, or of
  // another namespace.
  static const std::vector<RespostaHostil>& RespostasDeOutraRaiz() {
    static const std::vector<RespostaHostil> r = {
        {"raiz-alheia", "a mensagem \"Resposta\" não é resposta de "},
        {"cancelamento", "a mensagem \"CancelarNfseResposta\" não é resposta de "},
        // The service's own message, of a namespace the city does not write.
        {"raiz-forjada", "do namespace \"urn:forjado\" não é resposta de "},
    };
    return r;
  }
  static const std::vector<RespostaHostil>& RespostasJsonHostis() {
    static const std::vector<RespostaHostil> r = {
        {"html", "página HTML"},
        {"vazio", "vazio"},
        {"json-vazio", "não tem \"success\", \"message\" nem \"dados\""},
        {"json-profundo", "aninhados em mais de 64 níveis"},
        {"json-numero", "número fora do intervalo"},
    };
    return r;
  }
  // Runs `executar` once for each reply, the stand-in answering it (the section `secao` of the
  // scenario file holding the row's "conteudo" and the further keys `chaves`; the file as it was
  // afterwards): each run raises EqbkNFSeComunicationServerErrorException saying in a short message
  // that the reply is no answer of the service and why, and leaves no pointer file.
  void RecusaRespostasHostis(const std::function<std::string()>& executar, const std::vector<RespostaHostil>& linhas,
                             const std::string& secao = "padrao", const std::string& chaves = "") {
    const fs::path arquivo = sim->scenarioFile();
    const std::string antes = fs::exists(arquivo) ? fb::readFile(arquivo) : std::string();
    const std::vector<std::string> ponteirosAntes = ponteiros();
    for (const RespostaHostil& l : linhas) {
      SCOPED_TRACE(l.conteudo);
      cenario(antes + "\n[" + secao + "]\n" + chaves + "conteudo=" + l.conteudo + "\n");
      std::string mensagem;
      try {
        const std::string r = executar();
        ADD_FAILURE() << "the reply came back as the answer: " << r.substr(0, 200);
      } catch (const fb::nfse::EqbkNFSeComunicationServerErrorException& e) {
        mensagem = e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a communication failure: " << e.what();
      }
      cenario(antes);
      EXPECT_TRUE(fb::startsWith(mensagem, "Ocorreu um erro durante a comunicação com o servidor: a resposta não é "
                                           "uma resposta do serviço: "))
          << mensagem;
      const auto motivos = fb::split(l.motivo, '|');
      EXPECT_TRUE(std::any_of(motivos.begin(), motivos.end(),
                              [&](const std::string& m) { return mensagem.find(m) != std::string::npos; }))
          << mensagem;
      EXPECT_LT(mensagem.size(), 400u) << "a short message: " << mensagem.substr(0, 400);
      EXPECT_EQ(ponteiros(), ponteirosAntes);
    }
  }

  TempDir tmp;
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  bool comEsquemas = false;
};

}  // namespace nfsesim
