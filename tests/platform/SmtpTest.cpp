/*
 * Sends mail through EnviarEmail to a local SMTP server and checks what arrived, or which error
 * came back. The server writes each message to a numbered JSON file in a folder under the test's
 * home, and the tests search that file as plain text. A test starts the server first, because the
 * mailer needs its port. The last test needs no server and calls the address-list parser directly.
 */
#include <fstream>

#include "common/Paths.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstFamilies.h"
#include "platform/server/SmtpMailer.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestServers.h"

using namespace fb::platform;
namespace fs = std::filesystem;

// The server's output folder and the reader of its files share out(), so a test with two servers
// has one mailbox for both.
class SmtpTest : public PlatformTest {
 protected:
  // Makes the output folder, then starts the server in the given mode; the extra arguments go
  // last.
  std::unique_ptr<TestServer> sink(const std::string& mode, bool auth, const std::vector<std::string>& extra = {}) {
    fs::create_directories(out());
    std::vector<std::string> args = {"--mode", mode, "--out", out().string(), "--cert", pki->serverCert().string(),
                                     "--key", pki->serverKey().string()};
    // The same user and password as in mailer(); the two must change together, or the logins that
    // should succeed are refused.
    if (auth) args.insert(args.end(), {"--auth", "--user", "robo@empresa.com.br", "--password", "s3nh@-smtp"});
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<TestServer>("tests/platform/servers/smtp_sink.py", args);
  }
  fs::path out() const { return home / "caixa"; }
  // Returns the JSON unparsed, so a quote or line break inside a message appears in its escaped
  // form and must be searched for that way.
  std::string received(int n = 1) const { return fb::readFile(out() / (std::to_string(n) + ".json")); }

  // The credentials are filled in even when auth is false, and both copy addresses are set, so a
  // send has two recipients beyond those passed to EnviarEmail.
  TqbkNFeKarstX mailer(const std::string& host, int port, bool auth) {
    TqbkNFeKarstX s;
    auto& e = s.EmailSettings();
    e.ServidorSmtp = host;
    e.Porta = port;
    e.Autenticacao = auth;
    e.Usuario = "robo@empresa.com.br";
    e.Senha = "s3nh@-smtp";
    e.EmailRemetente = "robo@empresa.com.br";
    e.Assunto = "DANFE E XML DO DESTINATÁRIO";
    e.Mensagem = "Segue a nota fiscal.";
    e.CC = "copia@cliente.com.br";
    e.CCo = "oculta@empresa.com.br";
    e.TimeOut = 10000;
    return s;
  }
};

