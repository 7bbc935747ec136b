// The NFS-e issue roads end to end: the robot in its window on the embedded database, the
// authorities' stand-in over HTTPS serving the demo cities of the 1.x and 2.x collections. The TX2
// road (PROCESSAR_NFSE) and the eDOC road (PROCESSAR_NFS) from the row to the final status, the
// log rows with their converted replies, the closing call, the stand-in's processing passes and
// refusals, the query-only rows and the edge cases of the rows themselves.
#include "AmbienteNFSe.h"
#include "BancoTeste.h"

#include "common/Paths.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/platform/PlatformFixture.h"

#include <QRegularExpression>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

namespace {

using Log = AmbienteNFSe::Log;

class ProcessarNFSeSim : public ::testing::Test {
 protected:
  void SetUp() override { amb = std::make_unique<AmbienteNFSe>(); }
  void TearDown() override { amb.reset(); }

  AgenteTeste& agente() { return amb->a; }
  db::Conexao& banco() { return agente()->Servidor; }
  void cenario(const std::string& t) { amb->cenario(t); }

  QString status(qlonglong reg) { return db::textoNumero(amb->nfs(reg).value("STATUS")); }
  QString statusEdoc(qlonglong reg) { return db::textoNumero(amb->edoc(reg).value("STATUS")); }
  static QStringList mensagens(const std::vector<Log>& v) {
    QStringList s;
    for (const Log& l : v) s << l.mensagem;
    return s;
  }
  std::string diagnostico(const std::vector<Log>& v) {
    std::string t = agente().tela().right(6000).toStdString() + "\n";
    for (const Log& l : v) t += (l.status + " | " + l.mensagem.left(400) + " | " + l.convertido.left(300)).toStdString() + "\n";
    return t;
  }
  std::string diag(qlonglong reg) { return diagnostico(amb->logsNFSe(reg)); }
  std::string diagEdoc(qlonglong reg) { return diagnostico(amb->logsEdoc(reg)); }

  // xmlsec1 on every signature of the text, trusting only the test CA: the empty text when each
  // verifies and every RPS and lot element has one, else what failed.
  std::string verificarAssinaturas(const QString& xml) {
    std::size_t n = 0;
    const std::string falhas = nfsetest::FalhasDeAssinatura(
        agente().home() / "assinado.xml", xml.toStdString(), {"InfRps", "LoteRps", "InfDeclaracaoPrestacaoServico"}, &n);
    const auto elementos = static_cast<std::size_t>(
        xml.count(QRegularExpression("<([A-Za-z0-9_]+:)?(InfRps|InfDeclaracaoPrestacaoServico|LoteRps)[ >]")));
    if (n != elementos)
      return std::to_string(n) + " assinaturas para " + std::to_string(elementos) + " elementos assináveis " + falhas;
    return n == 0 ? "sem assinatura" : falhas;
  }

  // The stand-in's next NFS-e number for the demo company in a city (its sequence set below it).
  void proximoNumero(const std::string& cidade, long long numero) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((amb->sim->serversDir().parent_path() / "estado.db").string().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const std::string sql = "INSERT OR REPLACE INTO sequencias (nome, valor) VALUES ('nfse:" + cidade + ":" +
                            testpki::kCnpjEmpresa + "', " + std::to_string(numero - 1) + ")";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  std::unique_ptr<AmbienteNFSe> amb;
};

}  // namespace

// ----------------------------------------------------------------------------- the TX2 road

// One note of each send kind on each collection: "4" with its number, protocol and rows, the
// signed XML as the stand-in checked it, one closing call.
TEST_F(ProcessarNFSeSim, Tx2RoadIssuesOnEachCollectionAsynchronouslyAndSynchronously) {
  struct Caso {
    QString cidade, tipoEnvio;
    int numero;
  } casos[] = {
      {"DEMOABRASFSP", "A", 101},
      {"DEMOABRASFSP", "S", 102},
      {"DEMOABRASF22SP", "A", 103},
      {"DEMOABRASF22SP", "S", 104},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE((c.cidade + " " + c.tipoEnvio).toStdString());
    const qlonglong reg = amb->inserirNFSe(c.numero, c.cidade, c.tipoEnvio);
    amb->processar("PROCESSAR_NFSE", reg);
    const std::vector<Log> logs = amb->logsNFSe(reg);
    ASSERT_EQ(status(reg), "4") << diag(reg);
    const QVariantMap row = amb->nfs(reg);
    const QString numero = row.value("DOCUMENTO").toString();
    EXPECT_FALSE(numero.isEmpty());
    EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")), numero);
    if (c.tipoEnvio == "A") {
      EXPECT_EQ(row.value("PROTOCOLO").toString().size(), 15) << diag(reg);
    }
    EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"GERAR XML TX2", "ASSINAR XML", "ENVIAR XML", "NFS-e AUTORIZADA"}))
        << diag(reg);
    // The step of each row: the send, then the query that settled the note (a synchronous reply
    // that holds the note settles it by itself).
    const QString envio = c.tipoEnvio == "A" ? "ENVIO ASSINCRONO" : "ENVIO SINCRONO";
    const QString consulta = c.tipoEnvio == "A" ? "Consultar Lote RPS"
                             : c.cidade == "DEMOABRASFSP" ? "Consultar NFse por RPS"
                                                          : "ENVIO SINCRONO";
    EXPECT_EQ(mensagens(logs), QStringList({"GERAR XML", "ASSINAR XML", envio, consulta}));
    ASSERT_EQ(logs.size(), 4u);
    // The converted reply of each step beside its row; the note's XML with the authorised row.
    EXPECT_TRUE(logs[0].convertido.isEmpty());
    EXPECT_TRUE(logs[2].convertido.startsWith(c.tipoEnvio == "A" ? "<getRetornoEnvio>" : "<getRetornoEnvioSincrono>"))
        << logs[2].convertido.toStdString();
    EXPECT_TRUE(logs[3].convertido.contains("<Status>SUCESSO</Status>"));
    EXPECT_TRUE(logs[3].convertido.contains("<NumeroNFSe>" + numero + "</NumeroNFSe>")) << logs[3].convertido.toStdString();
    EXPECT_TRUE(logs[3].conteudo.contains("Numero>" + numero + "<")) << logs[3].conteudo.left(500).toStdString();
    EXPECT_EQ(verificarAssinaturas(logs[1].conteudo), "");
    EXPECT_EQ(amb->finais("PROCESSAR_NFSE", reg), 1);
    EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", reg), 0);
    // The TX2 file is gone after its conversion.
    EXPECT_FALSE(fs::exists(agente().home() / "NFS" / (QString::number(reg) + ".tx2").toStdString()));
  }
}

// The stand-in keeps the lot in processing: two passes then the note; five passes end "3" with the
// protocol kept by the TX2 road (the eDOC road keeps it only after an E4 or A02 lot).
TEST_F(ProcessarNFSeSim, ProcessingPassesThenTheNoteOrFivePassesEndThree) {
  cenario("[rps:201]\nprocessando=2\n[rps:202]\nprocessando=5\n[rps:203]\nprocessando=5\n");
  struct Caso {
    int numero;
    bool edoc;
    int passes;
    QString fim;
  } casos[] = {{201, false, 2, "4"}, {202, false, 5, "3"}, {203, true, 5, "3"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.numero);
    const qlonglong reg = c.edoc ? amb->inserirEdoc(c.numero) : amb->inserirNFSe(c.numero);
    const QString verbo = c.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    amb->processar(verbo, reg);
    const std::vector<Log> logs = c.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
    QStringList esperado = c.edoc ? QStringList{"XML GERADO", "XML ASSINADO", "ENVIAR XML"}
                                  : QStringList{"GERAR XML TX2", "ASSINAR XML", "ENVIAR XML"};
    for (int i = 0; i < c.passes; ++i) esperado << "PROCESSANDO NO WEBSERVICE";
    if (c.fim == "4") esperado << "NFS-e AUTORIZADA";
    EXPECT_EQ(AmbienteNFSe::status(logs), esperado) << diagnostico(logs);
    for (const Log& l : logs)
      if (l.status == "PROCESSANDO NO WEBSERVICE") {
        EXPECT_TRUE(l.convertido.contains("<Status>EM PROCESSAMENTO</Status>"));
      }
    const QVariantMap row = c.edoc ? amb->edoc(reg) : amb->nfs(reg);
    EXPECT_EQ(db::textoNumero(row.value("STATUS")), c.fim) << diagnostico(logs);
    EXPECT_EQ(row.value("PROTOCOLO").toString().size(), c.edoc ? 0 : 15);
    EXPECT_EQ(amb->finais((c.fim == "4" ? "" : "ERRO_") + verbo, reg), 1);
  }
}

// ----------------------------------------------------------------------------- the eDOC road

