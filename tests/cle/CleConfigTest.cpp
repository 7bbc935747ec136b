// The CL-e settings file "cleConfig.ini": where it goes, what it holds, and that its passwords
// are never readable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/cle/qbkCLeException.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;
using namespace fb::cle;

namespace {

// Saves the component's settings and reads them back as raw text, through the INI reader and
// against a golden file. The fixture supplies a throwaway program folder, where a save without a
// name lands until another file is chosen. The second test builds on state kept in one TqbkCle, so
// its steps depend on their order. Permissions are compared through modo, which masks off the file
// type: a regular file of mode 0100600 reads as 0600.
unsigned modo(const fs::path& p) {
  // Zeroed first, so that a file that is not there reads as mode 0 and fails the comparison
  // instead of yielding garbage.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

class CleConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path() / "home";
    s.programDir = programa;
    fs::create_directories(s.homeDir);
    fs::create_directories(programa);
    fb::platform::setPlatformSettings(s);
  }
  // The settings are process-wide, so they are put back to defaults before the next test.
  void TearDown() override { fb::platform::setPlatformSettings({}); }

  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path programa = dir.path() / "programa";
};

TEST_F(CleConfig, FileNameRules) {
  TqbkCle cle;
  fs::create_directories(dir.path() / "pasta");
  fb::writeFileAtomic(dir.path() / "existe.ini", "");
  fb::writeFileAtomic(programa / "noPrograma.ini", "");
  const std::string p = programa.string(), d = dir.path().string();
  // An empty name gives the default name in the program folder, and a folder, with or without its
  // trailing slash, gets the default name added. A path through ".." is normalised. A name in a
  // folder that does not exist resolves to the file of that name in the program folder, while a
  // new name in an existing folder is kept.
  const std::pair<std::string, std::string> casos[] = {
      {"", p + "/cleConfig.ini"},
      {d + "/pasta/../existe.ini", d + "/existe.ini"},
      {d + "/pasta", d + "/pasta/cleConfig.ini"},
      {d + "/pasta/", d + "/pasta/cleConfig.ini"},
      {"/nao/existe/noPrograma.ini", p + "/noPrograma.ini"},
      {d + "/novo.ini", d + "/novo.ini"},
  };
  for (const auto& [nome, esperado] : casos) EXPECT_EQ(cle.ObterNomeArquivoConfiguracao(nome), esperado) << nome;
}

