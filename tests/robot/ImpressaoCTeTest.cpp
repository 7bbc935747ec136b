// The DACTE of an authorised CT-e printed on a queue of a private CUPS scheduler or exported to
// PDF, and the CT-e's XML and DACTE e-mailed to the SMTP sink, inside the issue and on their own:
// printer lookup, PDF names, contingency types, the attempts and the delivery types; the ERP's
// reprint and resend queues of CT-e; and the designer's DACTE item.
#include "AmbienteCTe.h"
#include "CaixaSmtp.h"
#include "VerificacaoTsql.h"

#include "common/Digest.h"
#include "common/Paths.h"
#include "robot/processor/nfe/EditorModelos.h"
#include "robot/processor/cte/ImpressaoCTe.h"
#include "robot/processor/nfe/ProcessarNFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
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

class ImpressaoCTeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteCTe>();
    TFAgente& f = a();
    f.Edit1->setText("127.0.0.1");
    f.Edit2->setText(kUsuario);
    f.Edit4->setText(kUsuario);
    f.Edit7->setText(kSenha);
    f.CheckBox3->setChecked(true);
    f.Memo3->setPlainText("Segue o conhecimento.");
  }
  TFAgente& a() { return *amb->a; }
  db::Conexao& banco() { return a().Servidor; }
  TImpressaoCTe& impressao() { return *amb->impressao; }
  void caixaSmtp(const std::vector<std::string>& extra = {}) {
    caixa.reset();
    caixa = std::make_unique<CaixaSmtp>(amb->a.home() / ("caixa" + std::to_string(++caixas)));
    a().Edit3->setText(QString::number(caixa->iniciar(kUsuario, kSenha, extra)));
  }
  // Issues a CT-e of emission type `tipo` whose row names `impressora` and `email`.
  qlonglong emitir(int n, const QString& impressora, const QString& email = "cliente@cliente.com.br",
                   const QString& tipo = "1") {
    const qlonglong reg = amb->inserirCTe(n, tipo);
    banco().executar("UPDATE CTE_CABECALHO SET IMPRESSORA = ?, XML_email_604 = ? WHERE REGISTRO_CTE = ?",
                     {impressora, email, reg});
    a().Processador->ProcessarComando("PROCESSAR_CTE", reg);
    return reg;
  }
  QString coluna(qlonglong reg, const QString& c) { return TextoColuna(amb->linha(reg).value(c)); }
  QString chave(qlonglong reg) { return amb->linha(reg).value("CHAVE_CTE").toString(); }
  fs::path tomador() { return amb->a.home() / "CTE" / "XmlTomadorServico"; }
  QString xml(qlonglong reg) { return LerXmlCTe(tomador(), chave(reg) + "-cte.xml"); }
  fs::path pdf(const QString& nome) { return amb->a.home() / "PDF" / (nome.toStdString() + "-cte.PDF"); }
  std::string diagnostico() { return amb->a.tela().toStdString(); }

  // The routines on their own, as the queues call them.
  QString imprimir(ContextoComando& c, const QString& impressora, const QString& texto, const QVariant& registro) {
    a().Processador->StatusImpressao = situacao::ImpressaoPendente;
    c.ArquivoPDF.clear();
    impressao().ImprimirCTe(c, impressora, texto, "7", registro);
    return a().Processador->StatusImpressao;
  }
  QString enviar(ContextoComando& c, const QString& email, const QString& texto) {
    c.StatusEmail = situacao::EmailPendente;
    impressao().EnviarEmailCTe(c, email, texto);
    return c.StatusEmail;
  }

  std::unique_ptr<AmbienteCTe> amb;
  std::unique_ptr<CaixaSmtp> caixa;
  int caixas = 0;
};

}  // namespace

