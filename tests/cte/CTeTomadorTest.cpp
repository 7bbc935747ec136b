// What the CT-e component leaves for the service taker, on the logs of real exchanges with the
// authorities' stand-in: the reference files, the taker's "<key>-cte.xml", the cancellation file,
// and the e-mail with its attachments received by the layer's SMTP sink.
#include <gtest/gtest.h>

#include "common/Format.h"
#include "fiscal/cte/qbkCTeException.h"
#include "tests/cte/CTeComponenteSim.h"
#include "tests/platform/TestServers.h"

namespace fs = std::filesystem;
namespace cr = cterequests;
using namespace fb::cte;
using ctesimcomp::ArquivosDe;
using ctesimcomp::Falha;

namespace {

// Runs the component against simulated services and checks what reaches the service taker, both in
// the taker folder and by e-mail. Tests obtain genuine answers through autorizar, enviar or
// enviarEvento, store them with Log, and pass the log names, paths or text to the operation under
// test. CTeTomadorTest records the component's events and swaps in a double for the PDF export;
// CTeEmailTomadorTest adds a local SMTP sink whose stored messages are then searched. This
// password is shared by the sink, the component's settings and the final search for leaks.
const std::string kSenhaSmtp = "s3nh@-smtp";

// What the DACTE export was asked; the double writes a small file in its place.
struct Exportacoes {
  // The vectors grow together, so the same index in all three describes one export call.
  std::vector<std::string> modelos, arquivos;
  std::vector<int> formatos;
};

class CTeComPdf : public TqbkCTe {
 public:
  // The record is borrowed, not owned: it is the fixture's exportacoes, which the tests read after
  // the component has run.
  explicit CTeComPdf(Exportacoes* r) : registro_(r) {}
  void ExportarDACTEParaPDF(const std::string&, const std::string& modelo, const std::string& arquivo,
                            int formato) override {
    registro_->modelos.push_back(modelo);
    registro_->arquivos.push_back(arquivo);
    registro_->formatos.push_back(formato);
    // The file has to exist really, because the sending code attaches it to the message.
    fb::writeFileAtomic(arquivo, "%PDF-1.4 dacte");
  }

 private:
  Exportacoes* registro_;
};

}  // namespace

class CTeTomadorTest : public CTeComponenteSimTest {
 protected:
  // Hands the base fixture the double in place of the plain component, so the tests need no DACTE
  // layouts.
  std::unique_ptr<TqbkCTe> NovoComponente() override { return std::make_unique<CTeComPdf>(&exportacoes); }

  void SetUp() override {
    // Must run first: the handlers below are attached to cte, which the base fixture sets up.
    CTeComponenteSimTest::SetUp();
    cte->OnGenerateXMLTomadorServico = [this](const std::string& arquivo, const std::string&) {
      // Keeps the bare file name, so expectations need not repeat the folder; the cancellation
      // handler below keeps the full path because tests also use targets elsewhere.
      gerados.push_back(fs::path(arquivo).filename().string());
    };
    cte->OnXmlcanDestinatario = [this](const std::string& arquivo, const std::string& xml) {
      cancelamentos.push_back(arquivo);
      // Checked inside the event, which proves the file is already complete on disk when the event
      // is raised.
      EXPECT_EQ(fb::readFile(arquivo), xml);
    };
  }
  // A log file as the operations write it; returns its name.
  std::string Log(const std::string& xml, const std::string& tipo, const std::string& id) {
    // The name is returned even when logging is switched off, and then there is no file behind it;
    // WithLogsOffNothingIsWrittenForTheTaker relies on this.
    const std::string nome = cte->GerarNomeArquivoLog(tipo, id);
    cte->GravarLog(xml, tipo, id, nome);
    return nome;
  }
  // A missing file gives an empty string, so a comparison fails with a readable message instead of
  // an exception.
  std::string Tomador(const std::string& nome) {
    const fs::path p = pastaTomador() / nome;
    return fs::exists(p) ? fb::readFile(p) : std::string();
  }

