// The mail program's arguments and job files, in the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "mailprogram/uPostwickParams.h"
#include "tests/common/TempDir.h"

using namespace postwick;
namespace fs = std::filesystem;

namespace {

// Checks how the mail program turns its command line and its two job files into settings. The
// command line is set through a static call and read back later, so a test sets it before asking
// for arguments or calling Carregar. The parsing tests build a twelve-line text in memory, alter
// it by zero-based index and hand it to InterpretarConfiguracao; only the last test puts files on
// disk, in a temporary folder. The helpers supply a valid text and turn an expected exception into
// its message, so that the exact wording can be compared.
std::string cfg(const std::vector<std::string>& linhas, const std::string& fim = "\r\n") {
  std::string t;
  for (const auto& l : linhas) t += l + fim;
  return t;
}

// The position gives the meaning: index 2 is Porta, 3 Senha, 7 Autenticacao, 8 ConteudoHtml and 11
// EmailDestinatario. Tests replace lines by these indexes, so inserting a line here would shift
// them. The blanks around the password must survive the reading, unlike those around a port.
std::vector<std::string> linhasPadrao() {
  return {"cc@x.com", "cco@x.com", "587", " senha com brancos ", "usuario", "Assunto", "stub", "-1", "0",
          "smtp.x.com", "de@x.com", "para@x.com"};
}

// Only E is caught: an exception of another type escapes and fails the test, so a match proves the
// type as well as the text. When f throws nothing the result is "(nada)", which equals none of the
// expected messages.
template <typename E>
std::string falha(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.message();
  }
  return "(nada)";
}

}  // namespace

TEST(PostwickParams, TheFirstArgumentContainingTheNameGivesTheValue) {
  struct Caso {
    std::vector<std::string> argumentos;
    std::string nome, valor;
  };
  const Caso casos[] = {
      {{"XML=123", "DirXML=Xml", "DirRTM=DANFE", "ArquivoRTM=R.rtm"}, "XML", "123"},
      {{"XML=123", "DirXML=Xml", "DirRTM=DANFE", "ArquivoRTM=R.rtm"}, "DirXML", "Xml"},
      {{"DirXML=Xml", "XML=123"}, "XML", "Xml"},           // the folder argument also contains "XML"
      {{"XML123"}, "XML", "XML123"},                       // no "=": the whole argument
      {{"ArquivoRTM=a=b.rtm"}, "ArquivoRTM", "a=b.rtm"},    // after the first "=" only
      {{"xml=123"}, "XML", ""},                            // case-sensitive
      {{}, "XML", ""},
  };
  for (const auto& c : casos) {
    TPostwickParams::DefinirLinhaComando(c.argumentos);
    // Starting from a leftover value shows that a name that is not found clears the output instead
    // of leaving it untouched.
    std::string v = "resto";
    TPostwickParams::ObterArgumento(c.nome, v);
    EXPECT_EQ(v, c.valor) << c.nome << " of " << c.argumentos.size();
  }
  TPostwickParams::DefinirLinhaComando({"XML=1", "DirXML=X", "DirRTM=D", "ArquivoRTM=R.rtm"});
  RPostwickArgumentos a;
  TPostwickParams::LerArgumentos(a);
  EXPECT_EQ(a.XML + "|" + a.DirXML + "|" + a.DirRTM + "|" + a.ArquivoRTM, "1|X|D|R.rtm");
}

TEST(PostwickParams, TheJobFilesFillTheSettings) {
  auto linhas = linhasPadrao();
  // Byte 0x96 is an en dash in Windows-1252 but a control character in Latin-1, so the expected
  // subject tells the two decodings apart.
  linhas[5] = "Eletr\xF4nica \x96 a\xE7\xE3o";  // Windows-1252 bytes
  RNFeEmailSettings s = TPostwickParams::InterpretarConfiguracao(cfg(linhas), "linha 1\r\nlinha 2", "j.cfg");
  EXPECT_EQ(s.CC, "cc@x.com");
  EXPECT_EQ(s.CCo, "cco@x.com");
  EXPECT_EQ(s.Porta, 587);
  EXPECT_EQ(s.Senha, " senha com brancos ");
  EXPECT_EQ(s.Usuario, "usuario");
  EXPECT_EQ(s.Assunto, "Eletrônica – ação");
  EXPECT_TRUE(s.Autenticacao);
  EXPECT_FALSE(s.ConteudoHtml);
  EXPECT_EQ(s.ServidorSmtp, "smtp.x.com");
  EXPECT_EQ(s.EmailRemetente, "de@x.com");
  EXPECT_EQ(s.EmailDestinatario, "para@x.com");
  // The body had no final line break and gains one.
  EXPECT_EQ(s.Mensagem, "linha 1\r\nlinha 2\r\n");

  // Lines ended by LF alone, a thirteenth line, a UTF-8 file with its mark.
  linhas = linhasPadrao();
  linhas.push_back("a mais");
  s = TPostwickParams::InterpretarConfiguracao(cfg(linhas, "\n"), "\xEF\xBB\xBFol\xC3\xA1\n\nfim\r", "j.cfg");
  EXPECT_EQ(s.EmailDestinatario, "para@x.com");
  // The mark is dropped, and LF and a lone CR both become CR LF: "\n\nfim\r" turns into two
  // breaks, "fim" and one break, with no extra one at the end.
  EXPECT_EQ(s.Mensagem, "olá\r\n\r\nfim\r\n");
  // An empty body stays empty; the closing line break is added only where there is text.
  EXPECT_EQ(TPostwickParams::InterpretarConfiguracao(cfg(linhasPadrao()), "", "j.cfg").Mensagem, "");

  struct Logico {
    std::string texto;
    bool valor;
  };
  // A number is true when it is not zero, so "2.5" is true and "0.0" false; words are accepted in
  // mixed case, and blanks around the value are ignored.
  for (const Logico& c : std::vector<Logico>{{"-1", true}, {"0", false}, {"1", true}, {"TRUE", true}, {"False", false},
                                              {" 0 ", false}, {"0.0", false}, {"2.5", true}}) {
    linhas = linhasPadrao();
    linhas[8] = c.texto;
    EXPECT_EQ(TPostwickParams::InterpretarConfiguracao(cfg(linhas), "m", "j.cfg").ConteudoHtml, c.valor) << c.texto;
  }
  struct Porta {
    std::string texto;
    int valor;
  };
  for (const Porta& c : std::vector<Porta>{{"25", 25}, {" 465 ", 465}, {"-1", -1}, {"+2525", 2525}}) {
    linhas = linhasPadrao();
    linhas[2] = c.texto;
    EXPECT_EQ(TPostwickParams::InterpretarConfiguracao(cfg(linhas), "m", "j.cfg").Porta, c.valor) << c.texto;
  }
}

