// The MDF-e utility routines, as tables of cases.
#include "fiscal/mdfe/qbkMDFeUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/Paths.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "tests/common/CodigosUF.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;

namespace {

// The program folder is set through a free function and outlives the fixture, so TearDown sets it
// back before the temporary folder is removed.
class MDFeUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsarPastaPrograma(programa.path());
    DefinirPastaLogErro("");
  }
  void TearDown() override { UsarPastaPrograma(fs::path()); }
  TempDir programa;
};

}  // namespace

TEST_F(MDFeUtilsTest, Modulo11) {
  // The weights run from the right, 2 up to peso and round again, and the sum is taken modulo 11.
  // The digit is 11 minus the remainder, or 0 for remainders 0 and 1; with resto true the
  // remainder itself comes back. For the 43 digits in the last row the sum is 499 = 45 * 11 + 4,
  // which gives 11 - 4 = 7.
  struct Caso {
    std::string digitos;
    int peso;
    bool resto;
    std::string esperado;
  } casos[] = {
      {std::string(43, '0'), 9, false, "0"},
      // 1*2 = 2: remainder 2 -> 9.
      {"1", 9, false, "9"},
      // 6*2 = 12: remainder 1 -> 0; 5*2 = 10: remainder 10 -> 1.
      {"6", 9, false, "0"},
      {"5", 9, false, "1"},
      {"5", 9, true, "10"},
      // The weights start again at 2 after the highest: 1*2 + 1*2 = 4.
      {"11", 2, true, "4"},
      // 43 digits of a key: remainder 4.
      {"3524011234567800019958001000000001100000001", 9, false, "7"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.digitos);
    EXPECT_EQ(Modulo11(c.digitos, c.peso, c.resto), c.esperado);
  }
  // A character that is not a digit raises the engine's conversion error; it is not skipped or
  // counted as zero.
  EXPECT_THROW(Modulo11("12a4", 9, false), fb::engine::EConvertError);
}

