// The program killed without warning while it issues an MDF-e or sends one of its events: started
// headless on its embedded database against the authorities' stand-in, killed once the stand-in
// has done the work of a request whose answer it holds back, and started again with REINICIALIZAR.
// What each document ends with is compared with an undisturbed run of the same command.
#include "ManifestoDemo.h"
#include "ProcessoSimulador.h"

#include "tests/sim/MDFeRequests.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// What a document ended with: its row's status, log rows, the ERP's closing calls.
struct Desfecho {
  QString status;
  QStringList logs;
  QStringList finais;
};

std::string texto(const Desfecho& d) {
  return (d.status + " / " + d.logs.join(", ") + " / " + d.finais.join(", ")).toStdString();
}

// The robot against the stand-in, the MDF-e servers files in its home.
class ProcessoMDFe : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override { prepararInstalacao({{"MDF", "mdfeServidores"}}); }
  void TearDown() override { encerrarInstalacao(); }

  // Sends the command with the service's answer for the manifest numbered nMDF held back, waits
  // until the stand-in has worked on the request of that root, and kills the program.
  void matarNaEspera(const QString& c, long long nMDF, const std::string& servico, const std::string& raiz) {
    fb::writeFileAtomic(sim->scenarioFile(), "[nNF:" + std::to_string(nMDF) + "]\nservico=" + servico +
                                                 "\natraso=60000\nvezes=1\n");
    const int antes = atendidas(raiz);
    comando(c);
    ASSERT_TRUE(esperar([&] { return atendidas(raiz) > antes; }, 100)) << robo->saida().toStdString();
    matar();
    fb::writeFileAtomic(sim->scenarioFile(), "");
  }

  QStringList finais(qlonglong reg) {
    return coluna("SELECT COMANDO FROM DEMO_SP_FINAL_NFE WHERE REGISTRO_DOCUMENTO = ? ORDER BY REGISTRO", {reg});
  }
  // Waits until the row `id` leaves its pending status and the document `reg` has had `chamadas`
  // closing calls (the last thing a command writes); the row's STATUS.
  QString aguardarDesfecho(const QString& sql, qlonglong id, qlonglong reg, int chamadas) {
    esperar([&] {
      const QString st = valor(sql, id);
      return st != "2" && !st.isEmpty() && finais(reg).size() >= chamadas;
    });
    return valor(sql, id);
  }

  // The manifest's outcome; its logs from the last build of its XML on.
  Desfecho manifesto(qlonglong reg) {
    Desfecho d;
    d.status = aguardarDesfecho("SELECT STATUS FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", reg, reg, 1);
    for (const auto& r : banco()
                             .consultar("SELECT STATUS FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND REGISTRO_LOG >= "
                                        "(SELECT MAX(REGISTRO_LOG) FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND "
                                        "STATUS = 'XML GERADO') ORDER BY REGISTRO_LOG",
                                        {reg, reg})
                             .linhas)
      d.logs << r.value(0).toString();
    d.finais = finais(reg);
    return d;
  }
  // An event's outcome: the row's status, the manifest's log rows ("STATUS|MENSAGEM").
  Desfecho evento(qlonglong reg, qlonglong id) {
    Desfecho d;
    d.status = aguardarDesfecho("SELECT STATUS FROM MDFE_EVENTOS WHERE MDFE_EVENTO = ?", id, reg, 1);
    for (const auto& r :
         banco()
             .consultar("SELECT STATUS, MENSAGEM FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? ORDER BY REGISTRO_LOG", {reg})
             .linhas)
      d.logs << r.value(0).toString() + "|" + r.value(1).toString();
    d.finais = finais(reg);
    return d;
  }

  // A manifest the authority authorised (as the stand-in holds it) and its row in the ERP, with an
  // event row of the code given (a later inclusion: inclusao() of the NF-e 9201); the event row's
  // MDFE_EVENTO, `reg` its REGISTRO_eDOC.
  qlonglong autorizadoComEvento(long long nMDF, const QString& codigo, qlonglong& reg) {
    mdferequests::Manifesto m;
    m.cnpj = testpki::kCnpjEmpresa;
    m.nMDF = nMDF;
    const std::string chave = mdferequests::accessKey(m), nProt = "1352400000" + std::to_string(10000 + nMDF);
    estado().saveNote({chave, testpki::kCnpjEmpresa, "100", nProt, "", "2024-01-15T10:30:00-03:00", "",
                       "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><chMDFe>" + chave + "</chMDFe><nProt>" + nProt +
                           "</nProt><cStat>100</cStat></infProt></protMDFe>"});
    reg = banco()
              .inserir("INSERT INTO MANAGER_EDOCS (DATA_HORA, STATUS, EMPRESA, NF_ESPECIE, NF_SERIE, NF_NUMERO, EMISSAO, "
                       "TIPO_EMISSAO, CHAVE, PROTOCOLO) VALUES (datetime('now', 'localtime'), 4, 1, 'MDF', '1', ?, "
                       "datetime('now', 'localtime'), 1, ?, ?)",
                       {nMDF, QString::fromStdString(chave), QString::fromStdString(nProt)})
              .toLongLong();
    if (codigo == "110115") return inclusao(reg, 9201);
    return banco()
        .inserir("INSERT INTO MDFE_EVENTOS (REGISTRO_eDOC, EVENTO, STATUS, CHAVE_ID, PROTOCOLO, JUSTIFICATIVA, "
                 "DATA_ENCERRAMENTO, cUF_ENCERRAMENTO, cMUNICIPIO_ENCERRAMENTO) SELECT REGISTRO_eDOC, ?, 2, CHAVE, "
                 "PROTOCOLO, 'Carga devolvida ao remetente', date('now', 'localtime'), 33, 3304557 FROM MANAGER_EDOCS "
                 "WHERE REGISTRO_eDOC = ?",
                 {codigo, reg})
        .toLongLong();
  }
  // A later inclusion of the manifest's: the NF-e numbered nNFe, loaded in São Paulo and unloaded
  // in Niterói, under sequence 2. Its MDFE_EVENTO.
  qlonglong inclusao(qlonglong reg, int nNFe) {
    return banco()
        .inserir("INSERT INTO MDFE_EVENTOS (REGISTRO_eDOC, EVENTO, STATUS, CHAVE_ID, PROTOCOLO, SEQUENCIA, "
                 "cMUNICIPIO_CARREGA, xMunCarrega, cMunDescarga, xMunDescarga, chNFe) SELECT REGISTRO_eDOC, '110115', 2, "
                 "CHAVE, PROTOCOLO, 2, 3550308, 'SAO PAULO', 3303302, 'NITEROI', ? FROM MANAGER_EDOCS WHERE "
                 "REGISTRO_eDOC = ?",
                 {manifestodemo::chaveNFe(nNFe), reg})
        .toLongLong();
  }

  std::string destinatario(const QString& chave, const char* sufixo) {
    const fs::path p = home.path() / "XmlDestinatario" / (chave.toStdString() + sufixo);
    return fs::exists(p) ? fb::readFile(p) : std::string();
  }
  QString chave(qlonglong reg) { return valor("SELECT CHAVE FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", reg); }
};

}  // namespace

