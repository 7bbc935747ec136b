// The program killed without warning while an NF-e event or a voiding waits for the authority's
// answer: started headless on its embedded database against the authorities' stand-in, killed once
// the authority has registered what it was sent (its answer held back), and started again with
// REINICIALIZAR. Each case first runs undisturbed, and the run after the restart must end as that
// control ended: the row's status and reason, the note's log rows and the closing call.
#include "NotaDemo.h"
#include "ProcessoSimulador.h"

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"

#include <QDate>

#include <functional>

namespace fs = std::filesystem;

namespace {

// The robot against the stand-in, the NF-e servers files in its home.
class ProcessoEventosNFe : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override { prepararInstalacao({{"NFE", "nfeServidores"}}); }
  void TearDown() override { encerrarInstalacao(); }

  // An authorised note: its number, key and protocol.
  struct Nota {
    qlonglong registro = 0;
    QString chave, protocolo;
  };
  // A demo note numbered nNF, printed to PDF and mailed to no one: its REGISTRO_NFE.
  qlonglong nota(int nNF) {
    const qlonglong reg = inserirNotaDemo(banco(), nNF);
    banco().executar("UPDATE NFE_CABECALHO SET XML_email_E19 = NULL, IMPRESSORA = 'PDF' WHERE REGISTRO_NFE = ?", {reg});
    return reg;
  }
  Nota autorizar(int nNF) {
    const qlonglong reg = nota(nNF);
    comando("PROCESSAR_NFE=" + QString::number(reg));
    EXPECT_EQ(aguardarFim("SELECT STATUS FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", reg), "4") << robo->saida().toStdString();
    return {reg, valor("SELECT CHAVE_NFE FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg}),
            valor("SELECT PROTOCOLO FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg})};
  }

  // The requests of a service the stand-in answered (or holds back), by the bodies it kept.
  int recebidas(const std::string& servico) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home.path() / "sim" / "log", ec))
      n += fb::endsWith(e.path().filename().string(), "-" + servico + "-pedido.xml");
    return n;
  }
  // Sends the command, waits until the authority took the request (its answer held back once by
  // the scenario's section), and kills the program a second later.
  void matarAposOEnvio(const QString& comandoTexto, const std::string& servico, const std::string& secao) {
    fb::writeFileAtomic(sim->scenarioFile(), secao + "\nservico=" + servico + "\natraso=60000\nvezes=1\n");
    const int antes = recebidas(servico);
    comando(comandoTexto);
    ASSERT_TRUE(esperar([&] { return recebidas(servico) > antes; }, 100)) << robo->saida().toStdString();
    robo->ler(1000);
    matar();
  }

  // A column of a note's row (%1), and a note's closing calls in order.
  const QString cabecalho = "SELECT %1 FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?";
  const QString finais = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO";

  // The protocol of the event the stand-in registered for the key, kind and sequence.
  QString protocoloEvento(const QString& chave, const QString& tpEvento, int seq) {
    const auto e = estado().event(chave.toStdString(), tpEvento.toStdString(), seq);
    return e ? QString::fromStdString(e->nProt) : QString();
  }
};

// How a command's row ended: its status and reason, the log rows it added to its note and its
// closing calls; and the root of the answer kept in the row (the recipient XML of an event).
struct Desfecho {
  QString status, motivo, raiz;
  QStringList logs, finais;
  bool operator==(const Desfecho& o) const {
    return status == o.status && motivo == o.motivo && raiz == o.raiz && logs == o.logs && finais == o.finais;
  }
};
std::ostream& operator<<(std::ostream& os, const Desfecho& d) {
  return os << "STATUS " << d.status.toStdString() << ", '" << d.motivo.toStdString() << "', <" << d.raiz.toStdString()
            << ">, logs [" << d.logs.join(", ").toStdString() << "], finais [" << d.finais.join(", ").toStdString() << "]";
}

}  // namespace

