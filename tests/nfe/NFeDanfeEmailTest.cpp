// What the component hands to its DANFE object (through a recording double of the DANFE
// interface) and the e-mails of notes and cancellations, received by the layer's SMTP sink.
#include <gtest/gtest.h>

#include "fiscal/nfe/component/qbkNFeDanfeIntf.h"
#include "tests/nfe/NFeOperacoesSupport.h"
#include "tests/platform/TestServers.h"

using namespace fb::nfe;
namespace fs = std::filesystem;

namespace {

using nfeteste::kNs;

// Printing is observed through registro: the component passes its parameters as lines of text and
// the note as XML, and the recorder keeps both for comparison. The e-mail fixture below derives
// from this one to get the same templates and recorder.
class NFeDanfeEmailTest : public nfeteste::NFeOperacoesTest {
 protected:
  // No request goes to the authorities in these tests, so the simulator is not started.
  bool comSimulador() const override { return false; }
  void SetUp() override {
    NFeOperacoesTest::SetUp();
    DefinirFabricaDanfeNFe([this](auto&, auto&) { return std::make_unique<nfeteste::DanfeGravador>(&registro); });
    // Both paths keep their final slash because file names are appended to them as plain strings.
    prog = (tmp.path() / "programa").string() + "/";
    danfe = prog + "Templates/vm60/Danfe/";
    fs::create_directories(danfe);
    // The settings below give bare names, while the expected parameters hold full paths in this
    // folder, so these files must exist for the component to find them.
    for (const char* f : {"retrato.rtm", "paisagem.rtm", "RetratoCanc.rtm", "Resumo.rtm", "simples.rtm"})
      fb::writeFileAtomic(danfe + f, "modelo");
    auto& d = nfe->DanfeSettings();
    d.ModeloRetrato = "retrato.rtm";
    d.ModeloPaisagem = "paisagem.rtm";
    d.ModeloRetratoCancelamento = "RetratoCanc.rtm";
    d.ModeloDanfeXmlResumo = "resumo.rtm";  // found as "Resumo.rtm"
    d.LogotipoEmitente = "/logo.png";
  }
  void TearDown() override {
    // The installed lambda points to this fixture, so it is removed before the fixture goes away.
    DefinirFabricaDanfeNFe({});
    NFeOperacoesTest::TearDown();
  }

  // The parameter text shared by the print and export calls, compared whole, so both the order and
  // the presence of each line count. Tests swap a template path in it and append the lines of
  // their own call. A new component parameter has to be added here at its exact position.
  std::string base(const std::string& logo) const {
    return "QtdeCopias=1\r\nVersao=6.0\r\nModeloRetrato=" + danfe + "retrato.rtm\r\nModeloPaisagem=" + danfe +
           "paisagem.rtm\r\nModeloRetratoCancelamento=" + danfe + "RetratoCanc.rtm\r\nModeloDanfeXmlResumo=" + danfe +
           "Resumo.rtm\r\nLogotipoEmitente=" + logo +
           "\r\nFraseContingencia=Danfe em contingência - Impresso em decorrência de problemas técnicos\r\n"
           "FraseHomologacao=SEM VALOR FISCAL\r\nVersaoManual=6.0\r\nLineDelimiter=|\r\nInfCplMaxCol=68\r\n"
           "InfCplMaxRow=7\r\nInfCplQuebrarLinhaAut=0\r\nImprimirVolume=0\r\nImprimirDuplicata=-1\r\n"
           "MensagemPartilhaAutomatica=0\r\nMensagemFCP=0\r\nImprimirUnidadeTributada=0\r\nModeloRTMCCe=\r\n"
           "ImprimirObsCont=0\r\nImprimirFrenteVerso=DESABILITADO\r\nImprimirLocalRetiradaEntrega=-1\r\n"
           "ConfigTextoRodapeEsq=\r\nConfigTextoRodapeDir=\r\nMensagemIcmsDesonerado=0\r\nEmailEmitente=\r\n";
  }
  // An authorised note with its protocol. Only cStat decides the stripe: "100" prints plain, "301"
  // and "302" print as denied.
  static std::string nfeProc(long long n, const std::string& cStat) {
    const std::string ch = nfesample::accessKey(testpki::kCnpjEmpresa, n);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"" + kNs + "\">" +
           nfeteste::NotaLeiaute400(n) + "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><chNFe>" + ch +
           "</chNFe><cStat>" + cStat + "</cStat></infProt></protNFe></nfeProc>";
  }
  // A cancellation event for note n. Its chNFe is what ties it to a note, so the same n gives a
  // matching pair and different ones a mismatch.
  static std::string cancelamento(long long n) {
    const std::string ch = nfesample::accessKey(testpki::kCnpjEmpresa, n);
    return "<procEventoNFe versao=\"1.00\" xmlns=\"" + kNs + "\"><evento versao=\"1.00\"><infEvento Id=\"ID110111" + ch +
           "01\"><chNFe>" + ch + "</chNFe><tpEvento>110111</tpEvento></infEvento></evento></procEventoNFe>";
  }

