// The program killed without warning while a CT-e or a CT-e event is on its way: started headless
// on its embedded database against the authorities' stand-in, a first document of the case run
// undisturbed, a second one killed once the authority has taken its lot or event (its answer held
// back), and the program started again with REINICIALIZAR. The second document is sent again,
// refused as a duplicate, and ends as the first one did: the CT-e itself, the cancellation, the
// correction letter and the EPEC of a CT-e, and the voiding of a range.
#include "CTeDemo.h"
#include "CaixaSmtp.h"
#include "ProcessoSimulador.h"

#include "tests/sim/CTeRequests.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

enum class Evento { Cancelamento, Carta, Epec };

struct Caso {
  const char* nome;
  Evento evento;
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

// One document of a case: its command, and where its outcome is read.
struct Documento {
  QString verbo;
  qlonglong registro = 0;
  QString chave;
};

class ProcessoCTe : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override { prepararInstalacao({{"CTE", "cteServidores"}}); }
  void TearDown() override { encerrarInstalacao(); }

  // Sends the document's command and kills the program once the stand-in has answered a message
  // of this root (its answer held back 6 s by the scenario section given).
  void matarAposOEnvio(const Documento& d, const std::string& mensagem, const std::string& servico) {
    fb::writeFileAtomic(sim->scenarioFile(), "[servico:" + servico + "]\natraso=6000\nvezes=1\n");
    const int antes = atendidas(mensagem);
    enviar(d);
    esperar([&] { return atendidas(mensagem) != antes; }, 100);
    ASSERT_EQ(atendidas(mensagem), antes + 1) << robo->saida().toStdString();
    matar();
  }

  // An authorised CT-e of the company as the stand-in holds it: its key and protocol.
  std::pair<QString, QString> autorizada(int nCT) {
    const std::string chave = cterequests::accessKey(testpki::kCnpjEmpresa, nCT);
    const std::string nProt = "1352400000" + std::to_string(10000 + nCT);
    estado().saveNote({chave, testpki::kCnpjEmpresa, "100", nProt, "", "2024-01-15T10:30:00-03:00", "", "<protCTe versao=\"3.00\">"
                   "<infProt><tpAmb>2</tpAmb><chCTe>" + chave + "</chCTe><nProt>" + nProt + "</nProt><cStat>100</cStat>"
                   "</infProt></protCTe>"});
    return {QString::fromStdString(chave), QString::fromStdString(nProt)};
  }

  Documento documento(Evento ev, int n) {
    robo::db::Conexao& b = banco();
    if (ev == Evento::Cancelamento) {
      const auto [chave, nProt] = autorizada(700 + n);
      return {"CANCELAR_CTE",
              b.inserir("INSERT INTO CTE_CANCELAMENTOS (IDNOTA, PROTOCOLO, JUSTIFICATIVA, STATUS, CTE_TIPO_EMISSAO, EMPRESA) "
                        "VALUES (?, ?, 'Cancelamento por erro de digitacao do frete', 2, 1, 1)",
                        {chave, nProt})
                  .toLongLong(),
              chave};
    }
    if (ev == Evento::Carta) {
      // The letters of one CT-e, each under its own sequence.
      if (chaveCarta.isEmpty()) chaveCarta = autorizada(710).first;
      const QVariant reg = b.inserir(
          "INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, CHAVE_NFE, SEQUENCIA, ORGAO, NF_ESPECIE, "
          "EMAIL_DESTINATARIO) VALUES (?, 1, 2, ?, ?, '35', 'CTE', 'cliente@cliente.com.br')",
          {900 + n, chaveCarta, n});
      b.executar("INSERT INTO NFE_CARTAS_CORRECOES_GRUPOS (NFE_CARTA_CORRECAO, GRUPO, CAMPO, VALOR_NOVO) VALUES "
                 "(?, 'ide', 'natOp', 'PRESTAÇÃO DE SERVIÇO & <FRETE>'), (?, 'compl', 'xObs', 'Entrega na doca 3')",
                 {reg, reg});
      return {"PROCESSAR_CCE", reg.toLongLong(), chaveCarta};
    }
    const QString dh =
        QDateTime::currentDateTimeUtc().addSecs(-3 * 3600 - 3600).toString("yyyy-MM-dd'T'HH:mm:ss") + "-03:00";
    return {"PROCESSAR_CTE", InserirCTeDemo(b, 720 + n, "4", 1, dh), QString()};
  }

