// The DAMDFE of an authorised manifest printed on a queue of a private CUPS scheduler or exported
// to PDF, and the manifest's XML and DAMDFE e-mailed to the SMTP sink, inside the issue and on
// their own: printer lookup, PDF names, the database copy, the attempts and the delivery types.
#include "AmbienteMDFe.h"
#include "CaixaSmtp.h"
#include "VerificacaoTsql.h"

#include "common/Digest.h"
#include "common/Paths.h"
#include "robot/processor/nfe/EditorModelos.h"
#include "robot/processor/mdfe/ImpressaoMDFe.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/shared/PdfBanco.h"
#include "robot/uUtilitarios.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <iostream>
#include <map>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsuario = "robo@empresa.com.br";
constexpr const char* kSenha = "s3nh@ smtp&+";

std::string semBrancos(std::string t) {
  std::erase_if(t, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r'; });
  return t;
}

class ImpressaoMDFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteMDFe>();
    TFAgente& f = a();
    f.Edit1->setText("127.0.0.1");
    f.Edit2->setText(kUsuario);
    f.Edit4->setText(kUsuario);
    f.Edit7->setText(kSenha);
    f.CheckBox3->setChecked(true);
    f.Memo3->setPlainText("Segue o manifesto.");
  }
  TFAgente& a() { return *amb->a; }
  db::Conexao& banco() { return a().Servidor; }
  TImpressaoMDFe& impressao() { return *amb->impressao; }
  // A sink of its own for each start: counts and numbers start again.
  void caixaSmtp(const std::vector<std::string>& extra = {}) {
    caixa.reset();
    caixa = std::make_unique<CaixaSmtp>(amb->a.home() / ("caixa" + std::to_string(++caixas)));
    a().Edit3->setText(QString::number(caixa->iniciar(kUsuario, kSenha, extra)));
  }
  // Issues a manifest whose row names `impressora` and whose header names `email`.
  qlonglong emitir(int n, const QString& impressora, const QString& email = "cliente@cliente.com.br") {
    const qlonglong reg = amb->inserirManifesto(n);
    banco().executar("UPDATE MANAGER_EDOCS SET IMPRESSORA = ? WHERE REGISTRO_eDOC = ?", {impressora, reg});
    banco().executar("UPDATE MDFE_CABECALHO SET XML_email_40 = ? WHERE REGISTRO_eDOC = ?", {email, reg});
    a().Processador->ProcessarComando("PROCESSAR_MDF", reg);
    return reg;
  }
  QString coluna(qlonglong reg, const QString& c) { return db::textoNumero(amb->edoc(reg).value(c)); }
  QString chave(qlonglong reg) { return amb->edoc(reg).value("CHAVE").toString(); }
  QString xml(qlonglong reg) { return LerXmlDestinatario(a().inicio().home, chave(reg) + "-mdfe.xml"); }
  fs::path pdf(const QString& nome) { return amb->a.home() / "PDF" / (nome.toStdString() + "-mdfe.PDF"); }
  std::string diagnostico() { return amb->a.tela().toStdString(); }

  // The routines on their own, as the queues call them.
  QString imprimir(ContextoComando& c, const QString& impressora, const QString& texto, const QVariant& registro) {
    a().Processador->StatusImpressao = situacao::ImpressaoPendente;
    c.ArquivoPDF.clear();
    impressao().ImprimirMDFe(c, impressora, texto, "7", registro);
    return a().Processador->StatusImpressao;
  }
  QString enviar(ContextoComando& c, const QString& email, const QString& k) {
    c.StatusEmail = situacao::EmailPendente;
    impressao().EnviarEmailMDFe(c, email, k);
    return c.StatusEmail;
  }

  std::unique_ptr<AmbienteMDFe> amb;
  std::unique_ptr<CaixaSmtp> caixa;
  int caixas = 0;
};

}  // namespace