// Cancellation, correction letter and voiding, each killed while the authority's answer was held
// back: after the restart the event is sent again and answered as a duplicate (the range as
// already voided), and the row ends as its undisturbed control ended; an event carries the protocol
// the authority registered the first time.
TEST_F(ProcessoEventosNFe, AnEventRegisteredBeforeAKillEndsAsTheControlAfterTheRestart) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const Nota controle = autorizar(101), cancelada = autorizar(102), corrigida = autorizar(103);
  ASSERT_EQ(cancelada.chave.size(), 44);
  const int ano = QDate::currentDate().year() % 100;

  struct Caso {
    const char* nome;
    QString verbo, tabela, coluna, motivo, retorno;
    std::string servico;
    // The row of the command: the control's, then the killed one's.
    std::function<qlonglong(bool controle)> linha;
    const Nota* notaControle;  // the notes the two rows concern (none for a voiding)
    const Nota* notaMorta;
    QString tpEvento;
    int sequencia;
  };
  auto cancelamento = [&](bool ctl) {
    const Nota& n = ctl ? controle : cancelada;
    return banco()
        .inserir("INSERT INTO NFE_CANCELAMENTOS (STATUS, REGISTRO_NFE, IDNOTA, PROTOCOLO, JUSTIFICATIVA, NFE_TIPO_EMISSAO, "
                 "EMPRESA, EMAIL) VALUES (2, ?, ?, ?, 'Pedido cancelado pelo cliente', 1, 1, '')",
                 {n.registro, n.chave, n.protocolo})
        .toLongLong();
  };
  auto carta = [&](bool ctl) {
    return banco()
        .inserir("INSERT INTO NFE_CARTAS_CORRECOES (REGISTRO_NFE, EMPRESA, STATUS, CHAVE_NFE, SEQUENCIA, ORGAO, NF_ESPECIE, "
                 "EMAIL_DESTINATARIO, TEXTO_CORRECAO_ANTERIOR, TEXTO_CORRECAO) VALUES (?, 1, 2, ?, ?, '35', 'NFE', '', "
                 "'Onde se le pedido 10, ', 'leia-se pedido 12.')",
                 {corrigida.registro, corrigida.chave, ctl ? 1 : 2})
        .toLongLong();
  };
  auto inutilizacao = [&](bool ctl) {
    const int de = ctl ? 650 : 660;
    return banco()
        .inserir("INSERT INTO NFE_INUTILIZACOES (STATUS, ANO, MODELO, SERIE, NF_INICIAL, NF_FINAL, CNPJ, JUSTIFICATIVA, "
                 "NFE_TIPO_EMISSAO, EMPRESA) VALUES (2, ?, '55', 1, ?, ?, ?, 'Numeracao pulada por falha do sistema', 1, 1)",
                 {ano, de, de + 5, QString(testpki::kCnpjEmpresa)})
        .toLongLong();
  };
  const std::vector<Caso> casos = {
      {"cancelamento", "CANCELAR_NFE", "NFE_CANCELAMENTOS", "NFE_CANCELAMENTO", "MOTIVO_STATUS", "RETORNO", "evento",
       cancelamento, &controle, &cancelada, "110111", 1},
      {"carta de correção", "PROCESSAR_CCE", "NFE_CARTAS_CORRECOES", "NFE_CARTA_CORRECAO", "MENSAGEM",
       "XML_DESTINATARIO", "evento", carta, &corrigida, &corrigida, "110110", 2},
      {"inutilização", "INUTILIZAR_NFE", "NFE_INUTILIZACOES", "NFE_INUTILIZACAO", "MOTIVO_STATUS", "RETORNO",
       "inutilizacao", inutilizacao, nullptr, nullptr, "", 0},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const QString status = "SELECT STATUS FROM " + caso.tabela + " WHERE " + caso.coluna + " = ?";
    auto campo = [&](const QString& nome, qlonglong n) {
      return valor("SELECT " + nome + " FROM " + caso.tabela + " WHERE " + caso.coluna + " = ?", {n});
    };
    // Read once the command made its closing call, the last thing it does.
    auto desfecho = [&](qlonglong n, qlonglong nota, int logsAntes) {
      const QString finais = "SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? AND COMANDO LIKE ? ORDER BY "
                             "REGISTRO";
      esperar([&] { return !coluna(finais, {n, "%" + caso.verbo}).isEmpty(); });
      Desfecho d;
      d.status = valor(status, {n});
      d.motivo = campo(caso.motivo, n);
      try {
        d.raiz = QString::fromStdString(fb::xml::wellFormedRoot(campo(caso.retorno, n).toStdString()));
      } catch (const std::exception& e) {
        d.raiz = e.what();
      }
      d.logs = coluna("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO", {nota}).mid(logsAntes);
      d.finais = coluna(finais, {n, "%" + caso.verbo});
      return d;
    };
    auto logs = [&](qlonglong nota) {
      return static_cast<int>(coluna("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ?", {nota}).size());
    };

    // The control, undisturbed.
    const qlonglong c = caso.linha(true), notaC = caso.notaControle ? caso.notaControle->registro : 0;
    const int logsC = logs(notaC);
    comando(caso.verbo + "=" + QString::number(c));
    ASSERT_EQ(aguardarFim(status, c), "4") << campo(caso.retorno, c).toStdString();
    const Desfecho esperado = desfecho(c, notaC, logsC);

    // Killed while the answer is held back, started again.
    const qlonglong k = caso.linha(false), notaK = caso.notaMorta ? caso.notaMorta->registro : 0;
    const int logsK = logs(notaK);
    // The answer held back once: the event's for the note's key, the voiding's for the company.
    matarAposOEnvio(caso.verbo + "=" + QString::number(k), caso.servico,
                    caso.notaMorta ? "[chave:" + caso.notaMorta->chave.toStdString() + "]"
                                   : "[cnpj:" + std::string(testpki::kCnpjEmpresa) + "]");
    ASSERT_EQ(valor(status, {k}), "2");
    iniciar("REINICIALIZAR");
    aguardarFim(status, k);
    Desfecho obtido = desfecho(k, notaK, logsK);
    if (!caso.notaMorta) {
      // No voiding is queried: the range ends voided with the answer that says it already is.
      EXPECT_EQ(obtido.motivo, "Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ");
      obtido.motivo = esperado.motivo;
    } else {
      const QString nProt = protocoloEvento(caso.notaMorta->chave, caso.tpEvento, caso.sequencia);
      ASSERT_FALSE(nProt.isEmpty());
      EXPECT_TRUE(campo(caso.retorno, k).contains("<nProt>" + nProt + "</nProt>"))
          << "the protocol of the event registered before the kill";
    }
    EXPECT_EQ(obtido, esperado) << robo->saida().toStdString();
  }
  parar();
}