// The issue with printing and e-mail on: the DACTE reaches the queue ("9"), the sink receives the
// taker's XML and the DACTE ("10"). A CT-e authorised in SVC (type 8) is printed and mailed too;
// its PDF goes into the row.
TEST_F(ImpressaoCTeTest, EmissaoImprimeNaFilaEEnviaXmlEDacte) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("DACTE_TESTE"));
  a().ImpressorasRobo[1] = "DACTE_TESTE";
  a().CheckBox16->setChecked(true);
  a().CBEmail_cte->setChecked(true);
  caixaSmtp();

  const qlonglong reg = emitir(701, "dacte_teste");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const std::string k = chave(reg).toStdString();
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "9") << diagnostico();
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "10") << diagnostico();
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_GT(motor->LastJob(), 0);
  ASSERT_TRUE(cups.waitForJob(motor->LastJob()));
  EXPECT_NE(semBrancos(printtest::pdfText(cups.output("DACTE_TESTE"))).find(k), std::string::npos);
  const QString tela = amb->a.tela();
  EXPECT_TRUE(tela.contains(" Emissão da DACTE em: dacte_teste")) << tela.toStdString();
  EXPECT_TRUE(tela.contains(" Enviado E-Mail com XML e DACTE para o Destinatário"));

  ASSERT_EQ(caixa->recebidas(), 1);
  const nlohmann::json m = caixa->mensagem(1);
  EXPECT_EQ(m["subject"], "DACTE E XML DO DESTINATÁRIO");
  EXPECT_EQ(m["rcpt"][0], "<cliente@cliente.com.br>");
  EXPECT_NE(std::string(m["body"]).find("Segue o conhecimento."), std::string::npos);
  std::map<std::string, std::string> anexos;
  for (const auto& x : m["anexos"]) anexos[x["nome"]] = x["arquivo"];
  ASSERT_TRUE(anexos.count(k + "-cte.xml")) << m.dump();
  EXPECT_EQ(fb::readFile(anexos[k + "-cte.xml"]), fb::readFile(tomador() / (k + "-cte.xml")));
  ASSERT_TRUE(anexos.count(k + ".pdf")) << m.dump();
  EXPECT_NE(semBrancos(printtest::pdfText(anexos[k + ".pdf"])).find(k), std::string::npos);

  // SVC, printed to PDF: the PDF in the row; e-mailed.
  const qlonglong svc = emitir(702, " pdf ", "cliente@cliente.com.br", "8");
  ASSERT_EQ(coluna(svc, "STATUS"), "4") << diagnostico();
  EXPECT_EQ(coluna(svc, "STATUS_IMPRESSAO"), "9");
  EXPECT_EQ(coluna(svc, "STATUS_EMAIL"), "10");
  const QByteArray guardado = bytesPdfBanco(amb->linha(svc).value("PDF"));
  ASSERT_GT(guardado.size(), 1000) << diagnostico();
  const fs::path copia = amb->a.home() / "svc.pdf";
  fb::writeFileAtomic(copia, guardado.toStdString());
  EXPECT_NE(semBrancos(printtest::pdfText(copia)).find(chave(svc).toStdString()), std::string::npos);
  EXPECT_TRUE(amb->a.tela().contains(" Emissão da DACTE em PDF"));
  EXPECT_EQ(caixa->recebidas(), 2);
}

