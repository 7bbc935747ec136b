// The MDF-e issue workflow, driven in the program's window on the embedded database against the
// authorities' stand-in over HTTPS: the value rule, the group walk through a recording adapter,
// the whole walk of a manifest, the stand-in's answers, contingency and resumes, refused group
// tables and columns, and the final status write-back.
#include "VerificacaoTsql.h"
#include "AmbienteMDFe.h"
#include "BancoTeste.h"

#include "common/Paths.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "robot/processor/mdfe/ProcessarMDFe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uDebug.h"
#include "tests/platform/PlatformFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>

#include <fstream>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

// ----------------------------------------------------------------------------- rules

TEST(RegrasMDFe, TiposDeclaradosIdentificadoresEValores) {
  using T = db::TipoColuna;
  const std::vector<std::pair<QString, T>> tipos = {
      {"varchar(60)", T::Texto},    {"NVARCHAR(MAX)", T::Texto}, {"text", T::Texto},        {"numeric(5,2)", T::Decimal},
      {"NUMERIC(15, 4)", T::Decimal}, {"numeric(15)", T::Inteiro}, {"numeric(9,0)", T::Inteiro}, {"decimal", T::Decimal},
      {"INTEGER", T::Inteiro},      {"bit", T::Inteiro},         {"float", T::Decimal},     {"REAL", T::Decimal},
      {"datetime", T::Outro},       {"blob", T::Outro},          {"", T::Outro}};
  for (const auto& [tipo, esperado] : tipos) EXPECT_EQ(db::tipoDeclarado(tipo), esperado) << tipo.toStdString();

  const auto mssql = db::criarDialeto(db::TipoBanco::SqlServer);
  const auto sqlite = db::criarDialeto(db::TipoBanco::SQLite);
  EXPECT_EQ(mssql->identificador("MDFe_INFNFE"), "[MDFe_INFNFE]");
  EXPECT_EQ(mssql->identificador("a]b"), "[a]]b]");
  EXPECT_EQ(sqlite->identificador("MDFe_INFNFE"), "\"MDFe_INFNFE\"");
  EXPECT_EQ(sqlite->identificador("a\"b"), "\"a\"\"b\"");

  using O = OrigemCampoMDFe;
  struct Caso {
    O origem;
    QString coluna;
    QVariant valor;
    T tipo;
    QString esperado;
  };
  const std::vector<Caso> casos = {
      {O::Cabecalho, "XML_qCarga_75", 12.5, T::Decimal, "12.5000"},
      {O::Cabecalho, "XML_vCarga_73", 1000, T::Decimal, "1000.00"},
      {O::Cabecalho, "XML_nMDF_10", 42, T::Inteiro, "42"},
      {O::Grupo, "XML_qtdRat_115", 3, T::Decimal, "3.00"},
      {O::Grupo, "XML_qtdRat_92", 1.5, T::Decimal, "1.50"},
      {O::Grupo, "XML_qtdRat_115", 3, T::Inteiro, "3"},  // declared whole: as it is
      {O::Grupo, "XML_qCarga_75", 12.5, T::Decimal, "12.5"},
      {O::GrupoFilho, "XML_qtdRat_115", 3, T::Decimal, "3"},
      {O::Grupo, "XML_xNome_398", "&", T::Texto, ""},
      {O::Cabecalho, "XML_xNome_319", "  ÁGUA & SOL\t", T::Texto, "ÁGUA & SOL"},
      // UTF-8 bytes once read as Windows-1252 ("Ã§" for "ç") are mended.
      {O::Grupo, "XML_xMunDescarga_331", QString::fromUtf8("CONCEI\xC3\x83\xC2\xA7\xC3\x83\xC2\xA3O"), T::Texto,
       QString::fromUtf8("CONCEI\xC3\xA7\xC3\xA3O")},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ValorCampoMDFe(c.origem, c.coluna, c.valor, c.tipo), c.esperado) << c.coluna.toStdString();
  EXPECT_THROW(ValorCampoMDFe(O::Cabecalho, "XML_qCarga_75", "doze", T::Outro), std::exception);
}

// What the MDF-e workflow sends to SQL Server parses as T-SQL.
TEST(RegrasMDFe, ConsultasPassamPelaVerificacaoDeSintaxe) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  const QStringList consultas = sql_mdfe::todas(*d);
  EXPECT_EQ(sql_mdfe::detalheFilho(*d, "[MDFe_INFNFE]", "[cMunDescarga_46]"),
            "SELECT * FROM [MDFe_INFNFE] WITH(NOLOCK) WHERE REGISTRO_eDOC = ? AND [cMunDescarga_46] = ?");
  VerificarTsql(consultas);
}

// ----------------------------------------------------------------------------- the walk

