// The city file's refresh against the stand-in's NFS-e file server.
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "common/Paths.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "tests/nfse/NFSeComponenteTeste.h"
#include "tests/nfse/NFSeSimuladorTeste.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/platform/TestPki.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/SimChecks.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

using nfsetest::Componente;

// The section ANTIGA stands in this text and not in the served file, so one lookup tells which
// file is in place. The tests also compare the whole text, so even a rewrite that kept the same
// keys would show.
const std::string kAntigo = "; antigo\r\n[LOCAIS]\r\n[ANTIGA]\r\nCollectionName=Antiga\r\n";

class NFSeLocaisDownload : public ::testing::Test {
 protected:
  // The server starts first because the component's address is built from its base URL. Each test
  // thus begins with the old city file on disk and a working server.
  void SetUp() override {
    sim = nfsetest::IniciarSimulador(tmp.path() / "sim", tmp.path() / "home");
    locais = tmp.path() / "home" / "nfseLocais.ini";
    fb::writeFileAtomic(locais, kAntigo);
    c.SetEnderecoServidorArquivos(sim->baseUrl() + "/nfse-arquivos");
  }
  void TearDown() override {
    sim->stop();
    fb::platform::setPlatformSettings({});
  }
  // Gives empty text while the log does not exist yet, so a test can poll it or take a snapshot
  // before the first request.
  std::string requisicoes() {
    const fs::path log = tmp.path() / "sim" / "log" / "requisicoes.log";
    return fs::exists(log) ? fb::readFile(log) : std::string();
  }
  // Success gives a fixed text instead of an empty one, so a test can compare the outcome either
  // way. Only EqbkException is caught: another type would fail the test, or end the process when
  // this runs on a thread of its own.
  std::string falha() {
    try {
      c.AtualizarArquivoLocais();
    } catch (const EqbkException& e) {
      return e.what();
    }
    return "(nenhum erro)";
  }
  // Temporary downloads left beside the city file.
  std::size_t arquivosNaPasta() {
    // The city file's own name matches too, so 1 means that nothing was left behind and 2 or more
    // means a leftover.
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(locais.parent_path()))
      if (e.path().filename().string().find("nfseLocais") != std::string::npos) ++n;
    return n;
  }

  // Declared first and so destroyed last: the folder outlives the server and the component that
  // use it.
  TempDir tmp;
  std::unique_ptr<authsim::AuthoritySim> sim;
  fs::path locais;
  Componente c;
};

}  // namespace

