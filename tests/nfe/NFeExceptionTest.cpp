/*
 * Checks that constructing an exception of the NFe family writes a log line, and in which file and
 * folder it lands. The fixture points the program folder at a temporary directory, where an empty
 * folder argument ends up; other cases pass a folder of their own. Each test then reads the log
 * back as text and compares the class name and message.
 */
#include "fiscal/nfe/base/qbkNFeException.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

// A log that was not written reads as empty text, so the searches below fail or pass as plain
// expectations.
std::string readIfAny(const fs::path& p) { return fs::exists(p) ? fb::readFile(p) : std::string(); }

class ProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override { UsarPastaPrograma(dir.path().string()); }
  // The program folder is set outside the fixture, so it is cleared here to keep later tests from
  // inheriting this directory.
  void TearDown() override { UsarPastaPrograma(std::filesystem::path()); }
  TempDir dir;
};

}  // namespace

TEST_F(ProgramFolder, EachFamilyWritesItsOwnLogAndTheRootNone) {
  TempDir logs;
  // The slash is needed because the log name is appended to this text as it stands.
  const std::string folder = logs.path().string() + "/";
  EXPECT_THROW(throw EqbkDataSetFieldNotFoundException("Campo x não encontrado", folder), EqbkNFeDataSetException);
  EXPECT_THROW(throw EqbkEventoRetException("sem retEvento", folder), EqbkNFeEventosException);
  EXPECT_THROW(throw EqbkException("só a mensagem", folder), EqbkException);

  const std::string nfe = readIfAny(logs / "nfe_exception.log");
  const std::string eventos = readIfAny(logs / "nfeeventos_exception.log");
  // regex_match must cover the whole file, so this also proves that the log holds exactly one
  // line.
  std::regex line(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] \d+ - EqbkDataSetFieldNotFoundException : Campo x não encontrado\r\n)");
  EXPECT_TRUE(std::regex_match(nfe, line)) << nfe;
  EXPECT_NE(eventos.find(" - EqbkEventoRetException : sem retEvento\r\n"), std::string::npos) << eventos;
  EXPECT_EQ(eventos.find("EqbkDataSet"), std::string::npos);
  EXPECT_EQ(nfe.find("só a mensagem"), std::string::npos);
  EXPECT_EQ(eventos.find("só a mensagem"), std::string::npos);
}

TEST_F(ProgramFolder, EmptyFolderLogsInTheProgramFolder) {
  try {
    throw CreateFmt<EqbkNFeCheckParams>("Falha ao montar chave da NFe - Motivo: %s", "", "x");
  } catch (const EqbkNFeException& e) {
    EXPECT_STREQ(e.what(), "Falha ao montar chave da NFe - Motivo: x");
    EXPECT_STREQ(e.className(), "EqbkNFeCheckParams");
    EXPECT_EQ(e.LogFileName(), "nfe_exception.log");
  }
  EXPECT_NE(readIfAny(dir / "nfe_exception.log").find("EqbkNFeCheckParams : Falha ao montar"), std::string::npos);
}

TEST_F(ProgramFolder, FolderWithoutSeparatorGluesTheNameBesideIt) {
  TempDir parent;
  fs::create_directory(parent / "logs");
  // Nothing is thrown here: construction alone writes the log. The name becomes "logs" +
  // "nfe_exception.log", a file in parent instead of one inside logs.
  EqbkNFeException e("sem barra", (parent / "logs").string());
  EXPECT_TRUE(fs::exists(parent / "logsnfe_exception.log"));
  EXPECT_FALSE(fs::exists(parent / "logs" / "nfe_exception.log"));
}

TEST_F(ProgramFolder, MessageWithLineBreaksIsWrittenWholeAndBadFolderNeverReplacesTheException) {
  const std::string folder = dir.path().string() + "/";
  EqbkNFeRuleException rule("[Regra]: 123 - texto.\r\nVerifique o Campo: x", folder);
  EXPECT_NE(readIfAny(dir / "nfe_exception.log").find("EqbkNFeRuleException : [Regra]: 123 - texto.\r\nVerifique o Campo: x\r\n"),
            std::string::npos);

  try {
    // The folder does not exist, so the log cannot be written, yet the caller must still receive
    // this exception with its own message.
    throw EqbkSignatureException("falha ao assinar", "/nonexistent-folder/deeper/");
  } catch (const EqbkNFeException& e) {
    EXPECT_STREQ(e.what(), "falha ao assinar");
  }
}
