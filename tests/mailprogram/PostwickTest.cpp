// The mail program run as the robot runs it, against the layer's SMTP sink.
#include <gtest/gtest.h>

#include <functional>

#include "tests/mailprogram/PostwickTeste.h"

using namespace postwickteste;
namespace fs = std::filesystem;

namespace {

// Runs the real mail program as a separate process and judges it by what can be seen from outside:
// its output line, exit code, the messages the sink kept, the error log and the files left behind.
// A test starts a sink first, because the job needs its port, then writes the job files, runs the
// program and reads the results. The sink's folder belongs to the fixture, so message counts add
// up over the runs of one test. The program deletes the job files it reads, so they are written
// again before a new run.
std::string semCR(std::string t) { return fb::replaceAll(t, "\r", ""); }

// The "-" sends the text to standard output, where Processo collects it. The exit code is not
// looked at: if the conversion fails the text is empty and the caller's search for the key fails.
std::string textoDoPdf(const fs::path& pdf) {
  Processo p("/usr/bin/pdftotext", {pdf.string(), "-"}, {});
  return p.esperar().saida;
}

// With the error code passed, a folder that does not exist gives an empty iteration, and so an
// empty text, instead of an exception.
std::string logsDeErro(const fs::path& home) {
  std::string t;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home / "LogErro", ec)) t += fb::readFile(e.path());
  return t;
}

// A folder that was never created counts as empty, so a test can check a working folder whether or
// not the program had reason to make it.
bool vazia(const fs::path& pasta) {
  std::error_code ec;
  return !fs::exists(pasta, ec) || fs::is_empty(pasta, ec);
}

// The fixture is built anew for each test, so homes, sink folders and message numbers are not
// shared between tests.
class PostwickTest : public ::testing::Test, public Ambiente {
 protected:
  bool jobPresente(const std::string& k, const char* ext) const { return fs::exists(pastaJobs() / (k + ext)); }
};

}  // namespace

TEST_F(PostwickTest, ARobotJobDeliversTheNoteAndItsDanfe) {
  auto srv = caixaSmtp();
  gravar(chave, job(srv->port()));
  Resultado r = executar(argumentosRobo(chave));
  EXPECT_EQ(r.saida, kSucesso);
  EXPECT_EQ(r.erros, "");
  EXPECT_EQ(r.codigo, 0);
  ASSERT_EQ(recebidas(), 1);

  auto m = mensagem(1);
  EXPECT_TRUE(m["tls"].get<bool>());
  EXPECT_EQ(m["user"], kUsuario);
  // The envelope carries the hidden copy along with the other two recipients, while the headers
  // checked next must not reveal it.
  EXPECT_EQ(m["rcpt"], nlohmann::json({"<cliente@cliente.com.br>", "<copia@cliente.com.br>", "<oculta@empresa.com.br>"}));
  for (const auto& h : m["headers"]) EXPECT_NE(fb::lower(h.get<std::string>()), "bcc");
  EXPECT_EQ(m["subject"], "Nota Fiscal Eletrônica – Ação nº 1234");
  EXPECT_EQ(m["body_type"], "text/plain");
  EXPECT_EQ(semCR(m["body"]), "Prezado cliente,\nsegue a nota fiscal eletrônica.\n");
  ASSERT_EQ(m["anexos"].size(), 2u) << m.dump();
  EXPECT_EQ(m["anexos"][0]["nome"], chave + "-nfe.xml");
  EXPECT_EQ(fb::readFile(m["anexos"][0]["arquivo"].get<std::string>()), nota);
  EXPECT_EQ(m["anexos"][1]["nome"], chave + ".pdf");
  EXPECT_EQ(m["anexos"][1]["tipo"], "application/pdf");
  // Only the digits are compared, so blanks or line breaks within the printed key do not matter.
  const std::string texto = textoDoPdf(m["anexos"][1]["arquivo"].get<std::string>());
  EXPECT_NE(fb::onlyDigits(texto).find(chave), std::string::npos) << texto.substr(0, 400);

  EXPECT_FALSE(jobPresente(chave, ".cfg"));
  EXPECT_FALSE(jobPresente(chave, ".msg"));
  EXPECT_TRUE(vazia(tmp));
  EXPECT_TRUE(vazia(home / "temp"));

  // An HTML body whose file has no final line break, Booleans as words, the template named in
  // another letter case: the body still ends with a line break.
  Job j = job(srv->port());
  // Index 7 is Autenticacao and index 8 ConteudoHtml, so this job still logs in and now sends
  // HTML.
  j.cfg[7] = "True";
  j.cfg[8] = "-1";
  j.msg = "<p>Olá, segue a nota.</p>";
  gravar(chave, j);
  r = executar(argumentosRobo(chave, "retrato.RTM"));
  EXPECT_EQ(r.saida, kSucesso);
  EXPECT_EQ(r.codigo, 0);
  // The sink is the same one, so the count goes from 1 to 2 and the new message is number 2.
  ASSERT_EQ(recebidas(), 2);
  m = mensagem(2);
  EXPECT_EQ(m["body_type"], "text/html");
  EXPECT_EQ(m["body"], "<p>Olá, segue a nota.</p>\r\n");
  EXPECT_EQ(m["anexos"].size(), 2u);
  EXPECT_TRUE(vazia(tmp));
  EXPECT_TRUE(vazia(home / "temp"));
}