  // Left at its defaults, under which an export does leave a file; the tests check for it with
  // existe.
  nfeteste::RegistroDanfe registro;
  std::string prog, danfe;
};

}  // namespace

TEST_F(NFeDanfeEmailTest, PrintParameters) {
  nfe->ImprimirDanfe(nfeProc(1, "100"), "Laser 1", "");
  EXPECT_EQ(registro.params, base("/logo.png") + "Impressora=Laser 1\r\n");
  EXPECT_EQ(registro.chamadas, std::vector<std::string>{"Imprimir"});
  EXPECT_TRUE(registro.xml.starts_with("<nfeProc")) << "declaration dropped";

  // Logo off, export format and file; the template given takes both orientations.
  const std::string pdf = (tmp.path() / "danfe.pdf").string();
  // The last argument turns the logo off, hence base("") in the expectation. The template given
  // replaces both the portrait and landscape paths, while the cancellation and summary ones stay.
  nfe->ExportarDANFE("1", nfeProc(1, "100"), danfe + "simples.rtm", 1, pdf, true);
  std::string esperado = fb::replaceAll(fb::replaceAll(base(""), danfe + "retrato.rtm", danfe + "simples.rtm"),
                                        danfe + "paisagem.rtm", danfe + "simples.rtm");
  EXPECT_EQ(registro.params, esperado + "FormatoExportacao=1\r\nSalvarComo=" + pdf + "\r\n");
  EXPECT_TRUE(existe(pdf));

  struct Caso {
    std::string xml, linhas;
  };
  // The document's kind selects the change: a denied note gains a stripe line, a summary or a lone
  // cancellation swaps the portrait template for its own, and a note followed by its cancellation
  // keeps the normal template and gains the cancelled stripe.
  const Caso casos[] = {
      {nfeProc(2, "301"), base("/logo.png") + "ImprimirTarjaDenegada=1\r\n"},
      {nfeProc(2, "302"), base("/logo.png") + "ImprimirTarjaDenegada=1\r\n"},
      {"<resNFe versao=\"1.01\" xmlns=\"" + kNs + "\"><chNFe>1</chNFe></resNFe>",
       fb::replaceAll(base("/logo.png"), "ModeloRetrato=" + danfe + "retrato.rtm", "ModeloRetrato=" + danfe + "Resumo.rtm")},
      {cancelamento(3), fb::replaceAll(base("/logo.png"), "ModeloRetrato=" + danfe + "retrato.rtm",
                                       "ModeloRetrato=" + danfe + "RetratoCanc.rtm")},
      {nfeProc(4, "100") + cancelamento(4), base("/logo.png") + "ImprimirTarjaCancelada=1\r\n"},
  };
  for (const auto& c : casos) {
    nfe->ImprimirDanfe(c.xml, "Laser 1", "");
    EXPECT_EQ(registro.params, c.linhas + "Impressora=Laser 1\r\n") << c.xml.substr(0, 60);
  }
  // Note 4 with the cancellation of note 5: the keys differ, so the pair is refused.
  EXPECT_EQ(Mensagem<EqbkNFeReportException>([&] { nfe->ImprimirDanfe(nfeProc(4, "100") + cancelamento(5), "", ""); }),
            "Os XMLs de envio e cancelamento informados não pertencem a mesma NF-e");

  // A file name counts as the file's content given in its place: the same rules apply; a file that
  // is not there, or holds no note, is refused before anything prints.
  struct Arquivo {
    // An empty conteudo means the file is not created, and an empty erro means the export must
    // succeed.
    std::string conteudo, linhas, erro;
  };
  const Arquivo arquivos[] = {
      {nfeProc(2, "302"), base("/logo.png") + "ImprimirTarjaDenegada=1\r\n", ""},
      {nfeProc(4, "100") + cancelamento(4), base("/logo.png") + "ImprimirTarjaCancelada=1\r\n", ""},
      {"", "", "Arquivo XML não encontrado: \"" + (tmp.path() / "nota.xml").string() + "\""},
      {"<html><body>pedido</body></html>", "",
       "O arquivo \"" + (tmp.path() / "nota.xml").string() + "\" não contém NF-e para impressão."},
  };
  const std::string arquivo = (tmp.path() / "nota.xml").string();
  for (const auto& a : arquivos) {
    SCOPED_TRACE(a.conteudo.substr(0, 60));
    // The rows share one file name, so the previous row's file is removed first; otherwise the
    // missing-file row would find it. Removing a file that is not there is no error.
    fs::remove(arquivo);
    if (!a.conteudo.empty()) fb::writeFileAtomic(arquivo, a.conteudo);
    // Cleared so that an empty value after a refusal proves this row printed nothing, rather than
    // showing the previous row's note.
    registro.xml.clear();
    if (!a.erro.empty()) {
      EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->ExportarDANFE("1", arquivo, "", 1, pdf, false); }), a.erro);
      EXPECT_EQ(registro.xml, "");
      continue;
    }
    nfe->ExportarDANFE("1", arquivo, "", 1, pdf, false);
    // The recorder receives the file's content, not its name, less the XML declaration.
    EXPECT_EQ(registro.xml, fb::replaceAll(a.conteudo, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", ""));
    EXPECT_EQ(registro.params, a.linhas + "FormatoExportacao=1\r\nSalvarComo=" + pdf + "\r\n");
  }
  // The simplified DANFE reads the emission type of the file's note.
  fb::writeFileAtomic(arquivo, nfeProc(1, "100"));
  // Emission type 1 is accepted and the simplified template takes both orientations; the same note
  // with type 5 is refused.
  nfe->DanfeSimplificado = true;
  nfe->DanfeSettings().ModeloDanfeSimplificado = danfe + "simples.rtm";
  nfe->ImprimirDanfe(arquivo, "", "");
  EXPECT_NE(registro.params.find("ModeloRetrato=" + danfe + "simples.rtm\r\nModeloPaisagem=" + danfe + "simples.rtm"),
            std::string::npos);
  EXPECT_EQ(Mensagem<EqbkNFeException>([&] {
              nfe->ImprimirDanfe(fb::replaceAll(nfeProc(1, "100"), "<tpEmis>1</tpEmis>", "<tpEmis>5</tpEmis>"), "", "");
            }),
            "Uso do Modelo RTM Danfe Simplificado apenas para NFe em modo Normal ou Scan.");
  // Switched off so that the last check goes through the ordinary template settings again.
  nfe->DanfeSimplificado = false;

  // A template setting that names nothing, with its default missing too.
  fs::remove(danfe + "retrato.rtm");
  nfe->DanfeSettings().ModeloRetrato = "nada.rtm";
  EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->ImprimirDanfe(nfeProc(1, "100"), "", ""); }),
            "Arquivo de Modelo Retrato não encontrado: \"nada.rtm\"");
}

