// The lot-cover workflow, driven in the program's window on the embedded database against the
// authorities' stand-in over HTTPS: the plate and key-list rules, a road lot authorised, printed
// on the default queue of a private CUPS scheduler and exported, the carrier and mode variants,
// rejections, a lot without keys or without a row, a certificate that never loads, the logo of
// two companies in turn, and the cover opened in the template designer.
#include "VerificacaoTsql.h"
#include "AmbienteNFe.h"
#include "ClienteHttp.h"

#include "common/Paths.h"
#include "fiscal/cle/qbkCLe.h"
#include "platform/report/ReportRenderer.h"
#include "robot/processor/nfe/EditorModelos.h"
#include "robot/processor/cle/ProcessarCLe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "tests/platform/NFeSample.h"
#include "tests/report/CupsServer.h"
#include "tests/report/PrintTools.h"

#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

using namespace robo;
namespace fs = std::filesystem;

TEST(RegrasCLe, PlacasListaDeChavesEConsultas) {
  const std::pair<QString, QString> placas[] = {
      {"ABC-1234", "ABC1234"}, {" ABC 1234 ", "ABC1234"}, {"ABC1D23", "ABC1D23"}, {"ABC1234", "ABC1234"},
      {" abc1d23 ", "abc1d23"}, {"", ""},                  {"AB", "AB"},          {"ABC-", "ABC"},
  };
  for (const auto& [placa, esperada] : placas) EXPECT_EQ(PlacaCLe(placa), esperada) << placa.toStdString();
  EXPECT_EQ(ListaChavesCLe({" 1 ", "2", "3 "}), "1,2,3");
  EXPECT_EQ(ListaChavesCLe({}), "");

  // What the workflow sends to SQL Server parses as T-SQL.
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  const QStringList consultas = sql_cle::todas(*d);
  EXPECT_TRUE(consultas.value(0).contains("DBO.SO_NUMERO(G.INSCRICAO_FEDERAL) AS INSCRICAO_FEDERAL"));
  VerificarTsql(consultas);
}

// A batch's log read for a cover sent before without its answer: only a send row whose next row
// is no outcome of the send stage counts, named by its time and row number.
TEST(RegrasCLe, EnvioSemRespostaNoLogDoLote) {
  const QDateTime dh(QDate(2026, 12, 18), QTime(4, 10, 11));
  const auto log = [&](const QStringList& linhas) {
    db::Resultado r;
    r.colunas = {"REGISTRO_CLE_ERRO", "DATA_HORA", "STATUS", "MENSAGEM"};
    int n = 0;
    for (const QString& l : linhas)
      r.linhas.push_back({++n, dh.addSecs(n), l.section(" | ", 1), l.section(" | ", 0, 0)});
    return r;
  };
  const QString envio = "XML Enviado Sefaz | Envio da Capa";
  const QString montagem[] = {"Montar Dados Transportador | Dados Transporte", "XML Montado | XML Montado"};
  const struct {
    const char* nome;
    QStringList linhas;
    QString esperado;
  } casos[] = {
      {"sem envio", {montagem[0], montagem[1]}, ""},
      {"autorizada",
       {montagem[0], montagem[1], envio, "XML Enviado Sefaz | CL-e Autorizada", "Emissão Capa Lote | XML IMPRESSO"},
       ""},
      {"rejeitada", {envio, "XML Enviado Sefaz | Rejeição"}, ""},
      {"erro do envio", {envio, "XML Enviado Sefaz -> Erro ao enviar Cle ao WebService - recusada | ERRO"}, ""},
      {"morto no envio", {montagem[0], montagem[1], envio}, "envio de 18/12/2026 04:10:14 (NFE_CLE_LOG 3)"},
      {"morto e montado de novo", {envio, montagem[0], montagem[1]}, "envio de 18/12/2026 04:10:12 (NFE_CLE_LOG 1)"},
      // The warning of a second send is no answer of the first.
      {"reenvio morto", {envio, "a capa anterior ... | Reenvio da Capa", envio, montagem[0]},
       "envio de 18/12/2026 04:10:14 (NFE_CLE_LOG 3)"},
      {"reenvio respondido", {envio, montagem[0], "a capa anterior ... | Reenvio da Capa", envio,
                              "XML Enviado Sefaz | CL-e Autorizada"}, ""},
  };
  for (const auto& c : casos) EXPECT_EQ(EnvioSemRespostaCLe(log(c.linhas)), c.esperado) << c.nome;
}

