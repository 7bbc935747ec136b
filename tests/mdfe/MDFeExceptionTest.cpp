// The MDF-e exception family: which classes write a line, the two line forms byte for byte, the
// folder the lines go to, and a log that cannot be written.
#include "fiscal/mdfe/qbkMDFeException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;

namespace {

// A missing file reads as empty, so a line that was never written fails the comparison instead of
// raising a read error.
std::string lerSeHouver(const fs::path& p) { return fs::exists(p) ? fb::readFile(p) : std::string(); }

// The log folder and the program folder are settings outside any one object. Both are reset around
// each test, so that no test inherits the folder of another.
class MDFeExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsarPastaPrograma(programa.path());
    DefinirPastaLogErro("");
  }
  void TearDown() override {
    // Undone while the temporary folder still exists, so that later exceptions are not logged to a
    // path about to be removed.
    DefinirPastaLogErro("");
    UsarPastaPrograma(fs::path());
  }
  fs::path log() const { return programa.path() / "mdfe_exception.log"; }
  TempDir programa;
};

// Matches a stamp such as "[15/01/2024 10:30:00:123] 42 ", with a colon before the milliseconds
// and a number after the bracket.
const char* const kHora = R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] \d+ )";

}  // namespace

TEST_F(MDFeExceptionTest, EveryClassFromEqbkMDFeExceptionDownWritesOneLineWithItsName) {
  struct Caso {
    const char* classe;
    std::function<void()> lancar;
  };
// #E turns the class name into text, so one argument supplies the expected name, the class thrown
// and the message. CASO(EqbkMDFeReportException) throws "mensagem de EqbkMDFeReportException".
#define CASO(E) Caso{#E, [] { throw E("mensagem de " #E); }}
  const std::vector<Caso> casos = {
      CASO(EqbkMDFeException),
      CASO(EqbkMDFeVersaoManualException),
      CASO(EqbkMDFeSaveConfigException),
      CASO(EqbkMDFeXMLInvalidoException),
      CASO(EqbkMDFeEnderecoNaoEncontradoException),
      CASO(EqbkMDFeCheckParamsException),
      CASO(EqbkMDFeEventoCheckParamsException),
      CASO(EqbkMDFeTamanhoLoteException),
      CASO(EqbkMDFeAssinaturaException),
      CASO(EqbkMDFeFalhaEsquemaException),
      CASO(EqbkMDFeEventosException),
      CASO(EqbkMDFeDataSetException),
      CASO(EqbkMDFeArquivoNaoEncontradoException),
      CASO(EqbkMDFeGerarXMLDestinatarioException),
      CASO(EqbkMDFeTamanhoMaximoException),
      CASO(EqbkMDFeTamanhoMinimoException),
      CASO(EqbkMDFeCancelarEventoException),
      CASO(EqbkMDFeInclusaoDFeEventoException),
      CASO(EqbkMDFeXMLEventoDestinatarioException),
      CASO(EqbkMDFeEncerrarEventoException),
      CASO(EqbkMDFeTipoOperacaoXMLDestinatarioException),
      CASO(EqbkMDFeEnviarMDFeException),
      CASO(EqbkMDFeChavesTemporariasException),
      CASO(EqbkMDFeReportException),
      CASO(EqbkMDFeChecaCertificadoException),
      CASO(EqbkMDFeCheckConfigException),
      CASO(EqbkMDFeDirNotFoundException),
  };
#undef CASO
  // A new class in the family needs a row above and a new count here.
  EXPECT_EQ(casos.size(), 27u);  // the family root and its 26 leaves
  for (const auto& c : casos) {
    SCOPED_TRACE(c.classe);
    // Starting without a file lets the anchored pattern below prove that exactly one line was
    // written.
    fs::remove(log());
    try {
      c.lancar();
      ADD_FAILURE() << "nada lançado";
    } catch (const EqbkMDFeException& e) {
      // Caught by reference to the family root, yet the name must still be that of the class
      // thrown.
      EXPECT_STREQ(e.className(), c.classe);
      EXPECT_EQ(e.message(), std::string("mensagem de ") + c.classe);
    }
    const std::string linha = lerSeHouver(log());
    // This constructor puts two spaces after the dash, and the line ends in CR LF.
    EXPECT_TRUE(std::regex_match(linha, std::regex(std::string("^") + kHora + "-  " + c.classe + " : mensagem de " +
                                                   c.classe + "\r\n$")))
        << linha;
  }
  // The base writes nothing: it is what the log writer itself would raise.
  fs::remove(log());
  EXPECT_THROW(throw EqbkMDFeBaseException("sem linha"), EqbkMDFeBaseException);
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(MDFeExceptionTest, TheTwoConstructorsWriteTheirOwnLineForms) {
  try {
    throw EqbkMDFeCheckParamsException("Favor preencher o campo aXML");
  } catch (const EqbkMDFeException&) {
  }
  try {
    throw CreateFmt<EqbkMDFeCheckConfigException>("O CNPJ/CPF não possui 14 ou 11 digitos. %s", "123");
  } catch (const EqbkMDFeCheckConfigException& e) {
    EXPECT_STREQ(e.what(), "O CNPJ/CPF não possui 14 ou 11 digitos. 123");
  }
  const std::string texto = lerSeHouver(log());
  // Both lines are in one file, in the order thrown. The plain constructor leaves two spaces after
  // the dash and CreateFmt only one; the difference is part of the format.
  const std::regex esperado(std::string("^") + kHora + "-  EqbkMDFeCheckParamsException : Favor preencher o campo aXML\r\n" +
                            kHora + "- EqbkMDFeCheckConfigException : O CNPJ/CPF não possui 14 ou 11 digitos. 123\r\n$");
  EXPECT_TRUE(std::regex_match(texto, esperado)) << texto;
}

TEST_F(MDFeExceptionTest, LinesGoWhereTheComponentsErrorFolderSaysCreatedWhenMissing) {
  // Until a component names a folder, the program folder is taken and kept.
  EXPECT_EQ(PastaLogErro(), "");
  // The object is created but not thrown: the line is written by the constructor itself.
  EqbkMDFeException("primeira");
  EXPECT_NE(lerSeHouver(log()).find("primeira"), std::string::npos);
  // The folder, empty until now, is filled in by the first line written and keeps a trailing
  // slash.
  EXPECT_EQ(PastaLogErro(), programa.path().string() + "/");

  TqbkMDFe mdfe;
  // A relative folder is taken from the program folder and created at once, before there is any
  // line to write.
  mdfe.SetDiretorioLogErro("erros/mdfe");
  const fs::path pasta = programa.path() / "erros" / "mdfe";
  EXPECT_TRUE(fs::is_directory(pasta));
  EXPECT_EQ(PastaLogErro(), pasta.string() + "/");
  fs::remove_all(pasta);  // made again for the next line
  EqbkMDFeException("segunda");
  EXPECT_NE(lerSeHouver(pasta / "mdfe_exception.log").find("segunda"), std::string::npos);
  // Once a component has named a folder, the line goes only there and not to the program folder as
  // well.
  EXPECT_EQ(lerSeHouver(log()).find("segunda"), std::string::npos);
}

// A log that cannot be written loses the line: the exception raised still reaches the caller.
TEST_F(MDFeExceptionTest, AnUnwritableLogLosesTheLineNotTheException) {
  fs::create_directories(log());  // a folder where the file should be: no write can succeed
  try {
    // The constructor attempts the write while the exception is being made. An error escaping from
    // it would replace this exception and land in the second handler.
    throw CreateFmt<EqbkMDFeArquivoNaoEncontradoException>("Arquivo de template não encontrado: %s", "x.xml");
  } catch (const EqbkMDFeArquivoNaoEncontradoException& e) {
    EXPECT_STREQ(e.what(), "Arquivo de template não encontrado: x.xml");
    EXPECT_STREQ(e.className(), "EqbkMDFeArquivoNaoEncontradoException");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "outra exceção: " << e.what();
  }
  // The obstacle is still a folder, so the log writer did not remove it to make room for its file.
  EXPECT_TRUE(fs::is_directory(log()));
}