  // The query of a document's STATUS.
  static QString sqlStatus(Evento ev) {
    switch (ev) {
      case Evento::Cancelamento: return "SELECT STATUS FROM CTE_CANCELAMENTOS WHERE CTE_CANCELAMENTO = ?";
      case Evento::Carta: return "SELECT STATUS FROM NFE_CARTAS_CORRECOES WHERE NFE_CARTA_CORRECAO = ?";
      default: return "SELECT STATUS FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?";
    }
  }
  void enviar(const Documento& d) { comando(d.verbo + "=" + QString::number(d.registro)); }

  // What a run leaves of a document, compared between the undisturbed run and the killed one.
  struct Desfecho {
    QString motivo, protocoloDoEvento;
    QStringList logs, fechamentos;
    bool contingencia = false;
  };
  // Read once the command made its closing call, the last thing it does (after the row's STATUS);
  // a CT-e cancellation makes none.
  Desfecho desfecho(Evento ev, const Documento& d) {
    Desfecho f;
    const QString finais = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY 1";
    if (ev != Evento::Cancelamento) esperar([&] { return !coluna(finais, {d.registro}).isEmpty(); });
    f.fechamentos = coluna(finais, {d.registro});
    QString resposta;
    if (ev == Evento::Cancelamento) {
      resposta = valor("SELECT RETORNO FROM CTE_CANCELAMENTOS WHERE CTE_CANCELAMENTO = ?", d.registro);
      f.motivo = valor("SELECT MOTIVO_STATUS FROM CTE_CANCELAMENTOS WHERE CTE_CANCELAMENTO = ?", d.registro);
    } else if (ev == Evento::Carta) {
      resposta = valor("SELECT XML_DESTINATARIO FROM NFE_CARTAS_CORRECOES WHERE NFE_CARTA_CORRECAO = ?", d.registro);
      f.motivo = valor("SELECT MENSAGEM FROM NFE_CARTAS_CORRECOES WHERE NFE_CARTA_CORRECAO = ?", d.registro);
      f.logs = coluna("SELECT A.STATUS FROM NFE_LOG A JOIN NFE_CARTAS_CORRECOES B ON B.REGISTRO_NFE = A.REGISTRO_NFE "
                      "WHERE B.NFE_CARTA_CORRECAO = ? ORDER BY 1",
                      {d.registro});
    } else {
      const QString xml = valor("SELECT XML_CONTINGENCIA FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?", d.registro);
      const QString chave = valor("SELECT CHAVE_CTE FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?", d.registro);
      f.contingencia = chave.size() == 44 && xml.contains("Id=\"CTe" + chave + "\"") && xml.contains("<tpEmis>4</tpEmis>");
      resposta = valor("SELECT CONTEUDO FROM CTE_LOG WHERE REGISTRO_CTE = ? AND STATUS = 'XML ENVIADO EPEC'", d.registro);
      f.logs = coluna("SELECT STATUS FROM CTE_LOG WHERE REGISTRO_CTE = ? AND STATUS IN ('XML ENVIADO EPEC', 'ERRO') "
                      "ORDER BY 1",
                      {d.registro});
    }
    f.protocoloDoEvento = resposta.section("<nProt>", 1, 1).section("</nProt>", 0, 0);
    return f;
  }

  QString chaveCarta;
};

class ProcessoEventoCTe : public ProcessoCTe, public ::testing::WithParamInterface<Caso> {};

}  // namespace

