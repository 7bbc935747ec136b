// The e-mail of an MDF-e's recipient XML to the layer's SMTP sink (STARTTLS, login): the manifest's
// XML and its DAMDFE PDF, the events' files under the manifest's key, the other attachments, the
// checks that stop a send before anything goes out, and the temporary files left behind (none).
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "common/Digest.h"
#include "platform/report/ReportRenderer.h"
#include "tests/mdfe/MDFeDamdfeTeste.h"
#include "tests/platform/SmtpSinkMensagens.h"
#include "tests/platform/TestServers.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;
namespace mr = mdferequests;

namespace {

// Runs real sends from the component to a local SMTP sink and judges them by what the sink stored.
// SetUp starts the sink with a certificate and a login, then points the e-mail settings at its
// port with the same login. The sink's output folder holds one JSON file per accepted message,
// numbered from 1, and the helpers count, parse and unpack those files. The tests share the
// settings object within a case, so a flag set for one send holds for the next until it is
// changed.
class MDFeEmail : public mdfeteste::ComDamdfe {
 protected:
  static void SetUpTestSuite() { fb::report::ensureGuiApplication(); }
  void SetUp() override {
    ComDamdfe::SetUp();
    fs::create_directories(caixa());
    const auto& pki = testpki::sharedPki();
    // The user and password here must equal Usuario and Senha below, or the login fails. The word
    // given to --refuse-rcpt is the one the refused address of the first test carries.
    sink = std::make_unique<TestServer>(
        "tests/platform/servers/smtp_sink.py",
        std::vector<std::string>{"--mode", "starttls", "--out", caixa().string(), "--cert", pki.serverCert().string(),
                                 "--key", pki.serverKey().string(), "--auth", "--user", "robo@transportadora.com.br",
                                 "--password", "s3nh@-smtp", "--refuse-rcpt", "recusado"});
    auto& e = mdfe.EmailSettings();
    e.ServidorSmtp = "127.0.0.1";
    // The port is known only once the sink exists, so the sink is created before the settings are
    // filled.
    e.Porta = sink->port();
    e.Autenticacao = true;
    e.Usuario = "robo@transportadora.com.br";
    e.Senha = "s3nh@-smtp";
    e.EmailRemetente = "robo@transportadora.com.br";
    e.EmailDestinatario = "cliente@cliente.com.br";
    e.Assunto = "DAMDFE E XML DO DESTINATÁRIO";
    e.Mensagem = "Segue o manifesto.";
    e.TimeOut = 10000;
    // A real renderer takes the place of a recording one, because the tests look at the bytes of
    // the PDF that is attached.
    auto renderizador = std::make_shared<fb::report::ReportRenderer>(programa);
    renderizador->SetLogger([](const std::string&) {});
    mdfe.ObterKarstX().SetReportRenderer(renderizador);
  }
  void TearDown() override {
    // The sink was handed a folder under tmp, so it ends before the base fixture is torn down.
    sink.reset();
    ComDamdfe::TearDown();
  }
  fs::path caixa() const { return tmp.path() / "caixa"; }
  // Counts up from 1.json and stops at the first number missing: 1, 2 and 4 give 2, and an empty
  // folder gives 0.
  int recebidos() const {
    int n = 0;
    while (fs::exists(caixa() / (std::to_string(n + 1) + ".json"))) ++n;
    return n;
  }
  nlohmann::json recebido(int n) const { return nlohmann::json::parse(fb::readFile(caixa() / (std::to_string(n) + ".json"))); }
  // The attachments of a message received: file name -> decoded bytes.
  static std::map<std::string, std::string> anexos(const nlohmann::json& mensagem) { return smtpsink::anexos(mensagem); }
  // What remains in the temporary folder.
  std::vector<std::string> temporarios() {
    std::vector<std::string> r;
    const fs::path pasta = mdfe.DiretorioTemporario();
    // Looks at the folder's own level only and skips subfolders. The iterator throws if the folder
    // does not exist, so an empty result means that it was there and held no files.
    for (const auto& e : fs::directory_iterator(pasta))
      if (e.is_regular_file()) r.push_back(e.path().filename().string());
    return r;
  }
  std::unique_ptr<TestServer> sink;
};

}  // namespace