// A note killed while the answer to its lot, or to its receipt query, was held back: after the
// restart it is built and sent again, refused as a duplicate and found by its key, and ends as the
// undisturbed note ends, with the protocol and the receipt of the lot the authority authorised it
// in (the receipt the duplicate names), not an empty receipt nor the refused lot's.
TEST_F(ProcessoEventosNFe, ANoteRecoveredThroughTheDuplicateKeepsTheReceiptOfItsLot) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  // The row against what the stand-in holds for its key.
  const auto conferir = [&](qlonglong reg) {
    const QString chave = valor(cabecalho.arg("CHAVE_NFE"), {reg});
    const auto nota = estado().note(chave.toStdString());
    ASSERT_TRUE(nota.has_value()) << chave.toStdString();
    EXPECT_EQ(nota->nRec.size(), 15u);
    EXPECT_EQ(valor(cabecalho.arg("RECIBO"), {reg}).toStdString(), nota->nRec);
    EXPECT_EQ(valor(cabecalho.arg("PROTOCOLO"), {reg}).toStdString(), nota->nProt);
    esperar([&] { return !coluna(finais, {reg}).isEmpty(); });
    EXPECT_EQ(coluna(finais, {reg}), QStringList({"PROCESSAR_NFE"}));
  };
  {
    SCOPED_TRACE("controle");
    conferir(autorizar(301).registro);
  }
  int nNF = 301;
  for (const std::string servico : {"envio", "recibo"}) {
    SCOPED_TRACE(servico);
    const qlonglong reg = nota(++nNF);
    const int lotes = recebidas("envio");
    matarAposOEnvio("PROCESSAR_NFE=" + QString::number(reg), servico, "[nNF:" + std::to_string(nNF) + "]");
    iniciar("REINICIALIZAR");
    ASSERT_EQ(aguardarFim(cabecalho.arg("STATUS"), reg), "4") << robo->saida().toStdString();
    EXPECT_EQ(recebidas("envio") - lotes, 2) << "sent again after the restart";
    conferir(reg);
  }
  parar();
}

