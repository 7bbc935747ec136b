// The robot's text logs and small text operations, and the settings report's layout.
#include "robot/LogsRobo.h"
#include "robot/uParametrosXml.h"
#include "robot/uUtilitarios.h"

#include "common/Encoding.h"
#include "common/Paths.h"

#include "AgenteTeste.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace robo;
namespace fs = std::filesystem;

namespace {

// Drops one final line end, so "a\r\nb\r\n" gives two lines and not a third, empty one. An empty
// file still gives one empty line. The conversion to UTF-8 lets the tests compare accented text.
QStringList linhas(const fs::path& p) {
  QString t = QString::fromStdString(fb::textFileToUtf8(fb::readFile(p)));
  t.replace("\r\n", "\n");
  if (t.endsWith('\n')) t.chop(1);
  return t.split('\n');
}

}  // namespace

// The main log is appended to (never rewritten) and, above 3,000 lines, moved to its copy.
TEST(Logs, MainLogIsAppendedAndRotatesAbove3000Lines) {
  TempDir home;
  TLogsRobo logs(home.path(), "fiscobot");
  logs.LogDebugFile("primeira");
  logs.LogDebugFile("segunda ção");
  // Messages are queued, so this has to run before the file is read; without it the lines may not
  // be there yet.
  logs.descarregar();
  QStringList l = linhas(home / "Log_fiscobot.txt");
  ASSERT_EQ(l.size(), 2);
  // Only the end is compared, since the log writes a prefix of its own before each message.
  EXPECT_TRUE(l[0].endsWith(" primeira"));
  EXPECT_TRUE(l[1].endsWith(" segunda ção"));
  // C3 is the first byte of both "ç" and "ã" in UTF-8; in Windows-1252 they are E7 and E3, so
  // finding it would mean the file was written as UTF-8.
  EXPECT_EQ(fb::readFile(home / "Log_fiscobot.txt").find("\xC3"), std::string::npos);  // Windows-1252 on disk

  // A log of 3001 lines written by someone else: the next message moves them to the copy.
  {
    // Opening without append replaces the log, and binary mode keeps CR LF as written. The block
    // closes the file before the logger uses it.
    std::ofstream f(home / "Log_fiscobot.txt", std::ios::binary);
    for (int i = 0; i < 3001; ++i) f << "linha " << i << "\r\n";
  }
  // An older copy is already there, to show that the move replaces it: the copy must then start at
  // "linha 0".
  std::ofstream(home / "Log_fiscobot_01.txt") << "copia antiga\r\n";
  logs.LogDebugFile("nova");
  logs.descarregar();
  EXPECT_EQ(linhas(home / "Log_fiscobot.txt").size(), 1);
  QStringList copia = linhas(home / "Log_fiscobot_01.txt");
  ASSERT_EQ(copia.size(), 3001);
  EXPECT_EQ(copia[0], "linha 0");

  // Lines queued together rotate where the log passes 3000 lines: 2999 written, then 3 more.
  {
    std::ofstream f(home / "Log_fiscobot.txt", std::ios::binary);
    // x makes 3000 lines, which is not yet above the limit; y makes 3001; z then finds the log too
    // long, moves it and starts a new one. The copy therefore ends with x and y.
    for (int i = 0; i < 2999; ++i) f << "linha " << i << "\r\n";
  }
  for (const char* m : {"x", "y", "z"}) logs.LogDebugFile(m);
  logs.descarregar();
  const QStringList copia2 = linhas(home / "Log_fiscobot_01.txt");
  ASSERT_EQ(copia2.size(), 3001);
  EXPECT_TRUE(copia2[2999].endsWith(" x"));
  EXPECT_TRUE(copia2[3000].endsWith(" y"));
  // After the move the log is short again, so w joins z without another rotation.
  logs.LogDebugFile("w");
  logs.descarregar();
  const QStringList l2 = linhas(home / "Log_fiscobot.txt");
  ASSERT_EQ(l2.size(), 2);
  EXPECT_TRUE(l2[0].endsWith(" z")) << l2[0].toStdString();
  EXPECT_TRUE(l2[1].endsWith(" w"));
}