// The printer lookup and the PDF names: an unknown printer "6", "PDF" in any case, a short key
// named after the registro, a key that is not one, the setting off, and an XML the component
// refuses.
TEST_F(ImpressaoCTeTest, ImpressoraDesconhecidaPdfENomesDoArquivo) {
  const qlonglong reg = emitir(711, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "5");  // the setting off
  EXPECT_TRUE(amb->linha(reg).value("PDF").isNull());
  const QString k = chave(reg), texto = xml(reg);
  a().CheckBox16->setChecked(true);
  a().ImpressorasRobo[1] = "OUTRA";
  ContextoComando c;
  c.ChaveAcesso = k;

  EXPECT_EQ(imprimir(c, "Laser Sumida", texto, reg), "6");
  EXPECT_TRUE(c.ArquivoPDF.isEmpty());
  EXPECT_FALSE(c.ErroImpressao);
  EXPECT_TRUE(amb->a.tela().contains(" Impressora não Encontradda Laser Sumida")) << diagnostico();
  EXPECT_EQ(imprimir(c, "", texto, reg), "6");  // an empty name is never found

  EXPECT_EQ(imprimir(c, " pdf ", texto, reg), "9");
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf(k).string());
  EXPECT_NE(semBrancos(printtest::pdfText(pdf(k))).find(k.toStdString()), std::string::npos);

  // A relative template is taken against the home.
  const fs::path modelo = amb->a.home() / "Modelos" / "MeuDacte.rtm";
  fs::create_directories(modelo.parent_path());
  fs::copy_file(amb->a.home() / "CTE/Templates/3.00/Dacte/retrato.rtm", modelo);
  a().Edit18->setText(" Modelos/MeuDacte.rtm ");
  EXPECT_EQ(impressao().gabarito(), modelo.string());
  c.ChaveAcesso = "42";
  EXPECT_EQ(imprimir(c, "PDF", texto, 42), "9") << diagnostico();
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf("000000000000042").string());
  EXPECT_TRUE(fs::exists(pdf("000000000000042")));
  a().Edit18->clear();
  c.ChaveAcesso = "../../" + k.left(38);  // a key that is not one names no file
  imprimir(c, "PDF", texto, 43);
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf("000000000000043").string());

  // A refused XML: "6", the print-error flag and no PDF named; the next print clears the flag.
  EXPECT_EQ(imprimir(c, "PDF", QString(), 44), "6");
  EXPECT_TRUE(c.ErroImpressao);
  EXPECT_TRUE(c.ArquivoPDF.isEmpty());
  EXPECT_TRUE(amb->a.tela().contains(" Erro ao Tentar Imprimir ")) << diagnostico();

  a().CheckBox16->setChecked(false);
  EXPECT_EQ(imprimir(c, "PDF", texto, 45), "5");
  EXPECT_FALSE(c.ErroImpressao);
  EXPECT_TRUE(c.ArquivoPDF.isEmpty());
  EXPECT_FALSE(fs::exists(pdf("000000000000045")));
}

