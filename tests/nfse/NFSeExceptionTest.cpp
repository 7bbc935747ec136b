/*
 * Raises the NFS-e exception classes and reads back nfse_exception.log to see which of them leave
 * a line there, in which folder and in what form. The log line is a side effect of raising, so a
 * test sets the log folder first, throws, catches, and then reads the file. Log folder and program
 * folder are settings that outlive a test, so each test puts the log folder back to empty when it
 * ends. The last test covers VerificarExcecao, which tells the family's exceptions from foreign
 * ones and raises a wrapper for the latter.
 */
#include "fiscal/nfse/NFSeEngine.h"

#include "common/Paths.h"
#include "fiscal/engine/qbkNFSeXsdUtils.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

// A log that was not written reads as empty text, so a check fails on its count or search instead
// of on a read error.
std::string readIfAny(const fs::path& p) { return fs::exists(p) ? fb::readFile(p) : std::string(); }

// The number of lines "[dd/mm/yyyy hh:nn:ss:zzz] <thread> - <class> : <message>\r\n" the text
// is made of; -1 when anything else is in it.
int countLines(const std::string& text, const std::string& cls, const std::string& msg,
               const std::string& thread = R"(\d+)") {
  // The class, message and thread are spliced into the pattern as they are, so a caller must pass
  // text without regex characters or mean them as a pattern, as the default thread does.
  const std::regex line(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] )" + thread + " - " + cls + " : " + msg);
  int n = 0;
  std::size_t start = 0;
  // Empty text gives 0. Two lines of 50 characters put their ends at 50 and 102; start goes 0, 52,
  // 104, which is the size, and the count is 2.
  while (start < text.size()) {
    auto end = text.find("\r\n", start);
    // A last line without its line break also gives -1, which is how a half-written line shows.
    if (end == std::string::npos || !std::regex_match(text.substr(start, end - start), line)) return -1;
    ++n;
    start = end + 2;
  }
  return n;
}

class NFSeLog : public ::testing::Test {
 protected:
  void SetUp() override { UsarPastaPrograma(program.path()); }
  void TearDown() override {
    // Cleared here because the setting would otherwise still point into a temporary folder of a
    // finished test.
    SetNFSeErrorLogFolder("");
    UsarPastaPrograma(fs::path());
  }
  TempDir program;
  TempDir logs;
};

}  // namespace

TEST_F(NFSeLog, TheLineGoesToTheFolderSetToOneItCreatesOrToTheProgramFolder) {
  // The line must name the thread that raised, so the check uses this thread's number rather than
  // any digits.
  const std::string thread = std::to_string(fb::currentThreadId());
  struct Case {
    std::string folderSet;
    fs::path file;
  } cases[] = {
      {(logs.path() / "").string(), logs / "nfse_exception.log"},
      {(logs / "novo/mais/").string(), logs / "novo/mais/nfse_exception.log"},
      {"", program / "nfse_exception.log"},
  };
  // Each case has a file of its own, so exactly one line in it shows that the exception raised
  // there was written once. The empty setting comes last and must undo the folder set before it.
  for (const auto& c : cases) {
    SetNFSeErrorLogFolder(c.folderSet);
    try {
      throw EqbkNFSeCheckParams("x");
    } catch (const EqbkNFSeException& e) {
      // Caught through the base class, the exception still gives the name of the class thrown.
      EXPECT_STREQ(e.what(), "x");
      EXPECT_STREQ(e.className(), "EqbkNFSeCheckParams");
    }
    const std::string text = readIfAny(c.file);
    EXPECT_EQ(countLines(text, "EqbkNFSeCheckParams", "x", thread), 1) << c.folderSet << ": " << text;
  }
}

TEST_F(NFSeLog, TheRootAndTheBaseComponentClassesWriteNothing) {
  SetNFSeErrorLogFolder(logs.path().string());
  EXPECT_THROW(throw EqbkException("raiz"), EqbkException);
  EXPECT_THROW(throw EqbkConfigINIException("ini"), EqbkException);
  EXPECT_THROW(throw fb::engine::EqbkXSDException("xsd"), EqbkException);
  EXPECT_THROW(throw CreateFmt<EqbkCertStoreException>("cert %s", "y"), EqbkException);
  // Both places are checked, since a line could have gone to the folder set or to the program
  // folder.
  EXPECT_FALSE(fs::exists(logs / "nfse_exception.log"));
  EXPECT_FALSE(fs::exists(program / "nfse_exception.log"));
}