// A manifest whose send or receipt query was cut by the kill ends after the restart as the
// undisturbed run ends, with what the authority recorded: the one whose lot answer was lost is
// sent again and found by its key once the authority calls it a duplicate; the one whose receipt
// the log holds is only queried. One changed in the ERP before the restart is not the manifest the
// authority authorised, and is not closed as issued.
TEST_F(ProcessoMDFe, AManifestKilledAtItsSendOrReceiptEndsAsTheUndisturbedRun) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const qlonglong controle = manifestodemo::inserir(banco(), 801);
  comando("PROCESSAR_MDF=" + QString::number(controle));
  const Desfecho emitido = manifesto(controle);
  ASSERT_EQ(emitido.status, "4") << texto(emitido) << robo->saida().toStdString();

  struct Caso {
    int nMDF;
    std::string servico;  // whose answer is held back
    std::string raiz;
    int envios;           // lots the stand-in received for the manifest
  };
  for (const Caso& k : {Caso{802, "mdfe-envio", "enviMDFe", 2}, Caso{803, "mdfe-recibo", "consReciMDFe", 1}}) {
    SCOPED_TRACE(k.servico);
    const qlonglong reg = manifestodemo::inserir(banco(), k.nMDF);
    const int envios = atendidas("enviMDFe");
    matarNaEspera("PROCESSAR_MDF=" + QString::number(reg), k.nMDF, k.servico, k.raiz);
    iniciar("REINICIALIZAR");
    const Desfecho d = manifesto(reg);
    EXPECT_EQ(d.status, emitido.status) << texto(d) << robo->saida().toStdString();
    EXPECT_EQ(d.logs, emitido.logs) << texto(d) << " <> " << texto(emitido);
    EXPECT_EQ(d.finais, emitido.finais) << texto(d) << " <> " << texto(emitido);
    const QString ch = chave(reg);
    ASSERT_EQ(ch.size(), 44);
    const auto nota = estado().note(ch.toStdString());
    ASSERT_TRUE(nota.has_value());
    EXPECT_EQ(valor("SELECT PROTOCOLO FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", reg).toStdString(), nota->nProt);
    EXPECT_EQ(valor("SELECT RECIBO FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", reg).size(), 15);
    EXPECT_NE(destinatario(ch, "-mdfe.xml").find("<nProt>" + nota->nProt + "</nProt>"), std::string::npos);
    EXPECT_EQ(atendidas("enviMDFe") - envios, k.envios);
  }

  // Changed in the ERP before the restart in a field its key does not hold (the additional
  // information), the manifest whose lot answer was lost is sent again and found by its key with
  // the first content's authorisation, whose digVal is not the DigestValue sent now: it fails naming
  // both, without protocol nor recipient XML, with its one closing call, and the authority keeps
  // what it authorised.
  const qlonglong alterado = manifestodemo::inserir(banco(), 804);
  matarNaEspera("PROCESSAR_MDF=" + QString::number(alterado), 804, "mdfe-envio", "enviMDFe");
  const QString assinado = "SELECT CONTEUDO FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND STATUS = 'XML ASSINADO' "
                           "ORDER BY REGISTRO_LOG DESC";
  const QString primeiro = valor(assinado, alterado);
  banco().executar("UPDATE MDFE_CABECALHO SET XML_infCpl_80 = 'Entrega na doca 3' WHERE REGISTRO_eDOC = ?", {alterado});
  iniciar("REINICIALIZAR");
  const Desfecho d = manifesto(alterado);
  EXPECT_EQ(texto(d), "3 / XML GERADO, XML ASSINADO, XML ENVIADO, ERRO / ERRO_PROCESSAR_MDF") << robo->saida().toStdString();
  EXPECT_EQ(emitido.finais.size(), d.finais.size());
  const QString ch = chave(alterado);
  ASSERT_EQ(ch.size(), 44);
  EXPECT_EQ(valor("SELECT PROTOCOLO FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", alterado).toStdString(), "");
  EXPECT_EQ(destinatario(ch, "-mdfe.xml"), "");
  const auto digest = [](const QString& xml) { return xml.section("<DigestValue>", 1, 1).section("</DigestValue>", 0, 0); };
  const QString enviado = valor(assinado, alterado);
  ASSERT_NE(digest(enviado), digest(primeiro));
  const auto nota = estado().note(ch.toStdString());
  ASSERT_TRUE(nota.has_value());
  EXPECT_EQ(QString::fromStdString(nota->digVal), digest(primeiro));
  const QString motivo = "com outro conteúdo (protocolo " + QString::fromStdString(nota->nProt) + ", digVal " +
                         digest(primeiro) + ") e o XML enviado agora tem o DigestValue " + digest(enviado);
  const QString erro = valor("SELECT MENSAGEM FROM MANAGER_EDOC_LOG WHERE REGISTRO_eDOC = ? AND STATUS = 'ERRO'", alterado);
  EXPECT_TRUE(erro.contains(motivo)) << erro.toStdString();
  EXPECT_TRUE(robo->saida().contains(motivo)) << robo->saida().toStdString();
  parar();
}