// Only the answer's own status authorises a cover: a rejection whose reason holds the word
// "autorizada" is a rejection, and so is a text that is no retCadCLe.
TEST(RegrasCLe, SoOStatusDaRespostaAutorizaACapa) {
  const auto ret = [](const QString& cStat, const QString& motivo) {
    return "<retCadCLe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><tpAmb>2</tpAmb><cStat>" + cStat +
           "</cStat><xMotivo>" + motivo + "</xMotivo></retCadCLe>";
  };
  const struct {
    QString resposta;
    bool autorizada;
  } casos[] = {
      {ret("129", "CL-e autorizada"), true},
      {ret(" 129 ", "Lote recebido"), true},
      {ret("236", "Rejeição: chave de NF-e não autorizada"), false},
      {ret("215", "CL-e autorizada"), false},
      {ret("1290", "CL-e autorizada"), false},
      {"<retCadCLe><xMotivo>CL-e autorizada</xMotivo></retCadCLe>", false},
      {"<outra><cStat>129</cStat></outra>", false},
      {"<retCadCLe><cStat>236</cStat><!-- <cStat>129</cStat> autorizada --></retCadCLe>", false},
      {"CL-e autorizada", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(CapaAutorizadaCLe(c.resposta), c.autorizada) << c.resposta.toStdString();
}

// The key and the reason come from the answer's own fields: a key or a reason standing in another
// element of the answer is not the cover's, a key that is not the root's one key is taken as none,
// and a rejection gives no key whatever it holds.
TEST(RegrasCLe, ChaveEMotivoVemDosCamposDaPropriaResposta) {
  const QString k1 = "35241211222333000181960000000000011000000012", k2 = "35241211222333000181960000000000021000000015";
  const auto ret = [](const QString& dentro) {
    return "<retCadCLe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><tpAmb>2</tpAmb>" + dentro +
           "</retCadCLe>";
  };
  const QString autorizada = "<cStat>129</cStat><xMotivo>CL-e autorizada</xMotivo>";
  const struct {
    const char* nome;
    QString resposta;
    bool autorizada;
    QString chave, motivo;
  } casos[] = {
      {"autorizada", ret(autorizada + "<chvCLe> " + k1 + " </chvCLe>"), true, k1, "CL-e autorizada"},
      {"chave de outro elemento antes da sua",
       ret("<anterior><chvCLe>" + k2 + "</chvCLe><xMotivo>forjado</xMotivo></anterior>" + autorizada + "<chvCLe>" + k1 +
           "</chvCLe>"),
       true, k1, "CL-e autorizada"},
      {"só a chave de outro elemento", ret(autorizada + "<anterior><chvCLe>" + k2 + "</chvCLe></anterior>"), true, "",
       "CL-e autorizada"},
      {"duas chaves", ret(autorizada + "<chvCLe>" + k1 + "</chvCLe><chvCLe>" + k2 + "</chvCLe>"), true, "",
       "CL-e autorizada"},
      {"chave que não é só de dígitos", ret(autorizada + "<chvCLe>../" + k1 + "</chvCLe>"), true, "", "CL-e autorizada"},
      {"rejeição com chave", ret("<cStat>539</cStat><xMotivo>Rejeição: Duplicidade</xMotivo><chvCLe>" + k1 + "</chvCLe>"),
       false, "", "Rejeição: Duplicidade"},
      {"não é retCadCLe", "<outra><chvCLe>" + k1 + "</chvCLe><xMotivo>texto</xMotivo></outra>", false, "", "texto"},
      {"não é retCadCLe, outra resposta num comentário",
       "<outra><!-- <retCadCLe><xMotivo>forjado</xMotivo></retCadCLe> --><xMotivo>texto</xMotivo></outra>", false, "",
       "texto"},
  };
  for (const auto& c : casos) {
    const RespostaCLe r = LerRespostaCLe(c.resposta);
    EXPECT_EQ(r.autorizada, c.autorizada) << c.nome;
    EXPECT_EQ(r.chave, c.chave) << c.nome;
    EXPECT_EQ(r.motivo, c.motivo) << c.nome;
  }
}

// The batch's authorised cover as its log holds it: the last authorised answer with its key, the
// cover sent for it, and whether it was printed; a "CL-e Autorizada" row whose answer does not
// authorise is none.
TEST(RegrasCLe, CapaAutorizadaNoLogDoLote) {
  const QString k1 = "35241211222333000181960000000000011000000012", k2 = "35241211222333000181960000000000021000000015";
  const auto resposta = [](const QString& cStat, const QString& chave) {
    return "<retCadCLe><cStat>" + cStat + "</cStat><xMotivo>m</xMotivo><chvCLe>" + chave + "</chvCLe></retCadCLe>";
  };
  // Rows as "STATUS | CONTEUDO", numbered from 1.
  const auto log = [](const QStringList& linhas) {
    db::Resultado r;
    r.colunas = {"REGISTRO_CLE_ERRO", "DATA_HORA", "STATUS", "MENSAGEM", "CONTEUDO"};
    int n = 0;
    for (const QString& l : linhas) r.linhas.push_back({++n, QDateTime(), l.section(" | ", 0, 0), "", l.section(" | ", 1)});
    return r;
  };
  const QString ok1 = "CL-e Autorizada | " + resposta("129", k1), ok2 = "CL-e Autorizada | " + resposta("129", k2);
  const struct {
    const char* nome;
    QStringList linhas;
    QString chave, capa, registro;
    bool impressa;
  } casos[] = {
      {"nenhuma", {"XML Montado | <c1/>", "Envio da Capa | <c1/>", "Rejeição | " + resposta("539", "")}, "", "", "", false},
      {"autorizada", {"XML Montado | <c1/>", "Envio da Capa | <c1/>", ok1}, k1, "<c1/>", "3", false},
      {"impressa", {"XML Montado | <c1/>", "Envio da Capa | <c1/>", ok1, "XML IMPRESSO | x"}, k1, "<c1/>", "3", true},
      {"a última das duas",
       {"Envio da Capa | <c1/>", ok1, "XML IMPRESSO | x", "XML Montado | <c2/>", "Capa já Autorizada | ",
        "Envio da Capa | <c2/>", ok2},
       k2, "<c2/>", "7", false},
      {"linha autorizada pela palavra", {"Envio da Capa | <c1/>", ok1, "Envio da Capa | <c2/>",
                                         "CL-e Autorizada | " + resposta("236", k2)},
       k1, "<c1/>", "2", false},
      {"log sem linha do envio", {"Envio da Capa | <c0/>", "Rejeição | x", "XML Montado | <c1/>", ok1}, k1, "<c1/>", "4",
       false},
  };
  for (const auto& c : casos) {
    const std::optional<CapaAutorizadaLogCLe> a = CapaAutorizadaNoLogCLe(log(c.linhas));
    ASSERT_EQ(a.has_value(), !c.chave.isEmpty()) << c.nome;
    if (!a) continue;
    EXPECT_EQ(a->resposta.chave, c.chave) << c.nome;
    EXPECT_EQ(a->capa, c.capa) << c.nome;
    EXPECT_EQ(a->registro, c.registro) << c.nome;
    EXPECT_EQ(a->impressa, c.impressa) << c.nome;
  }
}

namespace {

class ProcessarCLeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteNFe>();
    for (const char* nome : {"cleServidoresHom.ini", "cleServidoresProd.ini"})
      fs::copy_file(amb->sim->serversDir() / nome, home() / nome, fs::copy_options::overwrite_existing);
    fluxo = InstalarFluxoCLe(a());
    // Printing is turned on where a test looks at it.
    a().CheckBox1->setChecked(false);
    banco().executar(
        "INSERT INTO ENTIDADES (ENTIDADE, NOME, NOME_FANTASIA, INSCRICAO_FEDERAL) VALUES "
        "('3', ' JOÃO CARRETEIRO ', NULL, '123.456.789-09')");
  }
  void TearDown() override {
    fluxo.reset();
    amb.reset();
  }
  TFAgente& a() { return *amb->a; }
  const fs::path& home() { return amb->a.home(); }
  db::Conexao& banco() { return a().Servidor; }
  void cenario(const std::string& t) { amb->cenario(t); }
  static QString chave(int n) { return QString::fromStdString(nfesample::accessKey(testpki::kCnpjEmpresa, 7000 + n)); }

  // A lot of company `empresa` carried by entity `transportadora`: road (plates of the vehicle and
  // two trailers) or the other mode; returns its NFE_CAPA_LOTE.
  qlonglong inserirLote(const QStringList& chaves, bool rodoviario = true, const QString& transportadora = "2",
                        int empresa = 1) {
    const QVariant n = banco().inserir(
        "INSERT INTO NFE_CAPAS_LOTES (EMPRESA, TRANSPORTADORA, UF_ORIGEM, UF_DESTINO, MODALIDADE_TRANSPORTADORA, "
        "MENSAGEM_RETORNO, CHAVE_CLE) VALUES (?, ?, 'SP', 'RJ', ?, 'anterior', NULL)",
        {empresa, transportadora, rodoviario ? 1 : 2});
    if (rodoviario)
      banco().executar("INSERT INTO NFE_CAPAS_LOTES_TRANSPORTADORAS (NFE_CAPA_LOTE, PLACA_VEICULO, UF_VEICULO, "
                       "PLACA_CARRETA_1, UF_CARRETA_1, PLACA_CARRETA_2, UF_CARRETA_2) "
                       "VALUES (?, 'ABC-1234', 'SP', 'ABC1D23', 'PR', ' XYZ 9876 ', 'SC')",
                       {n});
    else
      banco().executar("INSERT INTO NFE_CAPAS_LOTES_OUTROS (NFE_CAPA_LOTE, MODALIDADE_TRANSPORTE_OUTROS, ESTADO, "
                       "IDENTIFICACAO) VALUES (?, 'AQ', 'SP', ' BALSA 12 ')",
                       {n});
    for (const QString& c : chaves)
      banco().executar("INSERT INTO NFE_CAPAS_LOTES_CHAVES (NFE_CAPA_LOTE, CHAVE_NFE) VALUES (?, ?)", {n, " " + c + " "});
    return n.toLongLong();
  }
  void processar(qlonglong n) { a().Processador->ProcessarComando("PROCESSAR_CLE", n); }
  // The command as the ERP sends it: over HTTP, taken in by the intake tick, run by the dispatcher.
  QByteArray processarPorHttp(qlonglong n) {
    const quint16 porta = static_cast<quint16>(a().Edit21->text().toUInt());
    auto f = std::async(std::launch::async, [porta, n] {
      return pedidoHttp(porta, "GET", "/PROCESSAR_CLE=" + QByteArray::number(n));
    });
    QElapsedTimer t;
    t.start();
    while (a().NFeRTCThread.ComandosAguardando() == 0 && f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           t.elapsed() < kEsperaCargaMs)
      QCoreApplication::processEvents();
    a().timerComandosHttpsTimer();
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) QCoreApplication::processEvents();
    a().Timer1Timer();
    return corpoHttp(f.get());
  }
  QVariantMap lote(qlonglong n) {
    const db::Resultado r = banco().consultar("SELECT * FROM NFE_CAPAS_LOTES WHERE NFE_CAPA_LOTE = ?", {n});
    QVariantMap m;
    for (int i = 0; i < r.colunas.size(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  }
  // The log rows as "MENSAGEM | STATUS".
  QStringList logs(qlonglong n) {
    QStringList l;
    for (const auto& r :
         banco().consultar("SELECT MENSAGEM, STATUS FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? ORDER BY REGISTRO_CLE_ERRO", {n}).linhas)
      l << r.value(0).toString() + " | " + r.value(1).toString();
    return l;
  }
  QString conteudo(qlonglong n, const QString& status) {
    return banco()
        .consultar("SELECT CONTEUDO FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? AND STATUS = ?", {n, status})
        .valor(0, 0)
        .toString();
  }
  // The covers the stand-in received.
  int envios() {
    std::ifstream f(home() / "sim" / "log" / "requisicoes.log");
    int n = 0;
    for (std::string l; std::getline(f, l);) n += l.find("mensagem=enviCLe ") != std::string::npos;
    return n;
  }
  std::string diagnostico(qlonglong n) { return (amb->a.tela() + "\n" + logs(n).join("\n")).toStdString(); }
  fb::cle::TqbkCle& cle() { return *a().qbkCle1; }

  std::unique_ptr<AmbienteNFe> amb;
  std::shared_ptr<TFluxoCLe> fluxo;
};

std::string semBrancos(std::string t) {
  std::erase_if(t, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r'; });
  return t;
}

}  // namespace

TEST_F(ProcessarCLeTest, LoteRodoviarioAutorizadoImpressoNaFilaPadraoEExportado) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("CAPA_PADRAO", true));
  a().CheckBox1->setChecked(true);
  a().cxSpinEdit1->setValue(2);  // copies of the DANFE, and of the cover

  const QStringList chaves = {chave(3), chave(1), chave(2)};
  const qlonglong n = inserirLote(chaves);
  const QByteArray resposta = processarPorHttp(n);
  EXPECT_TRUE(resposta.startsWith("Registro entrou na fila de processamento do Robo NF-e: ")) << resposta.toStdString();

  EXPECT_EQ(logs(n), QStringList({"Montar Dados Transportador | Dados Transporte", "XML Montado | XML Montado",
                                  "XML Enviado Sefaz | Envio da Capa", "XML Enviado Sefaz | CL-e Autorizada",
                                  "Emissão Capa Lote | XML IMPRESSO"}))
      << diagnostico(n);
  const QVariantMap row = lote(n);
  const QString chaveCLe = row.value("CHAVE_CLE").toString();
  ASSERT_EQ(chaveCLe.size(), 44) << diagnostico(n);
  EXPECT_EQ(row.value("MENSAGEM_RETORNO").toString(), "CL-e autorizada");
  EXPECT_EQ(row.value("EMPRESA").toInt(), 1);
  EXPECT_EQ(row.value("TRANSPORTADORA").toString(), "2");
  EXPECT_EQ(row.value("UF_ORIGEM").toString(), "SP");
  EXPECT_EQ(db::textoNumero(row.value("MODALIDADE_TRANSPORTADORA")), "1");
  EXPECT_EQ(a().Label17->text(), "Certificado CL-e Digital Selecionado");
  // No closing call of the ERP for a cover.
  EXPECT_EQ(banco().consultar("SELECT COUNT(*) FROM DEMO_SP_FINAL_NFE").valor(0, 0).toInt(), 0);

  // The cover: the carrier by its CNPJ (digits only), the plates, the keys in the lot's order.
  const QString xml = conteudo(n, "XML Montado");
  EXPECT_TRUE(xml.contains("<CNPJ>45382175000149</CNPJ>")) << xml.toStdString();
  EXPECT_FALSE(xml.contains("<CPF>"));
  EXPECT_TRUE(xml.contains("<xNome>TRANSPORTES DEMONSTRACAO LTDA</xNome><xFant>TRANSDEMO</xFant>"));
  EXPECT_TRUE(xml.contains("<pVeic>ABC1234</pVeic>"));
  EXPECT_TRUE(xml.contains("<pCarreta>ABC1D23</pCarreta>"));
  EXPECT_TRUE(xml.contains("<pCarreta2>XYZ9876</pCarreta2>"));
  EXPECT_TRUE(xml.contains("<chvAcesso>" + chaves.join("</chvAcesso><chvAcesso>") + "</chvAcesso>"));
  // The XML panel: caption, empty line, the reply.
  EXPECT_TRUE(a().Memo1->toPlainText().startsWith("Envio CLE\n\n<retCadCLe")) << a().Memo1->toPlainText().toStdString();

  // Printed on the default queue, with the copies asked for; exported under the cover's key.
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  ASSERT_GT(motor->LastJob(), 0) << diagnostico(n);
  ASSERT_TRUE(cups.waitForJob(motor->LastJob()));
  const std::string impresso = semBrancos(printtest::pdfText(cups.output("CAPA_PADRAO")));
  for (const QString& c : chaves) EXPECT_NE(impresso.find(c.toStdString()), std::string::npos);
  EXPECT_NE(std::find(cle().ParametrosImpressao().begin(), cle().ParametrosImpressao().end(), "QtdeCopias=2"),
            cle().ParametrosImpressao().end());
  const fs::path pdf = home() / "XmlDestinatario" / (chaveCLe.toStdString() + "-" + std::to_string(n) + "-cle.pdf");
  ASSERT_TRUE(fs::exists(pdf)) << diagnostico(n);
  const std::string texto = semBrancos(printtest::pdfText(pdf));
  for (const QString& c : chaves) EXPECT_NE(texto.find(c.toStdString()), std::string::npos) << c.toStdString();

  // The component's settings file, beside the home's servers files and folders.
  const fb::IniFile config(home() / "cleConfig.ini");
  EXPECT_EQ(config.readString("CLE", "CNPJ"), "11222333000181");
  EXPECT_EQ(config.readString("CLE", "ArquivoServidoresHom"), (home() / "cleServidoresHom.ini").string());
  EXPECT_TRUE(fs::exists(home() / "NFE" / "Templates" / "Impressao" / "ModeloCLe.rtm"));
  EXPECT_TRUE(fs::exists(home() / "NFE" / "Esquemas" / "enviCLe_v1.00.xsd"));

  // The designer's cover item, over the request and answer the component logged.
  std::string envio, retorno;
  for (const auto& f : fs::directory_iterator(home() / "log")) {
    const std::string nome = f.path().filename().string();
    if (nome.find("env-cle") != std::string::npos) envio = f.path().string();
    else if (nome.find("rec") != std::string::npos) retorno = f.path().string();
  }
  ASSERT_FALSE(envio.empty());
  ASSERT_FALSE(retorno.empty());
  fb::writeFileAtomic(home() / "EDITAR_DANFE.INI", "[CLE]\r\nCLE_ENV=" + envio + "\r\nCLE_RET=" + retorno + "\r\n");
  a().Button3Click();
  TEditorModelos& editor = *amb->fluxo->editor;
  const QString qualquer = QString::fromStdString((home() / "cleServidoresHom.ini").string());
  editor.dialogos.avisar = [](const QString&, const QString&) {};
  editor.dialogos.abrirArquivo = [&](const QString&, const QString&, const QString&) { return qualquer; };
  a().RadioGroup4->setItemIndex(2);
  a().btnEditarDanfe->click();
  ASSERT_FALSE(motor->LastPreview().empty()) << amb->a.tela().toStdString();
  const std::string previa = semBrancos(printtest::pdfText(motor->LastPreview()));
  EXPECT_NE(previa.find(chaveCLe.toStdString()), std::string::npos);
  for (const QString& c : chaves) EXPECT_NE(previa.find(c.toStdString()), std::string::npos);
}