TEST_F(MDFeUtilsTest, ValidarMascara) {
  const std::string mascara = "####-##-##T##:##:##@##:##";  // 25 characters
  // In a mask # stands for a digit, @ for an upper-case letter and & for a lower-case one; other
  // characters must match themselves. Text and mask must have the same length, so two empty
  // strings match.
  struct Caso {
    std::string texto, mascara;
    bool ok;
  } casos[] = {
      {"2024-01-16T09:00:00", mascara, false},  // 19 against 25
      {"2024-01-16T09:00:00-03:00", mascara, false},  // "-" is not an upper-case letter
      {"2024-01-16T09:00:00Z03:00", mascara, true},
      {"abc", "&&&", true},
      {"aBc", "&&&", false},
      {"ABC", "@@@", true},
      {"áb", "&&", false},  // letters are a-z only; the lengths are counted in characters
      {"", "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto + " / " + c.mascara);
    EXPECT_EQ(ValidarMascara(c.texto, c.mascara), c.ok);
  }
}

TEST_F(MDFeUtilsTest, ExtrairMDFeTakesOnlyTheElementInfMDFe) {
  const std::string um =
      "<MDFe><infMDFe Id=\"MDFe1\"><x/></infMDFe><infMDFeSupl><qrCodMDFe>q</qrCodMDFe></infMDFeSupl></MDFe>"
      "<protMDFe><infProt/></protMDFe>";
  const std::string dois = "<infMDFe Id=\"a\">1</infMDFe><infMDFe Id=\"b\">2</infMDFe><protMDFe>p</protMDFe>";
  // Blocks are counted from 0. Without the protocol the result ends at the block's own closing
  // tag; with it, the result runs on to the end of protMDFe and takes in whatever lies between,
  // even the closing MDFe tag, so it need not be well-formed by itself. A missing block or end
  // gives an empty string.
  struct Caso {
    const char* nome;
    int n;
    // A reference, so the rows share the two texts above. The last row binds a temporary, which
    // lives as long as the array because Caso is an aggregate initialised with braces; a
    // constructor in Caso would end that.
    const std::string& texto;
    bool protocolo;
    std::string esperado;
  } casos[] = {
      {"n=0 sem protocolo", 0, um, false, "<infMDFe Id=\"MDFe1\"><x/></infMDFe>"},
      {"n=0 com protocolo", 0, um, true,
       "<infMDFe Id=\"MDFe1\"><x/></infMDFe><infMDFeSupl><qrCodMDFe>q</qrCodMDFe></infMDFeSupl></MDFe><protMDFe><infProt/>"
       "</protMDFe>"},
      // The supplement is not a second manifest.
      {"n=1 de um bloco, sem protocolo", 1, um, false, ""},
      {"n=1 de um bloco, com protocolo", 1, um, true, ""},
      {"n=1 de dois", 1, dois, false, "<infMDFe Id=\"b\">2</infMDFe>"},
      {"n=1 de dois com protocolo", 1, dois, true, "<infMDFe Id=\"b\">2</infMDFe><protMDFe>p</protMDFe>"},
      {"sem fim", 0, std::string("<infMDFe Id=\"a\">"), false, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ExtrairMDFe(c.n, c.texto, c.protocolo), c.esperado);
  }
}

TEST_F(MDFeUtilsTest, TextRoutines) {
  // The opening tag is looked for exactly as "<tag>". An absent, an empty and an unclosed element
  // all give an empty string, so a caller cannot tell them apart.
  struct Caso {
    std::string tag, texto, esperado;
  } tags[] = {
      {"nRec", "<ret><nRec>351000000000001</nRec></ret>", "351000000000001"},
      {"nRec", "<nRec a=\"1\">x</nRec>", ""},  // attributes are not looked through
      {"cStat", "<CStat>1</CStat>", ""},       // case-sensitive
      {"x", "<x></x>", ""},
      {"x", "<x>sem fim", ""},
  };
  for (const auto& c : tags) EXPECT_EQ(ExtrairValorTag(c.tag, c.texto), c.esperado) << c.texto;

  // Only an escaped ampersand that begins another entity is undone: the one at the end of the text
  // stays. The numeric form 39 comes out as the named apostrophe.
  EXPECT_EQ(DesfazerEscapeDuplo("&amp;apos;&amp;quot;&amp;lt;&amp;gt;&amp;amp;&amp;#39;&amp;"),
            "&apos;&quot;&lt;&gt;&amp;&apos;&amp;");
  // Every occurrence, once: "&amp;amp;lt;" becomes "&amp;lt;", not "&lt;".
  EXPECT_EQ(DesfazerEscapeDuplo("&amp;amp;lt; e &amp;amp;lt;"), "&amp;lt; e &amp;lt;");
}

TEST_F(MDFeUtilsTest, EnumerationTexts) {
  EXPECT_EQ(StrToVersaoManual("1.00"), vm10);
  EXPECT_EQ(StrToVersaoManual("3.00"), vm30);
  EXPECT_EQ(StrToVersaoManual("3.00a"), vm30a);
  for (auto v : {vm10, vm30, vm30a}) EXPECT_EQ(StrToVersaoManual(VersaoManualToStr(v)), v);
  // Near misses: the letter's case and the number of decimals both matter, and there is no default
  // version.
  for (const char* errado : {"3.00A", "3.0", ""}) {
    SCOPED_TRACE(errado);
    // The exception is caught by hand because its text, which repeats the rejected value, is
    // checked as well as its type.
    try {
      StrToVersaoManual(errado);
      ADD_FAILURE();
    } catch (const EqbkMDFeVersaoManualException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Versão do Manual informada: ") + errado +
                                           " não é suportada. \rUtilize: 3.00a");
    }
  }
  // The numbering has a gap at 7. It gives an empty text, as do the numbers on either side of the
  // range, 0 and 9, and nothing is thrown.
  const std::pair<int, const char*> operacoes[] = {
      {1, "ConsultarReciboMDFe"}, {2, "ConsultarMDFe"},       {3, "CancelamentoMDFe"},
      {4, "EncerramentoMDFe"},    {5, "StatusDoServicoMDFe"}, {6, "InclusaoCondutorMDFe"},
      {7, ""},                    {8, "PagamentoOperacaoMDFe"}, {0, ""}, {9, ""}};
  for (const auto& [n, texto] : operacoes) EXPECT_EQ(TipoOperacaoToStr(n), texto) << n;
  EXPECT_EQ(ModoOperacaoToStr(moNormal), "NORMAL");
  EXPECT_EQ(ModoOperacaoToStr(moContingencia), "CONTINGENCIA");
  // An unknown kind, such as 99, falls back to FILE, unlike the operations above, which give an
  // empty text.
  const std::pair<int, const char*> certificados[] = {{ckMemory, "MEMORY"},       {ckLocalMachine, "LOCALMACHINE"},
                                                      {ckFile, "FILE"},           {ckActiveDiretory, "ACTIVEDIRECTORY"},
                                                      {ckSmartCard, "SMARTCARD"}, {99, "FILE"}};
  for (const auto& [k, texto] : certificados) EXPECT_EQ(TipoCertificadoToStr(k), texto);
  // Reading ignores case and takes an unknown text as 1, portrait. The opposite direction has no
  // such default: 3 gives an empty text.
  EXPECT_EQ(StrToModeloImpressao("paisagem"), 2);
  EXPECT_EQ(StrToModeloImpressao("Retrato"), 1);
  EXPECT_EQ(StrToModeloImpressao("outro"), 1);
  EXPECT_EQ(ModeloImpressaoToStr(1), "Retrato");
  EXPECT_EQ(ModeloImpressaoToStr(2), "Paisagem");
  EXPECT_EQ(ModeloImpressaoToStr(3), "");
  // The same 11 digits give a CPF tag under vm30a but a CNPJ tag under vm10, so the tag depends on
  // the version as well as on the length.
  EXPECT_EQ(MontarTagCNPJCPF(vm10, "12345678909"), "<CNPJ>12345678909</CNPJ>");
  EXPECT_EQ(MontarTagCNPJCPF(vm30a, "12345678909"), "<CPF>12345678909</CPF>");
  EXPECT_EQ(MontarTagCNPJCPF(vm30, "12345678000199"), "<CNPJ>12345678000199</CNPJ>");
}

