// The DANFE of an authorised note: exported to PDF, printed on a queue of a private CUPS
// scheduler, refused for an unknown printer (the PDF still kept), skipped when the invoice asks
// for it; the linked reports of the ERP, rendered by the print engine.
#include "AmbienteNFe.h"

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "platform/report/ReportRenderer.h"
#include "robot/processor/nfe/ImpressaoNFe.h"
#include "robot/processor/shared/PdfBanco.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

// Gives each test its own environment and the helpers to issue a note, print it again and read the
// outcome. Results are read where the robot leaves them: the NFE_CABECALHO row, the print log, the
// screen text and the files under its home folder.
class ImpressaoNFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFe>();
    amb->a->chbLogsExtendidos->setChecked(true);
  }
  robo::TFAgente& a() { return *amb->a; }
  // The agent's own connection, so the tests read and change the same rows that the processor
  // works on.
  db::Conexao& banco() { return a().Servidor; }

  // Issues a note whose invoice names `impressora`; returns its REGISTRO_NFE.
  qlonglong emitir(int nNF, const QString& impressora) {
    // The printer has to be in the row before the command runs, because PROCESSAR_NFE both issues
    // the note and prints it.
    const qlonglong reg = amb->inserirNota(nNF);
    banco().executar("UPDATE NFE_CABECALHO SET IMPRESSORA = ? WHERE REGISTRO_NFE = ?", {impressora, reg});
    a().Processador->ProcessarComando("PROCESSAR_NFE", reg);
    return reg;
  }
  QVariant coluna(qlonglong reg, const QString& c) {
    // The column name is joined into the SQL because a placeholder can stand only for a value; the
    // tests pass fixed names. The key itself is bound.
    return banco().consultar("SELECT " + c + " FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg}).valor(0, 0);
  }
  QString logImpressao() {
    // The file may not exist yet, and the result is then empty. The conversion to UTF-8 lets the
    // tests search for accented words.
    const fs::path f = a().logs().CaminhoLogLocal("logImpressao.log");
    return fs::exists(f) ? QString::fromStdString(fb::textFileToUtf8(fb::readFile(f))) : QString();
  }

  // Prints the stored note again on `impressora`, as the reprint does; returns the print status.
  QString imprimirDeNovo(qlonglong reg, const QString& impressora, ContextoComando& c) {
    c.registro = static_cast<double>(reg);
    // The caller's context is filled in, so the test can later look for this key in the printed
    // page.
    c.ChaveAcesso = coluna(reg, "CHAVE_NFE").toString();
    c.TipoEmissao = 1;
    // Resets the status, so the value returned comes from this print and not from an earlier one
    // that left "6" or "9".
    a().Processador->StatusImpressao = situacao::ImpressaoPendente;
    NotaImpressao n;
    n.impressora = impressora;
    n.registro = reg;
    n.numero = 7;
    // The XML is the one kept when the note was issued, so printing again does not issue anything.
    n.xmlDestinatario = amb->fluxo->impressao->ObterXMLDestinatario(reg);
    amb->fluxo->impressao->ImprimirNFe(c, n);
    return a().Processador->StatusImpressao;
  }

  std::unique_ptr<AmbienteNFe> amb;
};

// Text extracted from a PDF can split a long key with spaces or line ends, so "3526 0112" has to
// become "352601 12" without its gaps before a search can match. The argument is a copy because
// erase_if edits it in place.
std::string semBrancos(std::string t) {
  std::erase_if(t, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r'; });
  return t;
}

}  // namespace

