// The MDF-e event verbs (cancellation, closing, later inclusion of a document) on manifests the
// issue workflow authorised, against the authorities' stand-in: what the event carries, what the
// event row, the log and the ERP's closing call become, the event time, and the writes that are
// tried again.
#include "AmbienteMDFe.h"
#include "ClienteHttp.h"
#include "VerificacaoTsql.h"

#include "common/Paths.h"
#include "common/xml/XmlOutside.h"
#include "robot/processor/mdfe/EventosMDFe.h"
#include "robot/processor/shared/EventoNaConsulta.h"
#include "robot/processor/shared/uExtracaoTexto.h"
#include "robot/uDebug.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <future>
#include <optional>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

TEST(RegrasEventosMDFe, ConsultasPassamPelaVerificacaoDeSintaxe) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  // The company's CNPJ through the ERP's function, the document bound.
  EXPECT_EQ(sql_mdfe_eventos::empresa(*d),
            "SELECT A.EMPRESA, DBO.SO_NUMERO(C.INSCRICAO_FEDERAL) AS CNPJ FROM MANAGER_EDOCS A WITH(NOLOCK) JOIN "
            "EMPRESAS_USUARIAS B WITH(NOLOCK) ON B.EMPRESA_USUARIA = A.EMPRESA JOIN ENTIDADES C WITH(NOLOCK) ON "
            "C.ENTIDADE = B.ENTIDADE WHERE A.REGISTRO_eDOC = ?");
  VerificarTsql(sql_mdfe_eventos::todas(*d));
}