// The issue with printing and e-mail on: the DAMDFE reaches the queue ("9"), the sink receives the
// XML and the PDF ("10"). With printing off, the e-mail's PDF is what the final status stores.
TEST_F(ImpressaoMDFeTest, EmissaoImprimeNaFilaEEnviaXmlEPdf) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("DAMDFE_TESTE"));
  a().ImpressorasRobo[1] = "DAMDFE_TESTE";
  a().CheckBox20->setChecked(true);
  a().CBEmail_mdf->setChecked(true);
  a().CheckBox7->setChecked(false);
  caixaSmtp();

  const qlonglong reg = emitir(601, "damdfe_teste");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const std::string k = chave(reg).toStdString();
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "9") << diagnostico();
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "10") << diagnostico();
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_GT(motor->LastJob(), 0);
  ASSERT_TRUE(cups.waitForJob(motor->LastJob()));
  EXPECT_NE(semBrancos(printtest::pdfText(cups.output("DAMDFE_TESTE"))).find(k), std::string::npos);
  const QString tela = amb->a.tela();
  EXPECT_TRUE(tela.contains(" Emissão da DAMDFE em: damdfe_teste")) << tela.toStdString();
  EXPECT_TRUE(tela.contains(" Enviado E-Mail com XML e DAMDFE para o Destinatário"));

  ASSERT_EQ(caixa->recebidas(), 1);
  const nlohmann::json m = caixa->mensagem(1);
  EXPECT_EQ(m["subject"], "DAMDFE E XML DO DESTINATÁRIO");
  EXPECT_EQ(m["rcpt"][0], "<cliente@cliente.com.br>");
  EXPECT_NE(std::string(m["body"]).find("Segue o manifesto."), std::string::npos);
  std::map<std::string, std::string> anexos;
  for (const auto& x : m["anexos"]) anexos[x["nome"]] = x["arquivo"];
  ASSERT_EQ(anexos.size(), 2u) << m.dump();
  ASSERT_TRUE(anexos.count(k + "-mdfe.xml")) << m.dump();
  EXPECT_EQ(fb::readFile(anexos[k + "-mdfe.xml"]), fb::readFile(amb->a.home() / "XmlDestinatario" / (k + "-mdfe.xml")));
  ASSERT_TRUE(anexos.count(k + "-mdfe.PDF")) << m.dump();
  EXPECT_NE(semBrancos(printtest::pdfText(anexos[k + "-mdfe.PDF"])).find(k), std::string::npos);
  // The e-mail's PDF went into the row and left the folder.
  EXPECT_GT(bytesPdfBanco(amb->edoc(reg).value("PDF")).size(), 1000);
  EXPECT_FALSE(fs::exists(pdf(chave(reg))));

  // Printing off, e-mail on.
  a().CheckBox20->setChecked(false);
  a().CheckBox10->setChecked(true);  // the PDF stays in its folder too
  const qlonglong outro = emitir(602, "damdfe_teste");
  ASSERT_EQ(coluna(outro, "STATUS"), "4") << diagnostico();
  EXPECT_EQ(coluna(outro, "STATUS_IMPRESSAO"), "5");
  EXPECT_EQ(coluna(outro, "STATUS_EMAIL"), "10");
  ASSERT_TRUE(fs::exists(pdf(chave(outro))));
  EXPECT_EQ(bytesPdfBanco(amb->edoc(outro).value("PDF")), QByteArray::fromStdString(fb::readFile(pdf(chave(outro)))));
  EXPECT_EQ(caixa->recebidas(), 2);
}

