/*
 * These tests pin down the static routines of TqbkCTEUtils and a few helper classes: access keys
 * and contingency codes, text and XML handling, dates, folder lookup and waiting for locked files.
 * Results are compared with literal strings, except that check digits are worked out again by a
 * separate routine in the test code. Failures pass through one helper that turns a CT-e exception
 * into "class: message", so a change to either breaks a test. The fixture points the program and
 * home folders at a temporary directory, and relative names are resolved there. File locks are
 * held by a forked child process, which the parent steers through pipes.
 */
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeType.h"
#include "fiscal/cte/qbkCTeUtils.h"

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fb::cte;
using U = TqbkCTEUtils;
namespace fs = std::filesystem;

namespace {

class CTeUtilsTest : public ::testing::Test {
 protected:
  // Starts from the current settings and replaces just the two folders, so the other settings keep
  // their values.
  void SetUp() override {
    auto s = fb::platform::currentPlatformSettings();
    s.programDir = home.path();
    s.homeDir = home.path();
    fb::platform::setPlatformSettings(s);
  }
  // Goes back to default settings, not to those found by SetUp. It runs before home is destroyed,
  // so the settings no longer name that folder by then.
  void TearDown() override { fb::platform::setPlatformSettings({}); }
  TempDir home;
};

// The message of the CT-e exception f raises, with its class; "(nada)" when it raises none.
std::string erro(const std::function<void()>& f) {
  try {
    f();
  } catch (const EqbkCTeBaseException& e) {
    // Other exception types are not caught here; they leave erro and fail the test.
    return std::string(e.className()) + ": " + e.message();
  }
  return "(nada)";
}

// The check digit computed here on its own: weights 2..9 from the right.
char digito(const std::string& base) {
  // Example: for "25" the sum is 5*2 + 2*3 = 16, the remainder 5 and the digit 11 - 5 = 6.
  int soma = 0, peso = 2;
  for (auto it = base.rbegin(); it != base.rend(); ++it) {
    soma += (*it - '0') * peso;
    // After weight 9 the cycle starts again at 2, so the ninth digit from the right weighs 2.
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int r = soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit one digit, hence '0'.
  return r < 2 ? '0' : static_cast<char>('0' + 11 - r);
}

}  // namespace

TEST_F(CTeUtilsTest, AccessKeys) {
  const std::string cnpj = "11222333000181";
  // The lengths add up to 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 = 43 digits, and the check digit makes
  // 44.
  const std::string chave = U::CalcularChave("35", "2014-05-20", cnpj, "57", "1", "123", "1", "12345678");
  ASSERT_EQ(chave.size(), 44u);
  // Two digits of the year and two of the month, right after the state code; the day is not used.
  EXPECT_EQ(chave.substr(2, 4), "1405");
  // Series and number are passed unpadded and must come out 3 and 9 digits wide.
  const std::string base = "351405" + cnpj + "57" + "001" + "000000123" + "1" + "12345678";
  EXPECT_EQ(chave, base + digito(base));

  // This layout has no emission type digit and pads the code to 9 digits instead, so it also
  // reaches 43 digits before the check digit.
  const std::string v1 = U::CalcularChaveV1("35", "2014-05-20", cnpj, "57", "1", "123", "1234");
  const std::string baseV1 = "351405" + cnpj + "57" + "001" + "000000123" + "000001234";
  EXPECT_EQ(v1, baseV1 + digito(baseV1));

  // Remainders 0 and 1 give "0"; with the flag the remainder itself.
  EXPECT_EQ(U::Modulo11("0", 9, false), "0");
  EXPECT_EQ(U::Modulo11("6", 9, false), "0");  // 12 % 11 = 1
  EXPECT_EQ(U::Modulo11("6", 9, true), "1");
  // 5 * 2 = 10 leaves remainder 10, and 11 - 10 = 1.
  EXPECT_EQ(U::Modulo11("5", 9, false), "1");

  // Belongs to the case with the empty CNPJ. The message prints the listed fields with their
  // values, so the blank one stands out; its line breaks are bare "\r".
  const std::string obrigatorios =
      "EqbkCTeCheckParams: Os Campos: Código da UF Emitente =  35\rCNPJ do Emitente =  \rCódigo do Modelo do "
      "Documento Fiscal = 57 \rNúmero do CTe = 123\rCódigo (controle do sistema) = 1\rsão campos obrigatórios para o "
      "cálculo do dígito verificador.";
  // The calls are stored as lambdas and run in the loop below, each through erro. They capture
  // cnpj by reference, so it has to outlive the table.
  struct {
    std::function<std::string()> chamada;
    std::string mensagem;
  } casos[] = {
      {[&] { return U::CalcularChave("35", "", cnpj, "57", "1", "1", "1", "1"); }, "EqbkCTeCheckParams: Data esta vazia!"},
      // Read first, then refused for its length.
      {[&] { return U::CalcularChave("35", "2014-05-20T10:00:00", cnpj, "57", "1", "1", "1", "1"); },
       "EqbkCTeCheckParams: 2014-05-20T10:00:00 Data de Emissão no Formato inválido. Utilizar YYYY-MM-DD"},
      {[&] { return U::CalcularChave("35", "2014-13-20", cnpj, "57", "1", "1", "1", "1"); },
       "EqbkCTeException: xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\"."},
      {[&] { return U::CalcularChave("35", "2014-05-20", "", "57", "1", "123", "1", "1"); }, obrigatorios},
      {[&] { return U::CalcularChave("35", "2014-05-20", "11.222", "57", "1", "1", "1", "1"); },
       "EqbkCTeCheckParams: O campo CNPJ: 11.222 deve ser um número Inteiro"},
      {[&] { return U::CalcularChave("35", "2014-05-20", cnpj, "57", "", "1", "1", "1"); },
       "EqbkCTeCheckParams: O campo Serie:  deve ser um número Inteiro"},
      {[&] { return U::CalcularChave("35", "2014-05-20", cnpj, "57", "1", "12a", "1", "1"); },
       "EqbkCTeCheckParams: O campo NCT: 12a deve ser um número Inteiro"},
      {[&] { return U::CalcularChaveV1("35", "14-05-20", cnpj, "57", "1", "1", "1"); },
       "EqbkCTeCheckParams: 14-05-20 Data de Emissão no Formato inválido. Utilizar YYYY-MM-DD"},
  };
  for (const auto& c : casos) EXPECT_EQ(erro([&] { c.chamada(); }), c.mensagem);
}

TEST_F(CTeUtilsTest, ContingencyDataCode) {
  // The value is padded to 14 digits and the day to 2: 2 + 1 + 14 + 14 + 1 + 1 + 2 = 35, plus the
  // check digit.
  const std::string codigo = U::CalcularCodigoContingencia("35", "5", "11222333000181", "12345", "1", "2", "7");
  ASSERT_EQ(codigo.size(), 36u);
  const std::string base = "35511222333000181000000000123451207";
  EXPECT_EQ(codigo, base + digito(base));
  // A foreign issuer's CNPJ filled with zeros fits.
  EXPECT_EQ(U::CalcularCodigoContingencia("35", "5", std::string(14, '0'), "1", "1", "1", "1").size(), 36u);

  // Each row spoils one argument and leaves the others acceptable, so the message can be traced to
  // that argument's check. A CNPJ of "1" counts as acceptable: short values are padded, and only
  // more than 14 digits are refused.
  struct {
    std::vector<std::string> args;  // cUF, tpEmis, CNPJ, valor, ICMSp, ICMSs, dia
    std::string mensagem;
  } casos[] = {
      {{"3", "5", "1", "1", "1", "1", "1"}, "O parâmetro aCUF deve ter 2 caracteres."},
      {{"35", "55", "1", "1", "1", "1", "1"}, "O parâmetro aTpEmis deve ter 1 caracter."},
      {{"35", "5", "1 2", "1", "1", "1", "1"}, "O parâmetro aCNPJ (1 2) deve ser um número Inteiro"},
      {{"35", "5", "1", "1", "3", "1", "1"}, "O valor do parâmetro aICMSp deve ser \"1\" ou \"2\"."},
      {{"35", "5", "1", "1", "1", "", "1"}, "O valor do parâmetro aICMSs deve ser \"1\" ou \"2\"."},
      {{"35", "5", "1", "1", "1", "1", "123"}, "O parâmetro aDD não deve ter mais de 2 caracteres."},
      {{"35", "5", "112223330001810", "1", "1", "1", "1"},
       "O parâmetro aCNPJ (112223330001810) não deve ter mais de 14 dígitos."},
      {{"35", "5", "1", "123456789012345", "1", "1", "1"},
       "O parâmetro aValor (123456789012345) não deve ter mais de 14 dígitos."},
  };
  for (const auto& c : casos) {
    const auto& a = c.args;
    EXPECT_EQ(erro([&] { U::CalcularCodigoContingencia(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); }),
              "EqbkCTeCheckParams: " + c.mensagem);
  }
}

TEST_F(CTeUtilsTest, NamesOfVersionsModesAndEvents) {
  // vm100 has no text, so it is left out of the round trip below, and "1.00" is among the refused
  // texts.
  EXPECT_EQ(U::VersaoToStr(vm100), "");
  for (TVersaoManualCTe v : {vm103, vm104, vm200, vm200a, vm300, vm300a}) EXPECT_EQ(U::StrToVersao(U::VersaoToStr(v)), v);
  const std::string recusa =
      "EqbkCTeVersaoManualException: Versão do Manual informada: %s não é suportada. \rUtilize: 1.03 ou 1.04 ou 2.00 "
      "ou 2.00a ou 3.00 ou 3.00a";
  // The match is case-sensitive: "2.00a" is a version, "2.00A" is not. The refused text replaces
  // the "%s" in the expected message.
  for (const char* t : {"1.00", "2.00A", ""}) EXPECT_EQ(erro([&] { U::StrToVersao(t); }), fb::replaceAll(recusa, "%s", t));

  EXPECT_EQ(U::ModoOperacaoToStr(moNormal), "NORMAL");
  EXPECT_EQ(U::ModoOperacaoToStr(moFSDA), "FSDA");
  EXPECT_EQ(U::ModoOperacaoToStr(moSVC), "SVC");
  EXPECT_EQ(U::ModoOperacaoToStr(moEPEC), "EPEC");
  EXPECT_EQ(U::SufixoXmlEvento(0), "epec");
  EXPECT_EQ(U::SufixoXmlEvento(5), "canccent");
  // 6 is the first value past the accepted range 0 to 5.
  EXPECT_EQ(erro([] { U::SufixoXmlEvento(6); }), "EqbkCTeCheckParams: Valor inesperado 6. Utilize: 0,1,2,3,4 ou 5");
}

TEST_F(CTeUtilsTest, TextRoutines) {
  // "º" becomes "o", while "ß" has no replacement and stays.
  EXPECT_EQ(U::RemoverAcentos("Ação nº 5 ÊXITO ü ß ñ"), "Acao no 5 EXITO u ß n");
  EXPECT_EQ(U::PreencherZeros("12", 5), "00012");
  // Text already longer than the width is returned whole, never cut.
  EXPECT_EQ(U::PreencherZeros("123456", 5), "123456");

  EXPECT_EQ(U::EscaparXml("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
  // The final "&amp;lt;" must lose one level only and become "&lt;". Decoding "&amp;" before the
  // other entities would turn it into "<".
  EXPECT_EQ(U::DesescaparXml("&lt;a x=&quot;1&apos;&quot;&gt;&amp;lt;"), "<a x=\"1'\">&lt;");
  EXPECT_EQ(U::CorrigirEscapeDuplo("&amp;lt;a&amp;gt; &amp;amp;"), "&lt;a&gt; &amp;");
  std::string escapado = "<ret>&lt;cStat&gt;100&lt;/cStat&gt;</ret>";
  // The result is delivered twice: as the return value and in the argument, which loses its
  // wrapper element.
  EXPECT_EQ(U::ExtrairXmlEscapado(escapado), "<cStat>100</cStat>");
  EXPECT_EQ(escapado, "<cStat>100</cStat>");
  std::string simples = "<ret/>";
  // With no escaped XML inside, the result is empty.
  EXPECT_EQ(U::ExtrairXmlEscapado(simples), "");

  const std::string xml = "<a><infCte Id=\"CTe1\"><nCT>12</nCT></infCte><b>x</b><nCT>99</nCT></a>";
  // nCT occurs twice, and the first occurrence wins.
  EXPECT_EQ(U::ObterValorTag("nCT", xml), "12");
  EXPECT_EQ(U::ObterValorTag("infCte", xml), "Id=\"CTe1\"><nCT>12</nCT>");  // attributes kept
  EXPECT_EQ(U::ObterValorTag("c", xml), "");
  EXPECT_EQ(U::ObterConteudoTag("b", xml), "x");
  EXPECT_EQ(U::ObterValorSubTag("a", "b", xml), "x");
  // Unlike the value routines, this one keeps the element's own tags.
  EXPECT_EQ(U::ObterElemento("infCte", xml), "<infCte Id=\"CTe1\"><nCT>12</nCT></infCte>");

  const std::string chave = "35140511222333000181570010000001231123456780";
  // The Id is found even when another attribute comes before it, and the "CTe" prefix is dropped
  // from the 44 digits.
  EXPECT_EQ(U::ObterChaveDoId("<infCte versao=\"3.00\" Id=\"CTe" + chave + "\">"), chave);
  EXPECT_EQ(erro([] { U::ObterChaveDoId("<infCte Id=\"NFe1\">"); }),
            "EqbkCteObterNotaIDException: Não foi possível encontrar o ID da Nota, formato do ID no arquivo não está "
            "correto");
}

TEST_F(CTeUtilsTest, EnvelopeFilling) {
  // The placeholders stand in the order state, version, XML, whereas the call passes XML, version,
  // state. The line break between the elements and the XML declaration are both gone from the
  // result.
  const std::string modelo =
      "<soap><cteCabecMsg><cUF>%s</cUF><versaoDados>%s</versaoDados></cteCabecMsg>\r\n<cteDadosMsg>%s</cteDadosMsg></soap>";
  // A "%" in the XML goes in as it is; the version is cut to four characters.
  EXPECT_EQ(U::FormatarEnvelope(modelo, "<?xml version=\"1.0\"?><x>100% %s %d</x>", "3.00a", "35"),
            "<soap><cteCabecMsg><cUF>35</cUF><versaoDados>3.00</versaoDados></cteCabecMsg><cteDadosMsg><x>100% %s "
            "%d</x></cteDadosMsg></soap>");
  // A fourth "%s" has no value to take. The error is fb::FormatError, which is expected directly
  // instead of through erro.
  EXPECT_THROW(U::FormatarEnvelope(modelo + "<extra>%s</extra>", "<x/>", "3.00", "35"), fb::FormatError);
}

TEST_F(CTeUtilsTest, XsdDateTime) {
  // The leading "-" is accepted without changing the year, the offset is not applied to the hour,
  // and the fraction is cut to milliseconds: .1234567 gives 123.
  const fb::DateTime d = U::XsdDateTimeToDateTime("-2014-05-20T10:30:15.1234567-03:00");
  EXPECT_EQ(fb::formatDateTime("yyyy-mm-dd hh:nn:ss:zzz", d), "2014-05-20 10:30:15:123");
  // The fraction is read as a decimal part, so ".5" means 500 ms and not 5.
  EXPECT_EQ(fb::formatDateTime("yyyy-mm-dd hh:nn:ss:zzz", U::XsdDateTimeToDateTime("2014-05-20T10:30:15.5Z")),
            "2014-05-20 10:30:15:500");
  EXPECT_EQ(fb::formatDateTime("yyyy-mm-dd hh:nn:ss", U::XsdDateTimeToDateTime("2014-05-20")), "2014-05-20 00:00:00");
  const std::string impossivel =
      "EqbkCTeException: xsdDateTime não está no formato \"[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]\".";
  // The shape is right but the day does not exist; it gets the same message as a malformed text.
  EXPECT_EQ(erro([] { U::XsdDateTimeToDateTime("2014-02-30"); }), impossivel);
  EXPECT_EQ(erro([] { U::XsdDateTimeToDateTime("2014-05-20T25:00:00"); }), impossivel);
  EXPECT_EQ(erro([] { U::XsdDateTimeToDateTime(""); }), "EqbkCTeCheckParams: Data esta vazia!");
}

TEST_F(CTeUtilsTest, TextClasses) {
  TqbkStringStream s;
  s.Add("um");
  s.Add("");
  s.Add("três");
  EXPECT_EQ(s.Count(), 3);
  // Each added line, even an empty one, is closed by "\r".
  EXPECT_EQ(s.Text(), "um\r\rtrês\r");
  EXPECT_EQ(s.Line(0), "um");
  EXPECT_EQ(s.Line(1), "");
  EXPECT_EQ(s.Line(2), "três");
  // An index past the end gives an empty text, not an error.
  EXPECT_EQ(s.Line(3), "");

  TqbkStringParse p;
  p.SetText("a;;c");
  // The missing final ";" is added, and a text that already has one, such as "x;" below, gains no
  // extra item.
  EXPECT_EQ(p.Text(), "a;;c;");
  EXPECT_EQ(p.Count(), 3);
  // Items count from 1, while the lines of TqbkStringStream above count from 0.
  EXPECT_EQ(p.Item(1), "a");
  EXPECT_EQ(p.Item(2), "");
  EXPECT_EQ(p.Item(3), "c");
  EXPECT_EQ(p.Item(4), "");
  p.SetText("x;");
  EXPECT_EQ(p.Count(), 1);

  TqbkCertStringCTe certs;
  std::string recebido = "(nada)";
  certs.SetOnTextChange([&](const std::string& t) { recebido = t; });
  certs.SetText("A:1\r\nB:2");
  EXPECT_EQ(recebido, "A:1\r\nB:2");
  EXPECT_EQ(certs.Count(), 2);
  EXPECT_TRUE(certs.GetOnTextChange());
}

TEST_F(CTeUtilsTest, FoldersAndPaths) {
  // The names on disk mix upper and lower case on purpose: the lookups below use other casing and
  // backslashes and must still return the spelling on disk.
  fs::create_directories(home / "Esquemas" / "PL_CTe_300a");
  fb::writeFileAtomic(home / "MappingCte.txt", "x");
  const std::string h = home.path().string();

  EXPECT_EQ(U::ObterPastaPrograma(), h + "/");
  EXPECT_EQ(U::ObterDiretorioAtual(), h + "/");
  EXPECT_EQ(U::ResolverCaminho("esquemas\\pl_cte_300A"), h + "/Esquemas/PL_CTe_300a/");
  EXPECT_EQ(U::ResolverCaminho("MappingCTe.txt"), h + "/MappingCte.txt");
  EXPECT_EQ(U::ResolverCaminho(h + "/Esquemas"), h + "/Esquemas/");
  // What cannot be found comes back untouched, backslash included.
  EXPECT_EQ(U::ResolverCaminho("nao-existe\\x"), "nao-existe\\x");
  EXPECT_EQ(U::ObterCaminhoAbsoluto(""), "");
  EXPECT_EQ(U::ObterCaminhoAbsoluto("\\ESQUEMAS"), h + "/Esquemas/");
  // Here a missing file still gets the program folder in front, unlike with ResolverCaminho.
  EXPECT_EQ(U::ObterCaminhoAbsoluto("novo.xml"), h + "/novo.xml");

  std::string p = "a\\b";
  // Works on its argument in place: the "/" is appended, the inner backslash stays, and an empty
  // text stays empty so that it does not turn into the root folder.
  U::IncluirBarraFinal(p);
  EXPECT_EQ(p, "a\\b/");
  p.clear();
  U::IncluirBarraFinal(p);
  EXPECT_EQ(p, "");
  EXPECT_TRUE(U::DiretorioExiste("esquemas"));
  EXPECT_FALSE(U::DiretorioExiste("MappingCte.txt"));

  U::SalvarArquivo("<a>é</a>", "saida.xml");
  EXPECT_EQ(fb::readFile(home / "saida.xml"), "<a>é</a>");
  // An empty file name must simply not raise; there is no result to compare.
  U::SalvarArquivo("<b/>", "");

  TqbkSchemaValidator v;
  EXPECT_EQ(erro([&] { v.SetSchemaFolder("sem-pasta"); }),
            "EqbkCTeSchemaNotFoundException: Invalid Schema Folder sem-pasta. Directory doesn´t exist.");
  v.SetSchemaFolder("Esquemas");
  // The folder is stored as a full path without a final slash. Path comparison tells "x" from
  // "x/", so a trailing slash would fail here.
  EXPECT_EQ(fs::path(v.GetSchemaFolder()), home / "Esquemas");

  // The program folder is read when used.
  auto s = fb::platform::currentPlatformSettings();
  s.programDir = home / "sumiu";
  fb::platform::setPlatformSettings(s);
  EXPECT_EQ(erro([] { U::ObterPastaPrograma(); }),
            "EqbkCTeDirNotFoundException: Não foi possível encontrar o Diretório Atual: " + h + "/sumiu/");
}

TEST_F(CTeUtilsTest, SystemFolders) {
  const char* documentos = std::getenv("XDG_DOCUMENTS_DIR");
  const char* dados = std::getenv("XDG_DATA_HOME");
  // The values are copied before setenv, because changing the environment can invalidate the
  // pointers from getenv. Afterwards the pointers serve only to tell whether the variable existed.
  const std::string antesDocumentos = documentos ? documentos : "", antesDados = dados ? dados : "";
  ::setenv("XDG_DOCUMENTS_DIR", (home / "Docs").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "dados").c_str(), 1);
  EXPECT_EQ(U::ObterPastaSistema(0), (home / "Docs").string() + "/");
  EXPECT_EQ(U::ObterPastaSistema(2), (home / "dados").string() + "/");
  // A variable that was absent is removed again, not left empty. The checks before this are
  // EXPECT, which carry on after a failure, so the restoring is still reached.
  documentos ? ::setenv("XDG_DOCUMENTS_DIR", antesDocumentos.c_str(), 1) : ::unsetenv("XDG_DOCUMENTS_DIR");
  dados ? ::setenv("XDG_DATA_HOME", antesDados.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");

  const std::string temp = U::ObterPastaSistema(1);
  EXPECT_EQ(temp, (home / "temp").string() + "/");
  struct stat st{};
  // ASSERT stops the test here, since st holds nothing useful when stat fails.
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(U::ObterPastaSistema(3), fb::executableDir().string() + "/");
  // 4 is an accepted value with an empty result, whereas 5 is refused.
  EXPECT_EQ(U::ObterPastaSistema(4), "");
  EXPECT_EQ(erro([] { U::ObterPastaSistema(5); }), "EqbkCTeException: Valor inesperado 5. Utilize: 0,1,2,3 ou 4");
}

namespace {

// A child process that holds an flock on the file until it is told to let go (or is killed).
class Bloqueador {
 public:
  // Returns once the child has reported its lock, so a test can rely on the file being locked from
  // the next line on. One pipe carries that report, the other the order to let go.
  explicit Bloqueador(const fs::path& arquivo) {
    int pronto[2], soltar[2];
    EXPECT_EQ(::pipe(pronto), 0);
    EXPECT_EQ(::pipe(soltar), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pronto[0]);
      ::close(soltar[1]);
      // The child opens the file itself: an flock belongs to the open file description, so this
      // lock conflicts with any separate open in the parent.
      const int fd = ::open(arquivo.c_str(), O_RDWR);
      // _exit ends the child without running the exit handlers and buffers inherited from the test
      // program.
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char c = 1;
      if (::write(pronto[1], &c, 1) != 1) ::_exit(1);
      // Blocks until a byte arrives or the parent closes its end, which reads as 0. Either way the
      // child exits, and the lock goes with it.
      if (::read(soltar[0], &c, 1) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(pronto[1]);
    ::close(soltar[0]);
    soltar_ = soltar[1];
    char c;
    // If the child fails before locking, its exit closes the last write end and this read returns
    // 0, so the check fails instead of hanging.
    EXPECT_EQ(::read(pronto[0], &c, 1), 1);
    ::close(pronto[0]);
  }
  ~Bloqueador() {
    if (soltar_ >= 0) ::close(soltar_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Waits for the child to end, so the lock is gone when this returns.
  void Soltar() {
    char c = 1;
    EXPECT_EQ(::write(soltar_, &c, 1), 1);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int soltar_ = -1;
};

}  // namespace

TEST_F(CTeUtilsTest, LockedFiles) {
  const fs::path arquivo = home / "Retorno.xml";
  fb::writeFileAtomic(arquivo, "<retorno>\r\nok</retorno>");
  EXPECT_FALSE(U::ArquivoBloqueado(arquivo.string()));
  // A file that does not exist counts as not locked.
  EXPECT_FALSE(U::ArquivoBloqueado((home / "nenhum.xml").string()));
  {
    Bloqueador b(arquivo);
    EXPECT_TRUE(U::ArquivoBloqueado(arquivo.string()));
    // Released while the reader waits: it returns the whole file afterwards.
    std::atomic<bool> solto{false};
    // solto is set before the release, so a reader that really waited for the lock must find it
    // true. Setting it afterwards would let the read finish first and fail the check at random.
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      solto = true;
      b.Soltar();
    });
    // Uses the default waiting time, which has to exceed the 300 ms of the thread. The name is
    // relative and in other casing, and the "\r\n" in the content is kept.
    EXPECT_EQ(U::LerArquivoLiberado("retorno.XML"), "<retorno>\r\nok</retorno>");
    EXPECT_TRUE(solto);
    // The thread uses b and solto, so it must end before this block destroys them.
    t.join();
  }
  {
    Bloqueador b(arquivo);
    // The steady clock is not moved by changes of the system time, so the lower bound below holds.
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(erro([&] { U::LerArquivoLiberado(arquivo.string(), 300); }),
              "EqbkCTeException: O arquivo " + arquivo.string() + " continua bloqueado após 300 ms de espera.");
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(300));
  }
  // rfind with position 0 tests for a prefix: only the exception class is fixed here, not the
  // wording.
  EXPECT_EQ(erro([&] { U::LerArquivoLiberado((home / "nenhum.xml").string(), 300); }).rfind("EqbkCTeException: ", 0),
            0u);
}
