#include "common/Paths.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/ZipArchive.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestServers.h"

using namespace fb::platform;
namespace fs = std::filesystem;

class DownloadTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    server = std::make_unique<TestServer>("tests/platform/servers/https_server.py",
                                          std::vector<std::string>{"--cert", pki->serverCert().string(), "--key",
                                                                   pki->serverKey().string()});
  }
  std::string url(const std::string& path) const { return server->url("https", path); }
  std::unique_ptr<TestServer> server;
  TqbkNFeKarstX nfe;
};

TEST_F(DownloadTest, UnpacksToAFileOrAFolder) {
  // A one-file archive becomes the file named by the caller ("\" accepted).
  fs::create_directories(home / "ini");
  std::string target = (home / "ini").string() + "\\nfeServidoresHom.ini";
  nfe.BaixarArquivo(url("/zip/ini"), target);
  EXPECT_NE(fb::readFile(home / "ini" / "nfeServidoresHom.ini").find("NfeStatusServico4="), std::string::npos);

  // Several entries: a folder with the tree; an existing folder is filled.
  nfe.BaixarArquivo(url("/zip/pasta"), (home / "pacote").string());
  EXPECT_EQ(fb::readFile(home / "pacote" / "a.txt"), "A");
  EXPECT_EQ(fb::readFile(home / "pacote" / "sub" / "b.txt"), "B");
  nfe.BaixarArquivo(url("/zip/ini"), (home / "pacote").string() + "/");
  EXPECT_TRUE(fs::exists(home / "pacote" / "nfeServidoresHom.ini"));
  // A package folder whose archive holds one file is still a folder (the NFS-e updater fetches
  // "Templates/<city>" into such a folder after moving the old one away).
  nfe.BaixarArquivo(url("/zip/ini"), (home / "Templates" / "CURITIBA").string());
  EXPECT_TRUE(fs::is_regular_file(home / "Templates" / "CURITIBA" / "nfeServidoresHom.ini"));
  // Nothing temporary is left beside the targets.
  for (const auto& e : fs::directory_iterator(home.path())) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

  // The archive waits in the object's own folder under <home>/temp, which goes with the object.
  update([this](PlatformSettings& p) { p.programDir = home.path(); });
  {
    TqbkNFeKarstX outro;
    outro.BaixarArquivo(url("/zip/ini"), "\\ini\\copia.ini");
    EXPECT_TRUE(fs::exists(home / "ini" / "copia.ini"));  // "\" without a drive: under the program folder
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "temp"), fs::directory_iterator()), 2);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "temp"), fs::directory_iterator()), 1);
}

TEST_F(DownloadTest, RefusesDangerousOrBrokenArchives) {
  update([](PlatformSettings& p) { p.tamanhoMaximoDescompactado = 1024 * 1024; });
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"/zip/sobe", "sai da pasta de destino"},
      {"/zip/absoluto", "caminho absoluto"},
      {"/zip/unidade", "caminho absoluto"},
      {"/zip/link", "é um link"},
      {"/zip/grande", "passa de 1048576 bytes"},
      {"/zip/corrompido", "corrompido"},
      {"/texto", "não é um arquivo zip"},
      {"/negado", "Forbidden (403)"},
      {"/nada", "Not Found (404)"},
  };
  fs::path dest = home / "destino" / "saida";
  fs::create_directories(dest);
  for (const auto& c : cases) {
    try {
      nfe.BaixarArquivo(url(c.path), dest.string());
      ADD_FAILURE() << c.path;
    } catch (const EKarstError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.path << ": " << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dest)) << c.path << ": nothing is written when the archive is refused";
  }
  EXPECT_FALSE(fs::exists(home / "destino" / "fora.txt"));
  EXPECT_FALSE(fs::exists("/tmp/fiscobot-absoluto.txt"));
}

TEST_F(DownloadTest, PlainDownloadKeepsTheBodyOfAnErrorAnswer) {
  TqbkNFSeKarstUtils utils;
  std::string file = (home / "sonda" / "SAOPAULO.zip").string();
  EXPECT_EQ(utils.Baixar(url("/negado"), file), 403);
  EXPECT_NE(utils.LerArquivo(file).find("AccessDenied"), std::string::npos);
  EXPECT_EQ(utils.Baixar(url("/zip/ini"), file), 200);
  EXPECT_TRUE(looksLikeZip(file));
}