// The printer lookup and the PDF names: an unknown printer "6" (the PDF still kept with the
// database switch on), "PDF" in any case, a short key named after the registro, the setting off,
// and an XML the component refuses.
TEST_F(ImpressaoMDFeTest, ImpressoraDesconhecidaPdfENomesDoArquivo) {
  const qlonglong reg = emitir(611, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const QString k = chave(reg), texto = xml(reg);
  ASSERT_FALSE(texto.isEmpty());
  a().CheckBox20->setChecked(true);
  a().ImpressorasRobo[1] = "OUTRA";
  ContextoComando c;
  c.ChaveAcesso = k;

  c.GuardarPdfBanco = false;
  EXPECT_EQ(imprimir(c, "Laser Sumida", texto, reg), "6");
  EXPECT_TRUE(c.ArquivoPDF.isEmpty());
  EXPECT_FALSE(c.ErroImpressao);
  EXPECT_TRUE(amb->a.tela().contains(" Impressora não Encontradda Laser Sumida")) << diagnostico();
  EXPECT_FALSE(fs::exists(pdf(k)));
  EXPECT_EQ(imprimir(c, "", texto, reg), "6");  // an empty name is never found

  c.GuardarPdfBanco = true;
  EXPECT_EQ(imprimir(c, "Laser Sumida", texto, reg), "6");
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf(k).string());
  EXPECT_NE(semBrancos(printtest::pdfText(pdf(k))).find(k.toStdString()), std::string::npos);
  fs::remove(pdf(k));

  c.GuardarPdfBanco = false;
  EXPECT_EQ(imprimir(c, " pdf ", texto, reg), "9");
  EXPECT_TRUE(fs::exists(pdf(k)));
  EXPECT_TRUE(amb->a.tela().contains(" Emissão da DAMDFE em PDF"));

  c.ChaveAcesso = k.left(20);
  EXPECT_EQ(imprimir(c, "PDF", texto, 42), "9");
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf("000000000000042").string());
  EXPECT_TRUE(fs::exists(pdf("000000000000042")));
  c.ChaveAcesso = "../../" + k.left(38);  // a key that is not one names no file
  imprimir(c, "PDF", texto, 43);
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf("000000000000043").string());

  // A refused XML: "6" and the print-error flag, which the next print clears.
  EXPECT_EQ(imprimir(c, "PDF", QString(), 44), "6");
  EXPECT_TRUE(c.ErroImpressao);
  EXPECT_TRUE(amb->a.tela().contains(" Erro ao Tentar Imprimir ")) << diagnostico();

  a().CheckBox20->setChecked(false);
  EXPECT_EQ(imprimir(c, "PDF", texto, 45), "5");
  EXPECT_FALSE(c.ErroImpressao);
  EXPECT_FALSE(fs::exists(pdf("000000000000045")));
}