TEST_P(ProcessoEventoCTe, AnEventTakenBeforeAKillEndsAsTheUndisturbedOne) {
  const Evento ev = GetParam().evento;
  iniciar("AUTO");
  usarCertificadoDaEmpresa();

  // The undisturbed run.
  const Documento controle = documento(ev, 1);
  enviar(controle);
  const QString stControle = aguardarFim(sqlStatus(ev), controle.registro);
  ASSERT_TRUE(stControle == "4" || stControle == "11") << stControle.toStdString() << robo->saida().toStdString();
  const Desfecho esperado = desfecho(ev, controle);
  EXPECT_EQ(esperado.contingencia, ev == Evento::Epec);

  // The killed run: the event's answer held back 6 s, the program killed once the authority has
  // taken the event, and started again.
  const Documento d = documento(ev, 2);
  const int eventos = atendidas("eventoCTe");
  matarAposOEnvio(d, "eventoCTe", "cte-evento");
  EXPECT_EQ(valor(sqlStatus(ev), d.registro).toStdString(), "2");

  iniciar("REINICIALIZAR");
  EXPECT_EQ(aguardarFim(sqlStatus(ev), d.registro).toStdString(), stControle.toStdString()) << robo->saida().toStdString();
  const Desfecho f = desfecho(ev, d);
  EXPECT_EQ(f.motivo.toStdString(), esperado.motivo.toStdString());
  EXPECT_EQ(f.logs.join(" | ").toStdString(), esperado.logs.join(" | ").toStdString());
  EXPECT_EQ(f.fechamentos.join(" | ").toStdString(), esperado.fechamentos.join(" | ").toStdString());
  EXPECT_EQ(f.contingencia, esperado.contingencia);
  // Sent again, refused as a duplicate, and found by the query of the CT-e: the row holds the
  // protocol of the event the first send registered.
  EXPECT_EQ(atendidas("eventoCTe"), eventos + 2);
  EXPECT_EQ(atendidas("consSitCTe"), 1);
  const QString chave = !d.chave.isEmpty() ? d.chave : valor("SELECT CHAVE_CTE FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?", d.registro);
  const char* tipo = ev == Evento::Cancelamento ? "110111" : ev == Evento::Carta ? "110110" : "110113";
  const auto registrado = estado().event(chave.toStdString(), tipo, ev == Evento::Carta ? 2 : 1);
  ASSERT_TRUE(registrado.has_value()) << chave.toStdString();
  EXPECT_FALSE(esperado.protocoloDoEvento.isEmpty());
  EXPECT_EQ(f.protocoloDoEvento.toStdString(), registrado->nProt);
  parar();
}

INSTANTIATE_TEST_SUITE_P(Eventos, ProcessoEventoCTe,
                         ::testing::Values(Caso{"Cancelamento", Evento::Cancelamento}, Caso{"Carta", Evento::Carta},
                                           Caso{"Epec", Evento::Epec}),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

// A voiding killed once the authority has voided its range: sent again after the restart, it is
// answered that a number of the range is voided already, and ends voided (4) as the undisturbed
// one, with that answer and its reason, since the robot's log holds the first send of the same
// range without its answer. A range the robot never sent, voided by another, stays refused.
TEST_F(ProcessoCTe, AVoidingTakenBeforeAKillEndsVoided) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const QString ano = QDateTime::currentDateTime().toString("yy");
  const auto inutilizacao = [&](int de, int ate) {
    return Documento{"INUTILIZAR_CTE",
                     banco()
                         .inserir("INSERT INTO CTE_INUTILIZACOES (STATUS, ANO, MODELO, NF_SERIE, NF_NUMERO_INICIAL, "
                                  "NF_NUMERO_FINAL, JUSTIFICATIVA, CTE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '57', '1', ?, ?, "
                                  "'Numeracao pulada por falha do sistema', 1, 1)",
                                  {ano, de, ate})
                         .toLongLong(),
                     QString()};
  };
  const QString sql = "SELECT STATUS FROM CTE_INUTILIZACOES WHERE CTE_INUTILIZACAO = ?";
  const Documento controle = inutilizacao(650, 655);
  enviar(controle);
  ASSERT_EQ(aguardarFim(sql, controle.registro).toStdString(), "4") << robo->saida().toStdString();

  const Documento d = inutilizacao(660, 665);
  matarAposOEnvio(d, "inutCTe", "cte-inutilizacao");
  EXPECT_EQ(valor(sql, d.registro).toStdString(), "2");
  iniciar("REINICIALIZAR");
  EXPECT_EQ(aguardarFim(sql, d.registro).toStdString(), "4") << robo->saida().toStdString();
  const QString retorno = valor("SELECT RETORNO FROM CTE_INUTILIZACOES WHERE CTE_INUTILIZACAO = ?", d.registro);
  EXPECT_TRUE(retorno.contains("<cStat>256</cStat>")) << retorno.toStdString();
  EXPECT_EQ(valor("SELECT MOTIVO_STATUS FROM CTE_INUTILIZACOES WHERE CTE_INUTILIZACAO = ?", d.registro).toStdString(),
            "Rejeição: Um número da faixa já está inutilizado na Base de dados da SEFAZ");
  EXPECT_EQ(atendidas("inutCTe"), 3);

  // A range inside one this robot voided under another row: its log holds no send of this range.
  const Documento outra = inutilizacao(661, 662);
  enviar(outra);
  EXPECT_EQ(aguardarFim(sql, outra.registro).toStdString(), "3");
  parar();
}

