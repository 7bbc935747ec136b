// The CT-e issue workflow, driven in the program's window on the embedded database against the
// authorities' stand-in over HTTPS: the reply rules and value rule, the whole walk of the demo's
// road CT-e, the stand-in's answers, contingency types and resumes, refused group tables, the
// final status write-back and the set-up's version choice.
#include "VerificacaoTsql.h"
#include "AmbienteCTe.h"
#include "BancoTeste.h"

#include "common/Paths.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeArquivos.h"
#include "fiscal/cte/qbkCTeDataSet.h"
#include "robot/db/Dicionario.h"
#include "robot/db/EsquemaScript.h"
#include "robot/processor/cte/ProcessarCTe.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "tests/platform/PlatformFixture.h"
#include "tools/authority-sim/SimStore.h"

#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

const QString kChave = "35240111222333000181570010000000011012345678";
const QString kChaveAnterior = "35231233444555000166570010000000091000000095";

}  // namespace

// ----------------------------------------------------------------------------- rules

// Steps 12 and 14 of the walk: what each reply means.
TEST(RegrasCTe, RespostasDoEnvioEDaConsulta) {
  struct Envio {
    int tipo;
    QString resposta;
    bool recebido;
  };
  const std::vector<Envio> envios = {
      {1, "<retEnviCte><cStat>103</cStat></retEnviCte>", true},
      // XML names are case-sensitive: "cstat" is no field of the reply.
      {8, "<retEnviCte><cstat>103</cstat></retEnviCte>", false},
      {7, "<retEnviCte><cStat>108</cStat></retEnviCte>", false},
      {1, "", false},
      {4, "<retEventoCTe><infEvento><cStat>135</cStat></infEvento></retEventoCTe>", true},
      {4, "<retEventoCTe><infEvento><cStat>136</cStat></infEvento></retEventoCTe>", true},
      {4, "<retEventoCTe><infEvento><cStat>124</cStat></infEvento></retEventoCTe>", true},
      {4, "<retEventoCTe><infEvento><cStat>125</cStat></infEvento></retEventoCTe>", true},
      {4, "<retEventoCTe><infEvento><cStat>468</cStat></infEvento></retEventoCTe>", false},
      {4, "<retEnviCte><cStat>103</cStat></retEnviCte>", false},
      {5, "<retEnviCte><cStat>103</cStat></retEnviCte>", false},
  };
  for (const auto& e : envios) {
    const AvaliacaoEnvioCTe a = AvaliarEnvioCTe(e.resposta, e.tipo);
    EXPECT_EQ(a.recebido, e.recebido) << e.tipo << " " << e.resposta.toStdString();
    EXPECT_EQ(a.falha, !e.recebido);
  }

  using R = ResultadoConsultaCTe;
  // A receipt query's answer: the lot's status and reason, then the CT-e's protocol.
  const auto ret = [](const QString& cStat, const QString& motivo, const QString& protocolos = {}) {
    return RespostaXml("<retConsReciCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><nRec>351000000000777</nRec>"
                       "<cStat>" + cStat + "</cStat><xMotivo>" + motivo + "</xMotivo>" + protocolos + "</retConsReciCTe>");
  };
  const auto prot = [](const QString& cStat, const QString& motivo) {
    return "<protCTe><infProt><chCTe>" + kChave + "</chCTe><nProt>135000000000001</nProt><cStat>" + cStat +
           "</cStat><xMotivo>" + motivo + "</xMotivo></infProt></protCTe>";
  };
  const QString processado = "Lote processado";
  struct Consulta {
    int tipo;
    RespostaXml resposta;
    R esperado;
  };
  const std::vector<Consulta> consultas = {
      {1, ret("105", "Lote em processamento"), R::Processando},
      {1, ret("104", processado, prot("100", "Autorizado o uso do CT-e")), R::Autorizada},
      {1, ret("104", processado, prot("302", "Uso Denegado")), R::Denegada},
      {1, ret("104", processado, prot("204", "Rejeição: Duplicidade de CT-e [nRec:351000000000123]")), R::Duplicidade},
      {1, ret("104", processado, prot("539", "Rejeição")), R::Inconsistente},
      {1, ret("104", processado, prot("150", "Autorizado o uso do CT-e, autorização fora de prazo")), R::Autorizada},
      {1, ret("104", processado, prot("151", "Cancelamento fora de prazo")), R::Inconsistente},
      {4, ret("104", processado, prot("151", "Cancelamento fora de prazo")), R::Autorizada},
      {1, ret("106", "Lote não localizado"), R::Inconsistente},
  };
  for (const auto& c : consultas)
    EXPECT_EQ(LerConsultaCTe(c.resposta, kChave, c.tipo).resultado, c.esperado) << c.resposta.paraStd();
  const LeituraConsultaCTe duplicada =
      LerConsultaCTe(ret("104", processado, prot("204", "Rejeição: Duplicidade de CT-e [nRec:351000000000123]")), kChave, 1);
  EXPECT_EQ(duplicada.reciboDuplicidade, "351000000000123");
  EXPECT_EQ(duplicada.recibo, "351000000000777");

  // The receipt a duplicate's reason names: 15 digits, else none.
  EXPECT_EQ(ReciboDuplicidadeCTe("Rejeição: Duplicidade de CT-e [nRec:351000000000123]"), "351000000000123");
  EXPECT_EQ(ReciboDuplicidadeCTe("[nRec:35100000000012]"), "");
  EXPECT_EQ(ReciboDuplicidadeCTe("[nRec:3510000000001234]"), "");
  EXPECT_EQ(ReciboDuplicidadeCTe("Duplicidade de CT-e"), "");

  // A CT-e's own key, also when a previous CT-e's key comes first.
  const QString proc = "<cteProc><CTe><infCte versao=\"3.00\" Id=\"CTe" + kChave + "\"><infCTeNorm><docAnt><emiDocAnt>"
                       "<idDocAnt><idDocAntEle><chCTe>" + kChaveAnterior + "</chCTe></idDocAntEle></idDocAnt></emiDocAnt>"
                       "</docAnt></infCTeNorm></infCte></CTe><protCTe><infProt><chCTe>" + kChave + "</chCTe></infProt></protCTe></cteProc>";
  EXPECT_EQ(ObterChaveAcesso(proc, 3), kChaveAnterior);
  EXPECT_EQ(ChaveDoCTe(proc), kChave);
  EXPECT_EQ(ChaveDoCTe("<retConsReciCTe><protCTe><chCTe>" + kChave + "</chCTe></protCTe>"), kChave);
}