// The demo ERP's layout tables fill the dataset; the 1.x collection signs and the note is issued.
// The 2.x collection has no "AssinarXML": the document ends at signing.
TEST_F(ProcessarNFSeSim, EdocRoadIssuesOnTheFirstCollectionAndEndsAtSigningOnTheSecond) {
  const qlonglong reg = amb->inserirEdoc(401);
  amb->processar("PROCESSAR_NFS", reg);
  std::vector<Log> logs = amb->logsEdoc(reg);
  ASSERT_EQ(statusEdoc(reg), "4") << diagEdoc(reg);
  EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"XML GERADO", "XML ASSINADO", "ENVIAR XML", "NFS-e AUTORIZADA"}));
  QVariantMap row = amb->edoc(reg);
  EXPECT_GT(row.value("NF_NUMERO").toLongLong(), 0);
  EXPECT_EQ(row.value("PROTOCOLO").toString().size(), 15);
  EXPECT_EQ(logs[1].conteudo.count("SignatureValue>"), 4) << "the RPS and the lot";
  EXPECT_EQ(verificarAssinaturas(logs[1].conteudo), "");
  // Values by the declared scale; the text as written.
  EXPECT_TRUE(logs[0].conteudo.contains("<ValorServicos>1000.00</ValorServicos>")) << logs[0].conteudo.toStdString();
  EXPECT_TRUE(logs[0].conteudo.contains("<Aliquota>0.0500</Aliquota>"));
  EXPECT_TRUE(logs[0].conteudo.contains("Manutenção &amp; suporte"));
  EXPECT_TRUE(logs[3].convertido.contains("<NumeroNFSe>" + db::textoNumero(row.value("NF_NUMERO")) + "</NumeroNFSe>"));
  EXPECT_EQ(amb->finais("PROCESSAR_NFS", reg), 1);

  const qlonglong reg22 = amb->inserirEdoc(402, "DEMOABRASF22SP");
  amb->processar("PROCESSAR_NFS", reg22);
  logs = amb->logsEdoc(reg22);
  EXPECT_EQ(statusEdoc(reg22), "3") << diagEdoc(reg22);
  ASSERT_EQ(AmbienteNFSe::status(logs), QStringList({"XML GERADO", "ERRO"})) << diagEdoc(reg22);
  EXPECT_EQ(logs[1].mensagem.toStdString(),
            "Assinatura do XML da Nota Fiscal Serviço Eletrônico -> Comando \"AssinarXML\" não foi encontrado");
  EXPECT_TRUE(agente().tela().contains(" Erro durante Assinatura o XML do NFS-e Comando \"AssinarXML\" não foi encontrado"));
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFS", reg22), 1);
}

// A lot refused with E4 or A02 keeps the eDOC protocol: the next run of the row only queries.
TEST_F(ProcessarNFSeSim, EdocLotWithE4KeepsItsProtocolAndTheNextRunOnlyQueries) {
  cenario("[rps:411]\nerros=E4\n[rps:412]\nerros=A02\n");
  for (int numero : {411, 412}) {
    SCOPED_TRACE(numero);
    const qlonglong reg = amb->inserirEdoc(numero);
    amb->processar("PROCESSAR_NFS", reg);
    std::vector<Log> logs = amb->logsEdoc(reg);
    EXPECT_EQ(statusEdoc(reg), "3") << diagEdoc(reg);
    EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"XML GERADO", "XML ASSINADO", "ENVIAR XML", "NFS-e INCONSISTENTE"}));
    const QString protocolo = amb->edoc(reg).value("PROTOCOLO").toString();
    EXPECT_EQ(protocolo.size(), 15) << diagEdoc(reg);
    EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFS", reg), 1);

    banco().executar("UPDATE MANAGER_EDOCS SET STATUS = 2 WHERE REGISTRO_eDOC = ?", {reg});
    const int antes = agente().tela().size();
    amb->processar("PROCESSAR_NFS", reg);
    logs = amb->logsEdoc(reg);
    ASSERT_EQ(logs.size(), 5u) << diagEdoc(reg);
    EXPECT_EQ(logs[4].status, "NFS-e INCONSISTENTE");
    const QString tela = agente().tela().mid(antes);
    EXPECT_TRUE(tela.contains(" Consultar NFse por RPS")) << tela.toStdString();
    EXPECT_FALSE(tela.contains("Envio Assincrono"));
    EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFS", reg), 2);
  }
}

// ----------------------------------------------------------------------------- send kinds

TEST_F(ProcessarNFSeSim, AnUndefinedSendKindSendsNothing) {
  // TX2 road: TIPO_ENVIO neither "S" nor "A" is an error of the send, and the row ends "3".
  const qlonglong reg = amb->inserirNFSe(501, "DEMOABRASFSP", "X");
  amb->processar("PROCESSAR_NFSE", reg);
  std::vector<Log> logs = amb->logsNFSe(reg);
  ASSERT_EQ(AmbienteNFSe::status(logs), QStringList({"GERAR XML TX2", "ASSINAR XML", "ERRO"})) << diag(reg);
  EXPECT_EQ(logs[2].mensagem.toStdString(), "ENVIAR XML -> ERRO: Ao Enviar XML - Tipo Envio nao definido");
  EXPECT_EQ(status(reg), "3");
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", reg), 1);

  // eDOC road: an unknown <TipoEnvio> sends nothing and reports nothing; the query the robot was
  // left with still runs (the RPS was never sent, so the city does not know it) and the row ends.
  agente()->TipoConsultaNFSe = 1;
  const qlonglong edoc = amb->inserirEdoc(502, "DEMOABRASFSP", "QUALQUER");
  amb->processar("PROCESSAR_NFS", edoc);
  logs = amb->logsEdoc(edoc);
  EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"XML GERADO", "XML ASSINADO", "NFS-e INCONSISTENTE"})) << diagEdoc(edoc);
  EXPECT_EQ(statusEdoc(edoc), "3");
  EXPECT_FALSE(agente().tela().contains("Envio Assincrono nfs-e\n"));
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFS", edoc), 1);
}

// ----------------------------------------------------------------------------- query-only rows

TEST_F(ProcessarNFSeSim, QueryOnlyRowsByLotByRpsAndByNumber) {
  const qlonglong emitida = amb->inserirNFSe(601);
  amb->processar("PROCESSAR_NFSE", emitida);
  ASSERT_EQ(status(emitida), "4") << diag(emitida);
  const QString protocolo = amb->nfs(emitida).value("PROTOCOLO").toString();
  const QString numero = amb->nfs(emitida).value("DOCUMENTO").toString();
  ASSERT_EQ(protocolo.size(), 15);

  struct Caso {
    int tipo;
    QString protocolo, documento, etapa, fim;
    std::string cenario;
  } casos[] = {
      {3, protocolo, "", "Consultar Lote RPS", "4", ""},
      {3, protocolo.left(14), "", "", "3", ""},  // too short a protocol: no lot query
      {1, "", "", "Consultar NFse por RPS", "4", ""},
      {2, "", numero, "Consultar Nota", "4", ""},
      // The city answers the query by number with a note of another RPS and without its number.
      {2, "", numero, "Consultar Nota", "3",
       "[servico:nfse-consulta]\nmensagem=COMUNS/nota-cancelada-outro-rps-sem-numero.xml\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tipo);
    cenario(c.cenario);
    const qlonglong reg = amb->inserirNFSe(601, "DEMOABRASFSP", "A",
                                           {{"CONSULTA_NFS", 1},
                                            {"TIPO_CONSULTA", c.tipo},
                                            {"PROTOCOLO", c.protocolo.isEmpty() ? QVariant() : QVariant(c.protocolo)},
                                            {"DOCUMENTO", c.documento.isEmpty() ? QVariant() : QVariant(c.documento)}});
    const int antes = agente().tela().size();
    amb->processar("PROCESSAR_NFSE", reg);
    const std::vector<Log> logs = amb->logsNFSe(reg);
    EXPECT_EQ(status(reg), c.fim) << diag(reg);
    EXPECT_EQ(AmbienteNFSe::status(logs), c.fim == "4"          ? QStringList{"NFS-e AUTORIZADA"}
                                          : c.cenario.empty() ? QStringList{}
                                                              : QStringList{"ERRO"})
        << diag(reg);
    if (!c.cenario.empty()) {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].mensagem, "Consultar Nota -> A consulta da NFS-e " + numero +
                                      " trouxe outra NFS-e (RPS 760557 série A tipo 1)");
    }
    const QString tela = agente().tela().mid(antes);
    if (!c.etapa.isEmpty()) {
      EXPECT_TRUE(tela.contains(" " + c.etapa + "\n")) << tela.toStdString();
    }
    EXPECT_FALSE(tela.contains("Gerar XML via TX2"));
    if (c.fim == "4") {
      EXPECT_EQ(amb->nfs(reg).value("DOCUMENTO").toString(), numero);
    }
    EXPECT_EQ(amb->finais((c.fim == "4" ? "" : "ERRO_") + QString("PROCESSAR_NFSE"), reg), 1);
  }
}

// ----------------------------------------------------------------------------- edge cases