  Exportacoes exportacoes;
  std::vector<std::string> gerados, cancelamentos;
};

// ---- reference files and the taker's CT-e ---------------------------------------------------------

TEST_F(CTeTomadorTest, ABatchLeavesItsReferencesAndItsAuthorisedCtesForTheTaker) {
  const std::string k1 = cr::accessKey(testpki::kCnpjEmpresa, 41), k2 = cr::accessKey(testpki::kCnpjEmpresa, 42);
  const std::string assinados = assinarCte(cr::cte(testpki::kCnpjEmpresa, 41)) + assinarCte(cr::cte(testpki::kCnpjEmpresa, 42));
  const std::string envio = Log(fb::formatMessage(cr::kEnviCTe, "41", assinados), "env-lot", "41");
  cte->GravarReferenciasLote(envio);
  // The reference file is named after the bare key and its content points back to the log of the
  // batch that carried the CT-e.
  EXPECT_EQ(Tomador(k1), "env-lot=" + envio + "\r\n");
  EXPECT_EQ(Tomador(k2), "env-lot=" + envio + "\r\n");

  const std::string nRec = tag(enviar("41", assinados), "nRec");
  // An assertion that stops the test, since substr(3) below would throw on an empty receipt
  // number.
  ASSERT_EQ(nRec.size(), 15u);
  // Numbers that are no key and no receipt name no file.
  for (const std::string& n : {std::string("35100000001234X"), std::string("123"), std::string("../") + nRec.substr(3)})
    cte->GravarReferenciaLog(n, envio);
  // The value ending in X and the one starting with "../" are both 15 characters long, just like a
  // receipt, so a check of length alone would have let them through and left more files here.
  EXPECT_EQ(ArquivosDe(pastaTomador()), (std::vector<std::string>{k1, k2}));
  // Links the receipt to the send log, which lets a later query by receipt find the whole batch.
  cte->GravarReferenciaLog(nRec, envio);

  const std::string resposta = Log(consultarRecibo(nRec), "pro-rec", nRec);
  // A receipt without a reference file, or one that is not all digits: no taker file.
  cte->GerarXMLDestinatario(false, k1, resposta, "351999999999999");
  cte->GerarXMLDestinatario(false, k1, resposta, "35100000001234X");
  // The first receipt is well formed but has no reference file, the second has a letter in the
  // last place; neither raises the event.
  EXPECT_TRUE(gerados.empty());

  // Only k1 is passed, yet both CT-es come out, because the receipt's reference leads to the send
  // log that holds the two of them.
  cte->GerarXMLDestinatario(false, k1, resposta, nRec);
  EXPECT_EQ(gerados, (std::vector<std::string>{k1 + "-cte.xml", k2 + "-cte.xml"}));
  // The exact listing also shows that the reference files of both keys and of the receipt were
  // removed once used.
  EXPECT_EQ(ArquivosDe(pastaTomador()), (std::vector<std::string>{k1 + "-cte.xml", k2 + "-cte.xml"}))
      << "the references are spent";
  for (const auto& k : {k1, k2}) EXPECT_EQ(validate(Tomador(k + "-cte.xml"), "procCTe_v3.00.xsd"), "") << k;
}