TEST(RegrasCTe, ValoresDasColunasEVersoes) {
  using T = db::TipoColuna;
  struct Caso {
    bool cabecalho;
    QString coluna;
    QVariant valor;
    T tipo;
    QString esperado;
  };
  const std::vector<Caso> casos = {
      {true, "XML_vTPrest_228", 500, T::Decimal, "500.00"},
      {true, "XML_vTPrest_228", 500, T::Inteiro, "500.00"},
      {true, "XML_vTPrest_228", "500", T::Texto, "500"},
      {true, "XML_vBC_61", 12.5, T::Decimal, "12.50"},  // part of a listed name
      {true, "XML_nCT_12", 42, T::Inteiro, "42"},
      {true, "XML_qCarga_276", 12.5, T::Decimal, "12.5"},
      {false, "XML_qCarga_276", 12.5, T::Decimal, "12.5000"},
      {false, "XML_nPeso_142", 2, T::Decimal, "2.000"},
      {false, "XML_vComp_232", 100, T::Decimal, "100.00"},
      {false, "XML_vComp_232", 100, T::Inteiro, "100"},
      {false, "XML_vTPrest_228", 100, T::Decimal, "100"},
      {false, "XML_xNome_231", "&", T::Texto, ""},
      {true, "XML_xNome_97", "  ÁGUA & SOL <1>\t", T::Texto, "ÁGUA & SOL <1>"},
      // UTF-8 bytes once read as Windows-1252 ("Ã§" for "ç") are mended; a correct "ç" stays.
      {true, "XML_xNome_97", QString::fromUtf8("PRA\xC3\x83\xC2\xA7" "A"), T::Texto, QString::fromUtf8("PRA\xC3\xA7" "A")},
      {true, "XML_xNome_97", QString::fromUtf8("PRA\xC3\xA7" "A"), T::Texto, QString::fromUtf8("PRA\xC3\xA7" "A")},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ValorCampoCTe(c.cabecalho, c.coluna, c.valor, c.tipo), c.esperado) << c.coluna.toStdString();
  EXPECT_THROW(ValorCampoCTe(false, "XML_vComp_232", "cem", T::Decimal), std::exception);

  struct Versao {
    QString texto, versao, flag;
  };
  for (const Versao& v : {Versao{"vm300", "3.00", "VM300"}, Versao{"vm300a", "3.00a", "VM300"}, Versao{"vm200", "2.00", "VM200"},
                          Versao{"vm104", "1.04", "VM104"}, Versao{"vm103", "1.03", "VM104"}, Versao{"", "3.00", "VM300"}}) {
    EXPECT_EQ(VersaoCTePorTexto(v.texto).versao, v.versao) << v.texto.toStdString();
    EXPECT_EQ(VersaoCTePorTexto(v.texto).flagGrupos, v.flag);
  }
}

// What the CT-e workflow sends to SQL Server parses as T-SQL.
TEST(RegrasCTe, ConsultasPassamPelaVerificacaoDeSintaxe) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  EXPECT_EQ(sql_cte::detalhe(*d, "[CTE_INFQ]"), "SELECT * FROM [CTE_INFQ] WITH(NOLOCK) WHERE REGISTRO_CTE = ?");
  EXPECT_EQ(sql_cte::grupos(*d, "VM300; DROP TABLE CTE"), "SELECT * FROM CTE WITH(NOLOCK) WHERE VM300 = 'S' ORDER BY ORDEM");
  VerificarTsql(sql_cte::todas(*d));
}

// Every XML_ column the upkeep gives CTE_CABECALHO names a field of the 3.00 layout, or is listed
// in docs/cte-fields.md as a column without one (left null).
TEST(RegrasCTe, ColunasDoCabecalhoSemCampoEstaoNaTabelaDeCampos) {
  QSet<QString> campos, semCampo;
  for (const auto& c : fb::cte::CamposCTe()) campos.insert(QString::fromStdString(c.nome).toLower());
  for (const auto& c : fb::cte::CamposSemElementoCTe()) semCampo.insert(QString::fromStdString(c).toLower());
  QStringList faltam;
  int colunas = 0;
  for (const auto& nome : db::TDataModule1::scripts()) {
    const db::ScriptEsquema script = db::TDataModule1::carregar(nome);
    for (const auto& p : script.passos) {
      if (p.tabela != "CTE_CABECALHO") continue;
      for (const auto& c : p.colunas) {
        if (!c.nome.startsWith("XML_") || c.nome == "XML_CONTINGENCIA") continue;
        ++colunas;
        const QString n = c.nome.mid(4).toLower();
        if (!campos.contains(n) && !semCampo.contains(n)) faltam << c.nome;
      }
    }
  }
  EXPECT_GT(colunas, 200);
  EXPECT_EQ(faltam.join(", ").toStdString(), "");
}