// The attempts of the e-mail, the address, the port and the delivery types.
TEST_F(ImpressaoCTeTest, TentativasEnderecoETiposDeEnvio) {
  const qlonglong reg = emitir(721, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const QString k = chave(reg), texto = xml(reg);
  a().CBEmail_cte->setChecked(true);
  a().chbRetryEmail->setChecked(true);
  a().cxsRetryEmail->setValue(3);
  ContextoComando c;

  // Two passing failures, then the third attempt goes through.
  caixaSmtp({"--fail-first", "2"});
  EXPECT_EQ(enviar(c, " cliente@cliente.com.br ", texto), "10") << diagnostico();
  EXPECT_TRUE(c.ErroEmail.isEmpty());
  EXPECT_EQ(caixa->recebidas(), 1);
  // Three failures: "8" with the last message.
  caixaSmtp({"--fail-first", "3"});
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", texto), "8");
  EXPECT_FALSE(c.ErroEmail.isEmpty());
  EXPECT_TRUE(amb->a.tela().contains(" ERRO AO CHAMAR O MÉTODO EnviarNotaDestinatario - ERRO:" + c.ErroEmail))
      << diagnostico();
  EXPECT_EQ(caixa->recebidas(), 0);

  // No address, or the setting off: nothing sent, the status as it was.
  caixaSmtp();
  EXPECT_EQ(enviar(c, "  ", texto), "7");
  a().CBEmail_cte->setChecked(false);
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", texto), "7");
  a().CBEmail_cte->setChecked(true);
  EXPECT_EQ(caixa->recebidas(), 0);

  // A text without a CT-e key, and a port that is not a number (named with its setting): "8".
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", "<cteProc/>"), "8");
  a().Edit3->setText("vinte e cinco");
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", texto), "8");
  EXPECT_TRUE(amb->a.tela().contains(" Erro ao Enviar E-Mail.Porta SMTP (Edit3): 'vinte e cinco' is not a valid integer value"))
      << diagnostico();
  caixaSmtp();

  // Microsoft: a token that cannot be had: "8".
  a().rdbMicrosoft->setChecked(true);
  a().edtURL_Token->setText("https://127.0.0.1:1/token");
  a().edtURL_Email->setText("https://127.0.0.1:1/users");
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", texto), "8");
  EXPECT_FALSE(c.ErroEmail.isEmpty());
  // Nimbra: the hand-off row holds the XML and the DACTE in Base64; the status is left as it is.
  a().rdbNimbra->setChecked(true);
  c.ArquivoPDF.clear();
  EXPECT_EQ(enviar(c, "cliente@cliente.com.br", texto), "7") << diagnostico();
  EXPECT_TRUE(c.EmailEntregue);
  EXPECT_TRUE(c.ErroEmail.isEmpty());
  const db::Resultado r =
      banco().consultar("SELECT EMAIL, NOME_ARQUIVO, XML, CONVERTIDO_BASE64_XML, PDF FROM ENVIO_XML_PDF");
  ASSERT_EQ(r.tamanho(), 1);
  EXPECT_EQ(r.valor(0, "EMAIL").toString(), "cliente@cliente.com.br");
  EXPECT_EQ(r.valor(0, "NOME_ARQUIVO").toString(), "DACTE " + k);
  EXPECT_EQ(r.valor(0, "CONVERTIDO_BASE64_XML").toString(), "S");
  EXPECT_EQ(QString::fromStdString(fb::base64Decode(r.valor(0, "XML").toString().toStdString())), texto);
  EXPECT_EQ(c.ArquivoPDF.toStdString(), pdf(k).string());
  EXPECT_EQ(fb::base64Decode(r.valor(0, "PDF").toString().toStdString()), fb::readFile(pdf(k)));
  EXPECT_EQ(caixa->recebidas(), 0);
}

// ----------------------------------------------------------------------------- queues

namespace {

class FilasCTeTest : public ImpressaoCTeTest {
 protected:
  void comando(const QString& verbo, qlonglong n) { a().Processador->ProcessarComando(verbo, n); }
  qlonglong reimpressao(qlonglong reg, const QString& impressora) {
    return banco().inserir("INSERT INTO CTE_REIMPRESSAO (REGISTRO_CTE, IMPRESSORA) VALUES (?, ?)", {reg, impressora}).toLongLong();
  }
  qlonglong reenvio(qlonglong reg, const QString& email) {
    return banco()
        .inserir("INSERT INTO CTE_REENVIO_EMAIL (REGISTRO_CTE, OBSERVACAO, EMAIL) VALUES (?, 'de novo', ?)", {reg, email})
        .toLongLong();
  }
  // The CT-e's log rows (STATUS, CONTEUDO), oldest first.
  QStringList logs(qlonglong reg) {
    QStringList l;
    for (const auto& r :
         banco().consultar("SELECT STATUS, CONTEUDO FROM CTE_LOG WHERE REGISTRO_CTE = ? ORDER BY REGISTRO_CTE_ERRO", {reg}).linhas)
      l << r.value(0).toString() + "|" + r.value(1).toString();
    return l;
  }
};

}  // namespace

TEST_F(FilasCTeTest, ConsultasPassamPelaVerificacaoDeSintaxe) {
  VerificarTsql(sql_impressao_cte::todas(*db::criarDialeto(db::TipoBanco::SqlServer)));
}

// The reprint: on a printer of the robot the DACTE reaches the queue and the row stays as it was;
// "PDF" stores the DACTE in the row with "12"; an unknown printer changes nothing. A CT-e issued
// in SVC is set up in its own mode.
TEST_F(FilasCTeTest, ReimpressaoNaFilaEmPdfEImpressoraDesconhecida) {
  const qlonglong reg = emitir(731, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const QString k = chave(reg);
  a().CheckBox16->setChecked(true);

  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("DACTE_FILA"));
  a().ImpressorasRobo[2] = "DACTE_FILA";
  comando("REIMPRIMIR_CTE", reimpressao(reg, "Dacte_Fila"));
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_TRUE(cups.waitForJob(motor->LastJob())) << diagnostico();
  EXPECT_NE(semBrancos(printtest::pdfText(cups.output("DACTE_FILA"))).find(k.toStdString()), std::string::npos);
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "5");
  EXPECT_TRUE(amb->linha(reg).value("PDF").isNull());

  comando("REIMPRIMIR_CTE", reimpressao(reg, "Laser Sumida"));
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "5");
  EXPECT_TRUE(amb->linha(reg).value("PDF").isNull());
  EXPECT_TRUE(amb->a.tela().contains(" Impressora não Encontradda Laser Sumida"));

  const qlonglong n = reimpressao(reg, " pdf ");
  comando("REIMPRIMIR_CTE", n);
  EXPECT_EQ(coluna(reg, "STATUS_IMPRESSAO"), "12") << diagnostico();
  ASSERT_TRUE(fs::exists(pdf(k)));
  EXPECT_EQ(bytesPdfBanco(amb->linha(reg).value("PDF")), QByteArray::fromStdString(fb::readFile(pdf(k))));
  EXPECT_EQ(a().Label17->text(), "Processando Reimpressão de CTe - Registro:" + QString::number(n));
  EXPECT_TRUE(amb->a.tela().contains("Gravando PDF no BD"));

  const qlonglong svc = emitir(732, "PDF", "", "8");
  ASSERT_EQ(coluna(svc, "STATUS"), "4") << diagnostico();
  emitir(733, "PDF");  // the component back in the normal mode
  comando("REIMPRIMIR_CTE", reimpressao(svc, "PDF"));
  EXPECT_EQ(coluna(svc, "STATUS_IMPRESSAO"), "12") << diagnostico();
  EXPECT_EQ(fs::path(a().qbkCTe1->ArquivoServidoresHom()).filename(), "cteServidoresHomSVC.ini");

  comando("REIMPRIMIR_CTE", n + 100);
  EXPECT_EQ(a().Label17->text(), "Reimpressão de NFe não encontrada");
}

