/*
 * Checks how the NFS-e engine finds, reads, writes and deletes files under the program folder.
 * Each test runs with a temporary folder set as the program folder, creates the files it needs
 * there and compares the exact paths or messages that come back. Names are given with backslashes
 * or in another letter case on purpose, since the engine must match them to what is on disk. The
 * lookup tests place same-named files in several folders, so the path returned shows which folder
 * wins. The program folder is a setting shared by the process, so the fixture puts it back after
 * each test.
 */
#include "fiscal/nfse/NFSeEngine.h"

#include "common/Paths.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, since opening a file for writing does not; an existing
// file is overwritten.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class NFSeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ends in a slash because the expected paths are made by appending to it.
    root = program.path().string() + "/";
    UsarPastaPrograma(program.path());
  }
  void TearDown() override { UsarPastaPrograma(fs::path()); }
  TempDir program;
  std::string root;
};

}  // namespace

TEST_F(NFSeFiles, ProgramFolderAndPathResolution) {
  EXPECT_EQ(ObterDiretorioPrograma(), root);
  // Made before the cases run: the letter case of a resolved path is taken from what exists on
  // disk.
  fs::create_directory(program / "Log");
  touch(program / "Conf/nfse.ini");

  // An existing folder comes back with a final slash, an existing file without one. What is not
  // found comes back exactly as given, backslash included, and so does the empty text.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Log", root + "Log/"},
      {"log\\", root + "Log/"},
      {"conf\\NFSE.ini", root + "Conf/nfse.ini"},
      {root + "Log", root + "Log/"},
      {root + "Conf/nfse.ini", root + "Conf/nfse.ini"},
      {"Nada\\x.ini", "Nada\\x.ini"},
      {"/nao/existe/", "/nao/existe/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolverCaminhoPrograma(c.in), c.out) << c.in;
  EXPECT_EQ(ResolverCaminhoProgramaW("Log"), root + "Log/");

  // Unlike the resolution above, this gives a full path with a final slash even for a folder that
  // does not exist: no Esquemas was created.
  EXPECT_EQ(NormalizarDiretorio("Esquemas"), root + "Esquemas/");
  EXPECT_EQ(NormalizarDiretorio(root + "Log/"), root + "Log/");

  // A final slash or backslash is left alone, otherwise a slash is added. The empty text stays
  // empty, as a lone slash would mean the root of the disk.
  struct Bar {
    const char* in;
    const char* out;
  } bars[] = {{"", ""}, {"C:\\X\\", "C:\\X\\"}, {"/a/b/", "/a/b/"}, {"a\\b", "a\\b/"}};
  for (const auto& b : bars) EXPECT_EQ(IncluirBarraFinal(b.in), b.out) << b.in;

  // A file is not a folder, and a path that goes through a file is answered with false rather than
  // an error.
  struct Dir {
    std::string in;
    bool exists;
  } dirs[] = {{"Log", true}, {"LOG", true}, {root + "Log", true}, {"Conf/nfse.ini", false},
              {"Nada", false}, {"", false}, {"Conf/nfse.ini/x", false}};
  for (const auto& d : dirs) EXPECT_EQ(DiretorioExiste(d.in), d.exists) << d.in;

  // Kept for last because it replaces the program folder the checks above depend on. The folder
  // does not exist, and the error names it in full.
  UsarPastaPrograma(program / "sumiu");
  try {
    ObterDiretorioPrograma();
    ADD_FAILURE();
  } catch (const EqbkNFSeFileNotFoundException& e) {
    EXPECT_EQ(e.message(), "Não foi possível encontrar o Diretório Atual: " + root + "sumiu/");
  }
}

TEST_F(NFSeFiles, LocalizarArquivoSearchesCityCollectionAndBaseWithCustomVariants) {
  const std::string t = root + "Templates/";
  const std::string e = root + "Esquemas/";
  touch(program / "Templates/SAOPAULO/Envio.xml");
  touch(program / "Templates/ABRASF/Envio.xml");
  touch(program / "Templates/ABRASF/Consulta.xml");
  touch(program / "Templates/ABRASF/ConsultaCustom.xml");
  touch(program / "Templates/Geral.xml");
  touch(program / "Templates/SAOPAULO/Cancelar.TXT");
  touch(program / "Templates/Sub/Item.xml");
  touch(program / "Templates/Impressao/ABRASF/Nota.rtm");
  touch(program / "Esquemas/SAOPAULO/servico.xsd");
  touch(program / "Esquemas/SAOPAULO/servicoCustom.xsd");
  touch(program / "Avulso.xml");

  // The number picks the tree: 1 searches Templates, 2 Templates/Impressao and 0 Esquemas.
  // Envio.xml exists for the city and the collection, and the city's wins. Consulta.xml gives way
  // to the ConsultaCustom.xml beside it. Geral.xml is found in the tree's own folder and
  // Avulso.xml in the program folder. A blank name gives an empty path instead of an error.
  struct Case {
    int kind;
    const char* file;
    std::string found;
  } cases[] = {
      {1, "Envio.xml", t + "SAOPAULO/Envio.xml"},
      {1, "Consulta.xml", t + "ABRASF/ConsultaCustom.xml"},
      {1, "Geral.xml", t + "Geral.xml"},
      {1, "cancelar.txt", t + "SAOPAULO/Cancelar.TXT"},
      {1, "Sub\\Item.xml", t + "Sub/Item.xml"},
      {1, "Avulso.xml", root + "Avulso.xml"},
      {2, "Nota.rtm", t + "Impressao/ABRASF/Nota.rtm"},
      {0, "servico.xsd", e + "SAOPAULO/servicoCustom.xsd"},
      {1, "  ", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LocalizarArquivo("Templates", "Esquemas", "SAOPAULO", c.kind, c.file, "ABRASF"), c.found) << c.file;

  // The message names the city's and the collection's path, built from the tree the number picks,
  // so that a user sees where the file was expected.
  struct Missing {
    int kind;
    std::string message;
  } missing[] = {
      {1, "Arquivo de template não encontrado: \"Arquivo: Falta.xml Não encontrado nos diretórios: \"" + t +
              "SAOPAULO/Falta.xml\" e \"" + t + "ABRASF/Falta.xml\".\""},
      {2, "Arquivo de esquema não encontrado: \"Arquivo: Falta.xml Não encontrado nos diretórios: \"" + t +
              "Impressao/SAOPAULO/Falta.xml\" e \"" + t + "Impressao/ABRASF/Falta.xml\".\""},
      {0, "Arquivo de esquema não encontrado: \"Arquivo: Falta.xml Não encontrado nos diretórios: \"" + e +
              "SAOPAULO/Falta.xml\" e \"" + e + "ABRASF/Falta.xml\".\""},
  };
  for (const auto& m : missing) {
    try {
      LocalizarArquivo("Templates", "Esquemas", "SAOPAULO", m.kind, "Falta.xml", "ABRASF");
      ADD_FAILURE() << m.kind;
    } catch (const EqbkNFSeFileNotFoundException& ex) {
      EXPECT_EQ(ex.message(), m.message);
    }
  }

  // Gives the Custom file only when it exists beside the original; otherwise the path comes back
  // unchanged.
  EXPECT_EQ(ArquivoCustomizado(t + "ABRASF/Consulta.xml"), t + "ABRASF/ConsultaCustom.xml");
  EXPECT_EQ(ArquivoCustomizado(t + "ABRASF/Envio.xml"), t + "ABRASF/Envio.xml");
}

// A provider collection names its base in its templates folder ("colecao.ini", Base=): a file it
// does not ship is found in the base's folder, then the base's base's, before the folder itself;
// its own files and the city's still win, and a chain that loops ends.
TEST_F(NFSeFiles, LocalizarArquivoFallsBackAlongTheBaseCollections) {
  const std::string t = root + "Templates/", e = root + "Esquemas/";
  // Unlike touch, takes a path relative to the program folder and writes through the program's own
  // file function.
  auto escrever = [&](const char* relativo, const std::string& texto) {
    fs::create_directories((program / relativo).parent_path());
    fb::writeFileAtomic(program / relativo, texto);
  };
  // Builds the chain PROVEDOR, ABRASF22, ABRASF; each folder names only its direct base.
  escrever("Templates/PROVEDOR/colecao.ini", "[Colecao]\nBase=ABRASF22\n");
  escrever("Templates/ABRASF22/colecao.ini", "[Colecao]\nBase=ABRASF\n");
  touch(program / "Templates/PROVEDOR/Envio.xml");
  touch(program / "Templates/ABRASF22/Envio.xml");
  touch(program / "Templates/ABRASF22/Consulta.xml");
  touch(program / "Templates/ABRASF/Consulta.xml");
  touch(program / "Templates/ABRASF/envelope_soap.xml");
  touch(program / "Templates/envelope_soap.xml");
  touch(program / "Templates/SAOPAULO/Cancelar.xml");
  touch(program / "Templates/ABRASF/Cancelar.xml");
  touch(program / "Esquemas/ABRASF22/Mapping.txt");

  // The bases come nearest first, and the collection asked about is not among them.
  EXPECT_EQ(fb::engine::ColecoesBase("Templates", "PROVEDOR"), (std::vector<std::string>{"ABRASF22", "ABRASF"}));
  // Consulta.xml is in both bases and the nearer one wins; envelope_soap.xml is in ABRASF and in
  // Templates itself, and the base wins. Mapping.txt shows that the search in Esquemas follows the
  // chain declared under Templates, as no colecao.ini exists in Esquemas.
  struct Caso {
    int kind;
    const char* file;
    std::string found;
  } casos[] = {
      {1, "Envio.xml", t + "PROVEDOR/Envio.xml"},
      {1, "Consulta.xml", t + "ABRASF22/Consulta.xml"},
      {1, "envelope_soap.xml", t + "ABRASF/envelope_soap.xml"},
      {1, "Cancelar.xml", t + "SAOPAULO/Cancelar.xml"},
      {0, "Mapping.txt", e + "ABRASF22/Mapping.txt"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(LocalizarArquivo("Templates", "Esquemas", "SAOPAULO", c.kind, c.file, "PROVEDOR"), c.found) << c.file;

  // A loop, a separator in the name: the chain ends there.
  escrever("Templates/ABRASF/colecao.ini", "[Colecao]\nBase=provedor\n");
  // ABRASF now points back to the start in lower case. The list is the same as before, so a name
  // already visited is recognised whatever its letter case.
  EXPECT_EQ(fb::engine::ColecoesBase("Templates", "PROVEDOR"), (std::vector<std::string>{"ABRASF22", "ABRASF"}));
  // A base must be a plain folder name: one with a path separator gives no base at all.
  escrever("Templates/OUTRO/colecao.ini", "[Colecao]\nBase=../ABRASF\n");
  EXPECT_TRUE(fb::engine::ColecoesBase("Templates", "OUTRO").empty());
  EXPECT_TRUE(fb::engine::ColecoesBase("Templates", "SEMBASE").empty());
}

TEST_F(NFSeFiles, PropertyChecksNameThePropertyAndThePath) {
  touch(program / "certificado.pfx");
  // The file on disk is certificado.pfx, so the check ignores letter case too.
  EXPECT_NO_THROW(ValidarArquivoPropriedade("Certificado.pfx", "ArquivoCertificado"));
  EXPECT_NO_THROW(ValidarPastaPropriedade(root, "DiretorioLog"));
  try {
    ValidarArquivoPropriedade("falta.ini", "ArquivoServidores");
    ADD_FAILURE();
  } catch (const EqbkNFSeFileNotFoundException& e) {
    EXPECT_STREQ(e.what(), "Arquivo configurado na propriedade \"ArquivoServidores\" não foi encontrado: \"falta.ini\"");
  }
  // The path exists but is a folder, which does not count as a file.
  EXPECT_THROW(ValidarArquivoPropriedade(root, "ArquivoServidores"), EqbkNFSeFileNotFoundException);
  try {
    // No Log folder exists in this test. The message repeats the value as configured, backslashes
    // included, so the user can recognise the setting.
    ValidarPastaPropriedade("\\Log\\", "DiretorioLog");
    ADD_FAILURE();
  } catch (const EqbkNFSeFolderNotFoundException& e) {
    EXPECT_STREQ(e.what(), "Pasta configurada na propriedade \"DiretorioLog\" não foi encontrada: \"\\Log\\\"");
  }
}

TEST_F(NFSeFiles, IniValuesRoundTripAndAFailedWriteRaises) {
  touch(program / "nfseLocais.ini", "[Geral]\r\nVersao=1\r\n[Cidades]\r\nItu=ABRASF\r\n");
  // Adds a key to a section that already has one; the read of Itu below shows that the old key
  // survives.
  GravarIniMemoria("nfseLocais.ini", "Cidades", "Canoas", "Ginfes v3");
  // File, section and key are all given in another letter case than written.
  EXPECT_EQ(LerIniMemoria("NFSELOCAIS.INI", "cidades", "canoas", "?"), "Ginfes v3");
  // Mind the argument order: LerIni takes the section before the file, LerIniMemoria the file
  // before the section.
  EXPECT_EQ(LerIni("Cidades", "nfseLocais.ini", "Itu", "?"), "ABRASF");
  EXPECT_EQ(LerIni("Geral", "nfseLocais.ini", "Falta", "padrão"), "padrão");
  // A file that does not exist gives the default, like a missing key does, and raises nothing.
  EXPECT_EQ(LerIniMemoria("nenhum.ini", "Geral", "Versao", "0"), "0");

  // A plain file stands where the path needs a folder, so the write cannot succeed; it must raise
  // and leave that file's content alone.
  touch(program / "arquivo");
  EXPECT_ANY_THROW(GravarIniMemoria("arquivo/dentro.ini", "Geral", "Versao", "2"));
  EXPECT_EQ(fb::readFile(program / "arquivo"), "x");
}

TEST_F(NFSeFiles, ApagarDiretorioEmptiesOneLevelAndNeverFollowsLinks) {
  // Holds the targets of the links, so a deletion that followed one would be seen here.
  TempDir outside;
  touch(outside / "alheio.txt");
  const fs::path folder = program / "Temp";
  touch(folder / "a.xml");
  touch(folder / "b.txt");
  fs::create_directories(folder / "vazia");
  touch(folder / "cheia/c.txt");
  fs::create_directory_symlink(outside.path(), folder / "link");
  fs::create_symlink(outside / "alheio.txt", folder / "arquivo-link");

  // Given in lower case, it still reaches Temp. Files, empty subfolders and links go; a subfolder
  // with content stays, and so Temp stays with it.
  ApagarDiretorio("temp");
  EXPECT_FALSE(fs::exists(folder / "a.xml"));
  EXPECT_FALSE(fs::exists(folder / "b.txt"));
  EXPECT_FALSE(fs::exists(folder / "vazia"));
  // symlink_status looks at the link itself; a plain exists would follow it and, with the target
  // still there, could not tell whether the link was removed for the right reason.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "arquivo-link")));
  EXPECT_TRUE(fs::exists(folder / "cheia/c.txt"));
  EXPECT_TRUE(fs::exists(outside / "alheio.txt"));

  // Takes away the one thing that kept Temp from being removed, for the last call below.
  fs::remove_all(folder / "cheia");
  touch(folder / "d.xml");
  fs::create_directory_symlink(outside.path(), program / "Atalho");
  // The path given is itself a link and ends in a slash, a form that normally makes the system go
  // to the target. Only the link may disappear.
  ApagarDiretorio(root + "Atalho/");
  EXPECT_FALSE(fs::exists(fs::symlink_status(program / "Atalho")));
  EXPECT_TRUE(fs::exists(outside / "alheio.txt"));
  ApagarDiretorio(folder.string());
  // With nothing but d.xml inside, the folder is emptied and then removed as well.
  EXPECT_FALSE(fs::exists(folder));
}