TEST_F(NFSeLocaisDownload, AGoodFileReplacesTheOldOneAndIsStamped) {
  c.AtualizarArquivoLocais();
  fb::IniFile novo(locais);
  EXPECT_TRUE(novo.sectionExists("LOCAIS"));
  EXPECT_FALSE(novo.sectionExists("ANTIGA"));
  // The match covers the whole value but only its shape, two digits, two digits and four. The old
  // text has no such section, so the stamp cannot come from it.
  EXPECT_TRUE(std::regex_match(novo.readString("ULTIMODOWNLOADS3", "Dia"), std::regex(R"(\d\d/\d\d/\d{4})")));
  EXPECT_TRUE(std::regex_match(novo.readString("ULTIMODOWNLOADS3", "Hora"), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_EQ(arquivosNaPasta(), 1u);
}

TEST_F(NFSeLocaisDownload, BadFilesAndFailuresLeaveTheOldFileByteForByte) {
  // The archive opens and has its LOCAIS section, but the city X lacks CollectionName, so the
  // refusal comes from the content and not from the transfer.
  authsim::writeZipEntries(tmp.path() / "sim" / "nfse-arquivos" / "semcolecao.zip",
                           {{"nfseLocais.ini", "[LOCAIS]\r\n[X]\r\nIdTag=Id\r\n"}});
  fb::writeFileAtomic(sim->scenarioFile(), "[arquivo:nfseLocais]\nservir=semcolecao\n");
  std::string m = falha();
  EXPECT_EQ(m.rfind("Erro ao atualizar o nfseLocais.ini, Erro: ", 0), 0u) << m;
  EXPECT_NE(m.find("CollectionName"), std::string::npos) << m;
  EXPECT_EQ(fb::readFile(locais), kAntigo);
  EXPECT_EQ(arquivosNaPasta(), 1u);

  // The scenario file is replaced whole, so the bad archive of the step before is no longer
  // chosen.
  fb::writeFileAtomic(sim->scenarioFile(), "[arquivo:nfseLocais]\nhttp=503\n");
  EXPECT_EQ(falha().rfind("Erro ao atualizar o nfseLocais.ini, Erro: ", 0), 0u);
  EXPECT_EQ(fb::readFile(locais), kAntigo);

  c.SetEnderecoServidorArquivos("https://127.0.0.1:1/nfse-arquivos");  // nothing listens there
  EXPECT_EQ(falha().rfind("Erro ao atualizar o nfseLocais.ini, Erro: ", 0), 0u);
  EXPECT_EQ(fb::readFile(locais), kAntigo);
  EXPECT_EQ(arquivosNaPasta(), 1u);
}

TEST_F(NFSeLocaisDownload, WhileADelayedDownloadRunsTheOldFileIsInPlace) {
  fb::writeFileAtomic(sim->scenarioFile(), "[arquivo:nfseLocais]\natraso=1500\n");
  std::string erro;
  // The thread alone uses the component until the join, and erro is read only after it. The checks
  // in between are EXPECT, since an ASSERT would return with the thread still joinable and end the
  // process.
  std::thread baixando([&] { erro = falha(); });
  // The request is recorded before the server holds the archive back.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (requisicoes().find("/nfse-arquivos/nfseLocais.zip") == std::string::npos && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(requisicoes().find("/nfse-arquivos/nfseLocais.zip"), std::string::npos);
  EXPECT_EQ(fb::readFile(locais), kAntigo);
  fb::IniFile durante(locais);
  EXPECT_TRUE(durante.sectionExists("ANTIGA"));
  baixando.join();
  EXPECT_EQ(erro, "(nenhum erro)");
  fb::IniFile novo(locais);
  EXPECT_TRUE(novo.sectionExists("LOCAIS"));
  EXPECT_FALSE(novo.sectionExists("ANTIGA"));
  EXPECT_EQ(arquivosNaPasta(), 1u);
}

TEST_F(NFSeLocaisDownload, AnEmptyOrHttpAddressMakesNoConnection) {
  const std::string antes = requisicoes();
  // The http address points at the running server's own port, so the refusal cannot be put down to
  // a closed port.
  for (const std::string& endereco : {std::string(), "http://127.0.0.1:" + std::to_string(sim->port()) + "/nfse-arquivos"}) {
    c.SetEnderecoServidorArquivos(endereco);
    EXPECT_EQ(falha().rfind("Erro ao atualizar o nfseLocais.ini, Erro: ", 0), 0u) << endereco;
  }
  EXPECT_EQ(requisicoes(), antes);
  EXPECT_EQ(fb::readFile(locais), kAntigo);
}

TEST_F(NFSeLocaisDownload, AnUnknownCityDownloadsOncePerCall) {
  // The second call shows that a failed lookup is not remembered: each one downloads again, which
  // gives the 2 counted below.
  for (int i = 0; i < 2; ++i) {
    try {
      c.SetCidade("CIDADEINEXISTENTEXX");
      ADD_FAILURE() << "aceitou";
    } catch (const EqbkException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Valor inválido para Local: CIDADEINEXISTENTEXX.", 0), 0u) << e.what();
    }
  }
  const std::string log = requisicoes();
  std::size_t n = 0;
  for (auto p = log.find("nfseLocais.zip"); p != std::string::npos; p = log.find("nfseLocais.zip", p + 1)) ++n;
  EXPECT_EQ(n, 2u) << log;
  EXPECT_EQ(c.GetCidade(), "");
}