TEST_F(ImpressaoNFeTest, PdfEmQualquerCaixaExportaADanfeComAChave) {
  a().CheckBox10->setChecked(true);  // the PDF stays in its folder too
  // The blanks and the lower case are deliberate: " pdf " must select the export to a file just as
  // "PDF" does.
  const qlonglong reg = emitir(301, " pdf ");
  // Stops here if the note was not issued, since the rest depends on its key; the robot's screen
  // text explains the failure.
  ASSERT_EQ(db::textoNumero(coluna(reg, "STATUS")), "4") << amb->a.tela().toStdString();
  const QString chave = coluna(reg, "CHAVE_NFE").toString();
  EXPECT_EQ(db::textoNumero(coluna(reg, "STATUS_IMPRESSAO")), "9") << amb->a.tela().toStdString();
  const fs::path pdf = amb->a.home() / "PDF" / (chave.toStdString() + "-nfe.PDF");
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_NE(semBrancos(printtest::pdfText(pdf)).find(chave.toStdString()), std::string::npos);
  // The same PDF is kept in the header.
  EXPECT_EQ(bytesPdfBanco(coluna(reg, "PDF")).size(), static_cast<qsizetype>(fs::file_size(pdf)));
  EXPECT_TRUE(logImpressao().contains("Finalizado Impressão em PDF | STATUS_IMPRESSAO: 9")) << logImpressao().toStdString();
  // The extra DANFE fields of the invoice's observations, named by the key.
  const fs::path extras = amb->a.home() / "XmlDestinatario" / ("CamposExtraDanfe_" + chave.toStdString() + ".txt");
  ASSERT_TRUE(fs::exists(extras));
  // One "name=value" line with a CRLF. The ampersand and angle brackets are expected as plain
  // characters, not as XML entities.
  EXPECT_EQ(fb::textFileToUtf8(fb::readFile(extras)), "Pedido=Nº 12 & <urgente>\r\n");
}

// One note goes through three outcomes. It is issued once, for the unknown printer, and the other
// two parts print the stored note again.
TEST_F(ImpressaoNFeTest, FilaDoCupsImpressoraDesconhecidaEPularImpressao) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("DANFE_TESTE"));
  a().ImpressorasRobo[1] = "DANFE_TESTE";

  // An unknown printer: "6", no attempt, the PDF still stored (the print error keeps its "6").
  const qlonglong reg = emitir(302, "Laser Sumida");
  ASSERT_EQ(db::textoNumero(coluna(reg, "STATUS")), "4") << amb->a.tela().toStdString();
  EXPECT_EQ(db::textoNumero(coluna(reg, "STATUS_IMPRESSAO")), "6");
  // The size only tells a real document from an empty or stub value; the content is checked in
  // other tests.
  EXPECT_GT(bytesPdfBanco(coluna(reg, "PDF")).size(), 1000);
  EXPECT_TRUE(amb->a.tela().contains("Impressora não Encontradda Laser Sumida"));
  EXPECT_FALSE(logImpressao().contains("Emissão DANFE A4"));

  // The queue, named in another case: a job that CUPS completes.
  ContextoComando c;
  // The issue above has already stored the PDF, so the new prints leave the database copy alone.
  c.GuardarPdfBanco = false;
  EXPECT_EQ(imprimirDeNovo(reg, "danfe_teste", c), "9") << amb->a.tela().toStdString();
  EXPECT_FALSE(c.ErroImpressao);
  // The cast reaches LastJob, which ties the print to a job in CUPS. The null check must come
  // before the pointer is used.
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_GT(motor->LastJob(), 0);
  // CUPS works on the job after the print call has returned, so the output file can be read only
  // once the job is done.
  ASSERT_TRUE(cups.waitForJob(motor->LastJob()));
  ASSERT_TRUE(fs::exists(cups.output("DANFE_TESTE")));
  EXPECT_NE(semBrancos(printtest::pdfText(cups.output("DANFE_TESTE"))).find(c.ChaveAcesso.toStdString()),
            std::string::npos);
  fs::remove(cups.output("DANFE_TESTE"));

  // The invoice asks for the label robot: no A4 DANFE, status "9".
  const int ultimo = motor->LastJob();
  // The column is added only now, so the earlier parts also show that printing works on a table
  // without it.
  banco().executar("ALTER TABLE NFE_CABECALHO ADD PARAMETRO_PULAR_IMPRESSAO NUMERIC(1)");
  banco().executar("UPDATE NFE_CABECALHO SET PARAMETRO_PULAR_IMPRESSAO = 1 WHERE REGISTRO_NFE = ?", {reg});
  EXPECT_EQ(imprimirDeNovo(reg, "DANFE_TESTE", c), "9");
  EXPECT_EQ(motor->LastJob(), ultimo);
  EXPECT_TRUE(logImpressao().contains("Emissão DANFE Simplificado via Robô de Etiquetas."));
}