// The number of a reply whose elements carry the "ns4" prefix, and of one without it; numbers of
// 15 digits and protocols of 50 characters reach both tables whole.
TEST_F(ProcessarNFSeSim, NumbersAndProtocolsOfAnyFormReachTheRows) {
  const std::string protocolo50 = "P" + std::string(49, '7');
  cenario("[rps:701]\nprefixo=ns4\n[rps:702]\nprotocolo=" + protocolo50 + "\n[rps:703]\nprotocolo=" + protocolo50 + "\n");
  qlonglong reg = amb->inserirNFSe(701);
  amb->processar("PROCESSAR_NFSE", reg);
  EXPECT_EQ(status(reg), "4") << diag(reg);
  EXPECT_FALSE(amb->nfs(reg).value("DOCUMENTO").toString().isEmpty());

  proximoNumero("DEMOABRASFSP", 123456789012345);
  reg = amb->inserirNFSe(702);
  amb->processar("PROCESSAR_NFSE", reg);
  ASSERT_EQ(status(reg), "4") << diag(reg);
  QVariantMap row = amb->nfs(reg);
  EXPECT_EQ(row.value("DOCUMENTO").toString(), "123456789012345");
  EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")), "123456789012345");
  EXPECT_EQ(row.value("PROTOCOLO").toString().toStdString(), protocolo50);

  const qlonglong edoc = amb->inserirEdoc(703);
  amb->processar("PROCESSAR_NFS", edoc);
  ASSERT_EQ(statusEdoc(edoc), "4") << diagEdoc(edoc);
  row = amb->edoc(edoc);
  EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")), "123456789012346");
  EXPECT_EQ(row.value("PROTOCOLO").toString().toStdString(), protocolo50);
}

// The same command again (an ERP that retried after losing the answer): the row already says the
// note was issued, so nothing is sent, written or closed a second time.
TEST_F(ProcessarNFSeSim, ACommandRepeatedAfterItsDocumentRanDoesNothing) {
  for (const bool edoc : {false, true}) {
    SCOPED_TRACE(edoc);
    const qlonglong reg = edoc ? amb->inserirEdoc(951) : amb->inserirNFSe(952);
    const QString verbo = edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    amb->processar(verbo, reg);
    const QVariantMap antes = edoc ? amb->edoc(reg) : amb->nfs(reg);
    const std::size_t linhas = (edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg)).size();
    ASSERT_EQ(db::textoNumero(antes.value("STATUS")), "4") << (edoc ? diagEdoc(reg) : diag(reg));
    amb->processar(verbo, reg);
    EXPECT_EQ(edoc ? amb->edoc(reg) : amb->nfs(reg), antes);
    EXPECT_EQ((edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg)).size(), linhas);
    EXPECT_EQ(amb->finais(verbo, reg), 1);
  }
}

// A note the municipality issued under a number no column takes (an injection text, 10,000
// digits) fails before anything is printed: its log row says why and keeps the reply, the row ends
// "3" without a number, and the closing call says the error. A final write the database keeps
// refusing leaves the command recorded instead of ending it silently.
TEST_F(ProcessarNFSeSim, AReplyNumberNoColumnTakesFailsTheNoteBeforeAnythingIsPrinted) {
  int impressos = 0;
  amb->nfse->ImprimirNFSe = [&](ContextoComando&, const QString&, const QVariant&, const RespostaXml&,
                                const QVariant&) { ++impressos; };
  cenario("[rps:901]\nnumeronfse=1' or '1'='1\n[rps:902]\nnumeronfse=" + std::string(10000, '9') +
          "\n[rps:903]\nnumeronfse=12a\n");
  struct Caso {
    int numero;
    bool edoc;
    const char* mostrado;
  } casos[] = {{901, false, "'1' or '1'='1'"}, {902, false, "(10000 caracteres)"}, {903, true, "'12a'"}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.numero);
    const qlonglong reg = caso.edoc ? amb->inserirEdoc(caso.numero) : amb->inserirNFSe(caso.numero);
    const QString verbo = caso.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    amb->processar(verbo, reg);
    const std::vector<Log> logs = caso.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
    ASSERT_FALSE(logs.empty());
    const Log& ultimo = logs.back();
    EXPECT_EQ(ultimo.status, "ERRO") << diagnostico(logs);
    EXPECT_TRUE(ultimo.mensagem.contains("Número da NFS-e da resposta não cabe na coluna NF_NUMERO (até 15 dígitos): "))
        << ultimo.mensagem.toStdString();
    EXPECT_TRUE(ultimo.mensagem.contains(caso.mostrado)) << ultimo.mensagem.left(300).toStdString();
    EXPECT_LT(ultimo.mensagem.size(), 300);
    EXPECT_TRUE(ultimo.conteudo.contains("Numero>")) << "the reply is kept";
    const QVariantMap row = caso.edoc ? amb->edoc(reg) : amb->nfs(reg);
    EXPECT_EQ(db::textoNumero(row.value("STATUS")), "3") << diagnostico(logs);
    if (!caso.edoc) {
      EXPECT_TRUE(row.value("NF_NUMERO").isNull());
      EXPECT_TRUE(row.value("DOCUMENTO").toString().isEmpty());
    }
    EXPECT_EQ(amb->finais("ERRO_" + verbo, reg), 1);
    EXPECT_EQ(amb->finais(verbo, reg), 0);
    EXPECT_FALSE(agente()->Processador->ComandoMantidoPendente);
  }
  EXPECT_EQ(impressos, 0);
  EXPECT_FALSE(agente().tela().contains("Falha ao Gravar Status Final"));

  // The database refuses every final write: the command stays recorded.
  amb->nfse->gravarCabecalho = [](const QString&, const QVariantList&) { throw db::ErroBanco("banco indisponível"); };
  const qlonglong reg = amb->inserirNFSe(904);
  amb->processar("PROCESSAR_NFSE", reg);
  EXPECT_EQ(status(reg), "2");
  EXPECT_EQ(agente().tela().count("Falha ao Gravar Status Final banco indisponível"), 5);
  EXPECT_TRUE(agente()->Processador->ComandoMantidoPendente);
  EXPECT_TRUE(agente().tela().contains("PROCESSAR_NFSE=" + QString::number(reg) +
                                       " mantido em NFE_ROBO_PENDENTES: Status Final da NFS-e não gravado após 5 tentativas. "
                                       "Situação: 4"))
      << agente().tela().right(2000).toStdString();
}

// A description with line breaks stays on its TX2 line and reaches the note whole.
TEST_F(ProcessarNFSeSim, ADescriptionWithLineBreaksIsIssued) {
  const qlonglong reg =
      amb->inserirNFSe(801, "DEMOABRASFSP", "A", {{"TS_DiscriminacaoServico", QString("Linha um\r\nLinha dois\nLinha tres")}});
  amb->processar("PROCESSAR_NFSE", reg);
  const std::vector<Log> logs = amb->logsNFSe(reg);
  ASSERT_EQ(status(reg), "4") << diag(reg);
  const QString nota = logs.back().conteudo;
  const QString descricao = QRegularExpression("Discriminacao>([^<]*)<").match(nota).captured(1);
  EXPECT_TRUE(descricao.startsWith("Linha um") && descricao.contains("Linha dois") && descricao.endsWith("Linha tres"))
      << descricao.toStdString() << "\n" << nota.left(3000).toStdString();
}

// A layout value the dataset cannot take ends its document pending; the next document is still
// built and issued (the failed one left no open dataset behind), and one whose <TabCabecalho> is
// empty copies no header columns: nothing of the document before it is reused.
TEST_F(ProcessarNFSeSim, ALayoutThatFailsOrIsEmptyLeavesNothingToTheNextDocument) {
  const qlonglong falha = amb->inserirEdoc(901);
  banco().executar("UPDATE NFS_GINFES_SERVICOS SET XML_ValorServicos = 'mil' WHERE REGISTRO_EDOC = ?", {falha});
  amb->processar("PROCESSAR_NFS", falha);
  std::vector<Log> logs = amb->logsEdoc(falha);
  EXPECT_EQ(statusEdoc(falha), "2") << diagEdoc(falha);
  EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"ERRO"})) << diagEdoc(falha);
  EXPECT_TRUE(agente().tela().contains("Erro durante a geração do XML do NFS-e: \"RPS.XML_ValorServicos\" Conteúdo:mil "));
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFS", falha), 0);

  const qlonglong antes = amb->inserirEdoc(902);
  amb->processar("PROCESSAR_NFS", antes);
  ASSERT_EQ(statusEdoc(antes), "4") << diagEdoc(antes);

  const qlonglong reg = amb->inserirEdoc(903, "DEMOABRASFSP", "ASSINCRONO",
                                         "<TabCabecalho></TabCabecalho><TabRPS>NFS_GINFES_SERVICOS</TabRPS>");
  amb->processar("PROCESSAR_NFS", reg);
  logs = amb->logsEdoc(reg);
  ASSERT_FALSE(logs.empty()) << diagEdoc(reg);
  EXPECT_EQ(logs[0].status, "XML GERADO") << diagEdoc(reg);
  EXPECT_FALSE(logs[0].conteudo.contains("CLIENTE DE TESTE")) << logs[0].conteudo.toStdString();
  EXPECT_FALSE(logs[0].conteudo.contains("<Numero>902</Numero>"));
  EXPECT_NE(statusEdoc(reg), "4");
}

