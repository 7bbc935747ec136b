// The refresh of the servers INI files against the stand-in's archives: what is stale, what is
// replaced, what never is, and that nothing is left behind or fetched when it must not be.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "common/Paths.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "tests/nfe/NFeComponentSupport.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

class NFeServidoresTest : public ::testing::Test {
 protected:
  void SetUp() override { nfeteste::PrepararAmbiente(tmp.path(), false); }
  void TearDown() override {
    if (sim) sim->stop();
    fb::platform::setPlatformSettings({});
  }
  void Iniciar(authsim::SimOptions o = {}) {
    sim = nfeteste::IniciarSimulador(tmp.path() / "sim", o);
    pasta = tmp.path() / "programa" / "servidores";
    fs::create_directories(pasta);
    prod = pasta / "nfeServidoresProd.ini";
    hom = pasta / "nfeServidoresHom.ini";
    nfe.SetArquivoServidoresProd(prod.string());
    nfe.SetArquivoServidoresHom(hom.string());
    nfe.EnderecoAtualizacaoServidores = sim->baseUrl();
  }
  // A file of our own, dated that many hours from now.
  void Arquivo(const fs::path& p, const std::string& texto, double horas) {
    fb::writeFileAtomic(p, texto);
    fs::last_write_time(p, fs::file_time_type::clock::now() +
                               std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double, std::ratio<3600>>(horas)));
  }
  bool Atualizado(const fs::path& p) { return fs::exists(p) && fb::readFile(p).find("authority-sim") != std::string::npos; }
  int Downloads() {
    fs::path log = tmp.path() / "sim" / "log" / "requisicoes.log";
    if (!fs::exists(log)) return 0;
    std::string t = fb::readFile(log);
    int n = 0;
    for (auto p = t.find("GET /ini-servidores"); p != std::string::npos; p = t.find("GET /ini-servidores", p + 1)) ++n;
    return n;
  }
  // Only the two files (or fewer) remain in the folder: no backup, no temporary file.
  void NadaSobrou() {
    for (const auto& e : fs::directory_iterator(pasta)) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "nfeServidoresProd.ini" || n == "nfeServidoresHom.ini") << n;
    }
  }

  TempDir tmp;
  std::unique_ptr<authsim::AuthoritySim> sim;
  fs::path pasta, prod, hom;
  TqbkNFe nfe;
};

}  // namespace

TEST_F(NFeServidoresTest, StaleFilesAreReplacedTogether) {
  Iniciar();
  struct Caso {
    const char* nome;
    double horasProd, horasHom;  // NAN: missing
    bool baixa;
  } casos[] = {
      {"ambos ausentes", NAN, NAN, true},
      {"um novo e outro velho", -1, -5, true},
      {"um no futuro", 4.2, -1, true},
      {"ambos novos", -3.5, -0.1, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove(prod), fs::remove(hom);
    if (!std::isnan(c.horasProd)) Arquivo(prod, "[SP]\r\nendereco=antigo\r\n", c.horasProd);
    if (!std::isnan(c.horasHom)) Arquivo(hom, "[SP]\r\nendereco=antigo\r\n", c.horasHom);
    int antes = Downloads();
    auto inicio = fs::file_time_type::clock::now();
    nfe.UpdateIniServidores();
    EXPECT_EQ(Downloads() - antes, c.baixa ? 2 : 0);
    EXPECT_EQ(Atualizado(prod), c.baixa);
    EXPECT_EQ(Atualizado(hom), c.baixa);
    if (c.baixa) {
      // Both stamped with the time the refresh started: the next one is four hours away.
      for (const auto& p : {prod, hom}) {
        auto t = fs::last_write_time(p);
        EXPECT_LE(std::chrono::abs(t - inicio), std::chrono::seconds(30));
      }
      EXPECT_NE(fb::readFile(prod).find("endereco=https://www.nfe.fazenda.gov.br/portal/WebServices.aspx"), std::string::npos);
      EXPECT_NE(fb::readFile(hom).find("endereco=https://hom.nfe.fazenda.gov.br/PORTAL/WebServices.aspx"), std::string::npos);
      int agora = Downloads();
      nfe.UpdateIniServidores();
      EXPECT_EQ(Downloads(), agora);
    }
    NadaSobrou();
  }
}

TEST_F(NFeServidoresTest, NothingIsFetchedWhenItMustNotBe) {
  Iniciar();
  Arquivo(prod, "[SP]\r\nx=1\r\n", -100);
  Arquivo(hom, "[SP]\r\nx=2\r\n", -100);
  auto tProd = fs::last_write_time(prod);
  struct Caso {
    const char* nome;
    bool atualizar;
    std::string endereco;
  } casos[] = {
      {"desligado", false, sim->baseUrl()},
      {"sem endereço", true, ""},
      {"http", true, "http://127.0.0.1:" + std::to_string(sim->port())},
      {"arquivo inexistente no servidor", true, sim->baseUrl() + "/outro"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    nfe.AtualizarArquivoServidores = c.atualizar;
    nfe.EnderecoAtualizacaoServidores = c.endereco;
    nfe.UpdateIniServidores();
    EXPECT_EQ(fb::readFile(prod), "[SP]\r\nx=1\r\n");
    EXPECT_EQ(fs::last_write_time(prod), tProd);
    NadaSobrou();
  }
  // Only the last case reached the server (and found nothing there).
  std::string log = fb::readFile(tmp.path() / "sim" / "log" / "requisicoes.log");
  EXPECT_EQ(log.find("GET /ini-servidores"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /outro/ini-servidores/nfe/nfeServidoresProd.zip -> 404"), std::string::npos) << log;
}

// Archives whose files do not name the expected portal (another environment, an error page):
// no file is ever replaced, and a missing file stays missing.
TEST_F(NFeServidoresTest, FilesWithoutTheCheckLineNeverReplaceAnything) {
  authsim::SimOptions o;
  o.portalProducao = "https://outro.exemplo/portal/WebServices.aspx";
  Iniciar(o);
  Arquivo(prod, "[SP]\r\nx=1\r\n", -10);
  auto tProd = fs::last_write_time(prod);
  nfe.UpdateIniServidores();
  EXPECT_EQ(Downloads(), 2);
  EXPECT_EQ(fb::readFile(prod), "[SP]\r\nx=1\r\n");
  EXPECT_EQ(fs::last_write_time(prod), tProd);
  // The homologation file passed its check, but files are replaced only together.
  EXPECT_FALSE(fs::exists(hom));
  NadaSobrou();
  fs::remove(prod);
  nfe.UpdateIniServidores();
  EXPECT_FALSE(fs::exists(prod));
  EXPECT_FALSE(fs::exists(hom));
  NadaSobrou();
}

// The servers INI object the component holds sees a refreshed file.
TEST_F(NFeServidoresTest, TheHeldServersFileFollowsTheRefresh) {
  Iniciar();
  Arquivo(hom, "[SP]\r\nNfeStatusServico4=https://antigo/\r\n", -10);
  Arquivo(prod, "[SP]\r\n", -10);
  fb::IniFile* ini = nfe.CarregarServidoresIni();
  EXPECT_EQ(ini->readString("SP", "NfeStatusServico4"), "https://antigo/");
  nfe.UpdateIniServidores();
  EXPECT_EQ(nfe.CarregarServidoresIni(), ini);
  EXPECT_EQ(ini->readString("SP", "NfeStatusServico4"), sim->baseUrl() + "/ws/SP/NFeStatusServico4");
}