// A DPEC note of the layout 4.00, registered: its DANFE with the registration, through the DPEC
// component, exported on "PDF" and printed on a queue.
TEST_F(ImpressaoNFeTest, DanfeDpecExportadaEImpressaComORegistro) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("DANFE_TESTE"));
  a().ImpressorasRobo[1] = "DANFE_TESTE";
  const qlonglong reg = amb->inserirNota(303, "4");
  banco().executar("UPDATE NFE_CABECALHO SET XML_dhCont_B28 = ?, XML_xJust_B29 = ? WHERE REGISTRO_NFE = ?",
                   {dataHoraBrasilia(600), "Falha de comunicacao com a SEFAZ autorizadora", reg});
  a().Processador->ProcessarComando("PROCESSAR_NFE", reg);
  // A registered DPEC note ends with "11", not with the "4" of the notes issued in the other
  // tests.
  ASSERT_EQ(db::textoNumero(coluna(reg, "STATUS")), "11") << amb->a.tela().toStdString();
  // The length matters for the search further down: an empty number would be found in any text.
  ASSERT_EQ(amb->fluxo->NumeroRegistroDPEC.size(), 15);

  // Built by hand because imprimirDeNovo sets emission type 1 and passes the recipient's XML,
  // while this note needs type 4 and the stored contingency XML.
  ContextoComando c;
  c.registro = static_cast<double>(reg);
  c.TipoEmissao = 4;
  c.XmlContingencia = coluna(reg, "XML_CONTINGENCIA").toString();
  c.ChaveAcesso = coluna(reg, "CHAVE_NFE").toString();
  c.GuardarPdfBanco = false;
  NotaImpressao n;
  n.registro = reg;
  n.numero = 303;
  n.numeroDPEC = amb->fluxo->NumeroRegistroDPEC;
  n.dataDPEC = amb->fluxo->DataRegistroDPEC;
  for (const char* impressora : {"PDF", "DANFE_TESTE"}) {
    SCOPED_TRACE(impressora);
    n.impressora = impressora;
    // Without this reset the "9" left by the PDF round would also satisfy the check of the queue
    // round.
    a().Processador->StatusImpressao = situacao::ImpressaoPendente;
    amb->fluxo->impressao->ImprimirNFe(c, n);
    EXPECT_EQ(a().Processador->StatusImpressao, "9") << amb->a.tela().toStdString() << logImpressao().toStdString();
    EXPECT_FALSE(c.ErroImpressao);
  }
  const fs::path pdf = amb->a.home() / "PDF" / (c.ChaveAcesso.toStdString() + "-nfe.PDF");
  ASSERT_TRUE(fs::exists(pdf));
  const std::string texto = semBrancos(printtest::pdfText(pdf));
  EXPECT_NE(texto.find(c.ChaveAcesso.toStdString()), std::string::npos);
  EXPECT_NE(texto.find(n.numeroDPEC.toStdString()), std::string::npos) << texto;
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_GT(motor->LastJob(), 0);
  ASSERT_TRUE(cups.waitForJob(motor->LastJob()));
  EXPECT_TRUE(fs::exists(cups.output("DANFE_TESTE")));
}