TEST_F(MDFeUtilsTest, StateCodes) {
  std::vector<std::string> tabela;
  CarregarCodigosUF(tabela);
  // 26 states, the Federal District and the national environment AN make 28 lines of the form
  // "SP=35".
  ASSERT_EQ(tabela.size(), 28u);
  EXPECT_EQ(tabela.front(), "AC=12");
  EXPECT_EQ(tabela.back(), "AN=91");
  // Every state's IBGE code and the national environment: the table the component reads for the
  // envelopes' cUF holds them all, and the routine that fills the events' cOrgao and cUF gives them.
  std::map<std::string, std::string> oficiais = {{"AN", "91"}}, lidos;
  for (const auto& [sigla, codigo] : codigosuf::kEstados) oficiais[sigla] = codigo;
  for (const std::string& l : tabela) lidos[l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
  // Compared as maps, the order of the lines does not matter, and a missing, extra or wrong code
  // fails here.
  EXPECT_EQ(lidos, oficiais);
  for (const auto& [sigla, codigo] : oficiais) EXPECT_EQ(ObterCodigoUF(sigla), codigo) << sigla;
  // Lower case is accepted; an unknown or empty abbreviation gives an empty code and no exception.
  EXPECT_EQ(ObterCodigoUF("sp"), "35");
  EXPECT_EQ(ObterCodigoUF("XX"), "");
  EXPECT_EQ(ObterCodigoUF(""), "");
}

TEST_F(MDFeUtilsTest, CountsAndLotLimits) {
  // The opening tag carries a namespace, and infMDFe and infMDFeSupl have names close to MDFe: the
  // count must accept the first and pass over the other two.
  const std::string m = "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"a\"/><infMDFeSupl/></MDFe>";
  EXPECT_EQ(ContarMDFe("<enviMDFe>" + m + "</enviMDFe>"), 1);
  EXPECT_EQ(ContarMDFe("<enviMDFe>" + m + m + "</enviMDFe>"), 2);
  // A lot holds exactly one manifest. Two are too many and none is too few, each with its own
  // exception type.
  EXPECT_NO_THROW(ValidarQuantidadeMDFe("<enviMDFe>" + m + "</enviMDFe>"));
  EXPECT_THROW(ValidarQuantidadeMDFe("<enviMDFe>" + m + m + "</enviMDFe>"), EqbkMDFeTamanhoMaximoException);
  try {
    ValidarQuantidadeMDFe("<enviMDFe/>");
    ADD_FAILURE();
  } catch (const EqbkMDFeTamanhoMinimoException& e) {
    EXPECT_STREQ(e.what(), "Não foi encontrada nenhuma MDF-e no arquivo");
  }
}

TEST_F(MDFeUtilsTest, PathsAndFolders) {
  // Ends in a slash because folders come back from these routines with one.
  const std::string p = programa.path().string() + "/";
  fs::create_directories(programa.path() / "Templates");
  fb::writeFileAtomic(programa.path() / "Templates" / "a.xml", "x");
  // Backslashes become slashes, and a relative path is taken from the program folder. An existing
  // folder gains a final slash even when the input has none; files and missing paths gain nothing,
  // and an empty path stays empty.
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"", ""},
      {"Templates\\", p + "Templates/"},
      {"Templates", p + "Templates/"},
      {"templates/A.XML", p + "Templates/a.xml"},    // found without regard to case
      {"Nada/x.ini", p + "Nada/x.ini"},              // missing: absolute all the same
      {"/nao/existe/arquivo.ini", "/nao/existe/arquivo.ini"},
      {p + "Templates", p + "Templates/"},
  };
  for (const auto& c : casos) EXPECT_EQ(ExpandirCaminho(c.entrada), c.esperado) << c.entrada;

  EXPECT_TRUE(DiretorioExiste(p + "Templates"));
  EXPECT_FALSE(DiretorioExiste(p + "Templates/a.xml"));      // not a folder
  EXPECT_FALSE(DiretorioExiste(p + "Templates/a.xml/sub"));  // ENOTDIR
  EXPECT_FALSE(DiretorioExiste(p + std::string(5000, 'x')));  // ENAMETOOLONG
  EXPECT_FALSE(DiretorioExiste(""));
  EXPECT_EQ(ObterDiretorioAplicacao(), p);
  std::string s = "a";
  IncluirBarraFinal(s);
  EXPECT_EQ(s, "a/");
  // The second call changes nothing, so a caller need not check for the slash first.
  IncluirBarraFinal(s);
  EXPECT_EQ(s, "a/");

  // 4 is a valid choice whose answer is empty; 5 is the first number refused.
  EXPECT_EQ(ObterPastaSistema(4), "");
  EXPECT_FALSE(ObterPastaSistema(1).empty());
  try {
    ObterPastaSistema(5);
    ADD_FAILURE();
  } catch (const EqbkMDFeException& e) {
    EXPECT_STREQ(e.what(), "Valor inesperado 5. Utilize: 0,1,2,3 ou 4");
  }
  // Naming a folder that does not exist raises nothing here, outside the try: the error comes when
  // the folder is asked for.
  UsarPastaPrograma(programa.path() / "sumiu");
  try {
    ObterDiretorioAplicacao();
    ADD_FAILURE();
  } catch (const EqbkMDFeDirNotFoundException& e) {
    EXPECT_EQ(std::string(e.what()), "Não foi possível encontrar o Diretório Atual: " + p + "sumiu/");
  }
}