TEST_F(NFeDanfeEmailTest, ExportWithoutANameAsksTheChooser) {
  registro.chamadas.clear();
  // With neither a file name nor a chooser the export quietly does nothing: no exception and no
  // call on the DANFE object.
  nfe->ExportarDANFE("1", nfeProc(1, "100"), "", 1, "", false);
  EXPECT_TRUE(registro.chamadas.empty());
  TqbkNFe::TDialogoSalvarArquivo visto;
  const std::string pdf = (tmp.path() / "escolhido.pdf").string();
  // The chooser gets the dialog's settings, copied here for the checks, and the path it returns
  // becomes the export file. Format 1 must offer the pdf extension and filter.
  nfe->EscolherArquivo = [&](const TqbkNFe::TDialogoSalvarArquivo& d) {
    visto = d;
    return pdf;
  };
  nfe->ExportarDANFE("1", nfeProc(1, "100"), "", 1, "", false);
  EXPECT_EQ(visto.ExtensaoPadrao, "pdf");
  EXPECT_EQ(visto.Filtro, "Arquivo PDF (*.pdf)|*.pdf");
  EXPECT_EQ(registro.chamadas, std::vector<std::string>{"Exportar"});
  EXPECT_TRUE(existe(pdf));
  nfe->EditarModeloDanfe("1", nfeProc(1, "100"), "");
  EXPECT_EQ(registro.chamadas.back(), "EditarModelo");
}