TEST_F(ImpressaoNFeTest, RelatoriosVinculadosComMestreEDetalhesEmPdf) {
  a().CheckBox13->setChecked(true);
  // The body band takes its fields from the master query, and the detail band is repeated for each
  // row of Sub01. For this note "Pedido {PEDIDO} de {CLIENTE}" becomes "Pedido P-303 de NF-E
  // EMITIDA".
  const std::string layout = R"({"layout": 1, "master": "Master", "bands": [
    {"id": "cabecalho", "kind": "body", "height": 8,
     "elements": [{"x": 0, "y": 0, "w": 150, "h": 6, "text": "Pedido {PEDIDO} de {CLIENTE}"}]},
    {"id": "itens", "kind": "detail", "dataset": "Sub01", "height": 6,
     "elements": [{"x": 0, "y": 0, "w": 150, "h": 5, "text": "Item {PRODUTO} qtd {QTD}"}]}]})";
  db::Conexao& dic = a().UniConnectionDicionario;
  // The report names its parameter :REGISTRO_NFE in the master query and :registro_nfe in the
  // detail query, so both spellings have to receive the note's key.
  dic.executar("INSERT INTO RELATORIOS (RELATORIO, DESCRICAO, SQL, SQL_SUB01, PARAMETROS) VALUES (?, ?, ?, ?, ?)",
               {QString("ROMANEIO/../X"), QString("Romaneio"),
                QString("SELECT REGISTRO_NFE, 'P-' || XML_nNF_B08 AS PEDIDO, XML_xNome_E04 AS CLIENTE "
                        "FROM NFE_CABECALHO WHERE REGISTRO_NFE = :REGISTRO_NFE"),
                QString("SELECT XML_cProd_I02 AS PRODUTO, XML_qCom_I10 AS QTD FROM NFE_ITENS "
                        "WHERE REGISTRO_NFE = :registro_nfe ORDER BY XML_nItem_H02"),
                QByteArray::fromStdString(layout)});
  // The missing table makes the master query of this report fail. The next report has a valid
  // query, so its absence from the folder comes from the stop and not from its own SQL.
  dic.executar("INSERT INTO RELATORIOS (RELATORIO, SQL) VALUES ('QUEBRADO', 'SELECT * FROM TABELA_QUE_NAO_EXISTE')");
  dic.executar("INSERT INTO RELATORIOS (RELATORIO, SQL) VALUES ('DEPOIS', 'SELECT 1 AS X')");

  // The note is inserted step by step, without emitir, because the linked reports must be in place
  // before the command prints it.
  const qlonglong reg = amb->inserirNota(303);
  for (const char* r : {"ROMANEIO/../X", "QUEBRADO", "DEPOIS"})
    banco().executar("INSERT INTO NFE_IMPRESSOES_VINCULADAS (REGISTRO_NFE, RELATORIO) VALUES (?, ?)", {reg, QString(r)});
  banco().executar("UPDATE NFE_CABECALHO SET IMPRESSORA = 'PDF' WHERE REGISTRO_NFE = ?", {reg});
  a().Processador->ProcessarComando("PROCESSAR_NFE", reg);
  // The status is still "9" although one linked report fails: the result of the DANFE does not
  // depend on them.
  ASSERT_EQ(db::textoNumero(coluna(reg, "STATUS_IMPRESSAO")), "9") << amb->a.tela().toStdString();

  // The report's name loses its path characters; the detail rows follow their master.
  const QString nome = QString("%1").arg(reg, 15, 10, QChar('0'));
  // The name starts with the note's key padded to 15 digits. A key of 42 would give
  // "000000000000042-000001-Vinculado-ROMANEIOX.PDF", with "ROMANEIO/../X" cut to "ROMANEIOX".
  const fs::path pdf = amb->a.home() / "PDF" / (nome.toStdString() + "-000001-Vinculado-ROMANEIOX.PDF");
  ASSERT_TRUE(fs::exists(pdf)) << amb->a.tela().toStdString();
  // The blanks are kept here because the expected phrases contain spaces.
  const std::string texto = printtest::pdfText(pdf);
  EXPECT_NE(texto.find("Pedido P-303 de NF-E EMITIDA"), std::string::npos) << texto;
  EXPECT_LT(texto.find("Item 1 qtd 1"), texto.find("Item 2 qtd 1")) << texto;
  // The failing master query stops the reports after it.
  EXPECT_TRUE(amb->a.tela().contains("SQLMaster:Erro ao Emitir Relatorio Vinculado")) << amb->a.tela().toStdString();
  int vinculados = 0;
  for (const auto& e : fs::directory_iterator(amb->a.home() / "PDF"))
    vinculados += e.path().filename().string().find("-Vinculado-") != std::string::npos;
  // The single file is the one checked above, so neither the failing report nor the one after it
  // left a PDF.
  EXPECT_EQ(vinculados, 1);
}

// The three accepted messages word the same kind of fault differently, with "xml declaration" in
// either case and at any place in the text. A tag mismatch is an XML error too, but must not count
// as one of the declaration.
TEST(ImpressaoNFe, DeclaracaoXmlInvalidaPeloTextoDoParser) {
  EXPECT_TRUE(ErroDeclaracaoXml("Invalid xml declaration"));
  EXPECT_TRUE(ErroDeclaracaoXml("parsing XML declaration: '?>' expected"));
  EXPECT_TRUE(ErroDeclaracaoXml("XML declaration allowed only at the start of the document"));
  EXPECT_FALSE(ErroDeclaracaoXml("Opening and ending tag mismatch"));
}