// A company without a certificate: signing fails and the row ends "3", a query-only row ends after
// its query without a final write; the robot stays active, so "Ativar" is still refused and its
// reconnection still runs.
TEST_F(ProcessarNFSeSim, WithoutACertificateSigningFailsAndTheRobotStaysActive) {
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = NULL WHERE EMPRESA_USUARIA = 1");
  const qlonglong reg = amb->inserirNFSe(1001);
  amb->processar("PROCESSAR_NFSE", reg);
  const std::vector<Log> logs = amb->logsNFSe(reg);
  EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"GERAR XML TX2", "ERRO"})) << diag(reg);
  EXPECT_EQ(status(reg), "3");
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", reg), 1);
  EXPECT_TRUE(agente().tela().contains(" Falha ao Assinar XML do Serviço "));
  ASSERT_TRUE(agente()->RoboAtivo);

  // A query-only row: the query fails without the certificate and the command ends after it,
  // without a final write; the row stays pending.
  const qlonglong consulta = amb->inserirNFSe(1002, "DEMOABRASFSP", "A", {{"CONSULTA_NFS", 1}, {"TIPO_CONSULTA", 1}});
  amb->processar("PROCESSAR_NFSE", consulta);
  EXPECT_EQ(status(consulta), "2") << diag(consulta);
  EXPECT_EQ(AmbienteNFSe::status(amb->logsNFSe(consulta)), QStringList({"ERRO"})) << diag(consulta);
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", consulta), 0);
  EXPECT_TRUE(agente().tela().contains(" Falha ao Consultar NFse por RPS "));
  ASSERT_TRUE(agente()->RoboAtivo);

  agente()->protegido([&] { agente()->Button1Click(); });
  EXPECT_TRUE(agente().tela().contains("Serviço Já Esta em Execução"));
  agente()->Reconectar();
  EXPECT_TRUE(agente()->Servidor.conectado());
  EXPECT_TRUE(agente().tela().endsWith("Conexão Estabelecida.") || agente().tela().contains("Conexão Estabelecida."));
}

// A layout table the database does not have never reaches an SQL text: the document stays pending.
TEST_F(ProcessarNFSeSim, ALayoutNameNamingNoTableStopsBeforeAnySql) {
  QStringList sql;
  const qlonglong reg = amb->inserirEdoc(1101, "DEMOABRASFSP", "ASSINCRONO",
                                         "<TabCabecalho>NAO_EXISTE\"; DROP TABLE NFS_GINFES_SERVICOS; --</TabCabecalho>");
  {
    SqlExecutado gravado(banco());
    amb->processar("PROCESSAR_NFS", reg);
    sql = gravado.textos;
  }
  EXPECT_EQ(statusEdoc(reg), "2");
  EXPECT_TRUE(amb->logsEdoc(reg).empty());
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFS", reg), 0);
  EXPECT_FALSE(sql.join("\n").contains("NAO_EXISTE")) << sql.filter("NAO_EXISTE").join("\n").toStdString();
  EXPECT_TRUE(banco().tabelaExiste("NFS_GINFES_SERVICOS"));
  EXPECT_TRUE(agente().tela().contains(" Erro ao Tentar Executar a Query que Traz os Dados da NFS_Cabecalho "))
      << agente().tela().toStdString();
}

// ----------------------------------------------------------------------------- the note of the RPS

// A lot reply whose notes are of other RPS records none of them: the row does not close as issued
// and its log row says which RPS the reply held; with the document's own note among others, that
// note's number is the one recorded. Both roads.
TEST_F(ProcessarNFSeSim, TheLotQueryRecordsOnlyTheNoteOfTheDocumentsOwnRps) {
  struct Caso {
    int numero;
    bool edoc;
    std::string resposta;
    QString fim, nota;
  } casos[] = {{779001, false, "lote-outro-rps.xml", "3", ""},
               {779001, true, "lote-outro-rps.xml", "3", ""},
               {779002, false, "lote-outro-rps-e-779002-A.xml", "4", "4243"},
               {779003, true, "lote-outro-rps-e-779003-E.xml", "4", "4244"}};
  int impressos = 0;
  amb->nfse->ImprimirNFSe = [&](ContextoComando&, const QString&, const QVariant&, const RespostaXml&,
                                const QVariant&) { ++impressos; };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.numero);
    SCOPED_TRACE(k.edoc);
    cenario("[servico:nfse-lote]\nmensagem=COMUNS/" + k.resposta + "\n");
    const qlonglong reg = k.edoc ? amb->inserirEdoc(k.numero) : amb->inserirNFSe(k.numero);
    const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    const int antes = impressos;
    amb->processar(verbo, reg);
    const std::vector<Log> logs = k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
    const QVariantMap row = k.edoc ? amb->edoc(reg) : amb->nfs(reg);
    ASSERT_EQ(db::textoNumero(row.value("STATUS")), k.fim) << diagnostico(logs);
    ASSERT_FALSE(logs.empty());
    if (k.fim == "4") {
      EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")), k.nota);
      EXPECT_EQ(logs.back().status, "NFS-e AUTORIZADA");
      EXPECT_EQ(impressos, antes + 1);
    } else {
      EXPECT_TRUE(row.value("NF_NUMERO").isNull() || db::textoNumero(row.value("NF_NUMERO")) != "4242")
          << db::textoNumero(row.value("NF_NUMERO")).toStdString();
      EXPECT_EQ(logs.back().status, "ERRO") << diagnostico(logs);
      EXPECT_EQ(logs.back().mensagem.toStdString(),
                "Consultar Lote RPS -> Nenhuma NFS-e da resposta é do RPS 779001 série " +
                    std::string(k.edoc ? "E" : "A") + " tipo 1: a resposta traz RPS 999999 série A tipo 1 (NFS-e 4242)");
      EXPECT_TRUE(logs.back().conteudo.contains("<Numero>4242</Numero>")) << "the reply is kept";
      EXPECT_EQ(impressos, antes) << "another RPS's note is neither printed nor mailed";
      EXPECT_EQ(amb->finais("ERRO_" + verbo, reg), 1);
    }
  }
}

// A note that gives neither its number, nor its RPS, nor its verification code is never taken as
// the document's: the lot's only note, the note of the query by RPS. The row ends "3" saying why,
// nothing printed or mailed.
TEST_F(ProcessarNFSeSim, ANoteThatSaysNotWhoseItIsIsNeverTheDocumentsOwn) {
  struct Caso {
    int numero;
    bool edoc;
    std::string servico, resposta;
    QString etapa;
  } casos[] = {{779201, false, "nfse-lote", "lote-nota-sem-identificacao.xml", "Consultar Lote RPS"},
               {779202, true, "nfse-lote", "lote-nota-sem-identificacao.xml", "Consultar Lote RPS"},
               {779203, false, "nfse-rps", "rps-nota-sem-identificacao.xml", "Consultar NFse por RPS"}};
  int impressos = 0;
  amb->nfse->ImprimirNFSe = [&](ContextoComando&, const QString&, const QVariant&, const RespostaXml&,
                                const QVariant&) { ++impressos; };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.numero);
    cenario("[servico:" + k.servico + "]\nmensagem=COMUNS/" + k.resposta + "\n");
    // The TX2 road queries by RPS when the row does not ask for the lot.
    const qlonglong reg =
        k.edoc ? amb->inserirEdoc(k.numero)
               : amb->inserirNFSe(k.numero, "DEMOABRASFSP", "A",
                                  {{"PARAMETROS_EXTRAS", k.servico == "nfse-rps"
                                                             ? AmbienteNFSe::extras("DEMOABRASFSP", "ASSINCRONO")
                                                             : AmbienteNFSe::extras("DEMOABRASFSP", "ASSINCRONO",
                                                                                    "<TipoConsulta>LOTE</TipoConsulta>")}});
    const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    const int antes = impressos;
    amb->processar(verbo, reg);
    const std::vector<Log> logs = k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
    const QVariantMap row = k.edoc ? amb->edoc(reg) : amb->nfs(reg);
    EXPECT_EQ(db::textoNumero(row.value("STATUS")), "3") << diagnostico(logs);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().status, "ERRO") << diagnostico(logs);
    EXPECT_EQ(logs.back().mensagem.toStdString(),
              k.etapa.toStdString() +
                  " -> A NFS-e da resposta não traz número, RPS nem código de verificação: não pode ser tomada como a "
                  "do RPS " + std::to_string(k.numero) + " série " + (k.edoc ? "E" : "A") + " tipo 1")
        << diagnostico(logs);
    EXPECT_FALSE(AmbienteNFSe::status(logs).contains("NFS-e AUTORIZADA"));
    EXPECT_EQ(impressos, antes);
    EXPECT_EQ(amb->finais("ERRO_" + verbo, reg), 1);
  }
}