// A CT-e killed once the authority has taken its lot (the lot's answer held back): after the
// restart it is built and sent again, refused as a duplicate naming the first lot's receipt, and
// ends as the undisturbed CT-e ends: authorised with the authority's protocol, its recipient XML
// written and logged, the DACTE in the row, the e-mail sent, the closing call, and no row saying
// the CT-e is inconsistent. One changed in the ERP before the restart is not the CT-e the authority
// authorised, and is not closed as issued.
TEST_F(ProcessoCTe, AnIssueKilledWhileItsLotIsAnsweredEndsAsTheUndisturbedOne) {
  CaixaSmtp caixa(home.path() / "caixa");
  const int porta = caixa.iniciar("robo@empresa.com.br", "s3nh@ smtp");
  ajustes = {{"CheckBox16", "true"},
             {"CBEmail_cte", "true"},
             {"CheckBox3", "true"},
             {"Edit1", "127.0.0.1"},
             {"Edit2", "robo@empresa.com.br"},
             {"Edit3", std::to_string(porta)},
             {"Edit4", "robo@empresa.com.br"},
             {"Edit7", "s3nh@ smtp"}};
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const QString dh =
      QDateTime::currentDateTimeUtc().addSecs(-3 * 3600 - 3600).toString("yyyy-MM-dd'T'HH:mm:ss") + "-03:00";
  const auto cte = [&](int nCT) {
    const qlonglong reg = InserirCTeDemo(banco(), nCT, "1", 1, dh);
    banco().executar("UPDATE CTE_CABECALHO SET IMPRESSORA = 'PDF', XML_email_604 = 'tomador@cliente.com.br' "
                     "WHERE REGISTRO_CTE = ?",
                     {reg});
    return Documento{"PROCESSAR_CTE", reg, QString()};
  };
  const QString status = "SELECT STATUS FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?";
  // What a run leaves of the CT-e: its row, the kinds of its log rows, its recipient XML and its
  // closing calls.
  const auto desfecho = [&](const Documento& d) {
    const QString finais = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY 1";
    esperar([&] { return !coluna(finais, {d.registro}).isEmpty(); });
    const robo::db::Resultado r = banco().consultar(
        "SELECT STATUS, STATUS_IMPRESSAO, STATUS_EMAIL, CHAVE_CTE, PROTOCOLO, LENGTH(PDF) FROM CTE_CABECALHO "
        "WHERE REGISTRO_CTE = ?",
        {d.registro});
    const QString chave = r.valor(0, 3).toString().trimmed(), protocolo = r.valor(0, 4).toString().trimmed();
    std::ifstream f(home.path() / "CTE" / "XmlTomadorServico" / (chave.toStdString() + "-cte.xml"));
    const std::string xml((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const bool xmlComProtocolo =
        !protocolo.isEmpty() && xml.find("<nProt>" + protocolo.toStdString() + "</nProt>") != std::string::npos;
    QStringList l = {"STATUS " + robo::db::textoNumero(r.valor(0, 0)),
                     "STATUS_IMPRESSAO " + robo::db::textoNumero(r.valor(0, 1)),
                     "STATUS_EMAIL " + robo::db::textoNumero(r.valor(0, 2)),
                     QString("PDF ") + (r.valor(0, 5).toLongLong() > 0 ? "gravado" : "vazio"),
                     QString("protocolo ") + (protocolo.size() == 15 ? "dado" : "vazio"),
                     QString("XML do tomador ") + (xmlComProtocolo ? "com o protocolo" : "ausente")};
    const QString logs = "SELECT DISTINCT STATUS FROM CTE_LOG WHERE REGISTRO_CTE = ? ORDER BY 1";
    l << "logs: " + coluna(logs, {d.registro}).join(", ");
    l << "fechamentos: " + coluna(finais, {d.registro}).join(", ");
    return l.join("\n").toStdString();
  };

  const Documento controle = cte(731);
  enviar(controle);
  ASSERT_EQ(aguardarFim(status, controle.registro).toStdString(), "4") << robo->saida().toStdString();
  const std::string esperado = desfecho(controle);
  EXPECT_NE(esperado.find("XML DO DESTINATARIO"), std::string::npos) << esperado;
  EXPECT_NE(esperado.find("PDF gravado"), std::string::npos) << esperado;

  const Documento d = cte(732);
  const int lotes = atendidas("enviCTe");
  matarAposOEnvio(d, "enviCTe", "cte-envio");
  EXPECT_EQ(valor(status, d.registro).toStdString(), "2");
  iniciar("REINICIALIZAR");
  EXPECT_EQ(aguardarFim(status, d.registro).toStdString(), "4") << robo->saida().toStdString();
  EXPECT_EQ(desfecho(d), esperado) << robo->saida().toStdString();
  // Sent twice, authorised once: the row holds the protocol the authority keeps for the key.
  EXPECT_EQ(atendidas("enviCTe"), lotes + 2);
  const QString chave = valor("SELECT CHAVE_CTE FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?", d.registro);
  const auto nota = estado().note(chave.toStdString());
  ASSERT_TRUE(nota.has_value()) << chave.toStdString();
  EXPECT_EQ(valor("SELECT PROTOCOLO FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?", d.registro).toStdString(), nota->nProt);
  EXPECT_TRUE(esperar([&] { return caixa.recebidas() == 2; })) << caixa.recebidas();

  // Changed in the ERP before the restart in a field its key does not hold (the nature of the
  // operation): the lot the duplicate names authorised the first content, whose digVal is not the
  // DigestValue of the CT-e sent now. The CT-e fails naming both, is neither printed nor mailed, and
  // has its one closing call; the authority keeps the first content's authorisation.
  const Documento alterado = cte(733);
  matarAposOEnvio(alterado, "enviCTe", "cte-envio");
  const QString assinado = "SELECT CONTEUDO FROM CTE_LOG WHERE REGISTRO_CTE = ? AND STATUS = 'XML ASSINADO' ORDER BY "
                           "REGISTRO_CTE_ERRO DESC";
  const QString primeiro = valor(assinado, alterado.registro);
  banco().executar("UPDATE CTE_CABECALHO SET XML_natOp_8 = 'PRESTACAO DE SERVICO DE TRANSPORTE INTERMUNICIPAL' "
                   "WHERE REGISTRO_CTE = ?",
                   {alterado.registro});
  iniciar("REINICIALIZAR");
  EXPECT_EQ(aguardarFim(status, alterado.registro).toStdString(), "3") << robo->saida().toStdString();
  EXPECT_EQ(desfecho(alterado),
            "STATUS 3\nSTATUS_IMPRESSAO 5\nSTATUS_EMAIL 7\nPDF vazio\nprotocolo vazio\nXML do tomador ausente\n"
            "logs: ERRO, XML ASSINADO, XML ENVIADO, XML GERADO\nfechamentos: ERRO_PROCESSAR_CTE")
      << robo->saida().toStdString();
  const auto digest = [](const QString& xml) { return xml.section("<DigestValue>", 1, 1).section("</DigestValue>", 0, 0); };
  const QString enviado = valor(assinado, alterado.registro);
  ASSERT_NE(digest(enviado), digest(primeiro));
  const auto guardada = estado().note(valor("SELECT CHAVE_CTE FROM CTE_CABECALHO WHERE REGISTRO_CTE = ?",
                                            alterado.registro).toStdString());
  ASSERT_TRUE(guardada.has_value());
  EXPECT_EQ(QString::fromStdString(guardada->digVal), digest(primeiro));
  const QString motivo = "com outro conteúdo (protocolo " + QString::fromStdString(guardada->nProt) + ", digVal " +
                         digest(primeiro) + ") e o XML enviado agora tem o DigestValue " + digest(enviado);
  const QString erro = valor("SELECT MENSAGEM FROM CTE_LOG WHERE REGISTRO_CTE = ? AND STATUS = 'ERRO'", alterado.registro);
  EXPECT_TRUE(erro.contains(motivo)) << erro.toStdString();
  EXPECT_TRUE(robo->saida().contains(motivo)) << robo->saida().toStdString();
  EXPECT_EQ(caixa.recebidas(), 2);
  // A recipient file of the key is only the component's of the CT-e authorised: the first content
  // with its protocol, never the content sent now.
  const fs::path tomador = home.path() / "CTE" / "XmlTomadorServico" / (guardada->chave + "-cte.xml");
  const std::string arquivo = fs::exists(tomador) ? fb::readFile(tomador) : std::string();
  EXPECT_EQ(arquivo.find(digest(enviado).toStdString()), std::string::npos);
  if (!arquivo.empty()) {
    EXPECT_NE(arquivo.find("<digVal>" + digest(primeiro).toStdString() + "</digVal>"), std::string::npos);
  }
  parar();
}