namespace {

// Records what the workflow asks of the document control; knows every field but the ones named.
class AdaptadorGravador final : public AdaptadorMDFe {
 public:
  QStringList operacoes;
  QStringList desconhecidos;
  void SetVersao(const std::string&) override {}
  void SetMappingFileName(const std::string& v) override { mapping = v; }
  std::string GetMappingFileName() override { return mapping; }
  void SetConfigSection(const std::string&) override {}
  void SetDiretorioLogErro(const std::string&) override {}
  void CreateDatasets() override {}
  void EmptyDatasets() override { operacoes.clear(); }
  void SetIdLote(const std::string&) override {}
  void Include() override {}
  bool FieldExists(const std::string& campo) override { return !desconhecidos.contains(QString::fromStdString(campo)); }
  void SetFieldValue(const std::string& campo, const std::string& valor) override {
    operacoes << QString::fromStdString(campo + "=" + valor);
  }
  void IncludePart(const std::string& grupo) override { operacoes << QString::fromStdString("+" + grupo); }
  void PostPart(const std::string& grupo) override { operacoes << QString::fromStdString("-" + grupo); }
  void Post() override {}
  std::string GetXML() override { throw std::runtime_error("gravador sem XML"); }
  std::string mapping;
};

class ProcessarMDFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteMDFe>();
    fluxo = amb->mdfe;
  }
  void TearDown() override {
    fluxo.reset();
    amb.reset();
  }
  AgenteTeste& agente() { return amb->a; }
  db::Conexao& banco() { return agente()->Servidor; }
  void cenario(const std::string& texto) { amb->cenario(texto); }
  void processar(qlonglong reg) { agente()->Processador->ProcessarComando("PROCESSAR_MDF", reg); }
  QString status(qlonglong reg) { return db::textoNumero(amb->edoc(reg).value("STATUS")); }
  QStringList logs(qlonglong reg) {
    QStringList l;
    for (const auto& r :
         banco().consultar("SELECT STATUS FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? ORDER BY REGISTRO_LOG", {reg}).linhas)
      l << r.value(0).toString();
    return l;
  }
  QStringList mensagens(qlonglong reg) {
    QStringList l;
    for (const auto& r :
         banco().consultar("SELECT MENSAGEM FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? ORDER BY REGISTRO_LOG", {reg}).linhas)
      l << r.value(0).toString();
    return l;
  }
  QStringList finais(qlonglong reg) { return amb->finais(reg); }
  std::string diagnostico(qlonglong reg) {
    return (agente().tela() + "\n" + logs(reg).join("|") + "\n" + mensagens(reg).join("|")).toStdString();
  }
  AdaptadorGravador& gravador() {
    auto g = std::make_unique<AdaptadorGravador>();
    AdaptadorGravador& r = *g;
    fluxo->qbkMdfeLattice1 = std::move(g);
    return r;
  }

  std::unique_ptr<AmbienteMDFe> amb;
  std::shared_ptr<TFluxoMDFe> fluxo;
};

}  // namespace

TEST_F(ProcessarMDFeTest, ManifestoDeDemonstracaoAutorizadoComXmlDestinatarioValidoEAssinado) {
  const qlonglong reg = amb->inserirManifesto(101);
  processar(reg);
  const QVariantMap row = amb->edoc(reg);
  ASSERT_EQ(status(reg), "4") << diagnostico(reg);
  const QString chave = row.value("CHAVE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_EQ(row.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(row.value("RECIBO").toString().size(), 15);
  EXPECT_EQ(db::textoNumero(row.value("STATUS_IMPRESSAO")), "5");
  EXPECT_EQ(db::textoNumero(row.value("STATUS_EMAIL")), "7");
  EXPECT_TRUE(row.value("XML_CONTINGENCIA").isNull());
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO", "XML ENVIADO", "MDF-e AUTORIZADA", "XML DO DESTINATARIO"}));
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF"}));
  // The send's log row keeps the request the component logged.
  const db::Resultado envio =
      banco().consultar("SELECT NOME_LOG, CONTEUDO_ENVIO FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND STATUS = 'XML ENVIADO'", {reg});
  EXPECT_TRUE(envio.valor(0, 1).toString().contains("<enviMDFe")) << envio.valor(0, 0).toString().toStdString();

  const fs::path arquivo = agente().home() / "XmlDestinatario" / (chave.toStdString() + "-mdfe.xml");
  ASSERT_TRUE(fs::exists(arquivo));
  const std::string xml = fb::readFile(arquivo);
  auto esquema = fb::xml::SchemaCache::instance().get(fs::path(FISCO_SCHEMAS_DIR) / "mdfe/PL_MDFe_300a/procMDFe_v3.00.xsd");
  std::string erros;
  for (const auto& e : esquema->validate(fb::xml::Document::parse(xml))) erros += e.message + "\n";
  EXPECT_EQ(erros, "");
  const auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                       "--id-attr:Id", "infMDFe", arquivo.string()});
  EXPECT_EQ(rc, 0) << saida;
  // Values by the rule; texts escaped once; the two unloading places with their NF-e.
  EXPECT_NE(xml.find("<vCarga>1000.00</vCarga>"), std::string::npos);
  EXPECT_NE(xml.find("<qCarga>12.5000</qCarga>"), std::string::npos);
  EXPECT_NE(xml.find("&amp; SOL"), std::string::npos);
  EXPECT_EQ(xml.find(" amp;"), std::string::npos);
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(xml.find("<chNFe>" + AmbienteMDFe::chaveNFe(101 * 10000 + i).toStdString() + "</chNFe>"), std::string::npos);
  EXPECT_NE(xml.find("<cMunDescarga>3303302</cMunDescarga>"), std::string::npos);
  EXPECT_NE(xml.find("<condutor><xNome>JOS"), std::string::npos);
}