TEST_F(ProcessarCLeTest, TransportadorModalidadeERespostasDaAutoridade) {
  // A CPF carrier in the other mode; a reply in capitals.
  const qlonglong outro = inserirLote({chave(10), chave(11)}, false, "3");
  cenario("[chave:" + chave(10).toStdString() + "]\nmotivo=CL-E AUTORIZADA\n[chave:" + chave(20).toStdString() +
          "]\nresultado=539\nmotivo=Rejeição: Duplicidade de CL-e\n");
  processar(outro);
  EXPECT_EQ(logs(outro), QStringList({"Montar Dados Transportador | Dados Transporte", "XML Montado | XML Montado",
                                      "XML Enviado Sefaz | Envio da Capa", "XML Enviado Sefaz | CL-e Autorizada"}))
      << diagnostico(outro);
  const QString xml = conteudo(outro, "XML Montado");
  EXPECT_TRUE(xml.contains("<CPF>12345678909</CPF>")) << xml.toStdString();
  EXPECT_FALSE(xml.contains("<CNPJ>"));
  EXPECT_TRUE(xml.contains("<xNome>JOÃO CARRETEIRO</xNome>"));
  EXPECT_FALSE(xml.contains("<xFant>"));
  EXPECT_TRUE(xml.contains("<tpModal>AQ</tpModal>"));
  EXPECT_TRUE(xml.contains("<xIdent>BALSA 12</xIdent>"));
  EXPECT_EQ(lote(outro).value("CHAVE_CLE").toString().size(), 44);
  EXPECT_EQ(lote(outro).value("MENSAGEM_RETORNO").toString(), "CL-E AUTORIZADA");

  // A road lot after it carries nothing of the other mode; the authority refuses it.
  const qlonglong rejeitado = inserirLote({chave(20)});
  processar(rejeitado);
  EXPECT_EQ(logs(rejeitado), QStringList({"Montar Dados Transportador | Dados Transporte", "XML Montado | XML Montado",
                                          "XML Enviado Sefaz | Envio da Capa", "XML Enviado Sefaz | Rejeição"}))
      << diagnostico(rejeitado);
  EXPECT_FALSE(conteudo(rejeitado, "XML Montado").contains("<outro>"));
  EXPECT_TRUE(conteudo(rejeitado, "Rejeição").contains("<cStat>539</cStat>"));
  EXPECT_EQ(lote(rejeitado).value("CHAVE_CLE").toString(), "");
  EXPECT_EQ(lote(rejeitado).value("MENSAGEM_RETORNO").toString(), "Rejeição: Duplicidade de CL-e");

  // A refusal holding, inside an element of its own, an authorising answer as a CDATA section or
  // in a comment: the refusal it is, with its own reason and no key.
  const std::string forjada = "<retCadCLe><cStat>129</cStat><xMotivo>CL-e autorizada</xMotivo><chvCLe>" +
                              chave(30).toStdString() + "</chvCLe></retCadCLe>";
  for (const auto& [n, enxerto] : std::vector<std::pair<int, std::string>>{
           {21, "<xObs><![CDATA[" + forjada + "]]></xObs>"}, {22, "<!-- " + forjada + " -->"}}) {
    cenario("[chave:" + chave(n).toStdString() + "]\nresultado=539\nmotivo=Rejeição: Duplicidade de CL-e\nenxerto=" +
            enxerto + "\n");
    const qlonglong hostil = inserirLote({chave(n)});
    processar(hostil);
    EXPECT_EQ(logs(hostil), logs(rejeitado)) << diagnostico(hostil);
    EXPECT_EQ(lote(hostil).value("CHAVE_CLE").toString(), "");
    EXPECT_EQ(lote(hostil).value("MENSAGEM_RETORNO").toString(), "Rejeição: Duplicidade de CL-e");
  }
}