TEST(Logs, MainLogFailureGoesToTheScreen) {
  TempDir home;
  // The folder does not exist, so writing the log fails.
  TLogsRobo logs(home.path() / "nao-existe", "fiscobot");
  QString tela;
  logs.telaErro = [&](const QString& m) { tela = m; };
  logs.LogDebugFile("x");
  // The failure shows up while the queue is written and goes to `telaErro`; no exception may leave
  // this call.
  logs.descarregar();
  EXPECT_TRUE(tela.startsWith("ERRO: Log_Debug_File nivel baixo nao afeta operação. ")) << tela.toStdString();
}

TEST(Logs, ExtendedLogsOnlyWhenSwitchedOnAndHourlyInBatchMode) {
  TempDir home;
  TLogsRobo logs(home.path(), "fiscobot");
  // No switch has been set yet, which counts as off: commands and instabilities write no file,
  // while connection errors are logged regardless.
  logs.LogComandosHttp("a");
  logs.LogInstabilidade("TIPO: ERRO", "12345");
  logs.LogErroConexao("sem rede");
  EXPECT_FALSE(fs::exists(home / "logComandos.log"));
  EXPECT_FALSE(fs::exists(home / "logInstabilidade.log"));
  EXPECT_TRUE(linhas(home / "logErroConexao.log")[0].endsWith(" | sem rede"));

  bool extendidos = true, lote = false;
  // Both switches read the local variables by reference, so changing `lote` further down changes
  // the mode of the same logger.
  logs.logsExtendidos = [&] { return extendidos; };
  logs.arquivosEmLote = [&] { return lote; };
  logs.LogInstabilidade("TIPO: ERRO", "12345");
  logs.LogSpFinalNFE("Query : EXEC", "7");
  EXPECT_TRUE(linhas(home / "logInstabilidade.log")[0].endsWith(" | REGISTRO_NFE: 12345 | TIPO: ERRO"));
  EXPECT_TRUE(linhas(home / "logSpFinalNFE.log")[0].endsWith(" | REGISTRO_NFE: 7 | Query : EXEC"));

  lote = true;
  // One minute before the hour: 60 seconds later the name moves from _06 to _07, so each hour has
  // a file of its own.
  fb::DateTime t{2026, 12, 12, 6, 59, 0};
  EXPECT_EQ(logs.CaminhoLogLocal("logComandos.log", t), home / "localLog" / "logComandos_12-12-26_06.log");
  EXPECT_EQ(logs.CaminhoLogLocal("logComandos.log", t.addSeconds(60)), home / "localLog" / "logComandos_12-12-26_07.log");
  // Every occurrence of the extension text leaves the name.
  EXPECT_EQ(logs.CaminhoLogLocal("a.logb.log", t), home / "localLog" / "ab_12-12-26_06.log");
}

TEST(Utilitarios, FileNamesAndAccents) {
  aplicacao();  // the address lookup runs an event loop
  EXPECT_EQ(NomeArquivoSemExtensao("C:\\Robo\\Fiscobot.exe"), "Fiscobot");
  EXPECT_EQ(NomeArquivoSemExtensao("/opt/robo/fiscobot"), "fiscobot");
  // Only the last extension is removed here, whereas `CaminhoLogLocal` removes each ".log" in the
  // name.
  EXPECT_EQ(NomeArquivoSemExtensao("a.exe.exe"), "a.exe");
  EXPECT_EQ(RemoverAcentos("Homologação Produção ÁÀÃÂ éèê íìî óòôõ úùûü Ç"), "Homologacao Producao AAAA eee iii oooo uuuu C");
  // An empty address and a local port expected to refuse the connection both end in the text
  // "ERRO", not in an exception.
  EXPECT_EQ(ObterIPExterno(""), "ERRO");
  EXPECT_EQ(ObterIPExterno("http://127.0.0.1:1/"), "ERRO");
  EXPECT_EQ(ObterIPLocal("10.1.2.3"), "10.1.2.3");
  EXPECT_FALSE(ObterIPLocal().startsWith("127.0.1."));
}