// A document whose RPS the city knows already (the ERP wrote it again in a new row; a send whose
// answer the robot never recorded): the refusal leads to the query by RPS, and the row ends with
// the note the first send issued. The lot query's refusal, the synchronous send's, both roads.
TEST_F(ProcessarNFSeSim, AnRpsAlreadyInformedEndsWithTheNoteItsFirstSendIssued) {
  struct Caso {
    int numero;
    QString cidade, tipoEnvio;
    bool edoc;
  } casos[] = {{961, "DEMOABRASFSP", "A", false}, {962, "DEMOABRASF22SP", "S", false}, {963, "DEMOABRASFSP", "A", true}};
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.numero);
    const auto inserir = [&] {
      return k.edoc ? amb->inserirEdoc(k.numero, k.cidade) : amb->inserirNFSe(k.numero, k.cidade, k.tipoEnvio);
    };
    const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    const qlonglong primeiro = inserir();
    amb->processar(verbo, primeiro);
    const QVariantMap emitida = k.edoc ? amb->edoc(primeiro) : amb->nfs(primeiro);
    ASSERT_EQ(db::textoNumero(emitida.value("STATUS")), "4") << (k.edoc ? diagEdoc(primeiro) : diag(primeiro));
    const QString numero = db::textoNumero(emitida.value("NF_NUMERO"));

    const qlonglong segundo = inserir();
    const int antes = agente().tela().size();
    amb->processar(verbo, segundo);
    const std::vector<Log> logs = k.edoc ? amb->logsEdoc(segundo) : amb->logsNFSe(segundo);
    const QVariantMap row = k.edoc ? amb->edoc(segundo) : amb->nfs(segundo);
    EXPECT_EQ(db::textoNumero(row.value("STATUS")), "4") << diagnostico(logs);
    EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")), numero);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().status, "NFS-e AUTORIZADA");
    EXPECT_EQ(logs.back().mensagem, "Consultar NFse por RPS");
    EXPECT_TRUE(agente().tela().mid(antes).contains("RPS já informado à prefeitura")) << agente().tela().mid(antes).toStdString();
    EXPECT_EQ(amb->finais(verbo, segundo), 1);
    // The lot that issued the note is the first row's: the refused lot's protocol is not recorded,
    // and the second row's log holds no other send.
    EXPECT_TRUE(row.value("PROTOCOLO").toString().isEmpty()) << row.value("PROTOCOLO").toString().toStdString();
  }
}

// A note recovered after the city refused its RPS as already informed records the protocol of the
// lot that issued it, an earlier send of the row whose lot query had failed, never the refused
// lot's.
TEST_F(ProcessarNFSeSim, ANoteRecoveredAfterARefusedLotKeepsTheProtocolOfTheLotThatIssuedIt) {
  cenario("[servico:nfse-lote]\nhttp=503\nvezes=1\n");
  const qlonglong reg = amb->inserirNFSe(779301);
  amb->processar("PROCESSAR_NFSE", reg);
  ASSERT_EQ(status(reg), "3") << diag(reg);
  const QString emissor = amb->nfs(reg).value("PROTOCOLO").toString();
  ASSERT_FALSE(emissor.isEmpty()) << diag(reg);

  // The ERP asks again: a second lot, which the city refuses as already informed.
  cenario("");
  banco().executar("UPDATE NFS_CABECALHO SET STATUS = '2' WHERE REGISTRO_NFS = ?", {reg});
  amb->processar("PROCESSAR_NFSE", reg);
  const std::vector<Log> logs = amb->logsNFSe(reg);
  ASSERT_EQ(status(reg), "4") << diag(reg);
  QStringList enviados;
  for (const Log& l : logs)
    if (l.status == "ENVIAR XML") enviados << ExtrairEntreTags(l.convertido, "<Protocolo>", "</Protocolo>");
  ASSERT_EQ(enviados.size(), 2) << diag(reg);
  EXPECT_EQ(enviados[0], emissor);
  EXPECT_NE(enviados[1], emissor);
  EXPECT_EQ(amb->nfs(reg).value("PROTOCOLO").toString(), emissor) << diag(reg);
  EXPECT_FALSE(amb->nfs(reg).value("NF_NUMERO").isNull());
  EXPECT_EQ(logs.back().status, "NFS-e AUTORIZADA");
  EXPECT_TRUE(agente().tela().contains("emitida pelo lote de protocolo " + emissor)) << diag(reg);
}

// The protocol a row's log gives the lot it sent is the send answer's own protocol element: a city
// whose answer also lists a warning (the protocol and the messages in one sequence, as some
// layouts write it) whose text holds "<Protocolo>…</Protocolo>" has its lot followed up, and its
// row recorded, as an undisturbed one beside it. A lot queried again after five processing passes,
// a row whose final write the database refused (closed from its log), and on the eDOC road a lot
// the city refused as already informed after the query of the lot that issued the note failed.
TEST_F(ProcessarNFSeSim, TheLotsProtocolIsTheSendAnswersOwnWhateverItsWarningSays) {
  enum class Seguimento { Processando, GravacaoRecusada, JaInformado };
  struct Caso {
    const char* nome;
    Seguimento seguimento;
    bool edoc;
  } casos[] = {{"cinco consultas em processamento", Seguimento::Processando, false},
               {"status final recusado", Seguimento::GravacaoRecusada, false},
               {"eDOC, RPS já informado", Seguimento::JaInformado, true}};
  const std::string forjado = "202499999999999";
  int rps = 782000;
  for (const Caso& k : casos) {
    QStringList controle;
    for (const bool hostil : {false, true}) {
      SCOPED_TRACE(std::string(k.nome) + (hostil ? ", aviso com <Protocolo>" : ""));
      const int numero = ++rps;
      const std::string protocolo = "202400000" + std::to_string(numero);
      const auto envio = [&](const std::string& p) {
        return "[servico:EnviarLoteRpsEnvio]\nprotocolo=" + p + "\n" +
               (hostil ? "alerta=Lote recebido com aviso <Protocolo>" + forjado + "</Protocolo>\n" : "");
      };
      const qlonglong reg = k.edoc ? amb->inserirEdoc(numero) : amb->inserirNFSe(numero);
      const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
      const QString tabela = k.edoc ? "MANAGER_EDOCS" : "NFS_CABECALHO";
      const QString chave = k.edoc ? "REGISTRO_eDOC" : "REGISTRO_NFS";
      const auto row = [&] { return k.edoc ? amb->edoc(reg) : amb->nfs(reg); };
      const auto diagnosticoRow = [&] { return k.edoc ? diagEdoc(reg) : diag(reg); };
      if (k.seguimento == Seguimento::Processando) {
        cenario(envio(protocolo) + "[rps:" + std::to_string(numero) + "]\nprocessando=5\n");
        amb->processar(verbo, reg);
        ASSERT_EQ(db::textoNumero(row().value("STATUS")), "3") << diagnosticoRow();
        banco().executar("UPDATE " + tabela + " SET STATUS = 2 WHERE " + chave + " = ?", {reg});
      } else if (k.seguimento == Seguimento::GravacaoRecusada) {
        cenario(envio(protocolo));
        banco().executar("CREATE TRIGGER RECUSA BEFORE UPDATE ON " + tabela + " BEGIN SELECT RAISE(ABORT, "
                         "'database or disk is full'); END");
        amb->processar(verbo, reg);
        banco().executar("DROP TRIGGER RECUSA");
        ASSERT_EQ(db::textoNumero(row().value("STATUS")), "2") << diagnosticoRow();
      } else {
        cenario(envio(protocolo) + "[protocolo:" + protocolo + "]\nhttp=503\nvezes=1\n");
        amb->processar(verbo, reg);
        ASSERT_EQ(db::textoNumero(row().value("STATUS")), "3") << diagnosticoRow();
        banco().executar("UPDATE " + tabela + " SET STATUS = 2 WHERE " + chave + " = ?", {reg});
        // The second lot, which the city refuses as already informed, has a protocol of its own.
        cenario(envio("202400001" + std::to_string(numero)));
      }
      amb->processar(verbo, reg);
      const QVariantMap fim = row();
      EXPECT_EQ(db::textoNumero(fim.value("STATUS")), "4") << diagnosticoRow();
      EXPECT_FALSE(fim.value("NF_NUMERO").isNull());
      EXPECT_EQ(fim.value("PROTOCOLO").toString().toStdString(), protocolo) << diagnosticoRow();
      EXPECT_EQ(amb->finais(verbo, reg), 1);
      const QStringList logs = AmbienteNFSe::status(k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg));
      EXPECT_EQ(logs.last(), "NFS-e AUTORIZADA");
      if (hostil) {
        EXPECT_EQ(logs, controle);
      }
      controle = logs;
    }
  }
}

