// The program killed without warning while it issues an NFS-e: started headless on its embedded
// database against the authorities' stand-in, killed once the city has taken the lot, and started
// again with REINICIALIZAR.
#include "NFSeDemo.h"
#include "ProcessoSimulador.h"

#include "tools/authority-sim/NfseServices.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class ProcessoNFSe : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override { prepararInstalacao({{"NFS", "nfse"}}); }
  void TearDown() override { encerrarInstalacao(); }

  // The stand-in's next NFS-e number for the company in the city.
  void proximoNumero(const std::string& cidade, long long numero) {
    robo::db::Conexao estado("estado-simulador");
    robo::db::ParametrosConexao p;
    p.banco = QString::fromStdString((home.path() / "sim" / "estado.db").string());
    estado.configurar(p);
    estado.abrir();
    estado.executar("INSERT OR REPLACE INTO sequencias (nome, valor) VALUES (?, ?)",
                    {QString::fromStdString("nfse:" + cidade + ":" + testpki::kCnpjEmpresa), numero - 1});
  }

  int recebidas(const std::string& raiz) {
    int n = 0;
    for (const auto& r : sim->nfseRequisicoes()) n += r.raiz == raiz;
    return n;
  }

  // A TX2 row of the demo city for RPS `rps`, pending; its registro.
  qlonglong inserirNFSe(int rps) { return InserirNFSeDemo(banco(), rps); }

  // Sends the command, waits until the city received the request of that root (its answer held
  // back by the scenario), lets `pausaMs` pass and kills the program.
  void matarAoReceber(const QString& comando, const std::string& raiz, int pausaMs = 0) {
    const int antes = recebidas(raiz);
    this->comando(comando);
    ASSERT_TRUE(esperar([&] { return recebidas(raiz) > antes; }, 100)) << robo->saida().toStdString();
    QElapsedTimer pausa;
    pausa.start();
    while (pausa.elapsed() < pausaMs) robo->ler(static_cast<int>(pausaMs - pausa.elapsed()));
    matar();
  }

  // The same once the city has taken the lot and is asked for it.
  void matarAposOEnvio(const QString& comando, const QString& tabelaLog, const QString& chave, qlonglong reg) {
    matarAoReceber(comando, "ConsultarLoteRpsEnvio");
    EXPECT_EQ(valor("SELECT COUNT(*) FROM " + tabelaLog + " WHERE " + chave + " = ? AND STATUS = 'ENVIAR XML'", reg), "1");
  }
};

}  // namespace