TEST_F(MDFeEmail, ManifestXmlAndDamdfePdfArriveAndTheTemporaryFilesGo) {
  auto m = Manifesto(2001);
  // The degree sign takes two bytes in UTF-8, so encoding the text a second time would break the
  // byte comparison with proc below.
  m.infCpl = "Carga refrigerada a 5°C";
  const std::string chave = mr::accessKey(m);
  const std::string proc = Autorizado(m);
  mdfe.EmailSettings().AnexarDAMDFEPDF = true;
  fb::writeFileAtomic(programa / "outro.txt", "anexo");
  std::vector<std::string> progresso;
  mdfe.OnProgress = [&](const std::string& s) { progresso.push_back(s); };

  // The file's name, a blank before the other attachment's name, the settings' recipient.
  mdfe.EnviaEmailXMLMDFe(Destino(chave + "-mdfe.xml"), " " + (programa / "outro.txt").string(), "");
  // Stops the test here on a wrong count, since the next line reads 1.json.
  ASSERT_EQ(recebidos(), 1);
  const auto msg = recebido(1);
  EXPECT_TRUE(msg["tls"].get<bool>());
  EXPECT_EQ(msg["user"], "robo@transportadora.com.br");
  EXPECT_EQ(msg["subject"], "DAMDFE E XML DO DESTINATÁRIO");
  EXPECT_EQ(msg["rcpt"], nlohmann::json::array({"<cliente@cliente.com.br>"}));
  const auto a = anexos(msg);
  ASSERT_EQ(a.size(), 3u) << msg["data"];
  // The XML as it was, its UTF-8 written once; the PDF of the DAMDFE.
  EXPECT_EQ(a.at(chave + "-mdfe.xml"), proc);
  // rfind limited to position 0 is a prefix test: it gives 0 only when the bytes start with the
  // PDF mark.
  EXPECT_EQ(a.at(chave + ".pdf").rfind("%PDF-", 0), 0u);
  EXPECT_EQ(a.at("outro.txt"), "anexo");
  EXPECT_TRUE(temporarios().empty());
  // Read after the PDF was made, so a send that left this setting changed would show here.
  EXPECT_EQ(mdfe.DAMDFESettings().FraseHomologacao, "SEM VALOR FISCAL");
  EXPECT_NE(std::find(progresso.begin(), progresso.end(), "Email destinatário escolhido = \"cliente@cliente.com.br\""),
            progresso.end());

  // The text itself, without the PDF, to the recipient given.
  mdfe.EmailSettings().AnexarDAMDFEPDF = false;
  mdfe.EnviaEmailXMLMDFe(proc, "", "outro@cliente.com.br");
  ASSERT_EQ(recebidos(), 2);
  EXPECT_EQ(recebido(2)["rcpt"], nlohmann::json::array({"<outro@cliente.com.br>"}));
  EXPECT_EQ(anexos(recebido(2)).size(), 1u);

  // The SMTP server refuses the recipient: the failure comes back, the temporary files go all the
  // same.
  mdfe.EmailSettings().AnexarDAMDFEPDF = true;
  EXPECT_THROW(mdfe.EnviaEmailXMLMDFe(proc, "", "recusado@cliente.com.br"), std::exception);
  // Still the two messages from before: the refused one left no file in the sink's folder.
  EXPECT_EQ(recebidos(), 2);
  EXPECT_TRUE(temporarios().empty());
}

TEST_F(MDFeEmail, EventsGoUnderTheManifestsKeyWithTheirOwnSuffixAndNoPdf) {
  std::string protA, protB;
  const std::string a = Autorizar(2101, &protA), b = Autorizar(2102, &protB);
  // One manifest is cancelled and the other takes both the inclusion and the closing, so two of
  // the files share a key and differ only in suffix. Each event needs the protocol that Autorizar
  // handed back.
  mdfe.CancelarMDFe(a, protA, "Cancelamento de teste", "2024-01-16T10:00:00", "1", "");
  mdfe.MDFeInclusaoDFe(b, protB, "2024-01-16T11:00:00", "1", "3550308", "SAO PAULO", "3304557", "RIO DE JANEIRO",
                       nfesample::accessKey("98765432000198", 5001), "");
  mdfe.EncerrarMDFe(b, protB, "2024-01-17T09:00:00", "2", "2024-01-17", "33", "3304557", "");
  // Turned on so that the single attachment expected below shows that events get no PDF even when
  // one is asked for.
  mdfe.EmailSettings().AnexarDAMDFEPDF = true;

  const struct {
    std::string arquivo, anexo;
  } casos[] = {{Destino(a + "-can.xml"), a + "-can.xml"},
               {Destino(b + "-incdfe.xml"), b + "-incdfe.xml"},
               {Destino(b + "-enc.xml"), b + "-enc.xml"}};
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.anexo);
    mdfe.EnviaEmailXMLMDFe(c.arquivo, "", "");
    // The expected count grows before the comparison, so the first case wants 1 and then reads
    // 1.json, the second 2, the third 3.
    ASSERT_EQ(recebidos(), ++n);
    const auto anexados = anexos(recebido(n));
    ASSERT_EQ(anexados.size(), 1u);
    EXPECT_EQ(anexados.begin()->first, c.anexo);
    EXPECT_EQ(anexados.begin()->second, fb::readFile(c.arquivo));
  }
  EXPECT_TRUE(temporarios().empty());
}

TEST_F(MDFeEmail, BadInputStopsTheSendBeforeAnythingGoesOut) {
  // An authorised manifest, so the first failure can come only from the missing attachment.
  const std::string proc = Autorizado(Manifesto(2201));
  const std::string faltando = (programa / "faltando.pdf").string();
  EXPECT_EQ(Mensagem<EqbkMDFeArquivoNaoEncontradoException>([&] { mdfe.EnviaEmailXMLMDFe(proc, faltando, ""); }),
            "O arquivo \"" + faltando + "\" informado nos anexos não foi encontrado");
  EXPECT_EQ(Mensagem<EqbkMDFeXMLInvalidoException>([&] { mdfe.EnviaEmailXMLMDFe("<nao-fechado>", "", ""); }),
            "O xml informado é inválido");
  // Well-formed, unlike the text before it, so it gets past parsing and fails for want of either
  // tag, with a message of its own.
  EXPECT_EQ(Mensagem<EqbkMDFeXMLInvalidoException>([&] { mdfe.EnviaEmailXMLMDFe("<nota><x/></nota>", "", ""); }),
            "O xml informado é inválido pois não contém a tag infEvento nem a tag infMDFe");
  // An identifier that yields no key of 44 digits names no file.
  const std::string semChave = std::regex_replace(proc, std::regex(R"re(Id="MDFe\d{44}")re"), "Id=\"MDFe../x\"");
  // The infMDFe tag is still there, so the failure comes from the identifier, with the same
  // message as text that does not parse.
  EXPECT_EQ(Mensagem<EqbkMDFeXMLInvalidoException>([&] { mdfe.EnviaEmailXMLMDFe(semChave, "", ""); }),
            "O xml informado é inválido");
  // Checked once after the four calls: a message sent by any of them would raise the count.
  EXPECT_EQ(recebidos(), 0);
  EXPECT_TRUE(temporarios().empty());
}