TEST_F(CTeTomadorTest, TheTakersCteFromItsLogsGivenByNameByPathOrAsText) {
  // Everything is empty here, so this also fixes the order of the checks: the receipt query log is
  // tested before the key and the send log.
  EXPECT_EQ(Falha([&] { cte->GerarXMLEnvioTomadorServico("", "", "", ""); }),
            "EqbkCTeCheckParams: Log de consulta de Recibo não informado");
  const std::string k = cr::accessKey(testpki::kCnpjEmpresa, 43);
  // Dropping the first digit leaves 43 of the 44 digits. The "x" merely gets past the check of the
  // query log, so the key is what fails.
  EXPECT_EQ(Falha([&] { cte->GerarXMLEnvioTomadorServico(k.substr(1), "", "x", ""); }),
            "EqbkCTeCheckParams: Chave informada está vazia ou inválida");
  EXPECT_EQ(Falha([&] { cte->GerarXMLEnvioTomadorServico(k, "", "x", ""); }), "EqbkCTeCheckParams: Log de envio não informado");

  std::string assinado;
  // Returns the service's answer and, through the pointer, the signed CT-e that was sent; the
  // taker's document is joined from the two.
  const std::string recibo = autorizar(43, &assinado);
  const std::string envio = Log(fb::formatMessage(cr::kEnviCTe, "43", assinado), "env-lot", "43");
  const std::string consulta = Log(recibo, "pro-rec", "43");
  // The receipt query log by its root, both logs by name in the log folder.
  const std::string a = cte->GerarXMLEnvioTomadorServico(k, envio, consulta, (home / "a.xml").string());
  // The caller's target file and the returned text must be the same document.
  EXPECT_EQ(fb::readFile(home / "a.xml"), a);
  EXPECT_EQ(validate(a, "procCTe_v3.00.xsd"), "");
  // A situation query answer by its root, given as text; the send log by its full path.
  const std::string situacao = "<retConsSitCTe xmlns=\"" + cr::C + "\" versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                               "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF>" +
                               between(recibo, "<protCTe", "</protCTe>") + "</retConsSitCTe>";
  const std::string b = cte->GerarXMLEnvioTomadorServico(k, (pastaLog() / envio).string(), situacao, (home / "b.xml").string());
  EXPECT_EQ(validate(b, "procCTe_v3.00.xsd"), "");
  EXPECT_EQ(tag(b, "nProt"), tag(a, "nProt"));
  // Without this the comparison above would also pass if both protocol numbers were missing.
  EXPECT_FALSE(tag(a, "nProt").empty());
}

TEST_F(CTeTomadorTest, TheCancellationFileOfTheRecipients) {
  const std::string k = cr::accessKey(testpki::kCnpjEmpresa, 44);
  const std::string nProt = tag(autorizar(44), "nProt");
  const std::string pedidoXml = assinarEvento("110111", k, 1, fb::formatMessage(cr::kDetCancelamento, nProt, ctesim::kJust));
  // Request and answer are logged under the same key and told apart by their log type, "ped-can"
  // and "can".
  const std::string pedido = Log(pedidoXml, "ped-can", k), resposta = Log(enviarEvento(pedidoXml), "can", k);

  const std::string xml = cte->GerarXmlCancelamentoDestinatario(k, pedido, resposta);
  EXPECT_EQ(validate(xml, "procEventoCTe_v3.00.xsd"), "") << xml;
  EXPECT_EQ(Tomador(k + "-can.xml"), xml);
  // With no target given, the file goes to the taker folder and the event reports its full path.
  EXPECT_EQ(cancelamentos, std::vector<std::string>{(pastaTomador() / (k + "-can.xml")).string()});
  // A target of the caller's own, logs on or off.
  cte->SetLogConteudoAtivo(false);
  // Full paths are used from here on. The logs were written before logging was switched off, so
  // they can still be read.
  cte->GerarXmlCancelamentoDestinatario(k, (pastaLog() / pedido).string(), (pastaLog() / resposta).string(),
                                        (home / "canc.xml").string());
  EXPECT_EQ(fb::readFile(home / "canc.xml"), xml);
  // Logs off and no target: the XML only.
  fs::remove(pastaTomador() / (k + "-can.xml"));
  EXPECT_EQ(cte->GerarXmlCancelamentoDestinatario(k, (pastaLog() / pedido).string(), (pastaLog() / resposta).string()), xml);
  // Two events in all: one for the file in the taker folder and one for the caller's target. The
  // last call writes no file and so raises none.
  EXPECT_EQ(cancelamentos.size(), 2u);
  // The earlier cancellation file was deleted before the call, so anything found here would have
  // been written with logs off.
  EXPECT_TRUE(ArquivosDe(pastaTomador()).empty());

  // A request of the cancellation service (no event) takes the other template.
  const std::string antigo = "<cancCTe xmlns=\"" + cr::C + "\" versao=\"1.04\"><infCanc Id=\"ID" + k + "\"><chCTe>" + k +
                             "</chCTe></infCanc></cancCTe>";
  const std::string retorno = "<retCancCTe xmlns=\"" + cr::C + "\" versao=\"1.04\"><infCanc><cStat>101</cStat><chCTe>" + k +
                              "</chCTe></infCanc></retCancCTe>";
  // This template is not installed in the test's folders, and the error naming its path is what
  // shows which template was chosen. Both documents are passed as text.
  EXPECT_EQ(Falha([&] { cte->GerarXmlCancelamentoDestinatario(k, antigo, retorno); }),
            "EqbkCTeException: Arquivo de template não encontrado: " + (home / "CTE/Templates/3.00/SP/cancxml_dest.xml").string());
}