// The group walk as the document control sees it: the header's fields, the top-level groups in
// their order, a parent row's child groups (by ORDEM, rows in table order) before the parent row
// is closed, a child group without FK_PAI left to the top-level walk, and the value rule.
TEST_F(ProcessarMDFeTest, GruposEFilhosNaOrdemComARegraDosValores) {
  db::Conexao& b = banco();
  b.executar("CREATE TABLE T_RATEIO (REGISTRO INTEGER PRIMARY KEY AUTOINCREMENT, REGISTRO_eDOC NUMERIC(15), "
             "cMunDescarga_46 NUMERIC(7), XML_qtdRat_115 NUMERIC(5,2), XML_xObs_1 VARCHAR(10))");
  b.executar("DELETE FROM MDFe_GRUPOS");
  const char* grupos[][6] = {
      {"1", "MDFe_INFMUNDESCARGA", "infMunDescarga", "ide", "S", nullptr},
      {"2", "MDFe_INFNFE", "infNFe", "infMunDescarga", "N", "XML_cMunDescarga_46"},
      {"3", "T_RATEIO", "infUnidTransp", "infMunDescarga", "N", "XML_cMunDescarga_46"},
      {"4", "MDFe_infMDFeTransp", "infMDFeTransp", "infMunDescarga", "N", nullptr},
      {"5", "MDFe_INFUNIDTRANSP", "infUnidTransp", "infCTe/infNFe", "N", nullptr},
  };
  for (const auto& g : grupos)
    b.executar("INSERT INTO MDFe_GRUPOS (ORDEM, TABELA, GRUPO, GRUPO_PAI, FILHO, FK_PAI) VALUES (?, ?, ?, ?, ?, ?)",
               {g[0], g[1], g[2], g[3], g[4], g[5] ? QVariant(g[5]) : QVariant()});
  const qlonglong reg = amb->inserirManifesto(102);
  b.executar("INSERT INTO MDFe_INFNFE (REGISTRO_eDOC, cMunDescarga_46, XML_chNFe_342) VALUES (?, 3304557, '2')", {reg});
  b.executar("INSERT INTO T_RATEIO (REGISTRO_eDOC, cMunDescarga_46, XML_qtdRat_115, XML_xObs_1) VALUES (?, 3304557, 3, 'A'), "
             "(?, 3304557, 4.5, '&'), (?, 3303302, 7, 'B')",
             {reg, reg, reg});
  b.executar("INSERT INTO MDFe_INFUNIDTRANSP (REGISTRO_eDOC, XML_tpUnidTransp_344, XML_qtdRat_115) VALUES (?, 1, 3)", {reg});
  b.executar("ALTER TABLE MDFE_CABECALHO ADD COLUMN XML_campoDesconhecido_999 VARCHAR(10)");
  b.executar("UPDATE MDFE_CABECALHO SET XML_campoDesconhecido_999 = 'x' WHERE REGISTRO_eDOC = ?", {reg});
  agente()->CheckBox14->setChecked(true);
  AdaptadorGravador& g = gravador();
  g.desconhecidos << "campoDesconhecido_999";
  processar(reg);

  const QStringList& o = g.operacoes;
  EXPECT_TRUE(o.contains("qCarga_75=12.5000")) << o.join(" ").toStdString();
  EXPECT_TRUE(o.contains("vCarga_73=1000.00"));
  EXPECT_FALSE(o.join(" ").contains("campoDesconhecido"));
  const int inicio = o.indexOf("+infMunDescarga");
  ASSERT_GE(inicio, 0) << o.join(" ").toStdString();
  const QStringList esperado = {
      "+infMunDescarga", "cMunDescarga_46=3304557", "xMunDescarga_331=RIO DE JANEIRO",
      "+infNFe", "chNFe_342=" + AmbienteMDFe::chaveNFe(1020000), "-infNFe",
      "+infNFe", "chNFe_342=2", "-infNFe",
      "+infUnidTransp", "qtdRat_115=3", "xObs_1=A", "-infUnidTransp",
      "+infUnidTransp", "qtdRat_115=4.5", "xObs_1=", "-infUnidTransp",
      "-infMunDescarga",
      "+infMunDescarga", "cMunDescarga_46=3303302", "xMunDescarga_331=NITERÓI",
      "+infNFe", "chNFe_342=" + AmbienteMDFe::chaveNFe(1020001), "-infNFe",
      "+infUnidTransp", "qtdRat_115=7", "xObs_1=B", "-infUnidTransp",
      "-infMunDescarga",
      "+infUnidTransp", "tpUnidTransp_344=1", "qtdRat_115=3.00", "-infUnidTransp"};
  EXPECT_EQ(o.mid(inicio), esperado) << o.mid(inicio).join(" ").toStdString();
  const QString tela = agente().tela();
  EXPECT_TRUE(tela.contains("Grupo infMDFeTransp sem FK_PAI")) << tela.toStdString();
  // The unknown header column shows only in its trace.
  EXPECT_TRUE(agente()->FDebug->texto().contains("MDF-e: FieldExists: XML_campoDesconhecido_999"));
  EXPECT_FALSE(tela.contains("campoDesconhecido"));
  // The generation failed (the recorder has no XML): the build's failure ends the command.
  EXPECT_EQ(status(reg), "2");
  EXPECT_EQ(logs(reg), QStringList({"ERRO"}));
  EXPECT_TRUE(finais(reg).isEmpty());
}

