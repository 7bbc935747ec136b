// The ABRASF 2.x commands against the stand-in's 2.01 and 2.02 services over HTTPS with the test
// CA's client certificate: the fixture starts the stand-in (with the cities of the bases'
// "simulador.ini" beside the stand-in's), installs the NFS-e files with the schemas linked, and
// points a component at it. What the stand-in received is read back from its logs: the bodies,
// and the path and action of each request.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeBaseTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"
#include "tests/sim/NFSeRequests.h"

namespace nfseabrasf22sim {

using namespace fb::nfse;
namespace fs = std::filesystem;
namespace nr = nfserequests;

using Valores = std::vector<std::string>;
using Parametros = std::vector<std::pair<std::string, std::string>>;

class Componente : public TqbkNFSe {};

class NFSeAbrasf22Sim : public ::testing::Test {
 protected:
  // The test's cities: name -> the stand-in's city serving it; their sections of the city file.
  virtual std::vector<std::pair<std::string, std::string>> cidadesServidores() = 0;
  virtual std::string locais() = 0;

  void SetUp() override {
    RegistrarColecoesNFSe();
    home = tmp / "home";
    // The stand-in's cities and the ones the bases' tests add (their "simulador.ini").
    const fs::path dados = nfsebase::DadosSimulador(tmp / "nfse-dados", {"ABRASF22", "Abrasf21"});
    authsim::SimOptions o;
    o.logBodies = true;
    o.nfseDataDir = dados;
    sim = nfsetest::IniciarSimulador(tmp / "sim", home, o);
    fb::platform::clearCredentialCache();
    fb::platform::CertificateStore(fb::platform::currentPlatformSettings().effectiveCertStoreDir())
        .importPkcs12(testpki::sharedPki().empresaP12(), testpki::kSenhaEmpresa);
    SetNFSeErrorLogFolder((home / "LogErro").string());

    InstalarArquivosNFSe(home, FISCO_SCHEMAS_DIR);
    const fb::IniFile doSimulador(sim->serversDir() / "nfseServidoresHom.ini");
    std::string servidores;
    for (const auto& [cidade, daCidade] : cidadesServidores()) {
      servidores += "[" + cidade + "]\n";
      for (const auto& [k, v] : doSimulador.sectionValues(daCidade)) servidores += k + "=" + v + "\n";
    }
    nfsetest::gravar(home / "nfseServidoresHom.ini", servidores);
    nfsetest::gravar(home / "nfseServidoresProd.ini", servidores);
    nfsetest::gravar(home / "nfseLocais.ini", locais());
    nfsetest::gravar(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");

    c.SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c.SetDiretorioEsquemas((home / "NFS/Esquemas").string() + "/");
    c.SetDiretorioLog((home / "Log").string());
    c.SetDiretorioXmlImpressao((home / "Ponteiros").string());
    c.GetCertStrings().SetText(testpki::kNomeEmpresa);
    c.CarregarConfiguracoesCidade();
    c.SetCNPJ(testpki::kCnpjEmpresa);
    c.SetInscricaoMunicipal(nr::kIm);
  }
  void TearDown() override {
    sim->stop();
    fb::setClockSource({});
    TqbkCustomNFSe::CarregarDiretorioXmlImpressao("");
    SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
    fb::platform::clearCredentialCache();
  }

  void cenario(const std::string& texto) { fb::writeFileAtomic(sim->scenarioFile(), texto); }

  // An installed template of a collection without its line breaks, filled.
  std::string preencher(const std::string& colecao, const std::string& nome, const Valores& valores) {
    fs::path arquivo = home / "NFS/Templates" / colecao / nome;
    if (!fs::exists(arquivo)) arquivo = home / "NFS/Templates/ABRASF22" / nome;
    const std::string t = TqbkCustomNFSe::RemoverQuebrasDeLinha(fb::readFile(arquivo));
    return TqbkCustomNFSe::PreencherTemplateArgs(t, nome, valores);
  }
  std::string envelope(const std::string& mensagem) {
    return preencher("ABRASF22", "envelope_soap.xml", {mensagem});
  }

  std::string executar(const std::string& alias, const Parametros& parametros) {
    TqbkCollectionItem* cmd = c.ObterComando(alias);
    // Every parameter of an earlier run cleared first.
    for (int i = 0; i < cmd->Parametros().Count(); ++i)
      cmd->Parametros().SetItem(i, fb::split(cmd->Parametros().GetItem(i), '=')[0] + "=");
    for (const auto& [nome, valor] : parametros) cmd->Parametros().SetValue(nome, valor);
    return c.ExecutarComando(alias);
  }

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
  // The stand-in's log line of the last request ("POST <path> action=<action> mensagem=...").
  std::string ultimaRequisicao() {
    const auto linhas = fb::split(fb::trim(fb::readFile(tmp / "sim" / "log" / "requisicoes.log")), '\n');
    for (auto it = linhas.rbegin(); it != linhas.rend(); ++it)
      if (it->find(" POST /nfse/") != std::string::npos) return *it;
    return {};
  }
  // The message a request carries in nfseDadosMsg.
  static std::string mensagem(const std::string& requisicao) {
    const std::string abre = "<nfseDadosMsg><![CDATA[", fecha = "]]></nfseDadosMsg>";
    const auto a = requisicao.find(abre), b = requisicao.rfind(fecha);
    if (a == std::string::npos || b == std::string::npos) return {};
    return requisicao.substr(a + abre.size(), b - a - abre.size());
  }
  // The first schema error of the message against a 2.x package ("2.02" or "2.01").
  static std::string erroEsquema(const std::string& mensagemXml, const std::string& versao = "2.02") {
    const std::string xsd = versao == "2.01" ? "nfse/ABRASF/2.01/nfse v201.xsd" : "nfse/ABRASF/2.02/nfse v202.xsd";
    auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / xsd);
    auto erros = esquema->validate(fb::xml::Document::parse(mensagemXml));
    return erros.empty() ? std::string() : erros.front().message;
  }
  static std::string tag(const std::string& xml, const std::string& nome) {
    std::string v;
    fb::engine::LerValorXPath(fb::engine::ExtrairCData(xml), "//*[local-name()=\"" + nome + "\"]", v);
    return v;
  }
  std::vector<std::string> ponteiros() {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "Ponteiros", ec)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  static std::string chave(const std::string& documento, long long numero, const std::string& serie = "A") {
    return fb::engine::ChavePonteiroRps(documento, std::to_string(numero), serie, "1") + ".txt";
  }

  // A 2.x lot of the test company's RPS, unsigned.
  static std::string lote(const std::string& raiz, const std::string& versao, const std::string& numeroLote,
                          const std::vector<long long>& numeros, const std::string& ibge) {
    std::string lista;
    for (long long n : numeros) lista += nr::rps2(rps(n), ibge, versao);
    return nr::lote2(raiz, versao, testpki::kCnpjEmpresa, numeroLote, lista, static_cast<int>(numeros.size()));
  }
  static nr::Rps rps(long long numero, const std::string& prestador = testpki::kCnpjEmpresa) {
    nr::Rps r;
    r.prestador = prestador;
    r.numero = numero;
    r.discriminacao = "SERVICO DE TESTE";
    return r;
  }

  TempDir tmp;
  fs::path home;
  std::unique_ptr<authsim::AuthoritySim> sim;
  Componente c;
};

}  // namespace nfseabrasf22sim