// The attempts of the e-mail, the address, the PDF already there, the key and the delivery types.
TEST_F(ImpressaoMDFeTest, TentativasEnderecoPdfExistenteETiposDeEnvio) {
  const qlonglong reg = emitir(621, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const QString k = chave(reg);
  a().CBEmail_mdf->setChecked(true);
  a().chbRetryEmail->setChecked(true);
  a().cxsRetryEmail->setValue(3);
  ContextoComando c;

  // Two passing failures, then the third attempt goes through.
  caixaSmtp({"--fail-first", "2"});
  EXPECT_EQ(enviar(c, " cliente@cliente.com.br ", k), "10") << diagnostico();
  EXPECT_TRUE(c.ErroEmail.isEmpty());
  EXPECT_EQ(caixa->recebidas(), 1);
  // Three failures: "8" with the last message.
  caixaSmtp({"--fail-first", "3"});
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", k), "8");
  EXPECT_FALSE(c.ErroEmail.isEmpty());
  EXPECT_TRUE(amb->a.tela().contains(" ERRO AO CHAMAR O MÉTODO EnviaEmailXMLMDFe - ERRO:" + c.ErroEmail)) << diagnostico();
  EXPECT_EQ(caixa->recebidas(), 0);

  // No address: nothing sent, the status as it was.
  caixaSmtp();
  EXPECT_EQ(enviar(c, "  ", k), "7");
  EXPECT_TRUE(c.ErroEmail.isEmpty());
  EXPECT_EQ(caixa->recebidas(), 0);

  // A PDF already in the folder goes as it is.
  const std::string proprio = fb::readFile(pdf(k)) + "\n%proprio\n";
  fb::writeFileAtomic(pdf(k), proprio);
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", k), "10");
  ASSERT_EQ(caixa->recebidas(), 1);
  int anexados = 0;
  const nlohmann::json recebida = caixa->mensagem(1);
  for (const auto& x : recebida["anexos"]) {
    if (x["nome"] != k.toStdString() + "-mdfe.PDF") continue;
    EXPECT_EQ(fb::readFile(std::string(x["arquivo"])), proprio);
    ++anexados;
  }
  EXPECT_EQ(anexados, 1) << recebida.dump();

  // A key that is not one names no file: "8"; so does a port that is not a number.
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", "../" + k.left(41)), "8");
  EXPECT_FALSE(c.ArquivoPDF.contains(".."));
  a().Edit3->setText("vinte e cinco");
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", k), "8");
  EXPECT_TRUE(amb->a.tela().contains(" Erro ao Enviar E-Mail.Porta SMTP (Edit3): 'vinte e cinco' is not a valid integer value"))
      << diagnostico();
  caixaSmtp();

  // Microsoft: a token that cannot be had is a failed attempt each time, "8" in the end.
  a().rdbMicrosoft->setChecked(true);
  a().edtURL_Token->setText("https://127.0.0.1:1/token");
  a().edtURL_Email->setText("https://127.0.0.1:1/users");
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", k), "8");
  EXPECT_FALSE(c.ErroEmail.isEmpty());
  // Nimbra: the hand-off row counts as sent; it needs no SMTP port.
  a().rdbNimbra->setChecked(true);
  a().Edit3->setText("");
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", k), "10") << diagnostico();
  const db::Resultado r = banco().consultar("SELECT EMAIL, NOME_ARQUIVO, CONVERTIDO_BASE64_XML, PDF FROM ENVIO_XML_PDF");
  ASSERT_EQ(r.tamanho(), 1);
  EXPECT_EQ(r.valor(0, "NOME_ARQUIVO").toString(), "DAMDFE " + k);
  EXPECT_EQ(r.valor(0, "CONVERTIDO_BASE64_XML").toString(), "S");
  EXPECT_EQ(fb::base64Decode(r.valor(0, "PDF").toString().toStdString()), proprio);
}

// ----------------------------------------------------------------------------- generic queues

namespace {

class FilasGenericasTest : public ImpressaoMDFeTest {
 protected:
  void comando(const QString& verbo, qlonglong n) { a().Processador->ProcessarComando(verbo, n); }
  qlonglong reimpressao(qlonglong reg, const QString& impressora) {
    return banco()
        .inserir("INSERT INTO MANAGER_EDOCS_REIMPRESSAO (REGISTRO_eDOC, IMPRESSORA) VALUES (?, ?)", {reg, impressora})
        .toLongLong();
  }
  qlonglong reenvio(qlonglong reg, const QString& email) {
    return banco()
        .inserir("INSERT INTO MANAGER_EDOCS_REENVIO_EMAIL (REGISTRO_eDOC, OBSERVACAO, EMAIL_DESTINATARIO) "
                 "VALUES (?, 'de novo', ?)",
                 {reg, email})
        .toLongLong();
  }
  // The newest log row of the document: STATUS, MENSAGEM, CONTEUDO.
  QStringList ultimoLog(qlonglong reg) {
    const db::Resultado r = banco().consultar(
        "SELECT STATUS, MENSAGEM, CONTEUDO FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? ORDER BY REGISTRO_LOG DESC", {reg});
    return {r.valor(0, 0).toString(), r.valor(0, 1).toString(), r.valor(0, 2).toString()};
  }
  QString filas() {
    QString t;
    for (const char* tabela : {"MANAGER_EDOCS_REIMPRESSAO", "MANAGER_EDOCS_REENVIO_EMAIL"})
      for (const auto& l : banco().consultar(QString("SELECT * FROM ") + tabela).linhas)
        for (const QVariant& v : l) t += v.toString() + "|";
    return t;
  }
};

}  // namespace

TEST_F(FilasGenericasTest, ConsultasPassamPelaVerificacaoDeSintaxe) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  const QStringList consultas = sql_filas_genericas::todas(*d);
  // The company is bound, never concatenated.
  EXPECT_TRUE(sql_filas_genericas::empresa(*d).endsWith("WHERE A.EMPRESA_USUARIA = ?"));
  VerificarTsql(consultas);
}

TEST_F(FilasGenericasTest, ReimpressaoGuardaOPdfOuMarcaOErro) {
  const qlonglong reg = emitir(631, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const QString k = chave(reg);
  EXPECT_TRUE(amb->edoc(reg).value("PDF").isNull());
  a().CheckBox20->setChecked(true);
  const qlonglong n = reimpressao(reg, " pdf ");
  const QString antes = filas();
  comando("PROCESSAR_REIMPRESSAO", n);
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "6") << diagnostico();
  ASSERT_TRUE(fs::exists(pdf(k)));
  EXPECT_EQ(bytesPdfBanco(amb->edoc(reg).value("PDF")), QByteArray::fromStdString(fb::readFile(pdf(k))));
  EXPECT_EQ(ultimoLog(reg), QStringList({"ReImpressão DAMDFE", "Reimpressão da DAMDFE em:  pdf ", " pdf "}));
  EXPECT_EQ(a().Label17->text(), "Processando Reimpressão - Registro:" + QString::number(reg));
  EXPECT_TRUE(amb->a.tela().contains("Gravando PDF no BD"));

  // The stored XML refused by the print: "12" and the error row.
  banco().executar("UPDATE MANAGER_EDOC_LOG SET CONTEUDO = '' WHERE REGISTRO_eDOC = ? AND STATUS = 'XML DO DESTINATARIO'",
                   {reg});
  comando("PROCESSAR_REIMPRESSAO", reimpressao(reg, "PDF"));
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "12");
  EXPECT_EQ(ultimoLog(reg).mid(0, 2),
            QStringList({"ERRO", "Reimpressão da DAMDFE em: PDF -> ERRO: ReImpressão Verifique log"}));

  // No such queue row.
  comando("PROCESSAR_REIMPRESSAO", n + 100);
  EXPECT_EQ(a().Label17->text(), "Reimpressão da DAMDFE não encontrada");
  // The queue rows as they were; no closing call.
  EXPECT_TRUE(filas().startsWith(antes));
  EXPECT_EQ(amb->finais(reg), QStringList({"PROCESSAR_MDF"}));
}