// ----------------------------------------------------------------------------- the walk

namespace {

class ProcessarCTeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    amb = std::make_unique<AmbienteCTe>();
    fluxo = amb->cte;
  }
  void TearDown() override {
    fluxo.reset();
    amb.reset();
  }
  AgenteTeste& agente() { return amb->a; }
  db::Conexao& banco() { return agente()->Servidor; }
  void cenario(const std::string& texto) { amb->cenario(texto); }
  void processar(qlonglong reg) { agente()->Processador->ProcessarComando("PROCESSAR_CTE", reg); }
  QString status(qlonglong reg) { return db::textoNumero(amb->linha(reg).value("STATUS")); }
  QStringList coluna(qlonglong reg, const char* c) {
    QStringList l;
    for (const auto& r : banco()
                             .consultar(QString("SELECT %1 FROM CTE_LOG WHERE REGISTRO_CTE = ? ORDER BY REGISTRO_CTE_ERRO").arg(c),
                                        {reg})
                             .linhas)
      l << r.value(0).toString();
    return l;
  }
  QStringList logs(qlonglong reg) { return coluna(reg, "STATUS"); }
  QStringList mensagens(qlonglong reg) { return coluna(reg, "MENSAGEM"); }
  QStringList finais(qlonglong reg) {
    QStringList l;
    for (const auto& r : banco()
                             .consultar("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO",
                                        {reg})
                             .linhas)
      l << r.value(0).toString();
    return l;
  }
  std::string diagnostico(qlonglong reg) {
    return (agente().tela() + "\n" + logs(reg).join("|") + "\n" + mensagens(reg).join("|")).toStdString();
  }
  fs::path tomador() { return agente().home() / "CTE" / "XmlTomadorServico"; }

  std::unique_ptr<AmbienteCTe> amb;
  std::shared_ptr<TFluxoCTe> fluxo;
};

}  // namespace

// The demo ERP's CT-e header is the upkeep script's table: its CEP keeps the leading zero.
TEST_F(ProcessarCTeTest, CTeRodoviarioDeDemonstracaoAutorizadoComXmlValidoEAssinado) {
  // Texts with "&", "<", accents and a "ç" once read as Windows-1252.
  banco().executar("UPDATE CTE_CABECALHO SET STATUS = '2', XML_xNome_115 = ? WHERE REGISTRO_CTE = 1",
                   {QString::fromUtf8("LOJA DA PRA\xC3\x83\xC2\xA7" "A & CIA")});
  processar(1);
  const QVariantMap row = amb->linha(1);
  ASSERT_EQ(status(1), "4") << diagnostico(1) << "\n"
                            << ErrosEsquemaCTe(coluna(1, "CONTEUDO").value(1).toStdString(), "enviCTe_v3.00.xsd");
  const QString chave = row.value("CHAVE_CTE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_EQ(row.value("RECIBO").toString().size(), 15);
  EXPECT_EQ(row.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(row.value("STATUS_IMPRESSAO").toString(), "5");
  EXPECT_EQ(row.value("STATUS_EMAIL").toString(), "7");
  EXPECT_TRUE(row.value("XML_CONTINGENCIA").isNull());
  EXPECT_EQ(logs(1), QStringList({"XML GERADO", "XML ASSINADO", "XML ENVIADO", "CT-e AUTORIZADA", "XML DO DESTINATARIO"}));
  EXPECT_EQ(finais(1), QStringList({"PROCESSAR_CTE"}));
  EXPECT_EQ(agente()->Processador->ArquivoXmlDestinatario, chave + "-cte.XML");

  const fs::path arquivo = tomador() / (chave.toStdString() + "-cte.xml");
  ASSERT_TRUE(fs::exists(arquivo));
  const std::string xml = fb::readFile(arquivo);
  EXPECT_EQ(ErrosEsquemaCTe(xml, "procCTe_v3.00.xsd"), "");
  const auto a = xml.find("<rodo"), b = xml.find("</rodo>");
  ASSERT_NE(a, std::string::npos);
  std::string rodo = xml.substr(a, b + 7 - a);
  if (rodo.find("xmlns=") == std::string::npos) rodo.insert(5, " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
  EXPECT_EQ(ErrosEsquemaCTe(rodo, "cteModalRodoviario_v3.00.xsd"), "");
  const auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                       "--id-attr:Id", "infCte", arquivo.string()});
  EXPECT_EQ(rc, 0) << saida;
  // Values by the rule; texts escaped once, their accents removed by the signature.
  for (const char* trecho : {"<vTPrest>500.00</vTPrest>", "<pICMS>12.00</pICMS>", "<vComp>400.00</vComp>",
                             "<qCarga>1500.0000</qCarga>", "Entrega &amp; coleta &lt; 10 dias", "P-001 &amp; &lt;urgente&gt;",
                             "LOJA DA PRAcA &amp; CIA", "<xNome>PEDAGIO</xNome>", "<nOcc>101</nOcc>", "<RNTRC>12345678</RNTRC>",
                             "<CEP>01001000</CEP>", "<indIEToma>1</indIEToma>"})
    EXPECT_NE(xml.find(trecho), std::string::npos) << trecho << "\n" << xml;
  EXPECT_EQ(xml.find("amp;amp;"), std::string::npos);
}

// The kind "Cartão": the CT-e signed and sent with the key of the tests' token.
TEST_F(ProcessarCTeTest, CTeAutorizadoComOCertificadoDoCartao) {
  amb->usarCartao();
  banco().executar("UPDATE CTE_CABECALHO SET STATUS = '2' WHERE REGISTRO_CTE = 1");
  processar(1);
  ASSERT_EQ(status(1), "4") << diagnostico(1);
  const fs::path arquivo = tomador() / (amb->linha(1).value("CHAVE_CTE").toString().toStdString() + "-cte.xml");
  const auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                       "--id-attr:Id", "infCte", arquivo.string()});
  EXPECT_EQ(rc, 0) << saida;
}