TEST_F(NFSeLog, ClassesAreCaughtByTheirParentsAndNameThemselves) {
  SetNFSeErrorLogFolder(logs.path().string());
  try {
    throw CreateFmt<EqbkNFSeUnavailableService>("O cancelamento de %s é através de processo administrativo", "NFS-e");
  } catch (const EqbkNFSeCollectionException& e) {
    EXPECT_STREQ(e.what(), "O cancelamento de NFS-e é através de processo administrativo");
  }
  EXPECT_THROW(throw EqbkNFSeXmlInvalidoServico("XML do RPS é inválido."), EqbkNFSeCollectionException);
  EXPECT_THROW(throw EqbkNFSeMappingDatasetsException("m"), EqbkNFSeException);
  EXPECT_THROW(throw EqbkLogException("l"), EqbkException);
  const std::string text = readIfAny(logs / "nfse_exception.log");
  EXPECT_NE(text.find(" - EqbkNFSeUnavailableService : O cancelamento de NFS-e"), std::string::npos) << text;
  EXPECT_NE(text.find(" - EqbkNFSeXmlInvalidoServico : XML do RPS é inválido.\r\n"), std::string::npos) << text;
  // EqbkLogException is raised above like the others but leaves no line.
  EXPECT_EQ(text.find("EqbkLogException"), std::string::npos);
}

TEST_F(NFSeLog, TwoThreadsRaisingAtOnceLeaveWholeLines) {
  SetNFSeErrorLogFolder(logs.path().string());
  // A long message makes it likelier that two unguarded writes would mix, and countLines answers
  // -1 for any mixed line.
  const std::string longMessage(3000, 'm');
  auto raise = [&] {
    for (int i = 0; i < 200; ++i) {
      try {
        throw EqbkNFSeProxyException(longMessage);
      } catch (const EqbkNFSeException&) {
      }
    }
  };
  std::thread a(raise), b(raise);
  a.join();
  b.join();
  const std::string text = readIfAny(logs / "nfse_exception.log");
  // Two threads of 200 raises each give 400 lines; a lost line lowers the count.
  EXPECT_EQ(countLines(text, "EqbkNFSeProxyException", longMessage), 400);
}

TEST_F(NFSeLog, AFolderThatCannotBeCreatedStillRaisesTheException) {
  // A plain file stands where the log's parent folder should be, so the folder cannot be created.
  // The failed log must not replace the exception being raised.
  std::ofstream(logs / "arquivo") << "not a folder";
  SetNFSeErrorLogFolder((logs / "arquivo" / "sub").string());
  try {
    throw EqbkNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
  } catch (const EqbkNFSeSignatureException& e) {
    EXPECT_STREQ(e.what(), "Não foi possível localizar a tag do lote (LoteRps) no XML");
  }
}

TEST(VerificarExcecao, LetsTheFamilyPassAndWrapsEverythingElse) {
  // Turns whatever the callable throws into an exception_ptr, also a value that is no
  // std::exception; it is null when nothing is thrown.
  auto of = [](auto&& make) {
    try {
      make();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  TempDir logs;
  SetNFSeErrorLogFolder(logs.path().string());
  // True means the exception is one of the family and nothing new is raised.
  EXPECT_TRUE(VerificarExcecao(of([] { throw EqbkCertStoreException("cert"); })));
  EXPECT_TRUE(VerificarExcecao(of([] { throw fb::engine::EqbkXSDFileNotFound("xsd"); })));
  EXPECT_TRUE(VerificarExcecao(of([] { throw EqbkNFSeCheckParams("p"); })));

  struct Case {
    std::exception_ptr foreign;
    std::string message;
  } cases[] = {
      {of([] { throw EConvertError("'abc' não é um valor inteiro válido"); }),
       "Ocorreu um erro inesperado: 'abc' não é um valor inteiro válido"},
      {of([&] { throw fb::nfe::EqbkNFeCheckParams("da NF-e", logs.path().string() + "/"); }), "Ocorreu um erro inesperado: da NF-e"},
      {of([] { throw 42; }), "Ocorreu um erro inesperado: "},
  };
  // For a foreign exception the call does not return: it raises the wrapper, with the original
  // message after a fixed prefix. The thrown 42 has no message, so the prefix stands alone, its
  // final space included.
  for (const auto& c : cases) {
    try {
      VerificarExcecao(c.foreign);
      ADD_FAILURE() << "nothing raised for " << c.message;
    } catch (const EqbkNFSeUnknownException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // The wrapper is itself a logged class, so the foreign message reaches the log through it.
  EXPECT_NE(readIfAny(logs / "nfse_exception.log").find("EqbkNFSeUnknownException : Ocorreu um erro inesperado: da NF-e"),
            std::string::npos);
  // There is no fixture here to put the folder back.
  SetNFSeErrorLogFolder("");
}