// A closing, a cancellation and a later inclusion cut by the kill: sent again after the restart,
// each is found registered once the authority calls it a duplicate, and ends as the undisturbed one
// ends, with the event the authority registered. Another NF-e included afterwards under the
// sequence the authority holds for the first one is refused, not confirmed by the first one's.
TEST_F(ProcessoMDFe, AnEventKilledInFlightEndsAsTheUndisturbedRun) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  struct Caso {
    QString verbo, codigo;
    const char* sufixo;
    int sequencia;
  };
  long long nMDF = 810;
  for (const Caso& k : {Caso{"ENCERRAR_MDF", "110112", "-enc.xml", 1}, Caso{"CANCELAR_MDF", "110111", "-can.xml", 1},
                        Caso{"INCLUSAO_MDF", "110115", "-incdfe.xml", 2}}) {
    SCOPED_TRACE(k.verbo.toStdString());
    const bool inclui = k.codigo == "110115";
    qlonglong controle = 0, reg = 0;
    const qlonglong idControle = autorizadoComEvento(++nMDF, k.codigo, controle);
    comando(k.verbo + "=" + QString::number(controle));
    const Desfecho esperado = evento(controle, idControle);
    ASSERT_EQ(esperado.status, "4") << texto(esperado) << robo->saida().toStdString();

    const qlonglong id = autorizadoComEvento(++nMDF, k.codigo, reg);
    matarNaEspera(k.verbo + "=" + QString::number(reg), nMDF, "mdfe-evento", "eventoMDFe");
    iniciar("REINICIALIZAR");
    const Desfecho d = evento(reg, id);
    EXPECT_EQ(d.status, esperado.status) << texto(d) << robo->saida().toStdString();
    EXPECT_EQ(d.logs, esperado.logs) << texto(d) << " <> " << texto(esperado);
    EXPECT_EQ(d.finais, esperado.finais) << texto(d) << " <> " << texto(esperado);
    const auto registrado = estado().event(chave(reg).toStdString(), k.codigo.toStdString(), k.sequencia);
    ASSERT_TRUE(registrado.has_value());
    const std::string xml = destinatario(chave(reg), k.sufixo);
    EXPECT_NE(xml.find("<nProt>" + registrado->nProt + "</nProt>"), std::string::npos) << xml;

    if (inclui) {
      const qlonglong outra = inclusao(reg, 9202);
      comando(k.verbo + "=" + QString::number(reg));
      EXPECT_EQ(aguardarDesfecho("SELECT STATUS FROM MDFE_EVENTOS WHERE MDFE_EVENTO = ?", outra, reg, 2), "3")
          << robo->saida().toStdString();
      EXPECT_EQ(finais(reg), QStringList({"INCLUSAO_MDF", "ERRO_INCLUSAO_MDF"}));
      const QString erro = evento(reg, outra).logs.value(d.logs.size());
      EXPECT_TRUE(erro.contains("o evento 110115 sequência 2 consta registrado com outro conteúdo: chNFe/cMunDescarga " +
                                manifestodemo::chaveNFe(9201)))
          << erro.toStdString();
    }
  }
  parar();
}