// The stand-in's answers and what the row, its log and the ERP's closing call become.
TEST_F(ProcessarCTeTest, RespostasDaAutoridade) {
  struct Caso {
    int n;
    const char* cenario;
    QString status;
    QStringList logs;
    bool recibo;
    QString motivo;  // in the failing log row's message
  };
  const QStringList inicio = {"XML GERADO", "XML ASSINADO"};
  const QString p = "PROCESSANDO NO SEFAZ";
  const std::vector<Caso> casos = {
      {11, "processando=4\n", "4", inicio + QStringList{"XML ENVIADO", p, p, p, p, "CT-e AUTORIZADA", "XML DO DESTINATARIO"}, true, ""},
      {12, "processando=5\n", "3", inicio + QStringList{"XML ENVIADO", p, p, p, p, p}, true, ""},
      {13, "resultado=302\n", "14", inicio + QStringList{"XML ENVIADO", "CT-e AUTORIZADA DENEGADA"}, true, ""},
      {14, "resultado=539\nmotivo=Rejeição de teste\n", "3", inicio + QStringList{"XML ENVIADO", "CT-e INCONSISTENTE"}, false, ""},
      {15, "servico=cte-envio\nretorno=999\nmotivo=Rejeição: Lote recusado\n", "3", inicio + QStringList{"ERRO"}, false,
       "Rejeição: Lote recusado"},
      {16, "servico=cte-envio\nfalha=soap\n", "3", inicio + QStringList{"ERRO"}, false, "Envio do Conhecimento Eletrônico"},
  };
  amb->cenarioPorNumero(casos);
  for (const auto& c : casos) {
    const qlonglong reg = amb->inserirCTe(c.n);
    processar(reg);
    EXPECT_EQ(status(reg), c.status) << c.n << diagnostico(reg);
    EXPECT_EQ(logs(reg), c.logs) << c.n;
    EXPECT_EQ(amb->linha(reg).value("RECIBO").toString().size() == 15, c.recibo) << c.n;
    EXPECT_EQ(finais(reg), QStringList({c.status == "4" ? "PROCESSAR_CTE" : "ERRO_PROCESSAR_CTE"})) << c.n;
    if (!c.motivo.isEmpty()) {
      EXPECT_TRUE(mensagens(reg).last().contains(c.motivo)) << mensagens(reg).join("|").toStdString();
    }
  }
}

// A receipt reply holding, before the CT-e's protocol, one the service never made. For the CT-e's
// own key, the reply is refused (its log row says why) and neither the status nor the taker's
// file comes from either protocol; the receipt stays for a later query. For another key, what is
// read is the CT-e's own protocol.
TEST_F(ProcessarCTeTest, ProtocoloForjadoAntesDoGenuino) {
  const std::string outra = "35240511222333000181570010000009991123456789";
  struct Caso {
    int n;
    std::string cenario;
    QString status;
    bool arquivo;      // the taker's "-cte.xml"
    QString registro;  // the log row of the evaluated reply (empty: the reply was refused)
  };
  const std::vector<Caso> casos = {
      {61, "forjado=302\n", "3", false, ""},
      {62, "resultado=539\nforjado=100\n", "3", false, ""},
      {63, "forjado=302\nforjadochave=" + outra + "\n", "4", true, "CT-e AUTORIZADA"},
      {64, "resultado=539\nforjado=100\nforjadochave=" + outra + "\n", "3", false, "CT-e INCONSISTENTE"},
  };
  amb->cenarioPorNumero(casos);
  for (const auto& c : casos) {
    const qlonglong reg = amb->inserirCTe(c.n);
    processar(reg);
    const QVariantMap row = amb->linha(reg);
    EXPECT_EQ(status(reg), c.status) << c.n << diagnostico(reg);
    const std::string chave = row.value("CHAVE_CTE").toString().toStdString();
    ASSERT_EQ(chave.size(), 44u) << c.n;
    EXPECT_NE(row.value("PROTOCOLO").toString(), "999999999999999") << c.n;
    EXPECT_FALSE(logs(reg).contains("CT-e AUTORIZADA DENEGADA")) << c.n;
    const fs::path arquivo = tomador() / (chave + "-cte.xml");
    EXPECT_EQ(fs::exists(arquivo), c.arquivo) << c.n;
    if (fs::exists(arquivo)) {
      EXPECT_EQ(fb::readFile(arquivo).find("999999999999999"), std::string::npos) << c.n;
    }
    EXPECT_FALSE(fs::exists(tomador() / (outra + "-cte.xml"))) << c.n;
    if (!c.registro.isEmpty()) {
      EXPECT_TRUE(logs(reg).contains(c.registro)) << c.n << diagnostico(reg);
      EXPECT_FALSE(logs(reg).contains("ERRO")) << c.n << diagnostico(reg);
      continue;
    }
    EXPECT_EQ(row.value("RECIBO").toString().size(), 15) << c.n;
    EXPECT_TRUE(mensagens(reg).join("|").contains("2 protocolos protCTe para a chave " + QString::fromStdString(chave)))
        << c.n << diagnostico(reg);
  }
}