// A text file written from UTF-8 is the file written from the QString of it: Windows-1252, every
// line end CR LF (a lone CR kept).
TEST(Utilitarios, ATextFileWrittenFromUtf8IsTheOneWrittenFromItsQString) {
  TempDir home;
  // The fourth text mixes LF, lone CR, CR LF and a final CR, where a converter could double or
  // lose one. The last has "€", which Windows-1252 can hold, and an emoji, which it cannot; both
  // writers must treat it alike.
  for (const QString& t : {QString(""), QString("a\nb"), QString("a\r\nb\n"), QString("\n\r\r\n\r"),
                           QString("<Discriminacao>Manutenção ç € 😀</Discriminacao>\r\n\n")}) {
    SCOPED_TRACE(t.toStdString());
    gravarTextoArquivo(home / "qstring.xml", t);
    // Kept in a variable because the view passed below only points at its bytes.
    const QByteArray u = t.toUtf8();
    gravarTextoArquivoUtf8(home / "utf8.xml", std::string_view(u.constData(), static_cast<std::size_t>(u.size())));
    EXPECT_EQ(fb::readFile(home / "utf8.xml"), fb::readFile(home / "qstring.xml"));
  }
}

TEST(Utilitarios, RecipientXmlAndLogoParameters) {
  TempDir home;
  // A missing recipient file gives an empty text, while `LerArquivoXML` below shows a message and
  // also raises.
  EXPECT_EQ(LerXmlDestinatario(home.path(), "1-nfe.xml"), "");
  fs::create_directories(home / "XmlDestinatario");
  std::ofstream(home / "XmlDestinatario" / "1-nfe.xml") << "<nfeProc/>";
  EXPECT_EQ(LerXmlDestinatario(home.path(), "1-nfe.xml"), "<nfeProc/>");
  QString tela;
  EXPECT_THROW(LerArquivoXML(QString::fromStdString((home / "x.xml").string()), [&](const QString& m) { tela = m; }),
               std::runtime_error);
  EXPECT_EQ(tela, "Não foi possível encontrar o arquivo .Verifique se arquivo Existe.");
  GravarParametrosLogo(home.path(), "");
  EXPECT_EQ(fb::readFile(home / "parametros_logo.txt"), "LOGO_PARCEIRO=\r\n");
  // The second call replaces the file: the empty setting written before is gone.
  GravarParametrosLogo(home.path(), "parceiro.bmp");
  EXPECT_EQ(fb::readFile(home / "parametros_logo.txt"), "LOGO_PARCEIRO=" + (home / "LOGOS_PARCEIRO").string() + "/parceiro.bmp\r\n");
}

TEST(Relatorio, LayoutEscapingAndNoPassword) {
  QMap<QString, QString> v;
  v["AmbienteSefaz"] = "Producao";
  // Holds the characters that would break the XML, to see them escaped.
  v["UserBD"] = "sa & <admin>";
  v["InfCplMaxCol"] = "68";
  const QString xml = gerarXmlParametros(v);
  const QStringList l = xml.split("\r\n");
  EXPECT_EQ(l[0], "<ParametrosZizuZiz>");
  EXPECT_EQ(l[2], "      <NomeAplicativo>Fiscobot.EXE</NomeAplicativo>");
  EXPECT_TRUE(l.contains("      <AmbienteSefaz>Producao</AmbienteSefaz>"));
  EXPECT_TRUE(l.contains("      <UserBD>sa &amp; &lt;admin&gt;</UserBD>"));
  EXPECT_TRUE(l.contains("           <InfCplMaxCol>68</InfCplMaxCol>"));
  // No password is put in `v`; the element is still written, empty.
  EXPECT_TRUE(l.contains("        <Pass></Pass>"));
  EXPECT_TRUE(l.contains("<IBGE3550308>SAOPAULO</IBGE3550308><IBGE3548500>SANTOS</IBGE3548500><IBGE3543402>RibeiraoPreto</IBGE3543402>"));
  EXPECT_TRUE(comandosAceitos().endsWith("<Pendentes>PROCESSAR_PENDENTES</Pendentes><Teste>TESTAR_ROBO</Teste>"));
  // Counts closing tags, one for each command, so adding or removing a command means changing this
  // number.
  EXPECT_EQ(comandosAceitos().count("</"), 33);
  // The text ends with CR LF, so the split leaves one piece after the closing tag.
  EXPECT_EQ(l[l.size() - 2], "</ParametrosZizuZiz>");
}
