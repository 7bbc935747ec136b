// The refresh of the MDF-e servers files against the stand-in's archives.
#include <chrono>

#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "tests/mdfe/MDFeComponenteTeste.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;

namespace {

// Each test calls Iniciar first, because the paths below stay empty until then. The component gets
// its two file names relative to the program folder, with a backslash, while the tests look at the
// same files through absolute paths.
class MDFeServidoresTest : public mdfeteste::Componente {
 protected:
  // Not done in SetUp, since one test starts the simulator with its own options. Only the folder
  // is created: a test that writes no file begins with both missing.
  void Iniciar(authsim::SimOptions o = {}) {
    IniciarSimulador(o);
    pasta = programa / "MDF";
    fs::create_directories(pasta);
    prod = pasta / "mdfeServidoresProd.ini";
    hom = pasta / "mdfeServidoresHom.ini";
    mdfe.ArquivoServidoresProd = "MDF\\mdfeServidoresProd.ini";
    mdfe.ArquivoServidoresHom = "MDF\\mdfeServidoresHom.ini";
    mdfe.EnderecoAtualizacaoServidores = sim->baseUrl();
  }
  // A file of our own, written that long ago.
  void Arquivo(const fs::path& f, const std::string& texto, std::chrono::minutes idade) {
    // The file is written before it is dated, because writing sets its modification time to now
    // and would undo the age.
    fb::writeFileAtomic(f, texto);
    fs::last_write_time(f, fs::file_time_type::clock::now() - idade);
  }
  // The downloaded files contain this text and those written by Arquivo do not, so it tells a
  // replaced file from an old one. A missing file counts as not refreshed.
  bool Atualizado(const fs::path& f) { return fs::exists(f) && fb::readFile(f).find("authority-sim") != std::string::npos; }
  std::string LogSimulador() {
    const fs::path log = tmp.path() / "sim" / "log" / "requisicoes.log";
    // No log yet reads as empty text, so Downloads gives 0 before the first request.
    return fs::exists(log) ? fb::readFile(log) : std::string();
  }
  int Downloads() {
    const std::string t = LogSimulador();
    int n = 0;
    // Both files are requested under this prefix, so a full refresh adds 2 to the count.
    for (auto i = t.find("GET /ini-servidores/mdfe/"); i != std::string::npos; i = t.find("GET /ini-servidores/mdfe/", i + 1))
      ++n;
    return n;
  }
  // Nothing but the two files (or fewer) in their folder: no backup, no temporary file.
  void NadaSobrou() {
    for (const auto& e : fs::directory_iterator(pasta)) {
      const std::string n = e.path().filename().string();
      // Names are checked, not presence: an empty folder passes too.
      EXPECT_TRUE(n == "mdfeServidoresProd.ini" || n == "mdfeServidoresHom.ini") << n;
    }
  }

  fs::path pasta, prod, hom;
  TqbkMDFe mdfe;
};

using std::chrono::hours;
using std::chrono::minutes;

}  // namespace