// The stand-in's answers and what the row, its log and the ERP's closing call become.
TEST_F(ProcessarMDFeTest, RespostasDaAutoridade) {
  struct Caso {
    int n;
    const char* cenario;
    QString status;
    QStringList logs;
    bool recibo;
    QString motivo;  // in the failing log row's message
  };
  const std::vector<Caso> casos = {
      {111, "servico=mdfe-envio\nretorno=108\n", "3", {"XML GERADO", "XML ASSINADO", "ERRO"}, false, "Paralisado"},
      {112, "servico=mdfe-envio\nretorno=999\nmotivo=Rejeição: Lote recusado\n", "3",
       {"XML GERADO", "XML ASSINADO", "ERRO"}, false, "Rejeição: Lote recusado"},
      {113, "resultado=539\nmotivo=Rejeição de teste\n", "3",
       {"XML GERADO", "XML ASSINADO", "XML ENVIADO", "MDF-e INCONSISTENTE"}, false, ""},
      {114, "processando=5\n", "3",
       {"XML GERADO", "XML ASSINADO", "XML ENVIADO", "PROCESSANDO NO SEFAZ", "PROCESSANDO NO SEFAZ", "PROCESSANDO NO SEFAZ",
        "PROCESSANDO NO SEFAZ", "PROCESSANDO NO SEFAZ"},
       true, ""},
      {115, "processando=2\n", "4",
       {"XML GERADO", "XML ASSINADO", "XML ENVIADO", "PROCESSANDO NO SEFAZ", "PROCESSANDO NO SEFAZ", "MDF-e AUTORIZADA",
        "XML DO DESTINATARIO"},
       true, ""},
      // A duplicate the query by key cannot confirm: both answers named.
      {116, "servico=mdfe-envio\nresultado=204\n", "3", {"XML GERADO", "XML ASSINADO", "XML ENVIADO", "ERRO"}, false,
       "Rejeição: Duplicidade de MDF-e | Consulta do MDF-e pela chave: 217 - Rejeição: MDF-e não consta na base de dados "
       "da SEFAZ"},
  };
  amb->cenarioPorNumero(casos);
  for (const auto& c : casos) {
    const qlonglong reg = amb->inserirManifesto(c.n);
    processar(reg);
    EXPECT_EQ(status(reg), c.status) << c.n << diagnostico(reg);
    EXPECT_EQ(logs(reg), c.logs) << c.n;
    EXPECT_EQ(amb->edoc(reg).value("RECIBO").toString().size() == 15, c.recibo) << c.n;
    EXPECT_EQ(finais(reg), QStringList({c.status == "4" ? "PROCESSAR_MDF" : "ERRO_PROCESSAR_MDF"})) << c.n;
    if (!c.motivo.isEmpty()) {
      EXPECT_TRUE(mensagens(reg).last().contains(c.motivo)) << mensagens(reg).join("|").toStdString();
    }
  }
}