// What a reply says of itself is its own status and reason, as the converter reads them, never a
// tag inside the city's texts: a note whose provider's registration holds "<Status>EM
// PROCESSAMENTO</Status>" and "<Motivo>E4 …" is issued at once (the eDOC road's lot of another RPS
// ends without keeping its protocol, as a lot of another RPS does), a synchronous note whose
// registration holds "<Status>ERRO</Status>" is issued, and a send refused with a message echoing
// "<Status>SUCESSO</Status>" is a refusal. Each beside an undisturbed one.
TEST_F(ProcessarNFSeSim, AReplysStatusIsItsOwnNeverATagInsideItsTexts) {
  struct Caso {
    const char* nome;
    int numero;
    bool edoc;
    QString cidade, tipoEnvio;
    std::string servico, controle, hostil;  // canned replies (empty: the stand-in's own answer)
    QString fim, nota;
  } casos[] = {
      {"lote", 782101, false, "DEMOABRASFSP", "A", "nfse-lote", "", "lote-nota-marcas-na-inscricao.xml", "4",
       "5941"},
      {"eDOC, lote de outro RPS", 782102, true, "DEMOABRASFSP", "ASSINCRONO", "nfse-lote", "lote-outro-rps.xml",
       "lote-nota-marcas-na-inscricao.xml", "3", ""},
      {"síncrono", 782103, false, "DEMOABRASF22SP", "S", "nfse-gerar", "", "gerar-nota-marca-na-inscricao.xml",
       "4", "5942"},
  };
  for (const Caso& k : casos) {
    QStringList controle;
    for (const bool hostil : {false, true}) {
      SCOPED_TRACE(std::string(k.nome) + (hostil ? ", marcas no texto" : ""));
      const std::string resposta = hostil ? k.hostil : k.controle;
      cenario(resposta.empty() ? "" : "[servico:" + k.servico + "]\nmensagem=COMUNS/" + resposta + "\n");
      const qlonglong reg = k.edoc ? amb->inserirEdoc(k.numero, k.cidade, k.tipoEnvio)
                                   : amb->inserirNFSe(k.numero, k.cidade, k.tipoEnvio);
      const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
      amb->processar(verbo, reg);
      const std::vector<Log> logs = k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
      const QVariantMap row = k.edoc ? amb->edoc(reg) : amb->nfs(reg);
      EXPECT_EQ(db::textoNumero(row.value("STATUS")), k.fim) << diagnostico(logs);
      if (hostil && !k.nota.isEmpty()) {
        EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")), k.nota);
      }
      if (k.edoc) {
        EXPECT_TRUE(row.value("PROTOCOLO").isNull()) << row.value("PROTOCOLO").toString().toStdString();
      }
      EXPECT_EQ(amb->finais((k.fim == "4" ? "" : "ERRO_") + verbo, reg), 1);
      if (hostil) {
        EXPECT_EQ(AmbienteNFSe::status(logs), controle);
      }
      controle = AmbienteNFSe::status(logs);
    }
  }

  // A send the city refused: its row is the error with the city's reason, nothing is queried.
  cenario("[servico:EnviarLoteRpsEnvio]\nmensagem=COMUNS/envio-recusado-marca-na-mensagem.xml\n");
  const qlonglong reg = amb->inserirNFSe(782104);
  amb->processar("PROCESSAR_NFSE", reg);
  const std::vector<Log> logs = amb->logsNFSe(reg);
  EXPECT_EQ(status(reg), "3") << diag(reg);
  EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"GERAR XML TX2", "ASSINAR XML", "ERRO"})) << diag(reg);
  EXPECT_EQ(logs.back().mensagem.toStdString(),
            "ENVIO ASSINCRONO -> ERRO: Ao Enviar XML E160 - Arquivo em desacordo com o XML Schema: valor "
            "'<Status>SUCESSO</Status>' inválido em Discriminacao");
  EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", reg), 1);
}

// A city text that can name no city is refused at the set-up, naming it, and nothing is sent; an
// unknown name whose company has no address city fails naming it too, instead of going on with
// the city of an earlier command.
TEST_F(ProcessarNFSeSim, ACityThatIsNoneIsRefusedNamingIt) {
  const qlonglong valida = amb->inserirNFSe(981);
  amb->processar("PROCESSAR_NFSE", valida);
  ASSERT_EQ(status(valida), "4") << diag(valida);

  banco().executar("UPDATE ENDERECOS SET CIDADE = NULL WHERE ENTIDADE = '1'");
  struct Caso {
    QString cidade;
    std::string mensagem;
  } casos[] = {
      {"../../etc/passwd", "Cidade da NFS-e inválida em <xCidade>: \"../../etc/passwd\""},
      {"DEMO<ABRASF>SP", "Cidade da NFS-e inválida em <xCidade>: \"DEMO<ABRASF>SP\""},
      {"CIDADE INEXISTENTE", "Cidade da NFS-e desconhecida: \"CIDADE INEXISTENTE\", e a empresa não tem cidade no endereço"},
  };
  int numero = 982;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.cidade.toStdString());
    const qlonglong reg = amb->inserirNFSe(numero++, k.cidade);
    amb->processar("PROCESSAR_NFSE", reg);
    const std::vector<Log> logs = amb->logsNFSe(reg);
    EXPECT_EQ(status(reg), "3") << diag(reg);
    ASSERT_EQ(logs.size(), 1u) << diag(reg);
    EXPECT_EQ(logs[0].mensagem.toStdString(), "Parametros Config -> " + k.mensagem);
    EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", reg), 1);
  }
}

// An unknown city gives way to the company's address city only where the home has that city's
// servers: otherwise the row fails at the set-up naming both cities and the servers file, and
// nothing is sent; with the address city set up, the note is issued there.
TEST_F(ProcessarNFSeSim, AnUnknownCityFallsBackOnlyToACityTheHomeIsSetUpFor) {
  const std::string servidores = (agente().home() / "NFS" / "nfseServidoresHom.ini").string();
  struct Caso {
    QString cidade, endereco;
    std::string mensagem;  // empty: issued
    std::string cenario;   // the city's answer, when it refuses the note
  } casos[] = {
      {"9999999", "SAO PAULO",
       "Cidade da NFS-e desconhecida: \"9999999\", e a cidade do endereço da empresa, \"SAOPAULO\", não está "
       "configurada no arquivo de servidores " + servidores + ": corrija <xCidade> ou inclua a seção [SAOPAULO] nesse "
       "arquivo", ""},
      {"CIDADEINEXISTENTE", "DEMO ABRASF SP", "", ""},
      // The company's city is set up, and the note fails there for another reason: its error row
      // still names the unknown city and the one used.
      {"CIDADE-FALHA", "DEMO ABRASF SP", "", "[servico:nfse-lote]\nhttp=503\nvezes=1\n"},
  };
  int numero = 985;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.cidade.toStdString());
    cenario(k.cenario);
    banco().executar("UPDATE ENDERECOS SET CIDADE = ? WHERE ENTIDADE = '1'", {k.endereco});
    const int antes = agente().tela().size();
    const qlonglong reg = amb->inserirNFSe(numero++, k.cidade);
    amb->processar("PROCESSAR_NFSE", reg);
    const std::vector<Log> logs = amb->logsNFSe(reg);
    const QString usada = "Cidade da NFS-e desconhecida: \"" + k.cidade +
                          "\": usada a cidade do endereço da empresa, \"DEMOABRASFSP\"";
    if (!k.cenario.empty()) {
      EXPECT_EQ(status(reg), "3") << diag(reg);
      ASSERT_FALSE(logs.empty());
      EXPECT_EQ(logs.back().status, "ERRO") << diag(reg);
      EXPECT_TRUE(logs.back().mensagem.endsWith(" (" + usada + ")")) << logs.back().mensagem.toStdString();
      continue;
    }
    if (k.mensagem.empty()) {
      EXPECT_EQ(status(reg), "4") << diag(reg);
      EXPECT_TRUE(agente().tela().mid(antes).contains("Cidade da NFS-e desconhecida: \"" + k.cidade +
                                                      "\": usada a cidade do endereço da empresa, \"DEMOABRASFSP\""))
          << agente().tela().mid(antes).toStdString();
      continue;
    }
    EXPECT_EQ(status(reg), "3") << diag(reg);
    ASSERT_EQ(logs.size(), 1u) << diag(reg);
    EXPECT_EQ(logs[0].mensagem.toStdString(), "Parametros Config -> " + k.mensagem);
    EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", reg), 1);
  }
}

// A lot reply of 50 MB (the stand-in pads the message with a comment, which travels escaped inside
// the SOAP result) is read whole: the note ends issued with its number.
TEST_F(ProcessarNFSeSim, ALotReplyOfFiftyMBIsReadWholeAndTheNoteIssued) {
  cenario("[servico:ConsultarLoteRpsEnvio]\npreenchimento=" + std::to_string(50 << 20) + "\n");
  esperarRespostaGrande();
  const qlonglong reg = amb->inserirNFSe(501);
  amb->processar("PROCESSAR_NFSE", reg);
  ASSERT_EQ(status(reg), "4") << diag(reg);
  const QVariantMap row = amb->nfs(reg);
  EXPECT_FALSE(row.value("DOCUMENTO").toString().isEmpty());
  EXPECT_EQ(db::textoNumero(row.value("NF_NUMERO")), row.value("DOCUMENTO").toString());
  EXPECT_EQ(AmbienteNFSe::status(amb->logsNFSe(reg)),
            QStringList({"GERAR XML TX2", "ASSINAR XML", "ENVIAR XML", "NFS-e AUTORIZADA"}));
}