TEST(PostwickParams, BadJobFilesAreNamedErrors) {
  struct Caso {
    int linha;
    std::string texto, mensagem;
  };
  // The index is zero-based while the message counts from one, so index 2 is reported as "linha
  // 3". The value 99999999999 is made of digits only but exceeds a 32-bit int, and gets the same
  // error as text.
  const Caso casos[] = {
      {2, "abc", "A linha 3 (Porta) do arquivo j.cfg não é um número inteiro: \"abc\"."},
      {2, "", "A linha 3 (Porta) do arquivo j.cfg não é um número inteiro: \"\"."},
      {2, "99999999999", "A linha 3 (Porta) do arquivo j.cfg não é um número inteiro: \"99999999999\"."},
      {2, "25x", "A linha 3 (Porta) do arquivo j.cfg não é um número inteiro: \"25x\"."},
      {7, "talvez",
       "A linha 8 (Autenticacao) do arquivo j.cfg não é um valor lógico (um número, true ou false): \"talvez\"."},
      {8, "", "A linha 9 (ConteudoHtml) do arquivo j.cfg não é um valor lógico (um número, true ou false): \"\"."},
  };
  for (const auto& c : casos) {
    auto linhas = linhasPadrao();
    linhas[c.linha] = c.texto;
    EXPECT_EQ(falha<EPostwickConversaoException>(
                  [&] { TPostwickParams::InterpretarConfiguracao(cfg(linhas), "m", "j.cfg"); }),
              c.mensagem);
  }
  auto linhas = linhasPadrao();
  linhas.resize(6);
  EXPECT_EQ(falha<EPostwickLinhaAusenteException>(
                [&] { TPostwickParams::InterpretarConfiguracao(cfg(linhas), "m", "j.cfg"); }),
            "O arquivo j.cfg tem 6 linhas, e não doze: faltam as linhas 7 a 12.");
  EXPECT_EQ(falha<EPostwickLinhaAusenteException>([&] { TPostwickParams::InterpretarConfiguracao("", "m", "j.cfg"); }),
            "O arquivo j.cfg tem 0 linhas, e não doze: faltam as linhas 1 a 12.");
}

TEST(PostwickParams, TheJobFilesAreDeletedWhateverTheReading) {
  TempDir d;
  // The closing slash is needed because the expected error text joins folder, key and extension
  // directly.
  const std::string pasta = d.path().string() + "/";
  const std::string chave = "35190111222333000181550010000012341000001238";
  // This one command line serves the three Carregar calls below, which take the key, and so the
  // file names, from it.
  TPostwickParams::DefinirLinhaComando({"XML=" + chave, "DirXML=X", "DirRTM=D", "ArquivoRTM=R.rtm"});
  RNFeEmailSettings s;
  RPostwickArgumentos a;

  fb::writeFileAtomic(d / (chave + ".cfg"), cfg(linhasPadrao()));
  fb::writeFileAtomic(d / (chave + ".msg"), "corpo");
  TPostwickParams::Carregar(pasta, s, a);
  EXPECT_EQ(a.XML, chave);
  EXPECT_EQ(s.Mensagem, "corpo\r\n");
  EXPECT_TRUE(fs::is_empty(d.path()));

  // A bad file and a missing file: the other one goes all the same.
  auto linhas = linhasPadrao();
  linhas[2] = "abc";
  fb::writeFileAtomic(d / (chave + ".cfg"), cfg(linhas));
  fb::writeFileAtomic(d / (chave + ".msg"), "corpo");
  EXPECT_THROW(TPostwickParams::Carregar(pasta, s, a), EPostwickConversaoException);
  EXPECT_TRUE(fs::is_empty(d.path()));
  // Only the ".cfg" is written again: the failed call before has already removed the ".msg", which
  // makes it the absent file here.
  fb::writeFileAtomic(d / (chave + ".cfg"), cfg(linhasPadrao()));
  EXPECT_EQ(falha<EPostwickArquivoException>([&] { TPostwickParams::Carregar(pasta, s, a); }),
            "Não foi possível abrir o arquivo " + pasta + chave + ".msg: o arquivo não existe.");
  EXPECT_TRUE(fs::is_empty(d.path()));
}