// A receipt reply holding, before the manifest's protocol, one the service never made. For the
// manifest's own key, the reply is refused (its log row says why) and neither the status, the
// protocol nor the mdfeProc file comes from either protocol; the receipt stays for a later query.
// For another key, what is read is the manifest's own protocol.
TEST_F(ProcessarMDFeTest, ProtocoloForjadoAntesDoGenuino) {
  const std::string outra = "35240511222333000181580010000009991123456789";
  struct Caso {
    int n;
    std::string cenario;
    QString status;
    bool arquivo;      // the "-mdfe.xml"
    QString registro;  // the log row of the evaluated reply (empty: the reply was refused)
  };
  const std::vector<Caso> casos = {
      {161, "resultado=611\nforjado=100\n", "3", false, ""},
      {162, "forjado=611\n", "3", false, ""},
      {163, "resultado=611\nforjado=100\nforjadochave=" + outra + "\n", "3", false, "MDF-e INCONSISTENTE"},
      {164, "forjado=611\nforjadochave=" + outra + "\n", "4", true, "MDF-e AUTORIZADA"},
  };
  amb->cenarioPorNumero(casos);
  for (const auto& c : casos) {
    const qlonglong reg = amb->inserirManifesto(c.n);
    processar(reg);
    const QVariantMap row = amb->edoc(reg);
    EXPECT_EQ(status(reg), c.status) << c.n << diagnostico(reg);
    const std::string chave = row.value("CHAVE").toString().toStdString();
    ASSERT_EQ(chave.size(), 44u) << c.n;
    EXPECT_NE(row.value("PROTOCOLO").toString(), "999999999999999") << c.n;
    const fs::path pasta = agente().home() / "XmlDestinatario";
    const fs::path arquivo = pasta / (chave + "-mdfe.xml");
    EXPECT_EQ(fs::exists(arquivo), c.arquivo) << c.n;
    if (fs::exists(arquivo)) {
      EXPECT_EQ(fb::readFile(arquivo).find("999999999999999"), std::string::npos) << c.n;
    }
    EXPECT_FALSE(fs::exists(pasta / (outra + "-mdfe.xml"))) << c.n;
    if (!c.registro.isEmpty()) {
      EXPECT_TRUE(logs(reg).contains(c.registro)) << c.n << diagnostico(reg);
      EXPECT_FALSE(logs(reg).contains("ERRO")) << c.n << diagnostico(reg);
      continue;
    }
    EXPECT_EQ(row.value("RECIBO").toString().size(), 15) << c.n;
    EXPECT_TRUE(mensagens(reg).join("|").contains("2 protocolos protMDFe para a chave " + QString::fromStdString(chave)))
        << c.n << diagnostico(reg);
  }
}

// Replies of the MDF-e services holding, beside the manifest's own fields, text that reads like
// them: a comment, a CDATA section, an element at another level, every element under a prefix.
// Each manifest ends as the one its control ran beside it with the undisturbed reply: what decides
// and what is recorded are the reply's own status, protocol and receipt.
TEST_F(ProcessarMDFeTest, RespostasHostisLidasPelosCamposProprios) {
  struct Caso {
    int n;
    std::string controle, hostil;  // scenario lines of the control and of the hostile reply
  };
  const std::vector<Caso> casos = {
      {171, "resultado=539\n", "resultado=539\nenxerto=<!-- <cStat>100</cStat> -->\n"},
      {172, "resultado=539\n", "resultado=539\nenxertoem=xMotivo\nenxerto=<![CDATA[<cStat>100</cStat>]]>\n"},
      {173, "resultado=539\n", "resultado=539\nenxerto=<infAdic><cStat>204</cStat></infAdic>\n"},
      {174, "", "servico=mdfe-recibo\nenxertoem=xMotivo\nenxerto=<![CDATA[<cStat>105</cStat>]]>\n"},
      {175, "", "servico=mdfe-envio\nenxertoem=xMotivo\nenxerto=<![CDATA[<nRec>351000000099999</nRec>]]>\n"},
      {176, "", "servico=mdfe-envio\nprefixo=mdfe\n"},
  };
  std::string texto;
  for (const auto& c : casos)
    texto += "[nNF:" + std::to_string(c.n) + "]\n" + c.controle + "[nNF:" + std::to_string(c.n + 10) + "]\n" + c.hostil;
  cenario(texto);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.n);
    const qlonglong controle = amb->inserirManifesto(c.n), hostil = amb->inserirManifesto(c.n + 10);
    processar(controle);
    processar(hostil);
    const QVariantMap a = amb->edoc(controle), b = amb->edoc(hostil);
    EXPECT_EQ(status(hostil), status(controle)) << diagnostico(hostil);
    EXPECT_EQ(logs(hostil), logs(controle));
    EXPECT_EQ(finais(hostil), finais(controle));
    EXPECT_EQ(b.value("RECIBO").toString().size(), a.value("RECIBO").toString().size());
    EXPECT_NE(b.value("RECIBO").toString(), "351000000099999");
    EXPECT_EQ(b.value("PROTOCOLO").toString().size(), a.value("PROTOCOLO").toString().size());
    const std::string chave = b.value("CHAVE").toString().toStdString();
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(fs::exists(agente().home() / "XmlDestinatario" / (chave + "-mdfe.xml")),
              fs::exists(agente().home() / "XmlDestinatario" / (a.value("CHAVE").toString().toStdString() + "-mdfe.xml")));
  }
}