// The resend: the stored XML mailed with an empty taker folder; an SMTP refusal "13" with the log
// row "ERRO"; the setting off sends nothing and records nothing as sent; no recipient XML, no row.
TEST_F(FilasCTeTest, ReenvioEntregaRecusaEDesligado) {
  const qlonglong reg = emitir(741, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  const std::string k = chave(reg).toStdString();
  const QString guardado = xml(reg);
  for (const auto& e : fs::directory_iterator(tomador())) fs::remove(e.path());
  a().CBEmail_cte->setChecked(true);
  caixaSmtp({"--refuse-rcpt", "recusado"});

  comando("REENVIAREMAIL_CTE", reenvio(reg, "outro@cliente.com.br"));
  ASSERT_EQ(caixa->recebidas(), 1) << diagnostico();
  const nlohmann::json m = caixa->mensagem(1);
  EXPECT_EQ(m["rcpt"][0], "<outro@cliente.com.br>");
  std::map<std::string, std::string> anexos;
  for (const auto& x : m["anexos"]) anexos[x["nome"]] = x["arquivo"];
  ASSERT_TRUE(anexos.count(k + "-cte.xml")) << m.dump();
  EXPECT_EQ(QString::fromStdString(fb::readFile(anexos[k + "-cte.xml"])), guardado);
  EXPECT_TRUE(anexos.count(k + ".pdf")) << m.dump();
  EXPECT_TRUE(fs::exists(amb->a.home() / "XmlDestinatario" / (k + ".XML")));
  EXPECT_EQ(logs(reg).last(), "E-MAIL ENVIADO|outro@cliente.com.br");
  EXPECT_TRUE(amb->a.tela().contains(" E-mail enviado."));
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "7");

  comando("REENVIAREMAIL_CTE", reenvio(reg, "recusado@cliente.com.br"));
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "13");
  EXPECT_TRUE(logs(reg).last().startsWith("ERRO|")) << logs(reg).last().toStdString();
  EXPECT_TRUE(amb->a.tela().contains(" ERRO: E-mail enviado."));
  EXPECT_EQ(caixa->recebidas(), 1);

  a().CBEmail_cte->setChecked(false);
  const int linhas = logs(reg).size();
  comando("REENVIAREMAIL_CTE", reenvio(reg, "outro@cliente.com.br"));
  EXPECT_EQ(logs(reg).size(), linhas);
  EXPECT_TRUE(amb->a.tela().contains(" E-mail não enviado")) << diagnostico();
  EXPECT_EQ(caixa->recebidas(), 1);

  banco().executar("DELETE FROM CTE_LOG WHERE REGISTRO_CTE = ?", {reg});
  banco().executar("UPDATE CTE_CABECALHO SET STATUS_EMAIL = '7' WHERE REGISTRO_CTE = ?", {reg});
  a().CBEmail_cte->setChecked(true);
  comando("REENVIAREMAIL_CTE", reenvio(reg, "outro@cliente.com.br"));
  EXPECT_EQ(a().Label17->text(), "Não a Registro para Re-Envio de E-mail da CTe");
  EXPECT_EQ(coluna(reg, "STATUS_EMAIL"), "7");
  EXPECT_TRUE(logs(reg).isEmpty());
  EXPECT_EQ(caixa->recebidas(), 1);
}

