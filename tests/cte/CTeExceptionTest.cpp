/*
 * Checks that raising a CT-e exception also leaves one log line, and where that line goes. The
 * constructor does the writing, so some tests just build the objects and then read the folder. The
 * folder argument is glued to the family's file name, cte_exception.log or
 * cteeventos_exception.log; an empty one means the program folder, which the fixture points at a
 * temporary directory for the length of a test. The table test puts one row per class through the
 * same checks, and the others cover formatting, odd folders, line breaks and two threads writing
 * at once.
 */
#include "fiscal/cte/qbkCTeException.h"

#include "common/Paths.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

using namespace fb::cte;
namespace fs = std::filesystem;

namespace {

// A missing file reads as empty, so the check that follows fails with its own message instead of
// an exception from readFile.
std::string readIfAny(const fs::path& p) { return fs::exists(p) ? fb::readFile(p) : std::string(); }

class CTeExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override { UsarPastaPrograma(home.path()); }
  // Reset while home still exists; the directory belongs to the fixture, which is destroyed after
  // TearDown.
  void TearDown() override { UsarPastaPrograma(fs::path()); }
  TempDir home;
};

struct Caso {
  const char* classe;
  const char* arquivo;  // the family's log file; empty: none
  std::function<void(const std::string& msg, const std::string& pasta)> lancar;
};

// #E turns the class name into the expected text, so the type thrown and the name checked come
// from one word and cannot drift apart.
#define CASO(E, arquivo) \
  Caso { #E, arquivo, [](const std::string& m, const std::string& p) { throw E(m, p); } }
#define CASO_CTE(E) CASO(E, "cte_exception.log")
#define CASO_EVENTOS(E) CASO(E, "cteeventos_exception.log")

}  // namespace

TEST_F(CTeExceptionTest, EachClassWritesItsMessageIntoItsFamilysFileOnly) {
  // The base class is raised with a message and no folder, so its row is written by hand and
  // expects no file.
  const std::vector<Caso> casos = {
      {"EqbkCTeBaseException", "", [](const std::string& m, const std::string&) { throw EqbkCTeBaseException(m); }},
      CASO_CTE(EqbkCTeException),
      CASO_CTE(EqbkCTeAddressException),
      CASO_CTE(EqbkCTeCheckParams),
      CASO_CTE(EqbkCTeMaxSizeException),
      CASO_CTE(EqbkChaveCTeException),
      CASO_CTE(EqbkCTeXmlTomadorServico),
      CASO_CTE(EqbkCTeVersaoManualException),
      CASO_CTE(EqbkCTeEnvioEmail),
      CASO_CTE(EqbkCTeFileNotFoundException),
      CASO_CTE(EqbkCTeDataSetError),
      CASO_CTE(EqbkCTeDataSetNaoEncontradoException),
      CASO_CTE(EqbkCTeNotaCanceladaDestinatario),
      CASO_CTE(EqbkCTeLoadLogCancelamento),
      CASO_CTE(EqbkCTeDuplicidadeCTeLote),
      CASO_CTE(EqbkCTeSchemaValidationException),
      CASO_CTE(EqbkCTeDirNotFoundException),
      CASO_CTE(EqbkCTeConfigINIException),
      CASO_CTE(EqbkCTeTemplateNotFoundException),
      CASO_CTE(EqbkCTeCertStoreException),
      CASO_CTE(EqbkCTeSignatureException),
      CASO_CTE(EqbkCTeLogException),
      CASO_CTE(EqbkCTeSchemaNotFoundException),
      CASO_CTE(EqbkCteObterNotaIDException),
      CASO_CTE(EqbkCTeReportException),
      CASO_CTE(EqbkCTeQuebraDeLinhaException),
      CASO_CTE(EqbkCTeEpecException),
      CASO_CTE(EqbkDataSetException),
      CASO_EVENTOS(EqbkCTeEventosException),
      CASO_EVENTOS(EqbkCTeEventosCNPJCPFInvalidException),
      CASO_EVENTOS(EqbkCTeEventosTpEmisInvalidException),
      CASO_EVENTOS(EqbkCTeEventosLoteEPECException),
      CASO_EVENTOS(EqbkCTeAssinarEventoException),
      CASO_EVENTOS(EqbkCTeCCeException),
      CASO_EVENTOS(EqbkCTeXMLInvalidoException),
      CASO_EVENTOS(EqbkCTeChecaCertificadoException),
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.classe);
    // A fresh folder per row, so the listing below shows what this class alone wrote.
    TempDir logs;
    const std::string pasta = logs.path().string() + "/";
    // A fixed text with accents, a quote and a "%" goes in byte for byte.
    const std::string msg = std::string("Versão \"%s\" 100% inválida: ") + c.classe;
    try {
      c.lancar(msg, pasta);
      FAIL() << "nothing raised";
    } catch (const EqbkCTeBaseException& e) {
      EXPECT_EQ(e.message(), msg);
      EXPECT_STREQ(e.className(), c.classe);
      // The family is judged by type and compared with the file the table expects; for the base
      // class both sides are false.
      const bool eventos = dynamic_cast<const EqbkCTeEventosException*>(&e) != nullptr;
      EXPECT_EQ(eventos, std::string(c.arquivo) == "cteeventos_exception.log");
      if (auto* cte = dynamic_cast<const EqbkCTeException*>(&e)) {
        EXPECT_EQ(cte->LogFileName(), c.arquivo);
      }
    }
    std::vector<std::string> escritos;
    for (const auto& entrada : fs::directory_iterator(logs.path())) escritos.push_back(entrada.path().filename());
    if (std::string(c.arquivo).empty()) {
      EXPECT_TRUE(escritos.empty());
      continue;
    }
    ASSERT_EQ(escritos, std::vector<std::string>{c.arquivo});
    // Matches a start such as "[15/01/2024 11:05:09:123] 4242 - EqbkCTeException : ", with the
    // milliseconds after a colon.
    const std::regex linha(R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] \d+ - )" + std::string(c.classe) + " : ");
    const std::string log = readIfAny(logs / c.arquivo);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, linha)) << log;
    EXPECT_EQ(m.position(0), 0);
    // After the prefix come the message and one CRLF and nothing else, so the exception was logged
    // once.
    EXPECT_EQ(log.substr(m.length(0)), msg + "\r\n");
  }
  // The rows that log named their own folder, so nothing may land in the program folder.
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(CTeExceptionTest, EventsAreCaughtAsCTeExceptionsAndCreateFmtFills) {
  try {
    // The "%" inside the argument must survive: only the template's "%s" is a slot to fill.
    throw CreateFmt<EqbkCTeLoadLogCancelamento>(kMsgArquivoLogNaoExiste, "", "/x/log 50%.xml");
  } catch (const EqbkCTeException& e) {
    EXPECT_STREQ(e.what(), "Arquivo de Log /x/log 50%.xml não existe.");
  }
  EXPECT_THROW(throw EqbkCTeXMLInvalidoException(kMsgXmlInvalido), EqbkCTeException);
  // An empty folder is the program folder, read when raising (never captured earlier).
  EXPECT_NE(readIfAny(home / "cte_exception.log").find("EqbkCTeLoadLogCancelamento : Arquivo de Log"),
            std::string::npos);
  EXPECT_NE(readIfAny(home / "cteeventos_exception.log").find("EqbkCTeXMLInvalidoException : XML inválido\r\n"),
            std::string::npos);
  // Two slots and one value: this raises rather than handing back a half-filled text.
  EXPECT_THROW((void)CreateFmt<EqbkCTeCheckParams>("%s e %s", "", "só um"), std::exception);
}