TEST_F(CTeTomadorTest, WithLogsOffNothingIsWrittenForTheTaker) {
  // Switched off before anything is logged, so the calls to Log below yield names without files.
  cte->SetLogConteudoAtivo(false);
  const std::string k = cr::accessKey(testpki::kCnpjEmpresa, 45);
  std::string assinado;
  const std::string recibo = autorizar(45, &assinado);
  const std::string envio = Log(fb::formatMessage(cr::kEnviCTe, "45", assinado), "env-lot", "45");
  cte->GravarReferenciaLog(k, envio);
  cte->GravarReferenciasLote(envio);
  EXPECT_TRUE(ArquivosDe(pastaTomador()).empty());
  // Even with a reference file in place.
  fb::writeFileAtomic(pastaTomador() / k, "env-lot=" + envio + "\r\n");
  cte->GerarXMLDestinatario(true, k, Log(recibo, "pro-rec", k), "");
  // The reference planted by hand is still there and no "-cte.xml" has joined it: with logs off
  // the reference is neither used nor spent.
  EXPECT_EQ(ArquivosDe(pastaTomador()), std::vector<std::string>{k});
  EXPECT_TRUE(ArquivosDe(pastaLog()).empty());
}

// ---- the e-mail -----------------------------------------------------------------------------------

class CTeEmailTomadorTest : public CTeTomadorTest {
 protected:
  void SetUp() override {
    CTeTomadorTest::SetUp();
    // The folder is created before the server starts, because the server is told to store its
    // messages there.
    fs::create_directories(caixa());
    // The sink requires STARTTLS credentials matching the settings below and refuses recipients
    // containing "recusado", which gives the failure test a rejection from the server rather than
    // a broken connection.
    caixaSmtp = std::make_unique<TestServer>(
        "tests/platform/servers/smtp_sink.py",
        std::vector<std::string>{"--mode", "starttls", "--out", caixa().string(), "--cert",
                                 testpki::sharedPki().serverCert().string(), "--key", testpki::sharedPki().serverKey().string(),
                                 "--auth", "--user", "robo@transportadora.com.br", "--password", kSenhaSmtp,
                                 "--refuse-rcpt", "recusado"});
    auto& e = cte->EmailSettings();
    e.ServidorSmtp = "127.0.0.1";
    e.Porta = caixaSmtp->port();
    e.Autenticacao = true;
    e.Usuario = "robo@transportadora.com.br";
    e.Senha = kSenhaSmtp;
    e.EmailRemetente = "robo@transportadora.com.br";
    // Two addresses separated by a semicolon; the first e-mail test checks that each arrives as a
    // recipient of its own.
    e.EmailDestinatario = "tomador@cliente.com.br;copia@cliente.com.br";
    e.Assunto = "DACTE E XML DO DESTINATÁRIO";
    e.Mensagem = "Segue o conhecimento.";
    e.TimeOut = 10000;
  }
  fs::path caixa() const { return tmp / "caixa"; }
  // The sink numbers the messages it accepts from 1, as "1.json", "2.json". An empty result means
  // no such message was stored.
  std::string Recebido(int n) const {
    const fs::path f = caixa() / (std::to_string(n) + ".json");
    return fs::exists(f) ? fb::readFile(f) : std::string();
  }
  static bool Anexo(const std::string& mensagem, const std::string& nome) {
    // The stored message is JSON text, where the quotes around a file name are escaped, so the
    // search is for the backslash and quote as they stand in the file.
    return mensagem.find("filename=\\\"" + nome + "\\\"") != std::string::npos;
  }
  // The least content a send needs here: the key in the Id and tpImp, where "1" leads to the
  // portrait model and "2" to the landscape one.
  static std::string CteProc(const std::string& k, const std::string& tpImp) {
    return "<cteProc xmlns=\"" + cr::C + "\" versao=\"3.00\"><CTe><infCte Id=\"CTe" + k + "\"><ide><tpImp>" + tpImp +
           "</tpImp></ide></infCte></CTe></cteProc>";
  }
  // A folder that was never created counts as empty, so this holds both before the first send and
  // after a cleanup.
  bool TemporariosVazios() const { return !fs::exists(pastaTemporaria()) || fs::is_empty(pastaTemporaria()); }