// What a manifest's situation answer holds of an event: the one eventoMDFe of the key, type and
// sequence beside the retEventoMDFe that registered it, whose own key, type and sequence (where it
// gives them) are the event's; an answer holding it twice says nothing sure of it.
TEST(RegrasEventosMDFe, EventoRegistradoNaConsultaDoManifesto) {
  const QString k = "35240111222333000181580010000002811000002811", outra = "35240111222333000181580010000002821000002821";
  const auto proc = [&](const QString& tp, int seq, const QString& cStat, const QString& chaveRet) {
    return "<procEventoMDFe versao=\"3.00\"><eventoMDFe versao=\"3.00\"><infEvento><chMDFe>" + k + "</chMDFe><tpEvento>" +
           tp + "</tpEvento><nSeqEvento>" + QString::number(seq) + "</nSeqEvento></infEvento></eventoMDFe>"
           "<retEventoMDFe versao=\"3.00\"><infEvento><cStat>" + cStat + "</cStat>" +
           (chaveRet.isEmpty() ? QString() : "<chMDFe>" + chaveRet + "</chMDFe>") + "<nProt>9" + tp + cStat +
           "</nProt></infEvento></retEventoMDFe></procEventoMDFe>";
  };
  const auto consulta = [](const QString& procs) {
    return "<retConsSitMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><cStat>132</cStat>" + procs + "</retConsSitMDFe>";
  };
  const auto sucesso = [](const QString& cStat) { return cStat == "132" || cStat == "135"; };
  struct Caso {
    const char* nome;
    QString consulta, tp;
    int seq;
    QString nProt;  // found with it; empty: nothing found
  };
  const std::vector<Caso> casos = {
      {"registrado", consulta(proc("110111", 1, "101", k) + proc("110112", 1, "135", k)), "110112", 1, "9110112135"},
      {"resposta sem a chave", consulta(proc("110112", 1, "135", "")), "110112", 1, "9110112135"},
      {"outra sequência", consulta(proc("110112", 1, "135", k)), "110112", 2, ""},
      {"resposta de outra chave", consulta(proc("110112", 1, "135", outra)), "110112", 1, ""},
      {"status que o verbo não aceita", consulta(proc("110111", 1, "101", k)), "110111", 1, ""},
      {"duas vezes", consulta(proc("110112", 1, "135", k) + proc("110112", 1, "135", k)), "110112", 1, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const EventoNaConsulta r = ProcurarEventoNaConsulta(c.consulta, kNomesEventoMDFe, k, c.tp, c.seq, sucesso);
    EXPECT_EQ(static_cast<bool>(r), !c.nProt.isEmpty());
    if (r) {
      EXPECT_EQ(fb::xml::childText(r.retorno, {"infEvento", "nProt"}), c.nProt.toStdString());
    }
  }
  EXPECT_THROW(ProcurarEventoNaConsulta("Rejeição", kNomesEventoMDFe, k, "110112", 1, sucesso), fb::xml::XmlError);
}

namespace {

class EventosMDFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database's clock runs three hours behind UTC, as on a Brazilian server (a zone that
    // needs no time-zone files).
    const char* tz = std::getenv("TZ");
    tzAnterior = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "<-03>3", 1);
    tzset();
    amb = std::make_unique<AmbienteMDFe>();
    eventos = InstalarEventosMDFe(*amb->a, amb->mdfe);
    eventos->pausaGravacaoMs = 1;
  }
  void TearDown() override {
    banco().monitorSql = nullptr;
    eventos.reset();
    amb.reset();
    if (tzAnterior) setenv("TZ", tzAnterior->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  AgenteTeste& agente() { return amb->a; }
  db::Conexao& banco() { return agente()->Servidor; }
  TProcessadorComandos& proc() { return *agente()->Processador; }
  void cenario(const std::string& texto) { amb->cenario(texto); }

  // A manifest the issue workflow authorised; its REGISTRO_eDOC.
  qlonglong autorizado(int nMDF) {
    const qlonglong reg = amb->inserirManifesto(nMDF);
    proc().ProcessarComando("PROCESSAR_MDF", reg);
    EXPECT_EQ(db::textoNumero(amb->edoc(reg).value("STATUS")), "4") << agente().tela().toStdString();
    return reg;
  }
  QString chave(qlonglong reg) { return amb->edoc(reg).value("CHAVE").toString(); }

  // An event row of the document, as the ERP writes it (the key and protocol of the document,
  // STATUS 2); `colunas` adds the event's own data. Its MDFE_EVENTO.
  qlonglong evento(qlonglong reg, const QString& codigo, const QVariantMap& colunas = {}, int status = 2) {
    const QVariantMap edoc = amb->edoc(reg);
    QStringList nomes = {"REGISTRO_eDOC", "EVENTO", "STATUS", "CHAVE_ID", "PROTOCOLO"};
    QVariantList valores = {reg, codigo, status, edoc.value("CHAVE"), edoc.value("PROTOCOLO")};
    for (auto it = colunas.begin(); it != colunas.end(); ++it) {
      nomes << it.key();
      valores << it.value();
    }
    return banco()
        .inserir("INSERT INTO MDFE_EVENTOS (" + nomes.join(", ") + ") VALUES (" + QStringList(nomes.size(), "?").join(", ") + ")",
                 valores)
        .toLongLong();
  }
  // A later inclusion of the NF-e `nfe`, unloaded in Niterói, under the sequence given.
  qlonglong inclusao(qlonglong reg, int sequencia, const QString& nfe) {
    return evento(reg, "110115",
                  {{"SEQUENCIA", sequencia},
                   {"cMUNICIPIO_CARREGA", "3550308"},
                   {"xMunCarrega", "SÃO PAULO"},
                   {"cMunDescarga", "3303302"},
                   {"xMunDescarga", "NITERÓI"},
                   {"chNFe", nfe}});
  }
  QString statusEvento(qlonglong id) {
    return db::textoNumero(banco().consultar("SELECT STATUS FROM MDFE_EVENTOS WHERE MDFE_EVENTO = ?", {id}).valor(0, 0));
  }
  void executar(const QString& verbo, qlonglong reg) { proc().ProcessarComando(verbo, reg); }

  // The log rows after the issue's, as "STATUS|MENSAGEM".
  QStringList logsEvento(qlonglong reg) {
    QStringList l;
    for (const auto& r : banco()
                             .consultar("SELECT STATUS, MENSAGEM FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND "
                                        "REGISTRO_LOG > (SELECT MAX(REGISTRO_LOG) FROM MANAGER_EDOC_LOG WHERE STATUS = "
                                        "'XML DO DESTINATARIO' AND REGISTRO_eDOC = ?) ORDER BY REGISTRO_LOG",
                                        {reg, reg})
                             .linhas)
      l << r.value(0).toString() + "|" + r.value(1).toString();
    return l;
  }
  QStringList finais(qlonglong reg) { return amb->finais(reg); }
  // The recipient file the component wrote for the event ("" when none).
  std::string destinatario(qlonglong reg, const char* sufixo) {
    const fs::path p = agente().home() / "XmlDestinatario" / (chave(reg).toStdString() + sufixo);
    return fs::exists(p) ? fb::readFile(p) : std::string();
  }
  std::string diagnostico(qlonglong reg) {
    return (agente().tela() + "\n" + logsEvento(reg).join("\n")).toStdString();
  }

  std::optional<std::string> tzAnterior;
  std::unique_ptr<AmbienteMDFe> amb;
  std::shared_ptr<TEventosMDFe> eventos;
};

QString tag(const std::string& xml, const QString& nome) {
  return ExtrairEntre(QString::fromStdString(xml), "<" + nome, "</" + nome);
}

// Seconds from a "yyyy-mm-ddThh:mm:ss-03:00" text to now.
qint64 segundosAtras(const QString& dh) {
  return QDateTime::fromString(dh, Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc());
}

}  // namespace