TEST_F(SmtpTest, StartTlsWithAuthenticationAndAttachments) {
  auto srv = sink("starttls", true);
  fb::writeFileAtomic(home / "nota.xml", "<nfeProc/>");
  fb::writeFileAtomic(home / "danfe.pdf", "%PDF-1.4 teste");
  auto s = mailer("127.0.0.1", srv->port(), true);
  s.EmailSettings().ConteudoHtml = true;
  // The comma stands inside the quoted name; if it split the entry, the copy address would not
  // come out right below.
  s.EmailSettings().CC = "\"Cópia, Cliente\" <copia@cliente.com.br>";
  // Recipients are separated by ";", attachments by line breaks, and the break after the last file
  // adds no attachment.
  s.EnviarEmail("cliente@cliente.com.br; outro@cliente.com.br",
                (home / "nota.xml").string() + "\r\n" + (home / "danfe.pdf").string() + "\r\n");
  std::string r = received();
  EXPECT_NE(r.find("\"tls\": true"), std::string::npos) << r;
  EXPECT_NE(r.find("\"user\": \"robo@empresa.com.br\""), std::string::npos);
  for (const char* rcpt : {"<cliente@cliente.com.br>", "<outro@cliente.com.br>", "<copia@cliente.com.br>", "<oculta@empresa.com.br>"})
    EXPECT_NE(r.find(rcpt), std::string::npos) << rcpt;
  // The hidden address is among the recipients checked above, yet no such header may appear
  // anywhere in the record.
  EXPECT_EQ(r.find("Bcc"), std::string::npos) << "blind copies only in the envelope";
  EXPECT_NE(r.find("Cc: copia@cliente.com.br"), std::string::npos);
  EXPECT_NE(r.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(r.find("text/html; charset=UTF-8"), std::string::npos);
  EXPECT_NE(r.find("Content-Type: application/xml"), std::string::npos);
  EXPECT_NE(r.find("Content-Type: application/pdf"), std::string::npos);
  // The C++ literal stands for a backslash before each quote, as JSON writes them.
  EXPECT_NE(r.find("filename=\\\"danfe.pdf\\\""), std::string::npos) << r;
}

TEST_F(SmtpTest, ImplicitTlsAndPlainWithoutCredentials) {
  {
    auto srv = sink("implicit", true);
    auto s = mailer("smtps://127.0.0.1", srv->port(), true);
    s.EnviarEmail("cliente@cliente.com.br", "");
    EXPECT_NE(received().find("\"tls\": true"), std::string::npos);
  }
  // A 1.json left by the TLS send could otherwise be read as the result of the plain one.
  fs::remove_all(out());
  auto srv = sink("plain", false);
  auto s = mailer("127.0.0.1", srv->port(), false);
  // A long accented subject goes in several encoded words, none longer than 75 characters, and
  // reads back whole.
  const std::string assunto = "NF-e nº 000012345 da EMPRESA DE COMÉRCIO E SERVIÇOS LTDA — DANFE e XML do destinatário";
  s.EmailSettings().Assunto = assunto;
  s.EnviarEmail("cliente@cliente.com.br", "");
  std::string r = received();
  EXPECT_NE(r.find("\"tls\": false"), std::string::npos);
  // The mailer had a user and password set, so null shows that they were not sent.
  EXPECT_NE(r.find("\"user\": null"), std::string::npos);
  EXPECT_NE(r.find("\"subject\": \"" + assunto + "\""), std::string::npos) << r;
  // The escaped search text is the four characters backslash, r, backslash, n, which end the
  // header line in the JSON.
  auto a = r.find("Subject: "), b = r.find("\\r\\n", a);
  ASSERT_NE(a, std::string::npos);
  // 9 is the length of "Subject: ". An encoded word spends 12 of its 75 characters on "=?UTF-8?B?"
  // and "?=", which leaves 60 of base64, or 45 bytes of text; this subject is longer, so it needs
  // several.
  auto words = fb::split(r.substr(a + 9, b - a - 9), ' ');
  EXPECT_GT(words.size(), 1u);
  for (const auto& w : words) EXPECT_LE(w.size(), 75u) << w;
}

TEST_F(SmtpTest, RefusalsAndBadInput) {
  auto plainAuth = sink("plain", true);
  auto refusing = sink("starttls", true, {"--refuse-rcpt", "recusado"});
  // Each send is wrapped in a function so that it runs inside the try of the loop; the functions
  // hold the servers by reference.
  struct Case {
    std::function<void()> run;
    std::string expected;
  } cases[] = {
      // A server that offers no STARTTLS never gets the password.
      {[&] { mailer("127.0.0.1", plainAuth->port(), true).EnviarEmail("a@b.com", ""); }, "não oferece conexão segura"},
      {[&] {
         auto s = mailer("127.0.0.1", refusing->port(), true);
         s.EmailSettings().Senha = "senha-errada-999";
         s.EnviarEmail("a@b.com", "");
       },
       // The server's reply says why it refused.
       "Autenticação recusada pelo servidor SMTP 127.0.0.1:" + std::to_string(refusing->port()) +
           " para o usuário robo@empresa.com.br: 535 authentication failed"},
      // The server's own answer is named.
      {[&] { mailer("127.0.0.1", refusing->port(), true).EnviarEmail("recusado@b.com", ""); },
       "recusou o e-mail (código 550): 550 mailbox unavailable"},
      {[&] {
         auto s = mailer("127.0.0.1", refusing->port(), true);
         // Written as it stands, the line break would start a Bcc header of its own.
         s.EmailSettings().Assunto = "Assunto\r\nBcc: vitima@x.com";
         s.EnviarEmail("a@b.com", "");
       },
       "não pode conter quebras de linha"},
      {[&] { mailer("127.0.0.1", refusing->port(), true).EnviarEmail("a@b.com\r\nRCPT TO:<x@y>", ""); }, "quebra de linha"},
      {[&] { mailer("127.0.0.1", refusing->port(), true).EnviarEmail("a@b.com", (home / "falta.pdf").string()); },
       "Arquivo anexo não encontrado"},
      {[&] { mailer("127.0.0.1", 1, false).EnviarEmail("a@b.com", ""); }, "Não foi possível conectar ao servidor SMTP"},
  };
  for (auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.expected;
    } catch (const EKarstError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
      // Neither the right password nor the wrong one may show up in an error message.
      EXPECT_EQ(msg.find("s3nh@-smtp"), std::string::npos) << msg;
      EXPECT_EQ(msg.find("senha-errada-999"), std::string::npos) << msg;
    }
  }
  // Both servers write here, so this covers all the cases, also the refused recipient, whose copy
  // addresses got nothing either.
  EXPECT_FALSE(fs::exists(out() / "1.json")) << "nothing was delivered";
}

// A "," or ";" inside a quoted display name (where "\\" escapes) or inside angle brackets
// separates nothing; a NUL in a list is named as what it is.
TEST(SmtpAddressList, QuotedDisplayNamesAndAngleAddresses) {
  // Covers an escaped quote inside a name, an address inside quotes that counts as part of the
  // name, and empty entries, which are skipped.
  struct Ok {
    std::string list;
    std::vector<std::string> addresses;
  } oks[] = {
      {"\"Nome, Falso\" <a@b.com>", {"a@b.com"}},
      {"\"Silva; Ana \\\"Aninha\\\", ME\" <ana@x.com.br>, c@d.com; Fulano <e@f.com>", {"ana@x.com.br", "c@d.com", "e@f.com"}},
      {"\"a <b@c.com>, d\" <d@e.com>", {"d@e.com"}},
      {" a@b.com ;; , ", {"a@b.com"}},
  };
  for (const Ok& c : oks) {
    // Caught here so that a list wrongly refused is reported by its text and the remaining ones
    // still run.
    try {
      EXPECT_EQ(parseAddressList(c.list), c.addresses) << c.list;
    } catch (const EKarstError& e) {
      ADD_FAILURE() << c.list << ": " << e.what();
    }
  }
  struct Bad {
    std::string list;
    std::string expected;
  } bads[] = {
      {"\"Nome, Falso <a@b.com>", "aspas não fechadas"},
      {"Nome, Falso <a@b.com>", "inválido: \"Nome\""},
      {std::string("a@b.com\0, c@d.com", 17), "caractere nulo (NUL) não é aceito: \"a@b.com\\0, c@d.com\""},
      {"a@b.com\r\nRCPT TO:<x@y>", "quebra de linha"},
  };
  for (const Bad& c : bads) {
    try {
      parseAddressList(c.list);
      ADD_FAILURE() << c.expected;
    } catch (const EKarstError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}