// Replies of the CT-e services holding, beside the CT-e's own fields, text that reads like them: a
// comment, a CDATA section, an element at another level (inside the lot's answer, inside the
// protocol), every element under a prefix. Each CT-e ends as the one its control ran beside it
// with the undisturbed reply: what decides and what is recorded are the reply's own status,
// protocol, receipt and key.
TEST_F(ProcessarCTeTest, RespostasHostisLidasPelosCamposProprios) {
  struct Caso {
    int n;
    const char* tpEmis;
    std::string controle, hostil;  // scenario lines of the control and of the hostile reply
  };
  const std::vector<Caso> casos = {
      {101, "1", "resultado=539\n", "resultado=539\nenxerto=<!-- <cStat>100</cStat> -->\n"},
      {102, "1", "resultado=539\n", "resultado=539\nenxertoem=xMotivo\nenxerto=<![CDATA[<cStat>100</cStat>]]>\n"},
      {103, "1", "", "enxertoem=xMotivo\nenxerto=<![CDATA[<cStat>105</cStat><xMotivo>Lote em processamento</xMotivo>]]>\n"},
      {104, "1", "resultado=539\n", "resultado=539\nenxerto=<infAdic><cStat>100</cStat></infAdic>\n"},
      {105, "1", "", "enxerto=<infAdic><cStat>302</cStat></infAdic>\n"},
      {106, "1", "",
       "enxertoem=xMotivo\nenxerto=<![CDATA[<chCTe>35240511222333000181570010000009991123456789</chCTe>]]>\n"},
      {107, "1", "", "servico=cte-envio\nprefixo=cte\n"},
      {108, "4", "servico=cte-evento\nresultado=577\n",
       "servico=cte-evento\nresultado=577\nenxertoem=infEvento\nenxerto=<xObs><cStat>136</cStat></xObs>\n"},
  };
  std::string texto;
  for (const auto& c : casos)
    texto += "[nNF:" + std::to_string(c.n) + "]\n" + c.controle + "[nNF:" + std::to_string(c.n + 100) + "]\n" + c.hostil;
  cenario(texto);
  authsim::SimStore estado((agente().home() / "sim" / "estado.db").string());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.n);
    const qlonglong controle = amb->inserirCTe(c.n, c.tpEmis), hostil = amb->inserirCTe(c.n + 100, c.tpEmis);
    processar(controle);
    processar(hostil);
    const QVariantMap a = amb->linha(controle), b = amb->linha(hostil);
    EXPECT_EQ(status(hostil), status(controle)) << diagnostico(hostil);
    EXPECT_EQ(logs(hostil), logs(controle));
    EXPECT_EQ(finais(hostil), finais(controle));
    EXPECT_EQ(b.value("RECIBO").toString().size(), a.value("RECIBO").toString().size());
    const QString chave = b.value("CHAVE_CTE").toString();
    ASSERT_EQ(chave.size(), 44);
    EXPECT_EQ(chave.mid(25, 9), QString::number(c.n + 100).rightJustified(9, '0'));
    EXPECT_EQ(fs::exists(tomador() / (chave.toStdString() + "-cte.xml")),
              fs::exists(tomador() / (a.value("CHAVE_CTE").toString().toStdString() + "-cte.xml")));
    // The protocol recorded is the one the authority holds for the CT-e's key.
    const auto nota = estado.note(chave.toStdString());
    EXPECT_EQ(b.value("PROTOCOLO").toString().toStdString(), nota && !a.value("PROTOCOLO").toString().isEmpty()
                                                                  ? nota->nProt
                                                                  : std::string());
  }
}

// A CT-e sent again after it was authorised: the duplicate names the first receipt, which is
// queried; the row ends "4" with the first authorisation. The receipt followed is the one the
// CT-e's own protocol's reason names, not a "nRec:" written before it in the lot's reason. A
// stored receipt is only queried.
TEST_F(ProcessarCTeTest, DuplicidadeEReciboGuardado) {
  cenario("[nNF:121]\nenxertoem=xMotivo\nenxerto=[nRec:351000000099999] \n");
  qlonglong reg = 0;
  QVariantMap primeira;
  for (int n : {121, 21}) {
    SCOPED_TRACE(n);
    reg = amb->inserirCTe(n);
    processar(reg);
    ASSERT_EQ(status(reg), "4") << diagnostico(reg);
    primeira = amb->linha(reg);
    banco().executar("UPDATE CTE_CABECALHO SET STATUS = '2', RECIBO = NULL, PROTOCOLO = NULL WHERE REGISTRO_CTE = ?",
                     {reg});
    processar(reg);
    EXPECT_EQ(status(reg), "4") << diagnostico(reg);
    const QVariantMap segunda = amb->linha(reg);
    EXPECT_EQ(segunda.value("RECIBO"), primeira.value("RECIBO"));
    EXPECT_EQ(segunda.value("PROTOCOLO"), primeira.value("PROTOCOLO"));
    EXPECT_EQ(segunda.value("CHAVE_CTE"), primeira.value("CHAVE_CTE"));
    // The duplicate is no outcome of the CT-e: no row calls it inconsistent, the screen says which
    // receipt is queried.
    EXPECT_EQ(logs(reg).mid(5), QStringList({"XML GERADO", "XML ASSINADO", "XML ENVIADO", "CT-e AUTORIZADA",
                                             "XML DO DESTINATARIO"}));
    EXPECT_TRUE(agente().tela().contains(" CT-e já recebido pelo SEFAZ: consultando o recibo " +
                                         primeira.value("RECIBO").toString()));
  }

  // A stored receipt: nothing built or sent.
  banco().executar("UPDATE CTE_CABECALHO SET STATUS = '2' WHERE REGISTRO_CTE = ?", {reg});
  processar(reg);
  EXPECT_EQ(status(reg), "4") << diagnostico(reg);
  EXPECT_TRUE(agente().tela().contains(" Consultando  Recibo recuperado: " + primeira.value("RECIBO").toString()));
  EXPECT_EQ(logs(reg).mid(10), QStringList({"CT-e AUTORIZADA", "XML DO DESTINATARIO"}));
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_CTE", "PROCESSAR_CTE", "PROCESSAR_CTE"}));
}