TEST_F(FilasGenericasTest, ReenvioEntregaRecusaENaoMdfe) {
  caixaSmtp({"--refuse-rcpt", "recusado"});
  const qlonglong reg = emitir(641, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const QString k = chave(reg);
  a().CBEmail_mdf->setChecked(true);
  const qlonglong n = reenvio(reg, "outro@cliente.com.br");
  comando("PROCESSAR_REENVIOEMAIL", n);
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "10") << diagnostico();
  EXPECT_EQ(ultimoLog(reg),
            QStringList({"E-MAIL DAMDFE REENVIADO", "Envio da DAMDFE e XML Destinatário por e-mail", "outro@cliente.com.br"}));
  ASSERT_EQ(caixa->recebidas(), 1);
  EXPECT_EQ(caixa->mensagem(1)["rcpt"][0], "<outro@cliente.com.br>");
  const fs::path pasta = amb->a.home() / "XmlDestinatario";
  EXPECT_TRUE(fs::exists(pasta / (k.toStdString() + ".XML")));

  // A contingency manifest whose "-mdfe.xml" is gone is sent from the row's XML.
  banco().executar("UPDATE MANAGER_EDOCS SET TIPO_EMISSAO = 2, STATUS_EMAIL = 7 WHERE REGISTRO_eDOC = ?", {reg});
  fs::remove(pasta / (k.toStdString() + "-mdfe.xml"));
  fs::remove(pdf(k));
  comando("PROCESSAR_REENVIOEMAIL", n);
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "10") << diagnostico();
  EXPECT_EQ(caixa->recebidas(), 2);
  EXPECT_TRUE(fs::exists(pasta / (k.toStdString() + "-mdfe.xml")));

  // The server refuses the address: "13" and the error row.
  comando("PROCESSAR_REENVIOEMAIL", reenvio(reg, "recusado@cliente.com.br"));
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "13");
  EXPECT_EQ(ultimoLog(reg)[0], "ERRO");
  EXPECT_TRUE(ultimoLog(reg)[1].startsWith("Envio da DAMDFE e XML Destinatário por e-mail -> ")) << ultimoLog(reg)[1].toStdString();
  EXPECT_EQ(caixa->recebidas(), 2);

  // Nothing handed over says which cause it was: the setting switched off, or no address.
  struct SemEnvio {
    bool ligado;
    const char* destinatario;
    const char* causa;
  };
  for (const SemEnvio& caso : {SemEnvio{false, "outro@cliente.com.br", "envio de e-mail da MDF-e desligado (\"MDF-e - Envio"},
                               SemEnvio{true, "  ", "sem destinatário (EMAIL_DESTINATARIO"}}) {
    a().CBEmail_mdf->setChecked(caso.ligado);
    comando("PROCESSAR_REENVIOEMAIL", reenvio(reg, caso.destinatario));
    EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "13");
    EXPECT_TRUE(ultimoLog(reg)[1].contains(QString("E-mail da DAMDFE não enviado: ") + caso.causa))
        << ultimoLog(reg)[1].toStdString();
  }
  a().CBEmail_mdf->setChecked(true);
  EXPECT_EQ(caixa->recebidas(), 2);

  // A document that is not a manifest sends nothing and says so.
  const QString chaveNFe = AmbienteMDFe::chaveNFe(1);
  const qlonglong nota = banco()
                             .inserir("INSERT INTO MANAGER_EDOCS (DATA_HORA, STATUS, EMPRESA, NF_ESPECIE, NF_SERIE, "
                                      "NF_NUMERO, EMISSAO, TIPO_EMISSAO) VALUES (datetime('now'), 4, 1, 'NFE', '1', 9, "
                                      "datetime('now'), 1)")
                             .toLongLong();
  banco().executar("INSERT INTO MANAGER_EDOC_LOG (REGISTRO_eDOC, DATA_HORA, STATUS, CONTEUDO) VALUES (?, "
                   "datetime('now'), 'XML DO DESTINATARIO', ?)",
                   {nota, "<nfeProc><NFe><infNFe Id=\"NFe" + chaveNFe + "\" versao=\"4.00\"><ide/></infNFe></NFe></nfeProc>"});
  comando("PROCESSAR_REENVIOEMAIL", reenvio(nota, "outro@cliente.com.br"));
  EXPECT_EQ(coluna(nota, "STATUS_EMAIL"), "13");
  EXPECT_EQ(ultimoLog(nota)[0], "ERRO");
  EXPECT_TRUE(ultimoLog(nota)[1].contains("NFE")) << ultimoLog(nota)[1].toStdString();
  EXPECT_TRUE(fs::exists(pasta / (chaveNFe.toStdString() + ".XML")));
  EXPECT_EQ(caixa->recebidas(), 2);

  // A stored XML without a key writes no file.
  banco().executar("UPDATE MANAGER_EDOC_LOG SET CONTEUDO = '<MDFe Id=\"MDFe../../x\"><ide/></MDFe>' WHERE REGISTRO_eDOC = ?",
                   {reg});
  comando("PROCESSAR_REENVIOEMAIL", n);
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "13");
  EXPECT_TRUE(ultimoLog(reg)[1].contains("Chave de acesso inválida")) << ultimoLog(reg)[1].toStdString();

  comando("PROCESSAR_REENVIOEMAIL", n + 100);
  EXPECT_EQ(a().Label17->text(), "Não a Registro para ReEnvio de E-mail DAMDFE");
  EXPECT_EQ(amb->finais(reg), QStringList({"PROCESSAR_MDF"}));
  EXPECT_TRUE(amb->finais(nota).isEmpty());
}