// Mail goes out over real SMTP to a local sink, which writes what it receives to disk. The PDF
// attached comes from the recorder, so no report engine is involved.
class NFeEmailTest : public NFeDanfeEmailTest {
 protected:
  // Starts a sink that demands STARTTLS and a login. The output folder is created first, and the
  // test CA becomes the platform's bundle so that the client accepts the sink's certificate. Keep
  // the returned pointer for as long as mail is to be sent.
  std::unique_ptr<TestServer> caixa(const std::vector<std::string>& extra = {}) {
    fs::create_directories(saida());
    std::vector<std::string> args = {"--mode", "starttls", "--out", saida().string(),
                                     "--cert", testpki::sharedPki().serverCert().string(),
                                     "--key", testpki::sharedPki().serverKey().string(),
                                     "--auth", "--user", "robo@empresa.com.br", "--password", "s3nh@-smtp"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto s = std::make_unique<TestServer>("tests/platform/servers/smtp_sink.py", args);
    // The current settings are read, changed and written back so that only the CA bundle differs.
    auto p = fb::platform::currentPlatformSettings();
    p.caBundle = testpki::sharedPki().caCert().string();
    fb::platform::setPlatformSettings(p);
    return s;
  }
  fs::path saida() const { return tmp.path() / "caixa"; }
  // Text of the n-th mail stored, counted from 1. A mail that never arrived gives an empty string,
  // so a search for expected text fails as a plain mismatch instead of a read error.
  std::string recebido(int n) const {
    auto f = saida() / (std::to_string(n) + ".json");
    return fs::exists(f) ? fb::readFile(f) : std::string();
  }
  // As the mail program sets a component up: its defaults but for the mail settings, the
  // recipient folder and the DANFE template.
  void comoProgramaDeEmail(int porta) {
    // Replaces the component made by SetUp, so its template settings are lost and full paths are
    // given here. Calling this again is also how a test gets back to a complete configuration.
    nfe = std::make_unique<TqbkNFe>();
    nfe->SetDiretorioXmlDestinatario(prog + "XMLDestinatario");
    nfe->DanfeSettings().ModeloRetrato = danfe + "retrato.rtm";
    nfe->DanfeSettings().ModeloPaisagem = danfe + "retrato.rtm";
    auto& e = nfe->EmailSettings();
    e.SetServidorSmtp("127.0.0.1");
    e.SetPorta(porta);
    e.SetAutenticacao(true);
    e.SetUsuario("robo@empresa.com.br");
    e.SetSenha("s3nh@-smtp");
    e.SetEmailRemetente("robo@empresa.com.br");
    e.SetEmailDestinatario("cliente@cliente.com.br");
    e.SetAssunto("NF-e");
    e.SetMensagem("Segue a nota.");
    e.SetTimeOut(10000);
  }
  // The component's own temporary folder holds nothing.
  bool temporariosVazios() {
    std::string t = nfe->PastaTemporariaTrabalho();
    return fs::is_empty(t);
  }
};

TEST_F(NFeEmailTest, TheNoteAndItsDanfeReachTheRecipient) {
  auto srv = caixa({"--refuse-rcpt", "recusado"});
  comoProgramaDeEmail(srv->port());
  const std::string ch = nfesample::accessKey(testpki::kCnpjEmpresa, 1);
  const std::string pasta = prog + "XMLDestinatario/";
  // The extension on disk is upper case, while the attachment is expected as "-nfe.xml": sending
  // by key names the attachment itself.
  fb::writeFileAtomic(pasta + ch + "-nfe.XML", nfeProc(1, "100"));
  // A stale file of a crashed run is not what goes out.
  fb::writeFileAtomic(nfe->PastaTemporariaTrabalho() + ch + "-nfe.xml", "<velho/>");
  nfe->EnviarNotaDestinatario(ch, "", "");
  std::string r = recebido(1);
  EXPECT_NE(r.find("<cliente@cliente.com.br>"), std::string::npos) << r;
  // The sink's record is JSON, where quotes inside a value are escaped, so the text searched for
  // contains a backslash before each quote.
  EXPECT_NE(r.find("filename=\\\"" + ch + "-nfe.xml\\\""), std::string::npos) << r;
  EXPECT_NE(r.find("filename=\\\"" + ch + ".pdf\\\""), std::string::npos) << r;
  // Attachments travel in base64, so the stale content is looked for in its encoded form.
  EXPECT_EQ(r.find(fb::platform::TqbkNFeKarstUtils().CodificarBase64("<velho/>")), std::string::npos);
  EXPECT_EQ(registro.xml.substr(0, 8), "<nfeProc");
  EXPECT_TRUE(temporariosVazios());

  // A refused recipient: the failure, and still nothing left behind.
  nfe->EmailSettings().SetEmailDestinatario("recusado@cliente.com.br");
  // The recipient, then the mail layer's reason.
  std::string recusa = Mensagem<EqbkNFeEnviarNotaDestinatarioException>([&] { nfe->EnviarNotaDestinatario(ch, "", ""); });
  EXPECT_TRUE(recusa.starts_with("Erro ao enviar e-mail ao destinatário: recusado@cliente.com.br (")) << recusa;
  EXPECT_NE(recusa.find("recusou o e-mail"), std::string::npos) << recusa;
  EXPECT_TRUE(temporariosVazios());

  // Without the DANFE only the XML goes; a key with no file is reported.
  nfe->EmailSettings().SetEmailDestinatario("cliente@cliente.com.br");
  nfe->AnexarDanfePDF = false;
  nfe->EnviarNotaDestinatario(ch, "", "");
  // This is mail 2 although it is the third attempt: the refused one left no record.
  EXPECT_EQ(recebido(2).find(".pdf"), std::string::npos);
  const std::string outra = nfesample::accessKey(testpki::kCnpjEmpresa, 2);
  EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->EnviarNotaDestinatario(outra, "", ""); }),
            "Xml da NFe: " + outra + " na pasta XMLDestinatário não encontrado.");

  // Attachments given by name.
  EXPECT_EQ(Mensagem<EqbkFileNotFoundException>([&] { nfe->EnviarNotaDestinatarioAnexos(pasta + ch + "-nfe.XML", "", ""); }),
            "Arquivo: [] XML da NFe não foi encontrado");
  EXPECT_EQ(Mensagem<EqbkCheckParams>([&] { nfe->EnviarNotaDestinatarioAnexos("", "", ""); }),
            "É necessário informar pelo menos um arquivo para Anexar no Email");
  EXPECT_EQ(Mensagem<EqbkNFeCheckParams>([&] { nfe->EnviarNotaDestinatarioAnexos("", pasta + ch + "-nfe.XML", "x.txt"); }),
            "Arquivo x.txt não encontrado para anexar ao email.");
  nfe->EnviarNotaDestinatarioAnexos("", pasta + ch + "-nfe.XML", "");
  // A file given by path keeps its own name, so the upper-case extension survives here.
  EXPECT_NE(recebido(3).find("-nfe.XML"), std::string::npos);
}