// Runs that end before anything is sent write no final status.
TEST_F(ProcessarCTeTest, SemPendenciaSemCertificadoOuColunaDesconhecidaNadaEGravado) {
  // A row that is not pending, and one that does not exist.
  const qlonglong feito = amb->inserirCTe(31);
  banco().executar("UPDATE CTE_CABECALHO SET STATUS = '4' WHERE REGISTRO_CTE = ?", {feito});
  for (qlonglong r : {feito, feito + 1000}) {
    processar(r);
    EXPECT_EQ(agente()->Label17->text(), "Não Existe CT-e Pendente para Ser Processada");
    EXPECT_TRUE(logs(r).isEmpty());
    EXPECT_TRUE(finais(r).isEmpty());
  }

  // An XML_ column the dataset does not know: the "MASTER." message, the row still pending.
  banco().executar("ALTER TABLE CTE_CABECALHO ADD COLUMN XML_campoDesconhecido_999 VARCHAR(10)");
  const qlonglong desconhecido = amb->inserirCTe(32);
  banco().executar("UPDATE CTE_CABECALHO SET XML_campoDesconhecido_999 = 'x' WHERE REGISTRO_CTE = ?", {desconhecido});
  processar(desconhecido);
  EXPECT_EQ(status(desconhecido), "2");
  EXPECT_EQ(logs(desconhecido), QStringList({"ERRO"}));
  EXPECT_TRUE(mensagens(desconhecido).value(0).startsWith("Montagem do XML da Nota Fiscal -> "));
  EXPECT_TRUE(agente().tela().contains("Erro durante a geração do XML do CT-e: \"MASTER.XML_campoDesconhecido_999\" Conteúdo:x "))
      << agente().tela().toStdString();
  EXPECT_TRUE(finais(desconhecido).isEmpty());
  banco().executar("UPDATE CTE_CABECALHO SET XML_campoDesconhecido_999 = NULL");

  // No certificate: the command ends after the set-up, nothing written.
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = NULL WHERE EMPRESA_USUARIA = 1");
  const qlonglong semCertificado = amb->inserirCTe(33);
  processar(semCertificado);
  EXPECT_EQ(status(semCertificado), "2");
  EXPECT_TRUE(logs(semCertificado).isEmpty());
  EXPECT_TRUE(finais(semCertificado).isEmpty());
}

// A group table that names no table of the database never reaches an SQL text: the build fails,
// logged, without a final status.
TEST_F(ProcessarCTeTest, TabelaDeGrupoInexistenteRecusada) {
  banco().executar("UPDATE CTE SET TABELA = 'NAO_EXISTE\"; DROP TABLE CTE_OCC; --' WHERE Grupo = 'Comp'");
  const qlonglong reg = amb->inserirCTe(41);
  QStringList sql;
  {
    SqlExecutado gravado(banco());
    processar(reg);
    sql = gravado.textos;
  }
  EXPECT_EQ(status(reg), "2");
  EXPECT_EQ(logs(reg), QStringList({"ERRO"})) << diagnostico(reg);
  EXPECT_TRUE(mensagens(reg).value(0).startsWith("Montagem os Grupo do XML: Comp -> "));
  EXPECT_FALSE(sql.join("\n").contains("NAO_EXISTE")) << sql.filter("NAO_EXISTE").join("\n").toStdString();
  EXPECT_TRUE(agente().tela().contains("Erro durante a geração do XML do CT-e: \"Comp.")) << agente().tela().toStdString();
  EXPECT_TRUE(finais(reg).isEmpty());
  EXPECT_TRUE(banco().tabelaExiste("CTE_OCC"));
}