  std::unique_ptr<TestServer> caixaSmtp;
};

TEST_F(CTeEmailTomadorTest, TheTakerGetsItsFilesAndTheDacteInOneMessage) {
  const std::string k = cr::accessKey(testpki::kCnpjEmpresa, 50);
  // Refused before any file is touched.
  EXPECT_EQ(Falha([&] { cte->EnviarConhecimentoTomador(" "); }), "EqbkCTeCheckParams: É necessário informar o parâmetro aIdCTe");
  EXPECT_EQ(Falha([&] { cte->EnviarConhecimentoTomador("../" + k); }), "EqbkCTeCheckParams: Chave do CT-e inválida: ../" + k);
  // Stricter than TemporariosVazios: the refused calls must not even have created the temporary
  // folder.
  EXPECT_FALSE(fs::exists(pastaTemporaria()));
  EXPECT_EQ(Falha([&] { cte->EnviarConhecimentoTomador(k); }),
            "EqbkCTeException: Xml do CTe: " + k + " na pasta XMLTomadorServico não encontrado.");

  // The robot's "-cte.XML" and a correction letter: both, and the portrait DACTE last.
  fb::writeFileAtomic(pastaTomador() / (k + "-cte.XML"), CteProc(k, "1"));
  fb::writeFileAtomic(pastaTomador() / (k + "-cce.xml"), "<procEventoCTe/>");
  fb::writeFileAtomic(pastaTomador() / (k + "-can.xml"), "<procEventoCTe>cancelado</procEventoCTe>");
  EXPECT_TRUE(cte->EnviarConhecimentoTomador(k));
  std::string m = Recebido(1);
  // The source file ends in "-cte.XML" but is attached as "-cte.xml", so the name is normalised on
  // the way.
  for (const auto& a : {k + "-cte.xml", k + "-can.xml", k + "-cce.xml", k + ".pdf"}) EXPECT_TRUE(Anexo(m, a)) << a;
  // Compares positions in the message: the letter comes before the PDF. The loop above has already
  // shown that both are present.
  EXPECT_LT(m.find(k + "-cce.xml"), m.find(k + ".pdf"));
  EXPECT_NE(m.find("<tomador@cliente.com.br>"), std::string::npos) << m;
  EXPECT_NE(m.find("<copia@cliente.com.br>"), std::string::npos) << m;
  EXPECT_EQ(exportacoes.modelos, std::vector<std::string>{"retrato.rtm"});
  EXPECT_EQ(exportacoes.formatos, std::vector<int>{1});
  // The PDF lies two levels below the temporary folder, so a send works in a subfolder there; the
  // next check shows that it is removed afterwards.
  EXPECT_EQ(fs::path(exportacoes.arquivos[0]).parent_path().parent_path(), pastaTemporaria());
  EXPECT_TRUE(TemporariosVazios());

  // The cancellation is gone from the taker folder: a later send does not attach an old copy.
  // A landscape CT-e gets the landscape model.
  fs::remove(pastaTomador() / (k + "-can.xml"));
  fb::writeFileAtomic(pastaTomador() / (k + "-cte.XML"), CteProc(k, "2"));
  cte->EnviarConhecimentoTomador(k);
  m = Recebido(2);
  EXPECT_FALSE(Anexo(m, k + "-can.xml"));
  EXPECT_TRUE(Anexo(m, k + "-cce.xml"));
  EXPECT_EQ(exportacoes.modelos.back(), "paisagem.rtm");

  // Without the DACTE nothing is exported.
  cte->AnexarDactePDF = false;
  cte->EnviarConhecimentoTomador(k);
  EXPECT_FALSE(Anexo(Recebido(3), k + ".pdf"));
  EXPECT_TRUE(Anexo(Recebido(3), k + "-cte.xml"));
  // Still the two exports of the earlier sends, so the third one did not call the export at all.
  EXPECT_EQ(exportacoes.modelos.size(), 2u);
  EXPECT_TRUE(TemporariosVazios());
}