// Type 2 keeps its signed manifest (11), which the next command sends from the stored XML: a
// rejection ends "16", a send without an answer stays "11" for a later command.
TEST_F(ProcessarMDFeTest, ContingenciaGuardadaEDepoisEnviadaDoXmlArmazenado) {
  cenario("[nNF:122]\nresultado=539\n[nNF:123]\nservico=mdfe-envio\nfalha=soap\nvezes=1\n");
  for (int n : {121, 122, 123}) {
    const qlonglong reg = amb->inserirManifesto(n, "2");
    processar(reg);
    QVariantMap row = amb->edoc(reg);
    ASSERT_EQ(status(reg), "11") << n << diagnostico(reg);
    EXPECT_EQ(db::textoNumero(row.value("STATUS_CONTINGENCIA")), "11");
    const QString xml = row.value("XML_CONTINGENCIA").toString();
    EXPECT_TRUE(xml.contains("<tpEmis>2</tpEmis>") && xml.contains("<Signature")) << xml.left(300).toStdString();
    EXPECT_EQ(row.value("CHAVE").toString().size(), 44);
    EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO"}));
    EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF"}));

    processar(reg);
    row = amb->edoc(reg);
    const QString esperado = n == 121 ? "4" : n == 122 ? "16" : "11";
    EXPECT_EQ(status(reg), esperado) << n << diagnostico(reg);
    // Sent as it was stored: nothing built or signed again.
    EXPECT_EQ(logs(reg).count("XML GERADO"), 1) << n;
    EXPECT_EQ(row.value("XML_CONTINGENCIA").toString(), xml);
    EXPECT_EQ(db::textoNumero(row.value("STATUS_CONTINGENCIA")), "11");
    EXPECT_EQ(row.value("CHAVE").toString(), ExtrairEntre(xml, "Id=\"MDF", "\"><ide")) << n;
    if (n == 123) {
      // The stand-in answers again: the stored manifest is sent once more and authorised.
      processar(reg);
      EXPECT_EQ(status(reg), "4") << diagnostico(reg);
    }
  }
}

// Five replies "in processing" end "3" with the receipt kept; the next command only queries it,
// and so it does with the row's receipt gone (as when the run that sent the lot stopped before
// writing it): the log's last send, unsettled, names it.
TEST_F(ProcessarMDFeTest, ReciboGuardadoSoEConsultado) {
  cenario("[nNF:124]\nprocessando=5\n[nNF:126]\nprocessando=5\n");
  for (int n : {124, 126}) {
    const qlonglong reg = amb->inserirManifesto(n);
    processar(reg);
    ASSERT_EQ(status(reg), "3") << diagnostico(reg);
    const QString recibo = amb->edoc(reg).value("RECIBO").toString();
    ASSERT_EQ(recibo.size(), 15);
    banco().executar(QString("UPDATE MANAGER_EDOCS SET STATUS = 2") + (n == 126 ? ", RECIBO = NULL" : "") +
                         " WHERE REGISTRO_eDOC = ?",
                     {reg});
    processar(reg);
    EXPECT_EQ(status(reg), "4") << n << diagnostico(reg);
    EXPECT_TRUE(agente().tela().contains(" Consultando  Recibo recuperado: " + recibo)) << n;
    EXPECT_EQ(logs(reg).mid(8), QStringList({"MDF-e AUTORIZADA", "XML DO DESTINATARIO"})) << n;
    EXPECT_EQ(logs(reg).count("XML ENVIADO"), 1) << n;
    EXPECT_EQ(amb->edoc(reg).value("RECIBO").toString(), recibo) << n;
  }
}

TEST_F(ProcessarMDFeTest, SemDocumentoPendenteNadaELidoNemEscrito) {
  const qlonglong reg = amb->inserirManifesto(125);
  banco().executar("UPDATE MANAGER_EDOCS SET STATUS = 4 WHERE REGISTRO_eDOC = ?", {reg});
  for (qlonglong r : {reg, reg + 1000}) {
    processar(r);
    EXPECT_EQ(agente()->Label17->text(), "Não Existe MDF-e Pendente para Ser Processada");
    EXPECT_TRUE(logs(r).isEmpty());
    EXPECT_TRUE(finais(r).isEmpty());
  }
  EXPECT_EQ(status(reg), "4");
}

// A schema folder of the user's own that lacks the lot's schema: the build fails naming the file
// it looked for, on the screen and in the log row.
TEST_F(ProcessarMDFeTest, EsquemaAusenteNomeadoPeloCaminho) {
  const fs::path pacote = agente().home() / "MDF" / "Esquemas" / "3.00" / "PL_MDFe_300a";
  fs::create_directories(pacote);
  for (const auto& e : fs::directory_iterator(fs::path(FISCO_SCHEMAS_DIR) / "mdfe" / "PL_MDFe_300a"))
    fs::copy_file(e.path(), pacote / e.path().filename());
  fs::remove(pacote / "enviMDFe_v3.00.xsd");
  const qlonglong reg = amb->inserirManifesto(127);
  processar(reg);
  const QString esperado = "Arquivo de Schema XML não encontrado: " + QString::fromStdString((pacote / "enviMDFe_v3.00.xsd").string());
  EXPECT_TRUE(mensagens(reg).join("|").contains(esperado)) << diagnostico(reg);
  EXPECT_TRUE(agente().tela().contains(esperado)) << diagnostico(reg);
}