// A lot the city took and issued, the program killed while it asks for the result: the next start
// follows that lot up instead of sending the RPS again (which the city would refuse as already
// informed), and the row ends issued with the number of the note the city issued and the first
// lot's protocol. The TX2 road, then the eDOC road; then a send whose own answer was lost.
TEST_F(ProcessoNFSe, ANoteIssuedBeforeAKillIsRecordedAfterTheRestart) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  proximoNumero("DEMOABRASFSP", 5101);

  // The TX2 road.
  const qlonglong nfs = inserirNFSe(771001);
  fb::writeFileAtomic(sim->scenarioFile(), "[servico:ConsultarLoteRpsEnvio]\natraso=60000\nvezes=1\n");
  matarAposOEnvio("PROCESSAR_NFSE=" + QString::number(nfs), "NFS_LOG", "REGISTRO_NFS", nfs);
  const std::string protocolo =
      valor("SELECT RETORNO_CONVERTIDO FROM NFS_LOG WHERE REGISTRO_NFS = ? AND STATUS = 'ENVIAR XML'", nfs).toStdString();
  iniciar("REINICIALIZAR");
  EXPECT_EQ(aguardarFim("SELECT STATUS FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", nfs), "4") << robo->saida().toStdString();
  EXPECT_EQ(valor("SELECT NF_NUMERO FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", nfs), "5101");
  EXPECT_EQ(valor("SELECT DOCUMENTO FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", nfs), "5101");
  const QString protocoloRow = valor("SELECT PROTOCOLO FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", nfs);
  EXPECT_FALSE(protocoloRow.isEmpty());
  EXPECT_NE(protocolo.find("<Protocolo>" + protocoloRow.toStdString() + "</Protocolo>"), std::string::npos)
      << "the first lot's protocol: " << protocolo;
  EXPECT_EQ(recebidas("EnviarLoteRpsEnvio"), 1) << "the RPS is not sent again";

  // The eDOC road, on the program started again.
  robo::db::Conexao& b = banco();
  const qlonglong edoc =
      b.inserir("INSERT INTO MANAGER_EDOCS (DATA_HORA, STATUS, EMPRESA, NF_ESPECIE, NF_SERIE, NF_NUMERO, EMISSAO, "
                "TIPO_EMISSAO, PARAMETROS_EXTRAS) VALUES (datetime('now', 'localtime'), 2, 1, 'NFS', 'A', 771002, "
                "datetime('now', 'localtime'), 1, ?)",
                {QString("<xCidade>DEMOABRASFSP</xCidade><TipoEnvio>ASSINCRONO</TipoEnvio><TabCabecalho>NFS_GINFES_RPS"
                         "</TabCabecalho><TabRPS>NFS_GINFES_SERVICOS</TabRPS>")})
          .toLongLong();
  b.executar(
      "INSERT INTO NFS_GINFES_RPS (REGISTRO_EDOC, XML_NumeroRps, XML_SerieRps, XML_TipoRps, XML_DataEmissao, "
      "XML_NaturezaTributacao, XML_SituacaoNota, XML_OptanteSimplesNacional, XML_IncentivadorCultural, "
      "XML_CnpjPrestador, XML_InscricaoMunicipalPrestador, XML_CnpjTomador, XML_RazaoSocialTomador, "
      "XML_EnderecoTomador, XML_NumeroTomador, XML_BairroTomador, XML_CodigoCidadeTomador, XML_UfTomador, "
      "XML_CepTomador) VALUES (?, 771002, 'E', '1', '2024-01-15T10:30:00', '1', '1', '2', '2', ?, '12345', "
      "'98765432000198', 'CLIENTE DE TESTE LTDA', 'AVENIDA BRASIL', '200', 'JARDIM', '3550308', 'SP', '01002000')",
      {edoc, QString(testpki::kCnpjEmpresa)});
  b.executar("INSERT INTO NFS_GINFES_SERVICOS (REGISTRO_EDOC, XML_ValorServicos, XML_IssRetido, XML_ValorIss, "
             "XML_BaseCalculo, XML_AliquotaISS, XML_ValorLiquidoNfse, XML_CodigoItemListaServico, "
             "XML_DiscriminacaoServico, XML_CodigoCidadePrestacao) VALUES (?, 1000, '2', 50, 1000, 0.05, 1000, '01.07', "
             "'Suporte', '9999911')",
             {edoc});
  fb::writeFileAtomic(sim->scenarioFile(), "[servico:nfse-lote]\natraso=60000\nvezes=1\n");
  matarAposOEnvio("PROCESSAR_NFS=" + QString::number(edoc), "MANAGER_EDOC_LOG", "REGISTRO_eDOC", edoc);
  iniciar("REINICIALIZAR");
  EXPECT_EQ(aguardarFim("SELECT STATUS FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", edoc), "4")
      << robo->saida().toStdString();
  EXPECT_EQ(valor("SELECT NF_NUMERO FROM MANAGER_EDOCS WHERE REGISTRO_eDOC = ?", edoc), "5102");
  EXPECT_EQ(recebidas("EnviarLoteRpsEnvio"), 2) << "the RPS is not sent again";

  // Killed while the city held back the answer of the send that issued the note: the next start
  // sends a second lot, which the city refuses as already informed, and the note is queried by its
  // RPS. The robot never learnt the issuing lot's protocol: PROTOCOLO is not the refused lot's.
  const qlonglong perdida = inserirNFSe(771003);
  fb::writeFileAtomic(sim->scenarioFile(), "[servico:EnviarLoteRpsEnvio]\natraso=60000\nvezes=1\n");
  matarAoReceber("PROCESSAR_NFSE=" + QString::number(perdida), "EnviarLoteRpsEnvio", 500);
  EXPECT_EQ(valor("SELECT COUNT(*) FROM NFS_LOG WHERE REGISTRO_NFS = ? AND STATUS = 'ENVIAR XML'", perdida), "0");
  iniciar("REINICIALIZAR");
  EXPECT_EQ(aguardarFim("SELECT STATUS FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", perdida), "4")
      << robo->saida().toStdString();
  EXPECT_EQ(valor("SELECT NF_NUMERO FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", perdida), "5103");
  const QString recusado = valor("SELECT RETORNO_CONVERTIDO FROM NFS_LOG WHERE REGISTRO_NFS = ? AND STATUS = 'ENVIAR XML'", perdida);
  EXPECT_TRUE(recusado.contains("<Protocolo>")) << recusado.toStdString();
  EXPECT_EQ(valor("SELECT COALESCE(PROTOCOLO, '') FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", perdida), "");
  EXPECT_EQ(recebidas("EnviarLoteRpsEnvio"), 4);
  parar();
}