TEST_F(CTeEmailTomadorTest, AFailedSendLeavesNothingBehindAndNoPasswordAnywhere) {
  const std::string k = cr::accessKey(testpki::kCnpjEmpresa, 51);
  // Named "<key>.xml" without the "-cte" suffix, a form the lookup accepts too; otherwise the send
  // would fail on the missing XML before reaching the server.
  fb::writeFileAtomic(pastaTomador() / (k + ".xml"), CteProc(k, "1"));
  cte->EmailSettings().EmailDestinatario = "recusado@cliente.com.br";
  const std::string f = Falha([&] { cte->EnviarConhecimentoTomador(k); });
  // Only the prefix is compared, since the rest of the message comes from the failed exchange with
  // the server.
  EXPECT_EQ(f.rfind("EqbkCTeEnvioEmail: Erro ao enviar email ao Tomador: ", 0), 0u) << f;
  EXPECT_TRUE(TemporariosVazios());
  // The refused message was not stored, so the next accepted one becomes number 1, as the last
  // part of this test expects.
  EXPECT_FALSE(fs::exists(caixa() / "1.json"));

  // A DACTE that cannot be exported (no layouts in this component's folders) stops the send,
  // which cleans up too.
  TqbkCTe simples;
  simples.SetDiretorioTemporario("CTE/Temp");
  simples.SetDiretorioLogErro("CTE/LogErro");
  simples.SetDiretorioXmlTomadorServico("CTE/XmlTomadorServico");
  // This is a plain TqbkCTe, so the real export runs. The error concerns the layout and not the
  // XML, which shows that the CT-e was found and that the send had got as far as the DACTE.
  EXPECT_EQ(Falha([&] { simples.EnviarConhecimentoTomador(k); }),
            "EqbkCTeException: Arquivo de modelo Retrato não encontrado: \"retrato.rtm\"");
  EXPECT_TRUE(TemporariosVazios());

  // From the logs: the taker's CT-e is built for this send only.
  cte->EmailSettings().EmailDestinatario = "tomador@cliente.com.br";
  std::string assinado;
  const std::string recibo = autorizar(51, &assinado);
  const std::string envio = Log(fb::formatMessage(cr::kEnviCTe, "51", assinado), "env-lot", "51");
  // The two logs are given by name, and the CT-e built from them is attached as "-cte.xml"; the
  // check below shows that it does not stay in the temporary folder.
  cte->EnviarConhecimentoTomador(k, envio, Log(recibo, "pro-rec", "51"));
  EXPECT_TRUE(Anexo(Recebido(1), k + "-cte.xml"));
  EXPECT_TRUE(TemporariosVazios());

  // Runs last, after a refused send, a failed export and a successful send, so whatever any of
  // them wrote to logs or work files is searched for the password.
  for (const auto& raiz : {home, tmp / "sim" / "log"})
    for (const auto& e : fs::recursive_directory_iterator(raiz))
      if (e.is_regular_file()) {
        EXPECT_EQ(fb::readFile(e.path()).find(kSenhaSmtp), std::string::npos) << e.path();
      }
}