// A company without a certificate: the robot stays active, the signature fails and is logged,
// the row keeps its pending status.
TEST_F(ProcessarMDFeTest, SemCertificadoAAssinaturaFalhaSemStatusFinal) {
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = NULL WHERE EMPRESA_USUARIA = 1");
  const bool ativo = agente()->RoboAtivo;
  const qlonglong reg = amb->inserirManifesto(126);
  processar(reg);
  EXPECT_EQ(agente()->RoboAtivo, ativo);
  EXPECT_EQ(status(reg), "2");
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "ERRO"}));
  EXPECT_TRUE(mensagens(reg).last().startsWith("Assinatura do XML do Manifesto Documento Fiscal Eletrônico -> "));
  EXPECT_TRUE(agente().tela().contains(" Erro durante Assinatura o XML do MDF-e")) << agente().tela().toStdString();
  EXPECT_TRUE(finais(reg).isEmpty());
}

// A group table or a link column the database does not have never reaches an SQL text: the
// build fails as a failing query does, without a final status.
TEST_F(ProcessarMDFeTest, TabelaOuColunaDeLigacaoInexistenteNaoChegaAoSql) {
  SqlExecutado gravado(banco());
  QStringList& sql = gravado.textos;
  struct Caso {
    const char* update;
    const char* desfazer;
    const char* nome;
  };
  const Caso casos[] = {
      {"UPDATE MDFe_GRUPOS SET TABELA = 'NAO_EXISTE\"; DROP TABLE MDFe_LACRES; --' WHERE GRUPO = 'infPercurso'",
       "UPDATE MDFe_GRUPOS SET TABELA = 'MDFe_INFPERCURSO' WHERE GRUPO = 'infPercurso'", "NAO_EXISTE"},
      {"UPDATE MDFe_GRUPOS SET FK_PAI = 'XML_colunaInexistente' WHERE GRUPO = 'infNFe'",
       "UPDATE MDFe_GRUPOS SET FK_PAI = 'XML_cMunDescarga_46' WHERE GRUPO = 'infNFe'", "colunaInexistente"},
  };
  int n = 127;
  for (const auto& c : casos) {
    banco().executar(c.update);
    const qlonglong reg = amb->inserirManifesto(n++);
    sql.clear();
    processar(reg);
    EXPECT_EQ(status(reg), "2") << c.nome;
    EXPECT_TRUE(finais(reg).isEmpty());
    EXPECT_EQ(logs(reg), QStringList({"ERRO"})) << c.nome << diagnostico(reg);
    EXPECT_FALSE(sql.join("\n").contains(c.nome)) << sql.filter(c.nome).join("\n").toStdString();
    EXPECT_TRUE(agente().tela().contains(c.nome)) << agente().tela().toStdString();
    banco().executar(c.desfazer);
  }
  EXPECT_TRUE(banco().tabelaExiste("MDFe_LACRES"));
}

// The final write counts its own attempts: two failures then the row; five failures then a line
// with the key and protocol, also after five replies "in processing" left the attempt counter at 5.
TEST_F(ProcessarMDFeTest, StatusFinalTentaCincoVezesEspacadas) {
  int tentativas = 0, falhas = 0;
  fluxo->gravarEdoc = [&](const QString& s, const QVariantList& p) {
    ++tentativas;
    if (falhas-- > 0) throw db::ErroBanco("banco ocupado");
    banco().executar(s, p);
  };
  falhas = 2;
  const qlonglong reg = amb->inserirManifesto(131);
  processar(reg);
  EXPECT_EQ(tentativas, 3);
  EXPECT_EQ(status(reg), "4") << diagnostico(reg);
  EXPECT_EQ(agente().tela().count("Falha ao Gravar Status Final"), 2);
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF"}));

  cenario("[nNF:133]\nprocessando=5\n");
  for (int n : {132, 133}) {
    tentativas = 0;
    falhas = 1000;
    const qlonglong r = amb->inserirManifesto(n);
    processar(r);
    EXPECT_EQ(tentativas, 5) << n;
    EXPECT_EQ(status(r), "2") << n;
    EXPECT_TRUE(finais(r).isEmpty());
    EXPECT_TRUE(agente()->Processador->ComandoMantidoPendente) << n;
  }
  const QString tela = agente().tela();
  EXPECT_EQ(tela.count("Status Final do MDF-e não gravado após 5 tentativas"), 2) << tela.toStdString();
  const QString chave = banco()
                            .consultar("SELECT CONTEUDO FROM MANAGER_EDOC_LOG WHERE STATUS = 'MDF-e AUTORIZADA' ORDER BY "
                                       "REGISTRO_LOG DESC")
                            .valor(0, 0)
                            .toString();
  EXPECT_TRUE(tela.contains("Situação: 4 Chave: " + ExtrairEntre(chave, "<chMDFe", "</chMDFe") + " Protocolo: " +
                            ExtrairEntre(chave, "<nProt", "</nProt")))
      << tela.toStdString();
}