// A note whose Discriminacao holds MB of text (the reply and the converted list are kept in files
// while the command runs): the note is issued, and its log row keeps the reply and the converted
// list with the note's XML, both whole, as text the ERP's searches find.
TEST_F(ProcessarNFSeSim, ANoteOfManyMBIsIssuedAndItsLogRowKeepsItAsText) {
  const int tamanho = 6 << 20;
  cenario("[servico:ConsultarLoteRpsEnvio]\npreenchimento=" + std::to_string(tamanho) + "\nformapreenchimento=discriminacao\n");
  esperarRespostaGrande();
  const qlonglong reg = amb->inserirNFSe(502);
  amb->processar("PROCESSAR_NFSE", reg);
  ASSERT_EQ(status(reg), "4") << diag(reg);
  const db::Resultado r = banco().consultar(
      "SELECT typeof(CONTEUDO), typeof(RETORNO_CONVERTIDO), length(CONTEUDO), CONTEUDO LIKE '%conforme contrato manutencao%', "
      "RETORNO_CONVERTIDO LIKE '%<Status>SUCESSO</Status>%<XML>%conforme contrato manutencao%</Discriminacao>%</XML>%', "
      "length(RETORNO_CONVERTIDO), substr(RETORNO_CONVERTIDO, -40) "
      "FROM NFS_LOG WHERE REGISTRO_NFS = ? AND STATUS = 'NFS-e AUTORIZADA'",
      {reg});
  ASSERT_EQ(r.tamanho(), 1) << diag(reg);
  EXPECT_EQ(r.valor(0, 0).toString(), "text");
  EXPECT_EQ(r.valor(0, 1).toString(), "text");
  EXPECT_GT(r.valor(0, 2).toLongLong(), tamanho);
  EXPECT_EQ(r.valor(0, 3).toInt(), 1);
  EXPECT_EQ(r.valor(0, 4).toInt(), 1);
  // The converted list whole, written through a file of its own as the reply is.
  EXPECT_GT(r.valor(0, 5).toLongLong(), tamanho);
  EXPECT_TRUE(r.valor(0, 6).toString().endsWith("</XML></getRetornoConsultaLoteNFSe>")) << r.valor(0, 6).toString().toStdString();
}

// A lot reply whose message is another one's is a failure of the query naming its root: the row
// ends "3" with that reason in its log, never "NFS-e INCONSISTENTE" without one.
TEST_F(ProcessarNFSeSim, ALotReplyOfAnotherRootEndsTheRowWithItsReason) {
  for (const char* conteudo : {"raiz-alheia", "cancelamento"}) {
    SCOPED_TRACE(conteudo);
    cenario(std::string("[servico:nfse-lote]\nconteudo=") + conteudo + "\n");
    const qlonglong reg = amb->inserirNFSe(std::string(conteudo) == "raiz-alheia" ? 991 : 992);
    amb->processar("PROCESSAR_NFSE", reg);
    const std::vector<Log> logs = amb->logsNFSe(reg);
    EXPECT_EQ(status(reg), "3") << diag(reg);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().status, "ERRO") << diag(reg);
    const std::string raiz = std::string(conteudo) == "raiz-alheia" ? "Resposta" : "CancelarNfseResposta";
    EXPECT_TRUE(logs.back().mensagem.startsWith(
        "Consultar Lote RPS -> ERRO: Ao Consultar Lote RPS >Ocorreu um erro durante a comunicação com o servidor: "
        "a resposta não é uma resposta do serviço: a mensagem \"" + QString::fromStdString(raiz) + "\""))
        << logs.back().mensagem.toStdString();
    EXPECT_EQ(amb->finais("ERRO_PROCESSAR_NFSE", reg), 1);
  }
}

// ----------------------------------------------------------------------------- the note's own number

// A reply that authorises the row's note without the note's own number (the city gives the RPS,
// series, type and verification code, or the code alone) closes nothing: neither with the number
// of another element (the RPS's, the taker's street number) nor without one. The row stays "2",
// untouched, its log ends with a row "NFS-e SEM NÚMERO" saying why, nothing is printed, mailed or
// closed, and the command is kept pending; the next run, whose query gives the number, ends the
// row as an undisturbed run ends it (beside which each case runs). Both roads, the lot query, the
// query by RPS, the synchronous sends and the query-only rows; replies with and without "ns4".
TEST_F(ProcessarNFSeSim, ANoteAuthorisedWithoutItsNumberStaysPendingUntilAQueryGivesIt) {
  struct Caso {
    const char* nome;
    bool edoc;
    QString cidade, tipoEnvio;
    bool porRps;       // the TX2 road queries by RPS (no <TipoConsulta>LOTE)
    int tipoConsulta;  // a query-only row of a note issued before (1 RPS, 2 number, 3 lot); 0: none
    std::string sem, prefixo;
  } casos[] = {
      {"TX2, lote, RPS sem número", false, "DEMOABRASFSP", "A", false, 0, "numero", "ns4"},
      {"TX2, lote, só o código", false, "DEMOABRASFSP", "A", false, 0, "numero,rps", ""},
      {"eDOC, lote, só o código", true, "DEMOABRASFSP", "ASSINCRONO", false, 0, "numero,rps", "ns4"},
      {"eDOC, lote, RPS sem número", true, "DEMOABRASFSP", "ASSINCRONO", false, 0, "numero", ""},
      {"TX2, consulta por RPS, só o código", false, "DEMOABRASFSP", "A", true, 0, "numero,rps", "ns4"},
      {"TX2, envio síncrono", false, "DEMOABRASFSP", "S", false, 0, "numero", ""},
      {"TX2, envio síncrono 2.02", false, "DEMOABRASF22SP", "S", false, 0, "numero", "ns4"},
      {"só consulta, por RPS", false, "DEMOABRASFSP", "A", false, 1, "numero", "ns4"},
      {"só consulta, por número", false, "DEMOABRASFSP", "A", false, 2, "numero", "ns4"},
      {"só consulta, do lote", false, "DEMOABRASFSP", "A", false, 3, "numero,rps", ""},
  };
  int impressos = 0;
  amb->nfse->ImprimirNFSe = [&](ContextoComando&, const QString&, const QVariant&, const RespostaXml&,
                                const QVariant&) { ++impressos; };
  // What a run left: the row's status and number, its log rows, the closing calls and the prints.
  struct Desfecho {
    QString status, numero;
    QStringList logs;
    int finais, erros, impressos;
  };
  int rps = 779500;
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const QString verbo = k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE";
    const std::string cidade = "[cidade:" + k.cidade.toStdString() + "]\nprefixo=" + k.prefixo + "\n";
    const auto numeroDe = [&](qlonglong reg) {
      return db::textoNumero((k.edoc ? amb->edoc(reg) : amb->nfs(reg)).value("NF_NUMERO"));
    };
    // A row of the case: the query-only row of a note issued just before (its number returned in
    // `emitida`), or a row the command sends.
    const auto inserir = [&](QString& emitida) {
      ++rps;
      if (k.tipoConsulta != 0) {
        cenario(cidade);
        const qlonglong antes = amb->inserirNFSe(rps, k.cidade, k.tipoEnvio);
        amb->processar("PROCESSAR_NFSE", antes);
        emitida = numeroDe(antes);
        return amb->inserirNFSe(rps, k.cidade, k.tipoEnvio,
                                {{"CONSULTA_NFS", 1},
                                 {"TIPO_CONSULTA", k.tipoConsulta},
                                 {"PROTOCOLO", amb->nfs(antes).value("PROTOCOLO")},
                                 {"DOCUMENTO", amb->nfs(antes).value("DOCUMENTO")}});
      }
      if (k.edoc) return amb->inserirEdoc(rps, k.cidade, k.tipoEnvio);
      return amb->inserirNFSe(rps, k.cidade, k.tipoEnvio,
                              {{"PARAMETROS_EXTRAS",
                                AmbienteNFSe::extras(k.cidade, k.tipoEnvio == "S" ? "SINCRONO" : "ASSINCRONO",
                                                     k.porRps ? "" : "<TipoConsulta>LOTE</TipoConsulta>")}});
    };
    const auto desfecho = [&](qlonglong reg) {
      return Desfecho{db::textoNumero((k.edoc ? amb->edoc(reg) : amb->nfs(reg)).value("STATUS")), numeroDe(reg),
                      AmbienteNFSe::status(k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg)), amb->finais(verbo, reg),
                      amb->finais("ERRO_" + verbo, reg), impressos};
    };

    // The undisturbed run.
    QString emitida;
    qlonglong reg = inserir(emitida);
    cenario(cidade);
    int antes = impressos;
    amb->processar(verbo, reg);
    const Desfecho controle = desfecho(reg);
    ASSERT_EQ(controle.status, "4") << (k.edoc ? diagEdoc(reg) : diag(reg));
    ASSERT_EQ(controle.logs.last(), "NFS-e AUTORIZADA");
    ASSERT_EQ(controle.impressos, antes + 1);
    if (k.tipoConsulta != 0) {
      ASSERT_EQ(controle.numero, emitida);
    }

    // The city authorises the note and leaves its number out.
    reg = inserir(emitida);
    const QString numeroAntes = numeroDe(reg);
    cenario(cidade + "notasem=" + k.sem + "\n");
    antes = impressos;
    const int tela = agente().tela().size();
    amb->processar(verbo, reg);
    const Desfecho pendente = desfecho(reg);
    const std::vector<Log> logs = k.edoc ? amb->logsEdoc(reg) : amb->logsNFSe(reg);
    EXPECT_EQ(pendente.status, "2") << diagnostico(logs);
    EXPECT_EQ(pendente.numero, numeroAntes) << diagnostico(logs);
    EXPECT_FALSE(pendente.logs.contains("NFS-e AUTORIZADA")) << diagnostico(logs);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().status, "NFS-e SEM NÚMERO") << diagnostico(logs);
    const QString motivo = "A resposta da prefeitura dá a NFS-e do RPS " + QString::number(rps) + " série " +
                           (k.edoc ? "E" : "A") +
                           " tipo 1 como emitida, sem o número dela: a NFS-e fica pendente até uma consulta trazer o "
                           "número";
    EXPECT_TRUE(logs.back().mensagem.endsWith(" -> " + motivo)) << logs.back().mensagem.toStdString();
    EXPECT_TRUE(logs.back().conteudo.contains("CodigoVerificacao>")) << "the reply is kept";
    EXPECT_EQ(pendente.finais + pendente.erros, 0);
    EXPECT_EQ(pendente.impressos, antes);
    EXPECT_TRUE(agente()->Processador->ComandoMantidoPendente);
    EXPECT_TRUE(agente().tela().mid(tela).contains(verbo + "=" + QString::number(reg) +
                                                   " mantido em NFE_ROBO_PENDENTES: " + motivo))
        << agente().tela().mid(tela).toStdString();

    // The next run's query gives the number: the note the send issued, as the undisturbed run ends.
    cenario(cidade);
    amb->processar(verbo, reg);
    Desfecho fim = desfecho(reg);
    EXPECT_EQ(fim.status, controle.status) << (k.edoc ? diagEdoc(reg) : diag(reg));
    EXPECT_EQ(fim.numero, k.tipoConsulta != 0 ? emitida : QString::number(controle.numero.toLongLong() + 1));
    EXPECT_EQ(fim.logs.count("NFS-e SEM NÚMERO"), 1);
    fim.logs.removeAll("NFS-e SEM NÚMERO");
    EXPECT_EQ(fim.logs, controle.logs);
    EXPECT_EQ(fim.finais, controle.finais);
    EXPECT_EQ(fim.erros, controle.erros);
    EXPECT_EQ(fim.impressos, antes + 1);
    EXPECT_FALSE(agente()->Processador->ComandoMantidoPendente);
  }
}