// FS-DA (type 5): signed and kept, nothing sent, "11"; set back to 2, the stored CT-e goes as a
// normal emission. SVC (types 7 and 8): signed and sent to the SVC servers.
TEST_F(ProcessarCTeTest, ContingenciaFsdaESvc) {
  const qlonglong reg = amb->inserirCTe(51, "5");
  processar(reg);
  QVariantMap row = amb->linha(reg);
  ASSERT_EQ(status(reg), "11") << diagnostico(reg);
  const QString xml = row.value("XML_CONTINGENCIA").toString();
  EXPECT_TRUE(xml.contains("<tpEmis>5</tpEmis>") && xml.contains("<Signature")) << xml.left(300).toStdString();
  const QString chave = row.value("CHAVE_CTE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_EQ(QString::fromStdString(fb::readFile(agente().home() / "XmlDestinatario" / (chave.toStdString() + "-fsda.XML"))), xml);
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO"}));
  EXPECT_EQ(finais(reg), QStringList({"ERRO_PROCESSAR_CTE"}));

  banco().executar("UPDATE CTE_CABECALHO SET STATUS = '2' WHERE REGISTRO_CTE = ?", {reg});
  processar(reg);
  row = amb->linha(reg);
  EXPECT_EQ(status(reg), "4") << diagnostico(reg);
  EXPECT_EQ(logs(reg).count("XML GERADO"), 1);
  EXPECT_EQ(row.value("CHAVE_CTE").toString(), chave);
  EXPECT_EQ(row.value("XML_CONTINGENCIA").toString(), xml);

  for (int tipo : {7, 8}) {
    const qlonglong r = amb->inserirCTe(50 + tipo, QString::number(tipo));
    processar(r);
    EXPECT_EQ(status(r), "4") << tipo << diagnostico(r);
    EXPECT_TRUE(amb->linha(r).value("XML_CONTINGENCIA").isNull());
    EXPECT_EQ(fs::path(agente()->qbkCTe1->ArquivoServidoresHom()).filename(), "cteServidoresHomSVC.ini");
  }
}

// Five failed writes put the command back in the list; run again, it meets its own duplicate,
// queries the first receipt and writes the row once.
TEST_F(ProcessarCTeTest, GravacaoFinalFalhaCincoVezesEReprocessa) {
  int tentativas = 0, falhas = 5;
  fluxo->gravarCabecalho = [&](const QString& s, const QVariantList& p) {
    ++tentativas;
    if (falhas-- > 0) throw db::ErroBanco("banco ocupado");
    banco().executar(s, p);
  };
  const qlonglong reg = amb->inserirCTe(61);
  processar(reg);
  EXPECT_EQ(tentativas, 5);
  EXPECT_EQ(status(reg), "2");
  EXPECT_EQ(agente()->Processador->ReprocessarComando, 1);
  EXPECT_EQ(agente().tela().count("Falha ao Gravar Status Final"), 5) << agente().tela().toStdString();
  EXPECT_TRUE(finais(reg).isEmpty());

  processar(reg);
  EXPECT_EQ(status(reg), "4") << diagnostico(reg);
  EXPECT_EQ(agente()->Processador->ReprocessarComando, 0);
  EXPECT_EQ(tentativas, 6);
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_CTE"}));
  EXPECT_EQ(amb->linha(reg).value("CHAVE_CTE").toString().size(), 44);
}

// The page offers the layouts by name; an older settings file's index 0 reads as "vm300", on the
// page, in the set-up and in the settings report.
TEST_F(ProcessarCTeTest, VersaoDoCTeNaPaginaENoRelatorio) {
  EXPECT_EQ(agente()->RadioGroup5->ItemIndex(), 0);
  EXPECT_EQ(agente()->RadioGroup5->itemTexto(), "vm300");
  EXPECT_EQ(agente()->parametros().versaoCTe, "vm300");
  ASSERT_TRUE(agente()->GerarXMLParametros());
  bool achou = false;
  for (const auto& e : fs::directory_iterator(agente().home()))
    if (e.path().extension() == ".xml" || e.path().extension() == ".XML") {
      const std::string t = fb::readFile(e.path());
      if (t.find("VersaoManualCTe") != std::string::npos) {
        achou = true;
        EXPECT_NE(t.find("vm300"), std::string::npos) << t;
      }
    }
  EXPECT_TRUE(achou);
  ContextoComando c;
  fluxo->ConfigurarCTe(c, 1, 1, testpki::kCnpjEmpresa);
  EXPECT_EQ(agente()->qbkCTe1->VersaoManual(), fb::cte::vm300);
  EXPECT_EQ(agente()->qbkCTeDataSet1->GetVersao(), "3.00");
  EXPECT_TRUE(fs::exists(agente().home() / "CTE/Esquemas/3.00/MappingCte.txt"));
  EXPECT_EQ(agente()->qbkCTe1->UF(), "SP");
  EXPECT_EQ(agente()->qbkCTe1->CertificadoSelecionado(), testpki::kNomeEmpresa);
}

// A CT-e citing an electronic previous CT-e (groups walked in their order: the previous issuer,
// its documents, the electronic one): the taker's XML names the previous key first, and the row
// keeps the CT-e's own key.
TEST_F(ProcessarCTeTest, CTeComDocumentoAnteriorEletronicoGuardaSuaPropriaChave) {
  db::Conexao& b = banco();
  b.executar("CREATE TABLE T_EMIDOCANT (REGISTRO INTEGER PRIMARY KEY AUTOINCREMENT, REGISTRO_CTE NUMERIC(15), "
             "XML_CNPJ_284 VARCHAR(14), XML_IE_286 VARCHAR(14), XML_UF_287 VARCHAR(2), XML_xNome_288 VARCHAR(60))");
  b.executar("CREATE TABLE T_IDDOCANT (REGISTRO INTEGER PRIMARY KEY AUTOINCREMENT, REGISTRO_CTE NUMERIC(15))");
  b.executar("CREATE TABLE T_IDDOCANTELE (REGISTRO INTEGER PRIMARY KEY AUTOINCREMENT, REGISTRO_CTE NUMERIC(15), "
             "XML_chCTe_1410 VARCHAR(44))");
  b.executar("INSERT INTO CTE (Grupo, TABELA, ORDEM, VM300) VALUES ('emiDocAnt', 'T_EMIDOCANT', 8, 'S'), "
             "('idDocAnt', 'T_IDDOCANT', 9, 'S'), ('idDocAntEle', 'T_IDDOCANTELE', 10, 'S')");
  const qlonglong reg = amb->inserirCTe(71);
  b.executar("INSERT INTO T_EMIDOCANT (REGISTRO_CTE, XML_CNPJ_284, XML_IE_286, XML_UF_287, XML_xNome_288) "
             "VALUES (?, '33444555000166', '112233445566', 'SP', 'EMISSOR ANTERIOR')",
             {reg});
  b.executar("INSERT INTO T_IDDOCANT (REGISTRO_CTE) VALUES (?)", {reg});
  b.executar("INSERT INTO T_IDDOCANTELE (REGISTRO_CTE, XML_chCTe_1410) VALUES (?, ?)", {reg, kChaveAnterior});
  processar(reg);
  ASSERT_EQ(status(reg), "4") << diagnostico(reg);
  const QString chave = amb->linha(reg).value("CHAVE_CTE").toString();
  EXPECT_EQ(chave.size(), 44);
  EXPECT_NE(chave, kChaveAnterior);
  const std::string xml = fb::readFile(tomador() / (chave.toStdString() + "-cte.xml"));
  EXPECT_NE(xml.find("<idDocAntEle><chCTe>" + kChaveAnterior.toStdString() + "</chCTe></idDocAntEle>"), std::string::npos) << xml;
  EXPECT_EQ(ObterChaveAcesso(QString::fromStdString(xml), 3), kChaveAnterior);
}

// An EPEC (type 4) that is not registered (here refused by the authority, or the events object
// missing) ends "3" and keeps no contingency XML or file behind.
TEST_F(ProcessarCTeTest, EpecNaoRegistradaNaoGuardaContingencia) {
  cenario("[nNF:81]\nservico=cte-evento\nresultado=577\n");
  const qlonglong reg = amb->inserirCTe(81, "4");
  processar(reg);
  const QVariantMap row = amb->linha(reg);
  EXPECT_EQ(status(reg), "3") << diagnostico(reg);
  EXPECT_TRUE(row.value("XML_CONTINGENCIA").isNull());
  EXPECT_EQ(logs(reg).mid(0, 2), QStringList({"XML GERADO", "XML ASSINADO"}));
  EXPECT_EQ(logs(reg).last(), "ERRO");
  EXPECT_EQ(finais(reg), QStringList({"ERRO_PROCESSAR_CTE"}));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(agente().home() / "XmlDestinatario", ec))
    EXPECT_EQ(e.path().filename().string().find("-EPEC"), std::string::npos) << e.path();
}