TEST_F(MDFeServidoresTest, EitherFileFourHoursOldFetchesBoth) {
  Iniciar();
  // Four hours is the first age that fetches, and one file of that age is enough: in the second
  // row the production file is one minute old and is replaced as well.
  struct Caso {
    const char* nome;
    minutes idadeProd, idadeHom;
    bool baixa;
  } casos[] = {
      {"3 h 59 min", hours(3) + minutes(59), minutes(1), false},
      {"4 h", minutes(1), hours(4), true},
      {"ambos velhos", hours(30), hours(5), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Arquivo(prod, "[SP]\r\nendereco=antigo\r\n", c.idadeProd);
    Arquivo(hom, "[SP]\r\nendereco=antigo\r\n", c.idadeHom);
    // The simulator's log grows over the whole loop, so each case compares the count before and
    // after its own call.
    const int antes = Downloads();
    const auto inicio = fs::file_time_type::clock::now();
    mdfe.UpdateIniServidores();
    EXPECT_EQ(Downloads() - antes, c.baixa ? 2 : 0);
    EXPECT_EQ(Atualizado(prod), c.baixa);
    EXPECT_EQ(Atualizado(hom), c.baixa);
    if (c.baixa) {
      // The portal address is the line whose absence makes the component refuse a download, as the
      // next test shows.
      EXPECT_NE(fb::readFile(prod).find("endereco=https://dfe-portal.svrs.rs.gov.br/Mdfe/Servicos\r\n"), std::string::npos);
      EXPECT_NE(fb::readFile(hom).find("endereco=https://dfe-portal.svrs.rs.gov.br/Mdfe/ServicosHomologacao"),
                std::string::npos);
      // The margin of 30 seconds leaves room for the download and for file times coarser than the
      // clock.
      for (const auto& f : {prod, hom}) EXPECT_LE(std::chrono::abs(fs::last_write_time(f) - inicio), std::chrono::seconds(30));
      // Dated now: the next call fetches nothing.
      const int agora = Downloads();
      mdfe.UpdateIniServidores();
      EXPECT_EQ(Downloads(), agora);
      // The component reads the new addresses.
      mdfe.UF = "SP";
      // The files written by Arquivo hold no such key, so the address can only come from the
      // downloaded one.
      EXPECT_EQ(mdfe.ObterUrlServidor("MDFeRecepcao"), sim->baseUrl() + "/ws/SP/MDFeRecepcao");
    }
    NadaSobrou();
  }
}

// Archives whose files name other portals: nothing is replaced, whether a file was there before
// or not, no backup or temporary file stays, and the caller goes on.
TEST_F(MDFeServidoresTest, FilesWithoutTheCheckLineReplaceNothing) {
  authsim::SimOptions o;
  o.portalMdfeProducao = "https://outro.exemplo/Mdfe/Servicos";
  o.portalMdfeHomologacao = "https://outro.exemplo/Mdfe/ServicosHomologacao";
  Iniciar(o);
  Arquivo(prod, "[SP]\r\nx=1\r\n", hours(10));
  const auto tProd = fs::last_write_time(prod);
  EXPECT_NO_THROW(mdfe.UpdateIniServidores());
  // The refusal comes after the download: both files were requested, and neither was kept.
  EXPECT_EQ(Downloads(), 2);
  EXPECT_EQ(fb::readFile(prod), "[SP]\r\nx=1\r\n");
  // The unchanged date rules out a rewrite with the same content, which the comparison of texts
  // alone would miss.
  EXPECT_EQ(fs::last_write_time(prod), tProd);
  EXPECT_FALSE(fs::exists(hom));
  NadaSobrou();
  fs::remove(prod);
  // With no file in the folder, a refused download must not leave one behind either.
  EXPECT_NO_THROW(mdfe.UpdateIniServidores());
  EXPECT_FALSE(fs::exists(prod));
  EXPECT_FALSE(fs::exists(hom));
  NadaSobrou();
}

TEST_F(MDFeServidoresTest, NoRequestWithoutAnAddressOrWithTheRefreshOff) {
  Iniciar();
  // At 100 hours both files are long due, so only the settings changed below can hold the refresh
  // back.
  Arquivo(prod, "[SP]\r\nx=1\r\n", hours(100));
  Arquivo(hom, "[SP]\r\nx=2\r\n", hours(100));
  mdfe.EnderecoAtualizacaoServidores = "";
  mdfe.UpdateIniServidores();
  mdfe.EnderecoAtualizacaoServidores = sim->baseUrl();
  mdfe.AtualizarArquivoServidores = false;
  mdfe.UpdateIniServidores();
  // Only HTTPS addresses are asked.
  mdfe.AtualizarArquivoServidores = true;
  // The same simulator and port under plain HTTP, so the scheme is what differs from an address
  // that works.
  mdfe.EnderecoAtualizacaoServidores = "http://127.0.0.1:" + std::to_string(sim->port());
  mdfe.UpdateIniServidores();
  // One check covers all three calls, as the log keeps every request since Iniciar.
  EXPECT_EQ(LogSimulador().find("/ini-servidores"), std::string::npos) << LogSimulador();
  EXPECT_EQ(fb::readFile(prod), "[SP]\r\nx=1\r\n");
  EXPECT_EQ(fb::readFile(hom), "[SP]\r\nx=2\r\n");
  NadaSobrou();
}