// ----------------------------------------------------------------------------- designer

// "Editar Modelo DANFE" on the DAMDFE item, headless: the layout of "Gabarito da MDF-e" (relative:
// under the home; empty: the component's own) laid out over the chosen manifest and named.
TEST_F(ImpressaoMDFeTest, EditorAbreOGabaritoDaMdfe) {
  const qlonglong reg = emitir(651, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const fs::path h = amb->a.home();
  const fs::path retrato = h / "MDF/Templates/Damdfe/Retrato.rtm";
  fs::create_directories(h / "Modelos");
  fs::copy_file(retrato, h / "Modelos/MeuDamdfe.rtm");
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  std::vector<std::string> linhas;
  motor->SetLogger([&linhas](const std::string& m) { linhas.push_back(m); });

  TEditorModelos& editor = *amb->fluxo->editor;
  const QString arquivoXml = QString::fromStdString((h / "XmlDestinatario" / (chave(reg).toStdString() + "-mdfe.xml")).string());
  editor.dialogos.avisar = [](const QString&, const QString&) {};
  int pedidos = 0;
  editor.dialogos.abrirArquivo = [&](const QString&, const QString&, const QString&) {
    return ++pedidos % 3 == 1 ? arquivoXml : QString::fromStdString(retrato.string());
  };
  a().RadioGroup4->setItemIndex(5);
  for (const auto& [gabarito, esperado] :
       {std::pair<QString, fs::path>{" Modelos/MeuDamdfe.rtm ", h / "Modelos/MeuDamdfe.rtm"}, {"", retrato}}) {
    a().Edit9->setText(gabarito);
    linhas.clear();
    editor.Button7Click();
    ASSERT_TRUE(fs::exists(motor->LastPreview())) << diagnostico();
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "Sem tela para mostrar: arquivo gravado em " + esperado.string()),
              linhas.end())
        << gabarito.toStdString();
  }
  EXPECT_EQ(pedidos, 6);
  motor->SetLogger([](const std::string& m) { std::cerr << m << std::endl; });
}