// The cancellation asked over HTTP and answered 135: the event registered, dated by the database
// clock five minutes early with its offset, the row at 4, the ERP's closing call with the verb.
TEST_F(EventosMDFeTest, CancelamentoPedidoPorHttpRegistrado) {
  const qlonglong reg = autorizado(201);
  const qlonglong id = evento(reg, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
  agente()->CheckBox14->setChecked(true);

  const quint16 porta = agente()->Edit21->text().toUShort();
  const QByteArray caminho = "/CANCELAR_MDF=" + QByteArray::number(reg);
  auto resposta = std::async(std::launch::async, [=] { return pedidoHttp(porta, "GET", caminho); });
  QElapsedTimer t;
  t.start();
  while (agente()->NFeRTCThread.ComandosAguardando() == 0 && t.elapsed() < kEsperaCargaMs) QCoreApplication::processEvents();
  agente()->timerComandosHttpsTimer();
  while (resposta.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) QCoreApplication::processEvents();
  ASSERT_TRUE(corpoHttp(resposta.get()).startsWith("Registro entrou na fila"));
  agente()->Timer1Timer();

  EXPECT_EQ(statusEvento(id), "4") << diagnostico(reg);
  const QStringList logs = logsEvento(reg);
  ASSERT_EQ(logs.size(), 1) << diagnostico(reg);
  EXPECT_EQ(logs[0], "MDF-e CANCELADA|Cancelamento Manifesto Documento Fiscal Eletrônico");
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF", "CANCELAR_MDF"}));

  const std::string xml = destinatario(reg, "-can.xml");
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(tag(xml, "nSeqEvento"), "1");
  EXPECT_EQ(tag(xml, "xJust"), "Carga devolvida ao remetente");
  const QString dh = tag(xml, "dhEvento");
  EXPECT_EQ(dh, proc().DataEventoFuso);
  EXPECT_TRUE(dh.endsWith("-03:00")) << dh.toStdString();
  EXPECT_NEAR(segundosAtras(dh), 300, 60) << dh.toStdString();

  const QString tela = agente().tela();
  const QString r = QString::number(reg);
  for (const QString& linha : {" - " + r + ": LoadConfig Cancelamento", " - " + r + ": Cancelamento MDF-e",
                               " - " + r + ": Finalizado Cancelamento"})
    EXPECT_TRUE(tela.contains(linha)) << linha.toStdString();
  EXPECT_TRUE(agente()->FDebug->texto().contains("Chama Metodo CancelarMDFe Parametros: ID: " + chave(reg) + " Protocolo: " +
                                                  amb->edoc(reg).value("PROTOCOLO").toString() +
                                                  " Justificativa: Carga devolvida ao remetente DataEvento: " +
                                                  proc().DataEvento + " Sequencia: 1  FusoHorario: -03:00"));
}

// Other answers to a cancellation: 101 counts as success, a rejection ends 3 with the authority's
// reason in the log row and the error closing call.
TEST_F(EventosMDFeTest, CancelamentoOutrasRespostas) {
  cenario("[nNF:211]\nservico=mdfe-evento\nresultado=101\n"
          "[nNF:212]\nservico=mdfe-evento\nresultado=222\nmotivo=Rejeição: Protocolo divergente\n");
  struct Caso {
    int n;
    QString status, log, final;
  };
  for (const Caso& k : {Caso{211, "4", "MDF-e CANCELADA|Cancelamento Manifesto Documento Fiscal Eletrônico", "CANCELAR_MDF"},
                        Caso{212, "3",
                             "ERRO|Cancelamento Manifesto Documento Fiscal Eletrônico -> Rejeição: Protocolo divergente",
                             "ERRO_CANCELAR_MDF"}}) {
    const qlonglong reg = autorizado(k.n);
    const qlonglong id = evento(reg, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
    executar("CANCELAR_MDF", reg);
    EXPECT_EQ(statusEvento(id), k.status) << k.n << diagnostico(reg);
    EXPECT_EQ(logsEvento(reg), QStringList({k.log})) << k.n;
    EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF", k.final})) << k.n;
    EXPECT_TRUE(destinatario(reg, "-can.xml").empty()) << k.n;
  }
  EXPECT_EQ(agente().tela().count("Erro: Envio do XML da MDF-e para o SEFAZ"), 1);
}

// A refused cancellation whose answer holds, beside its own status, text that reads like a
// success or a duplicate (a comment, a CDATA section, an element inside its own group): each row
// ends as the one its control ran beside it with the undisturbed answer, and no recipient file is
// written for it.
TEST_F(EventosMDFeTest, RespostasHostisDoCancelamento) {
  const std::string recusa = "servico=mdfe-evento\nresultado=222\nmotivo=Rejeição: Protocolo divergente\n";
  const std::vector<std::pair<int, std::string>> casos = {
      {241, "enxertoem=infEvento\nenxerto=<!-- <cStat>135</cStat> -->\n"},
      {242, "enxertoem=infEvento\nenxerto=<xObs><![CDATA[<cStat>101</cStat>]]></xObs>\n"},
      {243, "enxertoem=infEvento\nenxerto=<xObs><cStat>631</cStat></xObs>\n"},
  };
  std::string texto = "[nNF:240]\n" + recusa;
  for (const auto& [n, hostil] : casos) texto += "[nNF:" + std::to_string(n) + "]\n" + recusa + hostil;
  cenario(texto);
  const auto cancelar = [&](int n) {
    const qlonglong reg = autorizado(n);
    const qlonglong id = evento(reg, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
    executar("CANCELAR_MDF", reg);
    EXPECT_TRUE(destinatario(reg, "-can.xml").empty()) << n;
    return std::tuple{statusEvento(id), logsEvento(reg), finais(reg).last()};
  };
  const auto controle = cancelar(240);
  ASSERT_EQ(std::get<0>(controle), "3");
  for (const auto& [n, hostil] : casos) EXPECT_EQ(cancelar(n), controle) << hostil;
}

// The closing succeeds on 132, 135 and 136; the closing date, state and municipality reach the
// signed event.
TEST_F(EventosMDFeTest, EncerramentoRespostasDeSucessoEDadosDoEncerramento) {
  cenario("[nNF:221]\nservico=mdfe-evento\nresultado=132\n[nNF:223]\nservico=mdfe-evento\nresultado=136\n");
  for (int n : {221, 222, 223}) {
    const qlonglong reg = autorizado(n);
    const qlonglong id = evento(reg, "110112",
                                {{"DATA_ENCERRAMENTO", QDate::currentDate().toString("yyyy-MM-dd")},
                                 {"cUF_ENCERRAMENTO", 33},
                                 {"cMUNICIPIO_ENCERRAMENTO", 3304557}});
    executar("ENCERRAR_MDF", reg);
    EXPECT_EQ(statusEvento(id), "4") << n << diagnostico(reg);
    EXPECT_EQ(logsEvento(reg), QStringList({"MDF-e ENCERRADA|Encerramento Manifesto Documento Fiscal"})) << n;
    EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF", "ENCERRAR_MDF"})) << n;
    if (n == 222) {
      const std::string xml = destinatario(reg, "-enc.xml");
      EXPECT_EQ(tag(xml, "dtEnc"), QDate::currentDate().toString("yyyy-MM-dd")) << xml;
      EXPECT_EQ(tag(xml, "cUF"), "33");
      EXPECT_EQ(tag(xml, "cMun"), "3304557");
      EXPECT_EQ(tag(xml, "nSeqEvento"), "1");
    }
  }
}

// The later inclusion passes the row's sequence and its one document.
TEST_F(EventosMDFeTest, InclusaoPosteriorComSequenciaDaLinha) {
  const qlonglong reg = autorizado(231);
  const QString nfe = AmbienteMDFe::chaveNFe(9999);
  const qlonglong id = inclusao(reg, 2, nfe);
  executar("INCLUSAO_MDF", reg);
  EXPECT_EQ(statusEvento(id), "4") << diagnostico(reg);
  EXPECT_EQ(logsEvento(reg), QStringList({"MDF-e POSTERIOR|Inclusao Posterior ao Manifesto Documento Fiscal"}));
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF", "INCLUSAO_MDF"}));
  const std::string xml = destinatario(reg, "-incdfe.xml");
  EXPECT_EQ(tag(xml, "nSeqEvento"), "2") << xml;
  EXPECT_NE(xml.find("Id=\"ID110115" + chave(reg).toStdString() + "02\""), std::string::npos);
  EXPECT_EQ(QString::fromStdString(xml).count("<infDoc"), 1);
  EXPECT_EQ(tag(xml, "cMunDescarga"), "3303302");
  // The component writes the names without accents.
  EXPECT_EQ(tag(xml, "xMunDescarga"), "NITEROI");
  EXPECT_EQ(tag(xml, "chNFe"), nfe);
  EXPECT_EQ(tag(xml, "cMunCarrega"), "3550308");
  EXPECT_EQ(tag(xml, "xMunCarrega"), "SAO PAULO");
}

// Without its pending row the command ends with the status text; a failure before the call
// (here the company statement) is shown and writes nothing either.
TEST_F(EventosMDFeTest, SemEventoPendenteOuFalhaAntesDaChamadaNadaEEscrito) {
  const qlonglong reg = autorizado(241);
  const qlonglong encerrado = evento(reg, "110112", {}, 4);
  const qlonglong cancelamento = evento(reg, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
  executar("ENCERRAR_MDF", reg);
  EXPECT_EQ(agente()->Label17->text(), "Não Existe MDF-e para ser Encerrado");
  executar("INCLUSAO_MDF", reg);
  EXPECT_EQ(agente()->Label17->text(), "Não Existe MDF-e Posterior a ser incluso");

  banco().monitorSql = [](const QString& sql) {
    if (sql.contains("INSCRICAO_FEDERAL")) throw db::ErroBanco("empresa indisponível");
  };
  executar("CANCELAR_MDF", reg);
  banco().monitorSql = nullptr;
  EXPECT_TRUE(agente().tela().contains("empresa indisponível"));
  EXPECT_EQ(statusEvento(encerrado), "4");
  EXPECT_EQ(statusEvento(cancelamento), "2");
  EXPECT_TRUE(logsEvento(reg).isEmpty()) << diagnostico(reg);
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF"}));
}

// With the event-time query failing, the event is dated by the local time and the offset setting,
// never by an earlier command's time.
TEST_F(EventosMDFeTest, SemHoraDoBancoDataLocalComFuso) {
  const qlonglong reg = autorizado(251);
  evento(reg, "110112", {{"DATA_ENCERRAMENTO", "2026-01-02"}, {"cUF_ENCERRAMENTO", 35}, {"cMUNICIPIO_ENCERRAMENTO", 3550308}});
  ASSERT_FALSE(proc().DataEventoFuso.isEmpty());
  const QString consulta = banco().dialeto().consultaHoraEvento();
  banco().monitorSql = [consulta](const QString& sql) {
    if (sql == consulta) throw db::ErroBanco("relógio indisponível");
  };
  executar("ENCERRAR_MDF", reg);
  banco().monitorSql = nullptr;
  EXPECT_TRUE(proc().DataEventoFuso.isEmpty());
  const QString dh = tag(destinatario(reg, "-enc.xml"), "dhEvento");
  EXPECT_EQ(dh, proc().DataEvento + "-03:00") << diagnostico(reg);
  EXPECT_NEAR(segundosAtras(dh), 0, 60) << dh.toStdString();
}

// A company without a certificate: the call fails with the verb's failure text, the row ends 3
// and the robot stays active.
TEST_F(EventosMDFeTest, SemCertificadoFalhaRegistradaERoboAtivo) {
  const qlonglong reg = autorizado(261);
  const qlonglong id = evento(reg, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
  banco().executar("UPDATE EMPRESAS_USUARIAS SET CERTIFICADO = NULL WHERE EMPRESA_USUARIA = 1");
  const bool ativo = agente()->RoboAtivo;
  executar("CANCELAR_MDF", reg);
  EXPECT_EQ(agente()->RoboAtivo, ativo);
  EXPECT_EQ(statusEvento(id), "3");
  const QStringList logs = logsEvento(reg);
  ASSERT_EQ(logs.size(), 1) << diagnostico(reg);
  EXPECT_TRUE(logs[0].startsWith("ERRO|Cancelamento Manifesto Documento Fiscal Eletrônico -> ERRO AO CHAMAR O MÉTODO DE "
                                 "CANCELAMENTO - ERRO:"))
      << logs[0].toStdString();
  EXPECT_GT(logs[0].size(), QString("ERRO|Cancelamento Manifesto Documento Fiscal Eletrônico -> ERRO AO CHAMAR O MÉTODO DE "
                                    "CANCELAMENTO - ERRO:")
                                .size());
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF", "ERRO_CANCELAR_MDF"}));
}

// The event row's update is tried again, with a new connection after a lost one; one that keeps
// failing is shown with the outcome and keeps the command pending, its log row and its closing call
// left for the run that can write them; a failing closing call is shown.
TEST_F(EventosMDFeTest, StatusDoEventoTentadoDeNovoEFalhasMostradas) {
  int falhas = 0, conexoes = 0;
  bool finalFalha = false;
  banco().monitorSql = [&](const QString& sql) {
    if (sql.startsWith("CONNECT")) ++conexoes;
    if (sql.startsWith("UPDATE MDFE_EVENTOS") && falhas-- > 0) throw db::ErroBanco("conexão caiu", falhas % 2 == 0);
    if (sql.contains("DEMO_SP_FINAL_NFE") && finalFalha) throw db::ErroBanco("procedimento indisponível");
  };
  const qlonglong reg = autorizado(271);
  const qlonglong id = evento(reg, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
  falhas = 2;
  executar("CANCELAR_MDF", reg);
  EXPECT_EQ(statusEvento(id), "4") << diagnostico(reg);
  EXPECT_EQ(agente().tela().count("Falha ao Gravar Status do Evento de MDF-e"), 2);
  EXPECT_EQ(conexoes, 1);
  EXPECT_EQ(logsEvento(reg), QStringList({"MDF-e CANCELADA|Cancelamento Manifesto Documento Fiscal Eletrônico"}));
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF", "CANCELAR_MDF"}));

  const qlonglong outro = autorizado(272);
  const qlonglong id2 = evento(outro, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
  falhas = 1000;
  executar("CANCELAR_MDF", outro);
  falhas = 0;
  EXPECT_EQ(statusEvento(id2), "2");
  const QString tela = agente().tela();
  EXPECT_EQ(tela.count("Falha ao Gravar Status do Evento de MDF-e"), 7);
  // Not a silent end: the command stays recorded for a restart or the full scan.
  EXPECT_TRUE(tela.contains("CANCELAR_MDF=" + QString::number(outro) +
                            " mantido em NFE_ROBO_PENDENTES: Status do evento 110111 do MDF-e em MDFE_EVENTOS não "
                            "gravado após 5 tentativas (conexão caiu). Situação: 4. O comando será executado de novo "
                            "quando o banco de dados aceitar a gravação"))
      << tela.toStdString();
  EXPECT_TRUE(proc().ComandoMantidoPendente);
  EXPECT_TRUE(logsEvento(outro).isEmpty()) << diagnostico(outro);
  EXPECT_EQ(finais(outro), QStringList({"PROCESSAR_MDF"}));

  const qlonglong terceiro = autorizado(273);
  const qlonglong id3 = evento(terceiro, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
  finalFalha = true;
  executar("CANCELAR_MDF", terceiro);
  banco().monitorSql = nullptr;
  EXPECT_EQ(statusEvento(id3), "4");
  EXPECT_TRUE(agente().tela().contains(QString::number(terceiro) + " Falha ao Executar SP_FINAL_NFE: procedimento indisponível"));
}

// An event the authority registered whose outcome the database refuses (the event row's update, or
// its log row, refused as a full disk refuses them): nothing of it is written and no closing call is
// made while the row is pending; the command stays recorded in NFE_ROBO_PENDENTES. Once the
// database takes the rows, the full scan lists it again and the event, sent again and found
// registered, ends as its undisturbed control ended: the row, the log rows and one closing call.
TEST_F(EventosMDFeTest, DesfechoRecusadoPeloBancoFicaPendenteETerminaComoOControle) {
  const QVariantMap justificativa = {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}};
  const QVariantMap encerramento = {{"DATA_ENCERRAMENTO", QDate::currentDate().toString("yyyy-MM-dd")},
                                    {"cUF_ENCERRAMENTO", 33},
                                    {"cMUNICIPIO_ENCERRAMENTO", 3304557}};
  struct Caso {
    QString verbo, codigo;
    QVariantMap dados;  // none: a later inclusion
  };
  const Caso verbos[] = {{"CANCELAR_MDF", "110111", justificativa},
                         {"ENCERRAR_MDF", "110112", encerramento},
                         {"INCLUSAO_MDF", "110115", {}}};
  int nMDF = 300;
  for (const Caso& k : verbos) {
    // A manifest with the verb's event row; its REGISTRO_eDOC and MDFE_EVENTO.
    const auto linha = [&] {
      const qlonglong reg = autorizado(++nMDF);
      return std::pair{reg, k.dados.isEmpty() ? inclusao(reg, 2, AmbienteMDFe::chaveNFe(9300 + nMDF))
                                              : evento(reg, k.codigo, k.dados)};
    };
    const auto desfecho = [&](std::pair<qlonglong, qlonglong> l) {
      return QStringList{statusEvento(l.second), logsEvento(l.first).join(", "), finais(l.first).join(", ")};
    };
    const auto controle = linha();
    agente().despacharGravado(k.verbo + "=" + QString::number(controle.first));
    const QStringList esperado = desfecho(controle);
    ASSERT_EQ(esperado.value(0), "4") << diagnostico(controle.first);

    for (const QString recusa : {"UPDATE ON MDFE_EVENTOS", "INSERT ON MANAGER_EDOC_LOG"}) {
      SCOPED_TRACE((k.verbo + ", " + recusa).toStdString());
      const auto l = linha();
      const QString cmd = k.verbo + "=" + QString::number(l.first);
      banco().executar("CREATE TRIGGER DISCO_CHEIO BEFORE " + recusa +
                       " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
      agente().despacharGravado(cmd);
      banco().executar("DROP TRIGGER DISCO_CHEIO");
      EXPECT_EQ(desfecho(l), QStringList({"2", "", "PROCESSAR_MDF"})) << diagnostico(l.first);
      EXPECT_TRUE(agente().gravados().contains(cmd));
      EXPECT_TRUE(agente().tela().contains("Comando " + cmd + " mantido em NFE_ROBO_PENDENTES: Status do evento " +
                                           k.codigo + " do MDF-e em MDFE_EVENTOS não gravado após 5 tentativas "
                                           "(database or disk is full). Situação: 4."))
          << diagnostico(l.first);

      agente().varrerEDespachar();
      EXPECT_EQ(desfecho(l), esperado) << diagnostico(l.first);
      EXPECT_FALSE(agente().gravados().contains(cmd));
    }
  }
}

// An event the authority refuses as a duplicate (a cancellation also as cancelled already) is looked
// up in the manifest's situation: the registered event of the same type and sequence ends the row
// as its first answer did (a later inclusion and a cancellation sent again by the ERP); an event of
// another sequence or type, or a query that fails, does not count, and the row names both answers.
TEST_F(EventosMDFeTest, DuplicidadeSeguidaPelaConsultaDoManifesto) {
  const QString nfe = AmbienteMDFe::chaveNFe(9998);
  const QString duplicidade = "Rejeição: Duplicidade de evento | Consulta do MDF-e pela chave: ";

  // Registered, then sent again with its sequence.
  const qlonglong reg = autorizado(281);
  const qlonglong id = inclusao(reg, 2, nfe);
  executar("INCLUSAO_MDF", reg);
  ASSERT_EQ(statusEvento(id), "4") << diagnostico(reg);
  const std::string primeiro = destinatario(reg, "-incdfe.xml");
  fs::remove(agente().home() / "XmlDestinatario" / (chave(reg).toStdString() + "-incdfe.xml"));
  banco().executar("UPDATE MDFE_EVENTOS SET STATUS = 2 WHERE MDFE_EVENTO = ?", {id});
  executar("INCLUSAO_MDF", reg);
  EXPECT_EQ(statusEvento(id), "4") << diagnostico(reg);
  EXPECT_EQ(logsEvento(reg), QStringList(2, "MDF-e POSTERIOR|Inclusao Posterior ao Manifesto Documento Fiscal"));
  EXPECT_EQ(finais(reg), QStringList({"PROCESSAR_MDF", "INCLUSAO_MDF", "INCLUSAO_MDF"}));
  const QStringList conteudos = [&] {
    QStringList l;
    for (const auto& r : banco()
                             .consultar("SELECT CONTEUDO FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND STATUS = "
                                        "'MDF-e POSTERIOR' ORDER BY REGISTRO_LOG",
                                        {reg})
                             .linhas)
      l << r.value(0).toString();
    return l;
  }();
  ASSERT_EQ(conteudos.size(), 2);
  EXPECT_TRUE(conteudos[1].contains("<nProt>" + tag(conteudos[0].toStdString(), "nProt") + "</nProt>"))
      << conteudos[1].toStdString();
  EXPECT_EQ(tag(destinatario(reg, "-incdfe.xml"), "nProt"), tag(primeiro, "nProt"));
  EXPECT_TRUE(agente().tela().contains(": Evento em duplicidade: consulta do MDF-e pela chave"));

  // A cancellation sent again and answered that the manifest is cancelled already.
  const qlonglong cancelado = autorizado(284);
  const qlonglong idCancelamento = evento(cancelado, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}});
  executar("CANCELAR_MDF", cancelado);
  ASSERT_EQ(statusEvento(idCancelamento), "4") << diagnostico(cancelado);
  banco().executar("UPDATE MDFE_EVENTOS SET STATUS = 2 WHERE MDFE_EVENTO = ?", {idCancelamento});
  cenario("[nNF:284]\nservico=mdfe-evento\nretorno=218\n");
  executar("CANCELAR_MDF", cancelado);
  EXPECT_EQ(statusEvento(idCancelamento), "4") << diagnostico(cancelado);
  EXPECT_EQ(logsEvento(cancelado),
            QStringList(2, "MDF-e CANCELADA|Cancelamento Manifesto Documento Fiscal Eletrônico"));
  EXPECT_EQ(finais(cancelado), QStringList({"PROCESSAR_MDF", "CANCELAR_MDF", "CANCELAR_MDF"}));

  // Refused as duplicates by the scenario: nothing of that sequence, or of that type, registered;
  // a query that fails.
  const qlonglong encerrado = autorizado(282);
  const QVariantMap dadosEncerramento = {
      {"DATA_ENCERRAMENTO", "2026-01-02"}, {"cUF_ENCERRAMENTO", 35}, {"cMUNICIPIO_ENCERRAMENTO", 3550308}};
  evento(encerrado, "110112", dadosEncerramento);
  executar("ENCERRAR_MDF", encerrado);
  ASSERT_EQ(finais(encerrado), QStringList({"PROCESSAR_MDF", "ENCERRAR_MDF"})) << diagnostico(encerrado);
  const qlonglong semConsulta = autorizado(283);
  const QVariantMap justificativa = {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}};
  struct Caso {
    qlonglong reg;
    QString verbo, cenario, log, final;
    std::function<qlonglong()> linha;
  };
  const Caso casos[] = {
      {reg, "INCLUSAO_MDF", "[nNF:281]\nservico=mdfe-evento\nretorno=631\n",
       "ERRO|Inclusao Posterior ao Manifesto Documento Fiscal -> " + duplicidade +
           "100 - Autorizado o uso do MDF-e; o evento 110115 sequência 3 não consta registrado",
       "ERRO_INCLUSAO_MDF", [&] { return inclusao(reg, 3, nfe); }},
      {encerrado, "CANCELAR_MDF", "[nNF:282]\nservico=mdfe-evento\nretorno=631\n",
       "ERRO|Cancelamento Manifesto Documento Fiscal Eletrônico -> " + duplicidade +
           "132 - Encerramento de MDF-e homologado; o evento 110111 sequência 1 não consta registrado",
       "ERRO_CANCELAR_MDF", [&] { return evento(encerrado, "110111", justificativa); }},
      {semConsulta, "CANCELAR_MDF", "[nNF:283]\nservico=mdfe-evento\nretorno=631\n[servico:mdfe-consulta]\nhttp=503\n",
       "ERRO|Cancelamento Manifesto Documento Fiscal Eletrônico -> " + duplicidade, "ERRO_CANCELAR_MDF",
       [&] { return evento(semConsulta, "110111", justificativa); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.cenario.toStdString());
    cenario(k.cenario.toStdString());
    const qlonglong linha = k.linha();
    const int antes = finais(k.reg).size();
    executar(k.verbo, k.reg);
    EXPECT_EQ(statusEvento(linha), "3") << diagnostico(k.reg);
    ASSERT_FALSE(logsEvento(k.reg).isEmpty());
    const QString log = logsEvento(k.reg).last();
    // The failed query's own message follows its name.
    if (k.reg == semConsulta) EXPECT_TRUE(log.startsWith(k.log) && log.size() > k.log.size()) << log.toStdString();
    else EXPECT_EQ(log, k.log);
    EXPECT_EQ(finais(k.reg).mid(antes), QStringList({k.final}));
  }
}

// A duplicate is confirmed only by the event registered with the content the row asks for: another
// NF-e included under a sequence the authority holds for the first one, or a closing of another
// place or day, fails naming both answers and what differs; the same closing sent again ends as
// its first answer did, and so does a cancellation sent again with another justification (the
// manifest is cancelled whatever the words).
TEST_F(EventosMDFeTest, DuplicidadeConfirmadaSoComOMesmoConteudo) {
  const QString nfeA = AmbienteMDFe::chaveNFe(9101), nfeB = AmbienteMDFe::chaveNFe(9102);
  const QVariantMap encerramento = {
      {"DATA_ENCERRAMENTO", "2026-01-02"}, {"cUF_ENCERRAMENTO", 35}, {"cMUNICIPIO_ENCERRAMENTO", 3550308}};
  const qlonglong incluido = autorizado(291), encerrado = autorizado(292), cancelado = autorizado(293);
  const qlonglong primeiros[] = {inclusao(incluido, 2, nfeA), evento(encerrado, "110112", encerramento),
                                 evento(cancelado, "110111", {{"JUSTIFICATIVA", "Carga devolvida ao remetente"}})};
  executar("INCLUSAO_MDF", incluido);
  executar("ENCERRAR_MDF", encerrado);
  executar("CANCELAR_MDF", cancelado);
  for (const qlonglong id : primeiros) ASSERT_EQ(statusEvento(id), "4") << id;

  const QString duplicidade = "Rejeição: Duplicidade de evento | Consulta do MDF-e pela chave: ";
  const QString inclusaoErro = "ERRO|Inclusao Posterior ao Manifesto Documento Fiscal -> " + duplicidade +
                               "100 - Autorizado o uso do MDF-e; o evento 110115 sequência 2 consta registrado com "
                               "outro conteúdo: ";
  const QString encerramentoErro = "ERRO|Encerramento Manifesto Documento Fiscal -> " + duplicidade +
                                   "132 - Encerramento de MDF-e homologado; o evento 110112 sequência 1 consta "
                                   "registrado com outro conteúdo: ";
  const auto comEncerramento = [&](const QVariantMap& mudado) {
    QVariantMap m = encerramento;
    for (auto it = mudado.begin(); it != mudado.end(); ++it) m[it.key()] = it.value();
    return m;
  };
  struct Caso {
    const char* nome;
    qlonglong reg;
    QString verbo;
    std::function<qlonglong()> linha;
    QString status, log, final;
  };
  const Caso casos[] = {
      {"outra NF-e na mesma sequência", incluido, "INCLUSAO_MDF", [&] { return inclusao(incluido, 2, nfeB); }, "3",
       inclusaoErro + "chNFe/cMunDescarga " + nfeA + "/3303302 (pedido: " + nfeB + "/3303302)", "ERRO_INCLUSAO_MDF"},
      {"a mesma NF-e descarregada em outro município", incluido, "INCLUSAO_MDF",
       [&] {
         return evento(incluido, "110115",
                       {{"SEQUENCIA", 2}, {"cMUNICIPIO_CARREGA", "3550308"}, {"xMunCarrega", "SÃO PAULO"},
                        {"cMunDescarga", "3304557"}, {"xMunDescarga", "RIO DE JANEIRO"}, {"chNFe", nfeA}});
       },
       "3", inclusaoErro + "chNFe/cMunDescarga " + nfeA + "/3303302 (pedido: " + nfeA + "/3304557)",
       "ERRO_INCLUSAO_MDF"},
      {"encerramento em outro município", encerrado, "ENCERRAR_MDF",
       [&] { return evento(encerrado, "110112", comEncerramento({{"cUF_ENCERRAMENTO", 33}, {"cMUNICIPIO_ENCERRAMENTO", 3304557}})); },
       "3", encerramentoErro + "cUF 35 (pedido: 33); cMun 3550308 (pedido: 3304557)", "ERRO_ENCERRAR_MDF"},
      {"encerramento em outro dia", encerrado, "ENCERRAR_MDF",
       [&] { return evento(encerrado, "110112", comEncerramento({{"DATA_ENCERRAMENTO", "2026-01-03"}})); }, "3",
       encerramentoErro + "dtEnc 2026-01-02 (pedido: 2026-01-03)", "ERRO_ENCERRAR_MDF"},
      {"o mesmo encerramento", encerrado, "ENCERRAR_MDF", [&] { return evento(encerrado, "110112", encerramento); },
       "4", "MDF-e ENCERRADA|Encerramento Manifesto Documento Fiscal", "ENCERRAR_MDF"},
      {"cancelamento com outra justificativa", cancelado, "CANCELAR_MDF",
       [&] { return evento(cancelado, "110111", {{"JUSTIFICATIVA", "Viagem desfeita antes da partida"}}); }, "4",
       "MDF-e CANCELADA|Cancelamento Manifesto Documento Fiscal Eletrônico", "CANCELAR_MDF"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    const qlonglong linha = k.linha();
    const int antes = finais(k.reg).size();
    executar(k.verbo, k.reg);
    EXPECT_EQ(statusEvento(linha), k.status) << diagnostico(k.reg);
    EXPECT_EQ(logsEvento(k.reg).value(logsEvento(k.reg).size() - 1), k.log);
    EXPECT_EQ(finais(k.reg).mid(antes), QStringList({k.final}));
  }
}