// Notes killed while the answer to their lot was held back, sent again after the restart, refused
// as a duplicate and found by their key, each beside an undisturbed note of its kind: what the
// rows, their log rows, the recipient files and the closing calls hold, and what the stand-in
// keeps. A note denied at its first lot ends as the denied control, with the receipt of the lot
// that denied it, not of the lot refused as a duplicate. A note changed in the ERP before the
// restart in a field its key does not hold (the recipient's street) was authorised with its first
// content, whose digVal is not the DigestValue of the XML sent now: it is not closed as issued
// but fails (3), its reason naming the authorised protocol, its digVal and the DigestValue sent,
// with no protocol, recipient XML nor print, one closing call as the control has, and the
// authority keeping the first content's authorisation.
TEST_F(ProcessoEventosNFe, ANoteRecoveredThroughTheDuplicateEndsWithWhatTheAuthorityDecided) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const auto ultimo = [&](qlonglong reg, const QString& status) {
    const QStringList l = coluna("SELECT CONTEUDO FROM NFE_LOG WHERE REGISTRO_NFE = ? AND STATUS = ? ORDER BY "
                                 "REGISTRO_NFE_ERRO",
                                 {reg, status});
    return l.isEmpty() ? QString() : l.last();
  };
  // What a run left of the note, read once its closing call is made: the row, the log rows of its
  // last build on, the files of its key in the recipient folder, the closing calls. The receipt is
  // told apart from the stand-in's lot of the key.
  const auto desfecho = [&](qlonglong reg) {
    esperar([&] { return !coluna(finais, {reg}).isEmpty(); });
    const QString chave = valor(cabecalho.arg("CHAVE_NFE"), {reg});
    const auto guardada = estado().note(chave.toStdString());
    const QString recibo = valor(cabecalho.arg("RECIBO"), {reg});
    QStringList logs = coluna("SELECT STATUS FROM NFE_LOG WHERE REGISTRO_NFE = ? ORDER BY REGISTRO_NFE_ERRO", {reg});
    logs = logs.mid(logs.lastIndexOf("XML GERADO"));
    QStringList arquivos;
    for (const auto& e : fs::directory_iterator(home.path() / "XmlDestinatario")) {
      const std::string nome = e.path().filename().string();
      if (nome.find(chave.toStdString()) != std::string::npos && !fb::startsWith(nome, "CamposExtraDanfe"))
        arquivos << QString::fromStdString(nome).replace(chave, "<chave>");
    }
    arquivos.sort();
    return QStringList{"STATUS " + valor(cabecalho.arg("STATUS"), {reg}),
                       "RECIBO " + (recibo.isEmpty()                                     ? QString("vazio")
                                    : guardada && recibo.toStdString() == guardada->nRec ? QString("do lote da chave")
                                                                                          : "outro: " + recibo),
                       "PROTOCOLO " + QString(valor(cabecalho.arg("PROTOCOLO"), {reg}).isEmpty() ? "vazio" : "dado"),
                       "PDF " + QString(valor(cabecalho.arg("LENGTH(PDF)"), {reg}).isEmpty() ? "vazio" : "gravado"),
                       "logs " + logs.join(", "), "arquivos " + arquivos.join(", "),
                       "finais " + coluna(finais, {reg}).join(", ")};
  };
  // Killed once the authority took the lot of the note (its answer held back), started again.
  const auto matarERetomar = [&](qlonglong reg, int nNF, const std::string& cenario,
                                 const std::function<void()>& antesDeRetomar) {
    matarAposOEnvio("PROCESSAR_NFE=" + QString::number(reg), "envio", "[nNF:" + std::to_string(nNF) + "]\n" + cenario);
    EXPECT_EQ(valor(cabecalho.arg("STATUS"), {reg}), "2");
    antesDeRetomar();
    iniciar("REINICIALIZAR");
    aguardarFim(cabecalho.arg("STATUS"), reg);
  };

  {
    SCOPED_TRACE("denegada no primeiro lote");
    fb::writeFileAtomic(sim->scenarioFile(), "[nNF:331]\nresultado=302\n");
    const qlonglong controle = nota(331);
    comando("PROCESSAR_NFE=" + QString::number(controle));
    const QStringList esperado = desfecho(controle);
    ASSERT_EQ(esperado.value(0), "STATUS 14") << esperado.join("\n").toStdString();
    EXPECT_EQ(esperado.value(1), "RECIBO do lote da chave");

    const qlonglong reg = nota(332);
    const int lotes = recebidas("envio");
    matarERetomar(reg, 332, "resultado=302\n", [] {});
    EXPECT_EQ(desfecho(reg).join("\n").toStdString(), esperado.join("\n").toStdString()) << robo->saida().toStdString();
    EXPECT_EQ(recebidas("envio") - lotes, 2);
  }
  {
    SCOPED_TRACE("alterada antes da retomada");
    const qlonglong controle = nota(333);
    comando("PROCESSAR_NFE=" + QString::number(controle));
    const QStringList esperado = desfecho(controle);
    ASSERT_EQ(esperado.join("\n").toStdString(),
              "STATUS 4\nRECIBO do lote da chave\nPROTOCOLO dado\nPDF gravado\n"
              "logs XML GERADO, XML ASSINADO, XML ENVIADO, NF-e AUTORIZADA, XML DO DESTINATARIO\n"
              "arquivos <chave>-nfe.xml\nfinais PROCESSAR_NFE");

    const qlonglong reg = nota(334);
    QString primeiro;
    matarERetomar(reg, 334, "", [&] {
      primeiro = ultimo(reg, "XML ASSINADO");
      banco().executar("UPDATE NFE_CABECALHO SET XML_xLgr_E06 = 'RUA DAS PALMEIRAS' WHERE REGISTRO_NFE = ?", {reg});
    });
    EXPECT_EQ(desfecho(reg).join("\n").toStdString(),
              "STATUS 3\nRECIBO vazio\nPROTOCOLO vazio\nPDF vazio\n"
              "logs XML GERADO, XML ASSINADO, XML ENVIADO, ERRO, MENSAGEM\n"
              "arquivos Erro-<chave>\nfinais ERRO_PROCESSAR_NFE")
        << robo->saida().toStdString();
    // The authority keeps the first content's authorisation; the reason names it beside the
    // digest of the XML sent now.
    const auto digest = [](const QString& xml) { return xml.section("<DigestValue>", 1, 1).section("</DigestValue>", 0, 0); };
    const QString enviado = ultimo(reg, "XML ASSINADO");
    ASSERT_FALSE(digest(primeiro).isEmpty());
    ASSERT_NE(digest(enviado), digest(primeiro));
    const auto guardada = estado().note(valor(cabecalho.arg("CHAVE_NFE"), {reg}).toStdString());
    ASSERT_TRUE(guardada.has_value());
    EXPECT_EQ(QString::fromStdString(guardada->digVal), digest(primeiro));
    const QString motivo = "a SEFAZ autorizou a chave " + QString::fromStdString(guardada->chave) +
                           " com outro conteúdo (protocolo " + QString::fromStdString(guardada->nProt) + ", digVal " +
                           digest(primeiro) + ") e o XML enviado agora tem o DigestValue " + digest(enviado);
    EXPECT_TRUE(ultimo(reg, "ERRO").contains(motivo)) << ultimo(reg, "ERRO").toStdString();
    EXPECT_TRUE(ultimo(reg, "MENSAGEM").contains(motivo)) << ultimo(reg, "MENSAGEM").toStdString();
    EXPECT_TRUE(robo->saida().contains(motivo)) << robo->saida().toStdString();
  }
  parar();
}