TEST_F(CTeExceptionTest, FolderRules) {
  // Without a separator the name is glued onto the folder's name, beside it.
  fs::create_directory(home / "logs");
  EqbkCTeCheckParams glued("sem barra", (home / "logs").string());
  EXPECT_TRUE(fs::exists(home / "logscte_exception.log"));
  EXPECT_TRUE(fs::is_empty(home / "logs"));

  // A "\" folder is taken as "/".
  EqbkCTeCheckParams barras("barra invertida", (home / "logs").string() + "\\");
  EXPECT_NE(readIfAny(home / "logs" / "cte_exception.log").find("barra invertida"), std::string::npos);

  // A missing folder: no line, no error, the exception raised as it was meant.
  try {
    throw EqbkCTeCCeException("sem pasta", (home / "nao-existe").string() + "/");
  } catch (const EqbkCTeEventosException& e) {
    EXPECT_STREQ(e.className(), "EqbkCTeCCeException");
  }
  EXPECT_FALSE(fs::exists(home / "nao-existe"));

  // A message with line breaks is written unchanged.
  const std::string quebra = "Conteúdo 9 é inválido para o campo x [y].\r\nDica: z\rfim\n";
  EqbkDataSetException ds(quebra, home.path().string() + "/");
  EXPECT_NE(readIfAny(home / "cte_exception.log").find(" - EqbkDataSetException : " + quebra + "\r\n"),
            std::string::npos);
}

TEST_F(CTeExceptionTest, TwoThreadsWriteWholeLines) {
  const std::string pasta = home.path().string() + "/";
  constexpr int kPorThread = 200;
  auto lancar = [&](const char* texto) {
    for (int i = 0; i < kPorThread; ++i) EqbkCTeSignatureException e(texto, pasta);
  };
  std::thread a(lancar, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  std::thread b(lancar, "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");
  a.join();
  b.join();
  const std::string log = readIfAny(home / "cte_exception.log");
  // Lines are cut at "\n", so the "\r" is still there to match. The message must be 84 equal
  // letters, so a line mixing the output of both threads fails.
  const std::regex linha(R"(\[[^\]]+\] \d+ - EqbkCTeSignatureException : (A{84}|B{84})\r)");
  std::size_t n = 0, inicio = 0;
  for (auto fim = log.find('\n'); fim != std::string::npos; fim = log.find('\n', inicio)) {
    EXPECT_TRUE(std::regex_match(log.substr(inicio, fim - inicio), linha));
    ++n;
    inicio = fim + 1;
  }
  // 200 lines from each thread make 400; fewer would mean lost or joined writes.
  EXPECT_EQ(n, 2u * kPorThread);
  // inicio stands just after the last line break, so equality means no partial line trails.
  EXPECT_EQ(inicio, log.size());
}