// ----------------------------------------------------------------------------- an outcome the row refused

// A row whose outcome the database refused after its note was recorded is closed by the next run
// from its log (EventosNFSeTest). When the reply that log row keeps does not give the note's own
// number (a row an earlier version wrote from a note without it), the note is queried by its RPS
// instead, never sent again: the query's number closes the row, with the protocol of the lot that
// issued the note, and the city issues no other note.
TEST_F(ProcessarNFSeSim, AnAuthorisedLogRowWithoutTheNotesNumberIsQueriedNotSentAgain) {
  const qlonglong reg = amb->inserirNFSe(781501);
  banco().executar("CREATE TRIGGER RECUSA BEFORE UPDATE ON NFS_CABECALHO BEGIN SELECT RAISE(ABORT, "
                   "'database or disk is full'); END");
  amb->processar("PROCESSAR_NFSE", reg);
  banco().executar("DROP TRIGGER RECUSA");
  std::vector<Log> logs = amb->logsNFSe(reg);
  ASSERT_EQ(status(reg), "2") << diag(reg);
  ASSERT_EQ(AmbienteNFSe::status(logs), QStringList({"GERAR XML TX2", "ASSINAR XML", "ENVIAR XML", "NFS-e AUTORIZADA"}));
  const QString numero = ExtrairEntreTags(logs.back().convertido, "<NumeroNFSe>", "</NumeroNFSe>");
  ASSERT_FALSE(numero.isEmpty());
  // The note's own number out of the reply the row keeps.
  const QString semNumero =
      QString(logs.back().conteudo).replace(QRegularExpression("(<InfNfse Id=\"[^\"]*\">)<Numero>[0-9]+</Numero>"), "\\1");
  ASSERT_TRUE(semNumero.size() < logs.back().conteudo.size());
  banco().executar("UPDATE NFS_LOG SET CONTEUDO = ? WHERE REGISTRO_NFS = ? AND STATUS = 'NFS-e AUTORIZADA'",
                   {semNumero, reg});

  const int tela = agente().tela().size();
  amb->processar("PROCESSAR_NFSE", reg);
  const QString dito = agente().tela().mid(tela);
  logs = amb->logsNFSe(reg);
  ASSERT_EQ(status(reg), "4") << diag(reg);
  EXPECT_EQ(db::textoNumero(amb->nfs(reg).value("NF_NUMERO")), numero);
  EXPECT_EQ(amb->nfs(reg).value("PROTOCOLO").toString(),
            ExtrairEntreTags(logs[2].convertido, "<Protocolo>", "</Protocolo>"));
  EXPECT_EQ(AmbienteNFSe::status(logs), QStringList({"GERAR XML TX2", "ASSINAR XML", "ENVIAR XML", "NFS-e AUTORIZADA",
                                                      "NFS-e AUTORIZADA"}));
  EXPECT_EQ(logs.back().mensagem, "Consultar NFse por RPS");
  EXPECT_TRUE(dito.contains("mas a resposta guardada nele não serve para gravar o status (a NFS-e do RPS 781501 série "
                            "A tipo 1 vem sem o número dela): a NFS-e é consultada"))
      << dito.toStdString();
  EXPECT_FALSE(dito.contains("RPS já informado")) << dito.toStdString();
  EXPECT_EQ(amb->finais("PROCESSAR_NFSE", reg), 1);

  const qlonglong seguinte = amb->inserirNFSe(781502);
  amb->processar("PROCESSAR_NFSE", seguinte);
  EXPECT_EQ(db::textoNumero(amb->nfs(seguinte).value("NF_NUMERO")).toLongLong(), numero.toLongLong() + 1);
}

// A note the city did not issue goes to no taker: a lot the city refused, a lot query that failed.
// The row ends "3" and nothing is mailed, on the TX2 road as on the eDOC road.
TEST_F(ProcessarNFSeSim, ANoteTheCityDidNotIssueIsNotMailed) {
  int emails = 0;
  const auto email = [&](ContextoComando&, const QString&, const QVariant&, const RespostaXml&, const QString&) {
    ++emails;
  };
  amb->nfse->EnviarEmailNFSe = email;
  amb->nfse->EnviarEmailNFSeEdoc = email;
  struct Caso {
    int rps;
    bool edoc;
    std::string cenario;
  } casos[] = {{781601, false, "[rps:781601]\nerros=E160\n"},
               {781602, false, "[servico:nfse-lote]\nhttp=503\n"},
               {781603, true, "[rps:781603]\nerros=E160\n"}};
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.rps);
    cenario(k.cenario);
    const qlonglong reg = k.edoc ? amb->inserirEdoc(k.rps) : amb->inserirNFSe(k.rps);
    amb->processar(k.edoc ? "PROCESSAR_NFS" : "PROCESSAR_NFSE", reg);
    EXPECT_EQ(k.edoc ? statusEdoc(reg) : status(reg), "3") << (k.edoc ? diagEdoc(reg) : diag(reg));
    EXPECT_EQ(emails, 0);
  }
  cenario("");
  const qlonglong emitida = amb->inserirNFSe(781604);
  amb->processar("PROCESSAR_NFSE", emitida);
  ASSERT_EQ(status(emitida), "4") << diag(emitida);
  EXPECT_EQ(emails, 1);
}

// A note whose description is a CDATA section is read from the lot query, whichever way the city
// carries its message (escaped, wrapped in CDATA and so split where the note's section ends, as
// elements): the row ends issued with the note's own number, its log keeping the description, as
// a note with a plain description does.
TEST_F(ProcessarNFSeSim, ANoteWhoseDescriptionIsACDataSectionIsIssued) {
  const QString secao = "<![CDATA[Pintura & reparo <urgente>]]>";
  struct Caso {
    const char* resposta;
    QString discriminacao;
  } casos[] = {{"escapado", secao}, {"cdata", secao}, {"aninhado", secao}, {"cdata", "Pintura e reparo"}};
  int rps = 781800;
  long long numero = 91000;
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.resposta) + " " + k.discriminacao.toStdString());
    cenario(std::string("[padrao]\nresposta=") + k.resposta + "\n");
    proximoNumero("DEMOABRASFSP", ++numero);
    const qlonglong reg = amb->inserirNFSe(++rps, "DEMOABRASFSP", "A", {{"TS_DiscriminacaoServico", k.discriminacao}});
    amb->processar("PROCESSAR_NFSE", reg);
    ASSERT_EQ(status(reg), "4") << diag(reg);
    EXPECT_EQ(amb->nfs(reg).value("DOCUMENTO").toString(), QString::number(numero));
    const std::vector<Log> logs = amb->logsNFSe(reg);
    ASSERT_EQ(AmbienteNFSe::status(logs).back(), "NFS-e AUTORIZADA") << diag(reg);
    EXPECT_TRUE(logs.back().conteudo.contains(k.discriminacao)) << logs.back().conteudo.toStdString();
  }
}