// ----------------------------------------------------------------------------- designer

// "Editar Modelo DANFE" on the DACTE item, headless: the component set up for company 1 lays the
// version's DACTE layout out over the chosen CT-e and returns at once.
TEST_F(ImpressaoCTeTest, EditorAbreODacte) {
  const qlonglong reg = emitir(751, "PDF");
  ASSERT_EQ(coluna(reg, "STATUS"), "4") << diagnostico();
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  std::vector<std::string> linhas;
  motor->SetLogger([&linhas](const std::string& l) { linhas.push_back(l); });
  TEditorModelos& editor = *amb->fluxo->editor;
  const QString arquivoXml = QString::fromStdString((tomador() / (chave(reg).toStdString() + "-cte.xml")).string());
  const QString rtm = QString::fromStdString((amb->a.home() / "CTE/Templates/3.00/Dacte/retrato.rtm").string());
  editor.dialogos.avisar = [](const QString&, const QString&) {};
  int pedidos = 0;
  editor.dialogos.abrirArquivo = [&](const QString&, const QString&, const QString&) {
    return ++pedidos == 1 ? arquivoXml : rtm;
  };
  a().RadioGroup4->setItemIndex(4);
  editor.Button7Click();
  EXPECT_EQ(pedidos, 3);
  ASSERT_TRUE(fs::exists(motor->LastPreview())) << diagnostico();
  const std::string esperado = "Sem tela para mostrar: arquivo gravado em " + rtm.toStdString();
  EXPECT_NE(std::find(linhas.begin(), linhas.end(), esperado), linhas.end()) << (linhas.empty() ? "" : linhas.back());
  EXPECT_EQ(a().qbkCTe1->CNPJ, "11222333000181");
  motor->SetLogger([](const std::string& l) { std::cerr << l << std::endl; });
}