TEST_F(ProcessarCLeTest, LoteSemChavesSemRegistroECertificadoQueNuncaCarrega) {
  // Without keys: the cover is not built and nothing is sent, each logged.
  const qlonglong vazio = inserirLote({});
  processar(vazio);
  EXPECT_EQ(logs(vazio), QStringList({"Montar Dados Transportador | Dados Transporte",
                                      "XML Montado -> Lista de chaves está vazia | ERRO",
                                      "XML Enviado Sefaz -> Falha ao enviar CL-e, Xml vazio. | ERRO"}))
      << diagnostico(vazio);
  EXPECT_TRUE(amb->a.tela().contains(" Erro ao XML Montado CL-eLista de chaves está vazia"));
  EXPECT_TRUE(amb->a.tela().contains(" Erro ao Enviado XML Sefaz CL-eFalha ao enviar CL-e, Xml vazio."));
  EXPECT_EQ(lote(vazio).value("CHAVE_CLE").toString(), "");
  EXPECT_EQ(lote(vazio).value("MENSAGEM_RETORNO").toString(), "");

  // A number without a row.
  processar(987654);
  EXPECT_EQ(a().Label17->text(), "Não existe registro de Capa de Lote a serem processados...");
  EXPECT_TRUE(logs(987654).isEmpty());

  // A certificate that is not in the store: five attempts, each logged, then the command ends
  // with the lot's row as it was.
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = 'EMPRESA INEXISTENTE:00000000000000' WHERE EMPRESA_USUARIA = 1");
  const qlonglong semCertificado = inserirLote({chave(40)});
  processar(semCertificado);
  const QStringList l = logs(semCertificado);
  ASSERT_EQ(l.size(), 5) << diagnostico(semCertificado);
  for (const QString& linha : l) EXPECT_TRUE(linha.startsWith("Erro na seleção Certificado -> ")) << linha.toStdString();
  EXPECT_EQ(amb->a.tela().count(" Erro na Seleção do Certificado Digital CL-e"), 5);
  EXPECT_EQ(lote(semCertificado).value("MENSAGEM_RETORNO").toString(), "anterior");

  // A kind of certificate this system cannot use fails with the layer's own message.
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = ? WHERE EMPRESA_USUARIA = 1", {QString(testpki::kNomeEmpresa)});
  a().RadioGroup3->setItemIndex(2);  // "Active Diretory"
  const qlonglong cartao = inserirLote({chave(41)});
  processar(cartao);
  ASSERT_EQ(logs(cartao).size(), 5) << diagnostico(cartao);
  EXPECT_TRUE(logs(cartao).value(4).contains("Active Directory não é suportado")) << logs(cartao).value(4).toStdString();
  a().RadioGroup3->setItemIndex(0);
  processar(cartao);
  EXPECT_EQ(lote(cartao).value("CHAVE_CLE").toString().size(), 44) << diagnostico(cartao);
}