// A cancellation the city carried out while the program, killed, waited for its answer: the next
// start sends it again, the city answers that the note is cancelled already, and the query of the
// note settles it: the row ends as an undisturbed cancellation ends (STATUS 4 with the note's XML,
// the log row "NFS-e CANCELADA", the closing call with the verb).
TEST_F(ProcessoNFSe, ACancellationKilledInFlightEndsCancelledAfterTheRestart) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  proximoNumero("DEMOABRASFSP", 5201);
  const auto emitir = [&](int rps) {
    const qlonglong reg = inserirNFSe(rps);
    comando("PROCESSAR_NFSE=" + QString::number(reg));
    EXPECT_EQ(aguardarFim("SELECT STATUS FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", reg), "4") << robo->saida().toStdString();
    return reg;
  };
  const auto pedirCancelamento = [&](qlonglong reg) {
    return banco()
        .inserir("INSERT INTO NFS_CANCELAMENTOS (REGISTRO_NFS, EMPRESA, CHAVE_NFS) VALUES (?, 1, ?)",
                 {reg, valor("SELECT DOCUMENTO FROM NFS_CABECALHO WHERE REGISTRO_NFS = ?", reg)})
        .toLongLong();
  };
  // What a cancellation leaves: its row's STATUS and reply, the note's log rows after the issue's,
  // the closing calls.
  struct Fim {
    QString status, retorno;
    QStringList logs;
    int fechamentos = 0, erros = 0;
  };
  const auto fim = [&](qlonglong id, qlonglong reg) {
    Fim f;
    f.status = aguardarFim("SELECT STATUS FROM NFS_CANCELAMENTOS WHERE NFS_CANCELAMENTO = ?", id);
    f.retorno = valor("SELECT RETORNO FROM NFS_CANCELAMENTOS WHERE NFS_CANCELAMENTO = ?", id);
    const robo::db::Resultado r = banco().consultar(
        "SELECT STATUS FROM NFS_LOG WHERE REGISTRO_NFS = ? AND STATUS NOT IN ('GERAR XML TX2', 'ASSINAR XML', "
        "'ENVIAR XML', 'NFS-e AUTORIZADA') ORDER BY 1",
        {reg});
    for (int i = 0; i < r.tamanho(); ++i) f.logs << r.valor(i, 0).toString();
    // The closing call comes after the row is written.
    const auto fechamentos = [&](const char* comando) {
      return valor(QString("SELECT COUNT(*) FROM DEMO_SP_FINAL_NFE WHERE COMANDO = '") + comando +
                       "' AND REGISTRO_DOCUMENTO = ?",
                   id)
          .toInt();
    };
    esperar([&] { return fechamentos("CANCELAR_NFS") + fechamentos("ERRO_CANCELAR_NFS") > 0; }, 100);
    f.fechamentos = fechamentos("CANCELAR_NFS");
    f.erros = fechamentos("ERRO_CANCELAR_NFS");
    return f;
  };

  // Undisturbed.
  const qlonglong a = emitir(772001);
  const qlonglong idA = pedirCancelamento(a);
  comando("CANCELAR_NFS=" + QString::number(idA));
  const Fim esperado = fim(idA, a);
  ASSERT_EQ(esperado.status, "4") << robo->saida().toStdString();
  ASSERT_EQ(esperado.logs.join(", ").toStdString(), "NFS-e CANCELADA");
  ASSERT_EQ(esperado.fechamentos, 1);

  // Killed while the city's answer is held back; started again.
  const qlonglong b = emitir(772002);
  const qlonglong idB = pedirCancelamento(b);
  fb::writeFileAtomic(sim->scenarioFile(), "[servico:nfse-cancelamento]\natraso=6000\nvezes=1\n");
  matarAoReceber("CANCELAR_NFS=" + QString::number(idB), "CancelarNfseEnvio", 1000);
  iniciar("REINICIALIZAR");
  const Fim depois = fim(idB, b);
  EXPECT_EQ(depois.status, esperado.status) << depois.retorno.toStdString() << robo->saida().toStdString();
  EXPECT_EQ(depois.logs.join(", ").toStdString(), esperado.logs.join(", ").toStdString());
  EXPECT_EQ(depois.fechamentos, esperado.fechamentos);
  EXPECT_EQ(depois.erros, esperado.erros);
  EXPECT_TRUE(depois.retorno.contains("NfseCancelamento")) << depois.retorno.toStdString();
  EXPECT_EQ(recebidas("CancelarNfseEnvio"), 3) << "one cancellation sent again after the restart";
  parar();
}