TEST_F(PostwickTest, EachFailureIsOneErrorLineAndNothingIsSent) {
  auto srv = caixaSmtp({"--refuse-rcpt", "recusado"});
  // This second sink offers no STARTTLS. It writes to the same folder as the first, so recebidas()
  // would also count a message that reached it.
  auto semTls = caixaSmtp({}, "plain");
  // Another key of the same length, made by changing the last digit: a final 9 becomes 0, and
  // another digit becomes 9. No recipient XML exists under it.
  const std::string outra = chave.substr(0, 43) + (chave.back() == '9' ? "0" : "9");
  const std::string cfg = (pastaJobs() / (chave + ".cfg")).string();
  const std::string danfe = (home / "DANFE").string() + "/";
  const std::string envio = "Erro ao enviar e-mail ao destinatário: ";

  struct Caso {
    std::string nome;
    // A null function leaves the standard job as it is.
    std::function<void(Job&)> ajustar;   // the job written for the key
    // Left empty, this stands for the robot's usual arguments with the fixture's own key.
    std::vector<std::string> argumentos;
    std::string mensagem, classe;
    bool semCfg = false;
    std::string causa{};  // the mail layer's reason, after the message in parentheses
  };
  const std::string cls = "EqbkNFeEnviarNotaDestinatarioException";
  // The expected texts hold full paths, so they are built from this run's home. In the case with a
  // line break in the template name, the break comes out as a blank, which keeps the error on one
  // line.
  const std::vector<Caso> casos = {
      {"recusa", [](Job& j) { j.cfg[11] = "recusado@cliente.com.br"; }, {}, envio + "recusado@cliente.com.br", cls, false,
       "recusou o e-mail"},
      {"senha errada", [](Job& j) { j.cfg[3] = "outra-senha"; }, {}, envio + "cliente@cliente.com.br", cls, false,
       "Autenticação recusada"},
      {"sem STARTTLS", [&](Job& j) { j.cfg[2] = std::to_string(semTls->port()); }, {}, envio + "cliente@cliente.com.br", cls,
       false, "não oferece conexão segura (STARTTLS)"},
      {"sem .cfg", nullptr, {}, "Não foi possível abrir o arquivo " + cfg + ": o arquivo não existe.",
       "EPostwickArquivoException", true},
      {"onze linhas", [](Job& j) { j.cfg.pop_back(); }, {},
       "O arquivo " + cfg + " tem 11 linhas, e não doze: falta a linha 12 (EmailDestinatario).",
       "EPostwickLinhaAusenteException"},
      {"porta", [](Job& j) { j.cfg[2] = "abc"; }, {},
       "A linha 3 (Porta) do arquivo " + cfg + " não é um número inteiro: \"abc\".", "EPostwickConversaoException"},
      {"lógico", [](Job& j) { j.cfg[8] = "talvez"; }, {},
       "A linha 9 (ConteudoHtml) do arquivo " + cfg + " não é um valor lógico (um número, true ou false): \"talvez\".",
       "EPostwickConversaoException"},
      {"sem XML", nullptr, argumentosRobo(outra), "Xml da NFe: " + outra + " na pasta XMLDestinatário não encontrado.",
       "EqbkNFeException"},
      {"sem modelo", nullptr, argumentosRobo(chave, "Nada.rtm"),
       "Arquivo de Modelo Retrato não encontrado: \"" + danfe + "Nada.rtm\"", "EqbkNFeException"},
      {"modelo com quebra", nullptr, argumentosRobo(chave, "Retrato\n.rtm"),
       "Arquivo de Modelo Retrato não encontrado: \"" + danfe + "Retrato .rtm\"", "EqbkNFeException"},
      // "DirXML=" first: its value is taken for the key, whose job files do not exist.
      {"DirXML primeiro", nullptr, {"DirXML=XmlDestinatario", "XML=" + chave, "DirRTM=DANFE", "ArquivoRTM=Retrato.rtm"},
       "Não foi possível abrir o arquivo " + (pastaJobs() / "XmlDestinatario.cfg").string() + ": o arquivo não existe.",
       "EPostwickArquivoException"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Job j = job(srv->port());
    if (c.ajustar) c.ajustar(j);
    const auto args = c.argumentos.empty() ? argumentosRobo(chave) : c.argumentos;
    // The job is written under the key the arguments name, so the run with the other key gets past
    // its job files and fails only at the note's XML. When "DirXML=" comes first the job goes
    // under the fixture's key, which that run does not look for.
    const std::string k = args[0].starts_with("XML=") ? args[0].substr(4) : chave;
    gravar(k, j);
    if (c.semCfg) fs::remove(pastaJobs() / (k + ".cfg"));
    Resultado r = executar(args);
    // Without a cause the whole line is compared. With one, the text in parentheses is longer than
    // the fragment given, so the start, the end and the fragment are checked apart.
    if (c.causa.empty()) {
      EXPECT_EQ(r.saida, "Erro durante envio | " + c.mensagem + " | " + c.classe + "\n");
    } else {
      EXPECT_TRUE(r.saida.starts_with("Erro durante envio | " + c.mensagem + " (")) << r.saida;
      EXPECT_TRUE(r.saida.ends_with(") | " + c.classe + "\n")) << r.saida;
      EXPECT_NE(r.saida.find(c.causa), std::string::npos) << r.saida;
    }
    EXPECT_EQ(r.erros, "");
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(recebidas(), 0);
    if (c.nome == "DirXML primeiro") {
      EXPECT_TRUE(jobPresente(k, ".cfg"));  // not this run's job: left alone
      // Removed by hand here, since the check below expects the folder empty after each case and
      // the program did not touch these files.
      fs::remove(pastaJobs() / (k + ".cfg"));
      fs::remove(pastaJobs() / (k + ".msg"));
    }
    EXPECT_TRUE(vazia(pastaJobs())) << "a job file was left";
    EXPECT_TRUE(vazia(tmp));
    EXPECT_TRUE(vazia(home / "temp"));
  }
  const std::string logs = logsDeErro(home);
  EXPECT_NE(logs.find(cls + " : " + envio + "recusado@cliente.com.br"), std::string::npos) << logs;
  // Neither the right password nor the wrong one sent by a case above may appear in the error log.
  for (const char* senha : {kSenha, "outra-senha"}) {
    EXPECT_EQ(logs.find(senha), std::string::npos);
  }

  // A key that is not a plain file name: nothing is read nor deleted.
  fb::writeFileAtomic(home / "x.cfg", "fora");
  fb::writeFileAtomic(home / "x.msg", "fora");
  // From the job folder, "../x" leads to x.cfg and x.msg in the home, the two files just written,
  // so their survival shows that the key was rejected before it was used as a path.
  for (const std::string k : {"../x", "a/b", "a\\b", ""}) {
    SCOPED_TRACE(k);
    Resultado r = executar({"XML=" + k, "DirXML=XmlDestinatario", "DirRTM=DANFE", "ArquivoRTM=Retrato.rtm"});
    EXPECT_EQ(r.saida, "Erro durante envio | A chave \"" + k +
                           "\" não é um nome de arquivo simples: nenhum arquivo do envio foi lido. | "
                           "EPostwickChaveInvalidaException\n");
    EXPECT_EQ(r.codigo, 1);
  }
  EXPECT_TRUE(fs::exists(home / "x.cfg"));
  EXPECT_TRUE(fs::exists(home / "x.msg"));
  EXPECT_EQ(recebidas(), 0);
}

// A connection lost during the exchange is no refusal: the error says at which step, and whether
// the message may already have been delivered (a resend would then duplicate it).
TEST_F(PostwickTest, ALostConnectionSaysItsStepAndWhetherTheMessageMayHaveGone) {
  const std::string inicio = "Erro durante envio | Erro ao enviar e-mail ao destinatário: cliente@cliente.com.br (";
  struct Caso {
    std::string queda, causa;
    int recebidas;  // messages the sink kept so far
  };
  // The order counts, because the number of messages is cumulative. The drop at the recipients
  // leaves 0 in the sink; the drop after the data leaves 1, since the sink had already kept that
  // message. Swapped, the recipients case would find 1 instead of 0.
  const Caso casos[] = {
      {"rcpt", "conexão perdida nos destinatários (RCPT TO), o e-mail não foi entregue", 0},
      {"data-end", "conexão perdida depois do envio da mensagem: pode ter sido entregue", 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.queda);
    auto srv = caixaSmtp({"--drop-at", c.queda});
    gravar(chave, job(srv->port()));
    Resultado r = executar(argumentosRobo(chave));
    EXPECT_TRUE(r.saida.starts_with(inicio)) << r.saida;
    EXPECT_NE(r.saida.find(c.causa), std::string::npos) << r.saida;
    EXPECT_EQ(r.saida.find("recusou"), std::string::npos) << r.saida;
    EXPECT_EQ(recebidas(), c.recebidas);
  }
}

// An address that is none is refused before anything is sent; a control character of the subject
// travels encoded, never raw in the header.
TEST_F(PostwickTest, BadAddressesAreRefusedAndControlCharactersOfTheSubjectEncoded) {
  auto srv = caixaSmtp();
  // Each address breaks a different rule: no domain, no local part, an empty domain label, a blank
  // inside, and a label that begins with a hyphen.
  for (const char* endereco : {"a@", "@b.com", "a@b..com", "a b@c.com", "a@-b.com"}) {
    SCOPED_TRACE(endereco);
    Job j = job(srv->port());
    j.cfg[11] = endereco;
    gravar(chave, j);
    Resultado r = executar(argumentosRobo(chave));
    EXPECT_TRUE(r.saida.starts_with(std::string("Erro durante envio | Erro ao enviar e-mail ao destinatário: ") + endereco))
        << r.saida;
    EXPECT_NE(r.saida.find(std::string("Endereço de e-mail inválido: \"") + endereco + "\""), std::string::npos)
        << r.saida;
  }
  EXPECT_EQ(recebidas(), 0);
  Job j = job(srv->port());
  // A hexadecimal escape takes in as many hexadecimal digits as follow it, so the blank after \x01
  // is needed to keep "1234" out of the escape.
  j.cfg[5] = "Nota\x01 1234\x1b";
  gravar(chave, j);
  EXPECT_EQ(executar(argumentosRobo(chave)).saida, kSucesso);
  ASSERT_EQ(recebidas(), 1);
  const auto m = mensagem(1);
  // The mail reader's decoded view must give the control characters back unchanged; the raw data
  // is then searched to show that they did not travel as such.
  EXPECT_EQ(m["subject"], "Nota\x01 1234\x1b");
  const std::string bruto = nlohmann::json::parse(fb::readFile(caixa / "1.json"))["data"];
  EXPECT_EQ(bruto.find('\x01'), std::string::npos);
  EXPECT_NE(bruto.find("Subject: =?UTF-8?B?"), std::string::npos) << bruto;
}

TEST_F(PostwickTest, TenJobsAtOnceHalfRefused) {
  auto srv = caixaSmtp({"--refuse-rcpt", "recusado"});
  std::vector<std::string> chaves;
  std::vector<std::unique_ptr<Processo>> processos;
  for (int i = 0; i < 10; ++i) {
    // The first 42 characters plus a number from 10 to 19 keep the key at 44 and make it unique: i
    // = 3 ends in "13". The note's XML has to be stored under each of these keys too.
    chaves.push_back(chave.substr(0, 42) + std::to_string(10 + i));
    escreverNota(chaves.back());
    Job j = job(srv->port());
    // Odd jobs go to an address the sink refuses and even ones to an accepted one: 3 gives
    // recusado3@ and 4 gives cliente4@.
    j.cfg[11] = (i % 2 ? "recusado" : "cliente") + std::to_string(i) + "@cliente.com.br";
    gravar(chaves.back(), j);
  }
  // All ten are started before the first is waited for; waiting inside this loop would run them
  // one after another and test no concurrency. Output not yet read stays in each process's pipe.
  for (const auto& k : chaves) processos.push_back(iniciar(argumentosRobo(k)));
  for (int i = 0; i < 10; ++i) {
    Resultado r = processos[i]->esperar();
    if (i % 2)
      EXPECT_TRUE(r.saida.starts_with("Erro durante envio | Erro ao enviar e-mail ao destinatário: recusado" +
                                      std::to_string(i) + "@cliente.com.br (") &&
                  r.saida.ends_with(") | EqbkNFeEnviarNotaDestinatarioException\n"))
          << r.saida;
    else
      EXPECT_EQ(r.saida, kSucesso);
    EXPECT_EQ(r.erros, "");
    // The remainder is also the expected exit code: 1 for the refused odd jobs, 0 for the even
    // ones.
    EXPECT_EQ(r.codigo, i % 2);
  }
  ASSERT_EQ(recebidas(), 5);
  std::string destinos;
  // Which job becomes which message number depends on timing, so the five files are joined and
  // each accepted address is searched for in the whole.
  for (int n = 1; n <= 5; ++n) destinos += fb::readFile(caixa / (std::to_string(n) + ".json"));
  for (int i = 0; i < 10; i += 2) EXPECT_NE(destinos.find("<cliente" + std::to_string(i) + "@"), std::string::npos);

  // Whole entries only, at least one for each refused job.
  const std::string log = semCR(fb::readFile(home / "LogErro" / "nfe_exception.log"));
  // Entries written at the same time by several processes must not mix: a line broken by another
  // writer would lose its opening bracket or its " : " separator.
  for (const auto& linha : fb::split(log, '\n')) {
    if (linha.empty()) continue;
    EXPECT_TRUE(linha.starts_with("[")) << linha;
    EXPECT_NE(linha.find(" : "), std::string::npos) << linha;
  }
  for (int i = 1; i < 10; i += 2)
    EXPECT_NE(log.find("recusado" + std::to_string(i) + "@cliente.com.br (O servidor SMTP"), std::string::npos) << log;
  EXPECT_TRUE(vazia(pastaJobs()));
  EXPECT_TRUE(vazia(tmp));
  EXPECT_TRUE(vazia(home / "temp"));
}