// A cover leaves only once the batch's log holds its send: a log that refuses that row keeps the
// cover home, and says why.
TEST_F(ProcessarCLeTest, UmaCapaQueOLogNaoRegistraNaoEEnviada) {
  banco().executar("CREATE TRIGGER recusa_envio BEFORE INSERT ON NFE_CLE_LOG WHEN NEW.STATUS = 'Envio da Capa' "
                   "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const int antes = envios();
  const qlonglong n = inserirLote({chave(60)});
  processar(n);
  EXPECT_EQ(envios(), antes) << diagnostico(n);
  EXPECT_EQ(logs(n), QStringList({"Montar Dados Transportador | Dados Transporte", "XML Montado | XML Montado"}))
      << diagnostico(n);
  EXPECT_TRUE(amb->a.tela().contains(
      " Capa de Lote não enviada: o envio não pôde ser gravado no log (NFE_CLE_LOG): database or disk is full"))
      << diagnostico(n);
  EXPECT_EQ(lote(n).value("CHAVE_CLE").toString(), "");

  // Once the log takes the row, the cover leaves; the refused run sent nothing, so no warning.
  banco().executar("DROP TRIGGER recusa_envio");
  processar(n);
  EXPECT_EQ(lote(n).value("CHAVE_CLE").toString().size(), 44) << diagnostico(n);
  EXPECT_EQ(envios(), antes + 1);
  EXPECT_FALSE(amb->a.tela().contains("a resposta se perdeu")) << diagnostico(n);
}

// A cover authorised while the batch's row refused its key: the command is kept, and when it runs
// again the key and the reason come from the answer in the batch's log; nothing is sent or printed
// again. A command repeated for a batch whose cover stands authorised sends a second cover and says
// so on the screen and in the log before it leaves, naming the first; so does one for a batch that
// changed since.
TEST_F(ProcessarCLeTest, UmaCapaAutorizadaNoLogNaoEEnviadaDeNovo) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("CAPA_PADRAO", true));
  a().CheckBox1->setChecked(true);
  auto* motor = dynamic_cast<fb::report::ReportRenderer*>(fb::platform::TqbkKarstX::DefaultReportRenderer().get());
  ASSERT_NE(motor, nullptr);
  const auto autorizadas = [&](qlonglong n) {
    QStringList l;
    for (const auto& r : banco()
                             .consultar("SELECT REGISTRO_CLE_ERRO, CONTEUDO FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? AND "
                                        "STATUS = 'CL-e Autorizada' ORDER BY REGISTRO_CLE_ERRO",
                                        {n})
                             .linhas)
      l << db::textoNumero(r.value(0)) + " " + ExtrairEntreTags(r.value(1).toString(), "<chvCLe>", "</chvCLe>");
    return l;
  };

  const qlonglong n = inserirLote({chave(70), chave(71)});
  banco().executar("CREATE TRIGGER recusa_chave BEFORE UPDATE ON NFE_CAPAS_LOTES "
                   "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const int antes = envios();
  processar(n);
  ASSERT_EQ(autorizadas(n).size(), 1) << diagnostico(n);
  const QString registro = autorizadas(n)[0].section(' ', 0, 0), k1 = autorizadas(n)[0].section(' ', 1);
  ASSERT_EQ(k1.size(), 44);
  EXPECT_TRUE(a().Processador->ComandoMantidoPendente);
  EXPECT_TRUE(amb->a.tela().contains(
      "Comando PROCESSAR_CLE=" + QString::number(n) + " mantido em NFE_ROBO_PENDENTES: chave " + k1 +
      " da Capa de Lote não gravada em NFE_CAPAS_LOTES (database or disk is full); a capa autorizada está no log do "
      "lote (NFE_CLE_LOG) e a chave é gravada, sem novo envio, quando o comando rodar de novo"))
      << diagnostico(n);
  EXPECT_EQ(lote(n).value("CHAVE_CLE").toString(), "");
  EXPECT_EQ(lote(n).value("MENSAGEM_RETORNO").toString(), "anterior");
  const int impressao = motor->LastJob();
  ASSERT_GT(impressao, 0);

  banco().executar("DROP TRIGGER recusa_chave");
  processar(n);
  EXPECT_EQ(envios(), antes + 1) << diagnostico(n);
  EXPECT_FALSE(a().Processador->ComandoMantidoPendente);
  EXPECT_EQ(lote(n).value("CHAVE_CLE").toString(), k1) << diagnostico(n);
  EXPECT_EQ(lote(n).value("MENSAGEM_RETORNO").toString(), "CL-e autorizada");
  const QString recuperada = "a capa deste lote já foi autorizada: chave " + k1 + " (NFE_CLE_LOG " + registro +
                             "); a chave e o motivo vêm dessa resposta, sem novo envio";
  EXPECT_TRUE(amb->a.tela().contains(QString::number(n) + " Capa de Lote não enviada de novo: " + recuperada))
      << diagnostico(n);
  EXPECT_EQ(logs(n).mid(5), QStringList({"Montar Dados Transportador | Dados Transporte", "XML Montado | XML Montado",
                                         recuperada + " | Capa já Autorizada"}))
      << diagnostico(n);
  EXPECT_EQ(motor->LastJob(), impressao);
  EXPECT_TRUE(fs::exists(home() / "XmlDestinatario" / (k1.toStdString() + "-" + std::to_string(n) + "-cle.pdf")));

  // Asked again with its cover authorised: a second cover, said before it leaves.
  processar(n);
  EXPECT_EQ(envios(), antes + 2) << diagnostico(n);
  ASSERT_EQ(autorizadas(n).size(), 2) << diagnostico(n);
  const QString k2 = autorizadas(n)[1].section(' ', 1);
  EXPECT_NE(k2, k1);
  EXPECT_EQ(lote(n).value("CHAVE_CLE").toString(), k2);
  const QString segunda = "a capa deste lote já foi autorizada: chave " + k1 + " (NFE_CLE_LOG " + registro +
                          "); uma segunda capa do mesmo lote é enviada agora";
  EXPECT_TRUE(amb->a.tela().contains(QString::number(n) + " Capa de Lote enviada novamente: " + segunda))
      << diagnostico(n);
  EXPECT_EQ(logs(n).mid(10), QStringList({segunda + " | Capa já Autorizada", "XML Enviado Sefaz | Envio da Capa",
                                          "XML Enviado Sefaz | CL-e Autorizada", "Emissão Capa Lote | XML IMPRESSO"}))
      << diagnostico(n);

  // The batch changed since and its key was cleared: its new content is a new cover.
  banco().executar("INSERT INTO NFE_CAPAS_LOTES_CHAVES (NFE_CAPA_LOTE, CHAVE_NFE) VALUES (?, ?)", {n, chave(72)});
  banco().executar("UPDATE NFE_CAPAS_LOTES SET CHAVE_CLE = NULL WHERE NFE_CAPA_LOTE = ?", {n});
  processar(n);
  EXPECT_EQ(envios(), antes + 3) << diagnostico(n);
  ASSERT_EQ(autorizadas(n).size(), 3) << diagnostico(n);
  EXPECT_EQ(lote(n).value("CHAVE_CLE").toString(), autorizadas(n)[2].section(' ', 1));
  EXPECT_TRUE(amb->a.tela().contains("a capa deste lote já foi autorizada: chave " + k2 + " (NFE_CLE_LOG " +
                                     autorizadas(n)[1].section(' ', 0, 0) +
                                     "); o lote mudou desde essa capa e uma nova capa é enviada agora"))
      << diagnostico(n);
}