TEST_F(CleConfig, WritesEverySettingWithPasswordsEncoded) {
  const fs::path arquivo = programa / "cleConfig.ini";
  TqbkCle cle;
  cle.SaveConfig();
  ASSERT_TRUE(cle.EmailSettings()) << "the e-mail settings are made on first use";
  EXPECT_EQ(cle.SectionINI, "CLE");
  EXPECT_EQ(modo(arquivo), 0600u);

  cle.TipoCertificado = ckSmartCard;
  cle.SetUFOrigem("PR");
  cle.CNPJ = "11222333000181";
  cle.SetArquivoServidoresHom("cleServidoresHom.ini");
  cle.SetArquivoServidoresProd("C:\\cle\\cleServidoresProd.ini");
  cle.Ambiente = akProducao;
  cle.SetDiretorioLog("LogCle\\");
  cle.ValidarEsquemaAntesEnvio = true;
  cle.SetDiretorioTemplates("NFE\\Templates\\");
  cle.SetDiretorioEsquemas("Esquemas\\Cle\\");
  cle.NomeCertificado().Add("EMPRESA TESTE LTDA");
  cle.SetPinCode("1234");
  cle.ConexaoSegura = false;
  cle.Proxy = "proxy.local:3128";
  cle.Senha = "segredo-do-proxy";
  cle.Usuario = "usuario-proxy";
  cle.TimeOut = 30000;
  TqbkEmailSettings& m = *cle.EmailSettings();
  m.SetServidorSmtp("smtp.exemplo.com.br");
  m.SetEmailRemetente("cle@exemplo.com.br");
  m.SetAssunto("Capa de lote");
  m.SetMensagem("Segue a capa");
  m.SetUsuario("cle");
  m.SetSenha("segredo-do-mail");
  m.SetTimeOut(20000);
  m.SetEmailDestinatario("destino@exemplo.com.br");
  m.SetCCo("oculto@exemplo.com.br");
  m.SetCC("copia@exemplo.com.br");
  m.SetAutenticacao(true);
  m.SetPorta(587);
  // An existing file with wider bits is narrowed.
  ::chmod(arquivo.c_str(), 0644);
  cle.SaveConfig();
  EXPECT_EQ(modo(arquivo), 0600u);

  std::string texto = fb::readFile(arquivo);
  // The PIN is searched for with its equals sign, because four bare digits could turn up by chance
  // inside an encoded value.
  for (const char* segredo : {"segredo-do-proxy", "segredo-do-mail", "=1234"})
    EXPECT_EQ(texto.find(segredo), std::string::npos) << segredo;
  fb::IniFile ini(arquivo);
  fb::platform::TqbkNFeKarstUtils u;
  // Decoding back to the original shows that the values are stored encoded and were not simply
  // left out. Both sections have a Senha key, so the section name tells them apart.
  EXPECT_EQ(u.DecodificarPin(ini.readString("CLE", "Senha")), "segredo-do-proxy");
  EXPECT_EQ(u.DecodificarPin(ini.readString("MAIL", "Senha")), "segredo-do-mail");
  EXPECT_EQ(u.DecodificarPin(ini.readString("CLE", "PinCode")), "1234");
  // The encoded values change with every write: the golden file holds a mark in their place.
  texto = std::regex_replace(texto, std::regex("(PinCode|Senha)=PIN1:[A-Za-z0-9+/=]+"), "$1=<codificado>");
  const fs::path golden = fs::path(FISCO_SOURCE_DIR) / "tests/cle/data/cleConfig.ini";
  // With this variable set the golden file is rewritten first, so the comparison below then passes
  // by construction.
  if (std::getenv("FISCO_GRAVAR_GOLDEN")) fb::writeFileAtomic(golden, texto);
  EXPECT_EQ(texto, fb::readFile(golden));

  // Each certificate kind and environment; another section; another file.
  const std::pair<TCertificadoKind, const char*> repositorios[] = {
      {ckMemory, "MEMORY_STORE"},
      {ckLocalMachine, "LOCAL_MACHINE_STORE"},
      {ckFile, "CURRENT_USER_STORE"},
      {ckActiveDiretory, "ACTIVE_DIRECTORY_USER_STORE"},
      {ckSmartCard, "SMART_CARD_USER_STORE"},
  };
  cle.SectionINI = "OUTRA";
  for (const auto& [tipo, texto] : repositorios) {
    cle.TipoCertificado = tipo;
    // Production for every kind but ckFile, so both codes are seen: "2" for akHomologacao and "1"
    // for akProducao.
    cle.Ambiente = tipo == ckFile ? akHomologacao : akProducao;
    cle.SaveConfig((dir.path() / "outro.ini").string());
    fb::IniFile outro(dir.path() / "outro.ini");
    EXPECT_EQ(outro.readString("OUTRA", "Repositorio"), texto);
    EXPECT_EQ(outro.readString("OUTRA", "Ambiente"), tipo == ckFile ? "2" : "1");
  }
  EXPECT_EQ(modo(dir.path() / "outro.ini"), 0600u);
  // An empty name keeps the file chosen last.
  cle.SaveConfig();
  EXPECT_TRUE(fb::IniFile(dir.path() / "outro.ini").sectionExists("OUTRA"));
  // SectionINI is still "OUTRA", so a save that had gone back to the program folder's file would
  // have added that section here.
  EXPECT_FALSE(fb::IniFile(arquivo).sectionExists("OUTRA"));

  // A file that cannot be written.
  try {
    cle.SaveConfig((dir.path() / "nao/existe/cle.ini").string());
    // Reached when the save raises nothing. An exception of an unrelated type is not caught below
    // and fails the test as well.
    ADD_FAILURE();
  } catch (const EqbkCLeConfigException& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}