TEST_F(NFeEmailTest, CancellationTestAndSettings) {
  auto srv = caixa();
  comoProgramaDeEmail(srv->port());
  const std::string ch = nfesample::accessKey(testpki::kCnpjEmpresa, 1);
  fb::writeFileAtomic(prog + "XMLDestinatario/" + ch + "-caneve.xml", cancelamento(1));
  // The last argument takes the place of the configured recipient for this mail only; the test
  // mail below goes to the configured one again.
  nfe->EnviarNotaCanceladaDestinatario(ch, "", "", "outro@cliente.com.br");
  std::string r = recebido(1);
  EXPECT_NE(r.find("<outro@cliente.com.br>"), std::string::npos);
  EXPECT_NE(r.find(ch + "-caneve.xml"), std::string::npos);
  EXPECT_TRUE(temporariosVazios());
  EXPECT_EQ(Mensagem<EqbkNFeEnviarNotaCanceladaDestinatario>(
                [&] { nfe->EnviarNotaCanceladaDestinatario(ch, "/nenhum.xml", "/nenhum.xml", ""); }),
            "O Log informado está errado ou inválido.");

  // The test mail goes to the configured recipient.
  EXPECT_EQ(nfe->TestarEmailConfig(), "");
  EXPECT_NE(recebido(2).find("<cliente@cliente.com.br>"), std::string::npos);

  // One required setting: how to blank it and the name the message gives it, which may differ from
  // the setter's, as with "Usuário".
  struct Campo {
    std::function<void(fb::nfe::TqbkEmailSettings&)> esvaziar;
    std::string nome;
  };
  const Campo campos[] = {
      {[](auto& e) { e.SetServidorSmtp(""); }, "ServidorSmtp"}, {[](auto& e) { e.SetPorta(0); }, "Porta"},
      {[](auto& e) { e.SetUsuario(""); }, "Usuário"},            {[](auto& e) { e.SetSenha(""); }, "Senha"},
      {[](auto& e) { e.SetAssunto(""); }, "Assunto"},            {[](auto& e) { e.SetMensagem(""); }, "Mensagem"},
  };
  // The component is rebuilt on each pass so that only one field is blank; otherwise the field
  // blanked earlier would be the one reported.
  for (const auto& c : campos) {
    comoProgramaDeEmail(srv->port());
    c.esvaziar(nfe->EmailSettings());
    std::string m = "O campo " + c.nome + " da configuração de e-mail está vazio.";
    EXPECT_EQ(Mensagem<EqbkNFeException>([&] { nfe->ValidarEmailSettings(); }), m);
    EXPECT_EQ(nfe->TestarEmailConfig(), "Erro ao testar configurações de email: " + m);
  }
}