// The set-up per company: the DAMDFE templates in the folder of the template setting (under the
// home when relative, the home's DAMDFE layouts when empty), the logo cleared first and taken only
// from inside the logo folder, the mode by emission type; a certificate kind this system cannot
// use fails under the set-up's retry.
TEST_F(ProcessarMDFeTest, ConfiguracaoPorEmpresa) {
  ContextoComando c;
  fb::mdfe::TqbkMDFe& m = *fluxo->qbkMDFe1;
  const fs::path h = agente().home();
  struct Caso {
    QString gabarito;
    fs::path pasta;
  };
  for (const Caso& k : {Caso{"", h / "MDF/Templates/Damdfe"}, Caso{" Modelos/MDFe/Meu.rtm ", h / "Modelos/MDFe"},
                        Caso{"/opt/modelos/Retrato.rtm", "/opt/modelos"}}) {
    agente()->Edit9->setText(k.gabarito);
    fluxo->ConfigurarMDFe(c, 1, 1, testpki::kCnpjEmpresa);
    EXPECT_EQ(m.DAMDFESettings().ModeloRetrato, (k.pasta / "Retrato.rtm").string()) << k.gabarito.toStdString();
    EXPECT_EQ(m.DAMDFESettings().ModeloPaisagem, (k.pasta / "Paisagem.rtm").string());
  }
  EXPECT_EQ(m.UF, "SP");
  EXPECT_EQ(m.NomeCertificado, testpki::kNomeEmpresa);
  EXPECT_EQ(m.ModoOperacao, fb::mdfe::moNormal);
  EXPECT_TRUE(fs::exists(h / "MDF/Esquemas/3.00/Mapping.txt"));
  EXPECT_EQ(fluxo->qbkMdfeLattice1->GetMappingFileName(), (h / "MDF/Esquemas/3.00/Mapping.txt").string());

  const fs::path logos = h / "logos";
  fs::create_directories(logos);
  fb::writeFileAtomic(logos / "empresa.png", "png");
  fb::writeFileAtomic(h / "segredo.png", "png");
  agente()->PastaLogosParceiro = QString::fromStdString(logos.string() + "/");
  struct Logo {
    QVariant logoNfe;
    QString setting;
    std::string esperado;
  };
  for (const Logo& l : {Logo{"empresa.png", "", (logos / "empresa.png").string()}, Logo{"../segredo.png", "", ""},
                        Logo{QVariant(), " /x/emitente.png ", "/x/emitente.png"}, Logo{"falta.png", "/x/emitente.png", ""}}) {
    banco().executar("UPDATE EMPRESAS_USUARIAS SET LOGO_NFE = ? WHERE EMPRESA_USUARIA = 1", {l.logoNfe});
    agente()->Edit17->setText(l.setting);
    fluxo->ConfigurarMDFe(c, 1, 2, testpki::kCnpjEmpresa);
    EXPECT_EQ(m.DAMDFESettings().LogotipoEmitente, l.esperado) << l.logoNfe.toString().toStdString();
  }
  EXPECT_EQ(m.ModoOperacao, fb::mdfe::moContingencia);

  agente()->RadioGroup3->setItemIndex(2);  // "Active Diretory"
  const qlonglong reg = amb->inserirManifesto(141);
  processar(reg);
  EXPECT_EQ(status(reg), "2");
  EXPECT_TRUE(finais(reg).isEmpty());
  const QString tela = agente().tela();
  EXPECT_EQ(tela.count("ª " + tentativa::LerCertificado), 5) << tela.toStdString();
  EXPECT_TRUE(tela.contains("Active Directory não é suportado")) << tela.toStdString();
}

// A receipt reply of 20 MB (the stand-in pads it with a comment past libxml2's 10 MB bound on one
// node) is read whole: the manifest ends authorised.
TEST_F(ProcessarMDFeTest, ReciboDeVinteMBLidoInteiro) {
  cenario("[servico:mdfe-recibo]\npreenchimento=" + std::to_string(20 << 20) + "\n");
  esperarRespostaGrande();
  const qlonglong reg = amb->inserirManifesto(141);
  processar(reg);
  EXPECT_EQ(status(reg), "4") << diagnostico(reg);
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO", "XML ENVIADO", "MDF-e AUTORIZADA", "XML DO DESTINATARIO"}));
}