// With no default printer the cover's printing fails and says so; its PDF is exported all the same.
TEST_F(ProcessarCLeTest, SemImpressoraPadraoOPdfDaCapaEExportadoAssimMesmo) {
  printtest::CupsServer cups;  // a scheduler without a default queue
  ASSERT_TRUE(cups.running());
  a().CheckBox1->setChecked(true);
  const qlonglong n = inserirLote({chave(40)});
  processar(n);
  const QString chaveCLe = lote(n).value("CHAVE_CLE").toString();
  ASSERT_EQ(chaveCLe.size(), 44) << diagnostico(n);
  const std::string diag = diagnostico(n);
  EXPECT_FALSE(logs(n).contains("Emissão Capa Lote | XML IMPRESSO")) << diag;
  EXPECT_NE(diag.find("Impressora padrão"), std::string::npos) << diag;
  const fs::path pdf = home() / "XmlDestinatario" / (chaveCLe.toStdString() + "-" + std::to_string(n) + "-cle.pdf");
  ASSERT_TRUE(fs::exists(pdf)) << diag;
  EXPECT_NE(semBrancos(printtest::pdfText(pdf)).find(chave(40).toStdString()), std::string::npos);
}

TEST_F(ProcessarCLeTest, LogoDeUmaEmpresaNaoFicaParaAOutra) {
  printtest::CupsServer cups;
  ASSERT_TRUE(cups.running());
  ASSERT_TRUE(cups.addQueue("CAPA_PADRAO", true));
  a().CheckBox1->setChecked(true);
  fs::create_directories(home() / "LOGOS_PARCEIRO");
  QImage logo(8, 8, QImage::Format_RGB32);
  logo.fill(Qt::darkBlue);
  ASSERT_TRUE(logo.save(QString::fromStdString((home() / "LOGOS_PARCEIRO" / "empresa1.png").string())));
  banco().executar("UPDATE EMPRESAS_USUARIAS SET LOGO_NFE = 'empresa1.png' WHERE EMPRESA_USUARIA = 1");
  banco().executar("INSERT INTO EMPRESAS_USUARIAS (EMPRESA_USUARIA, NOME, CNPJ, UF, ENTIDADE, CERTIFICADO) "
                   "VALUES (2, 'FILIAL', '11222333000181', 'SP', '1', ?)",
                   {QString(testpki::kNomeEmpresa)});
  auto logoImpresso = [&] {
    for (const std::string& p : cle().ParametrosImpressao())
      if (p.starts_with("LogotipoEmitente=")) return p.substr(17);
    return std::string("(nenhum)");
  };

  const qlonglong primeiro = inserirLote({chave(50)});
  processar(primeiro);
  ASSERT_EQ(lote(primeiro).value("CHAVE_CLE").toString().size(), 44) << diagnostico(primeiro);
  EXPECT_EQ(logoImpresso(), (home() / "LOGOS_PARCEIRO" / "empresa1.png").string());

  const qlonglong segundo = inserirLote({chave(51)}, true, "2", 2);
  processar(segundo);
  ASSERT_EQ(lote(segundo).value("CHAVE_CLE").toString().size(), 44) << diagnostico(segundo);
  EXPECT_EQ(logs(segundo).value(4), "Emissão Capa Lote | XML IMPRESSO");
  EXPECT_EQ(logoImpresso(), "");

  // A logo name that leaves the partner-logo folder is not taken.
  banco().executar("UPDATE EMPRESAS_USUARIAS SET LOGO_NFE = '../LOGOS_PARCEIRO/empresa1.png' WHERE EMPRESA_USUARIA = 2");
  processar(inserirLote({chave(52)}, true, "2", 2));
  EXPECT_EQ(logoImpresso(), "");
}