// An EPEC (type 4) registered (136) keeps the signed CT-e as contingency, writes "-EPEC.XML" and
// ends "11"; the next run sends the CT-e itself and ends "4". Its taker (the sender) has no IE:
// the event leaves the element out.
TEST_F(ProcessarCTeTest, EpecRegistradaGuardaContingenciaEDepoisEnviaOCTe) {
  const qlonglong reg = amb->inserirCTe(82, "4");
  banco().executar("UPDATE CTE_CABECALHO SET XML_IE_114 = NULL, XML_indIEToma_1406 = 9 WHERE REGISTRO_CTE = ?", {reg});
  processar(reg);
  QVariantMap row = amb->linha(reg);
  ASSERT_EQ(status(reg), "11") << diagnostico(reg);
  const QString xml = row.value("XML_CONTINGENCIA").toString();
  EXPECT_TRUE(xml.contains("<tpEmis>4</tpEmis>") && xml.contains("<Signature")) << xml.left(300).toStdString();
  const QString chave = row.value("CHAVE_CTE").toString();
  ASSERT_EQ(chave.size(), 44);
  EXPECT_TRUE(fs::exists(agente().home() / "XmlDestinatario" / (chave.toStdString() + "-EPEC.XML")));
  EXPECT_EQ(logs(reg).mid(0, 5), QStringList({"XML GERADO", "XML ASSINADO", "XML EPEC MONTADO", "XML EPEC ASSINADA",
                                              "XML ENVIADO EPEC"}))
      << diagnostico(reg);
  const QString evento = coluna(reg, "CONTEUDO").value(3);
  EXPECT_TRUE(evento.contains("<toma4><toma>0</toma><UF>SP</UF><CNPJ>98765432000198</CNPJ></toma4>"))
      << evento.toStdString();

  banco().executar("UPDATE CTE_CABECALHO SET STATUS = '2' WHERE REGISTRO_CTE = ?", {reg});
  processar(reg);
  row = amb->linha(reg);
  EXPECT_EQ(status(reg), "4") << diagnostico(reg);
  EXPECT_EQ(row.value("CHAVE_CTE").toString(), chave);
  EXPECT_TRUE(fs::exists(tomador() / (chave.toStdString() + "-cte.xml")));
}

// A receipt reply of 20 MB (the stand-in pads it with a comment past libxml2's 10 MB bound on one
// node) is read whole: the CT-e ends authorised.
TEST_F(ProcessarCTeTest, ReciboDeVinteMBLidoInteiro) {
  cenario("[servico:cte-recibo]\npreenchimento=" + std::to_string(20 << 20) + "\n");
  esperarRespostaGrande();
  const qlonglong reg = amb->inserirCTe(61);
  processar(reg);
  EXPECT_EQ(status(reg), "4") << diagnostico(reg);
  EXPECT_EQ(logs(reg), QStringList({"XML GERADO", "XML ASSINADO", "XML ENVIADO", "CT-e AUTORIZADA", "XML DO DESTINATARIO"}));
}
