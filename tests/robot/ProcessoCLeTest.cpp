// The program killed without warning once the authority has taken a lot cover (its answer held
// back), started again with REINICIALIZAR: the CL-e service has no query, so the cover is built and
// sent again; the batch's log held the first send before it left, and the second send says on the
// screen and in that log that the first one's answer was lost.
#include "ProcessoSimulador.h"

#include "tests/platform/NFeSample.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

class ProcessoCLe : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override { prepararInstalacao({{".", "cleServidores"}}); }
  void TearDown() override { encerrarInstalacao(); }

  // A road batch of the company carried by the demo's carrier, with two NF-e keys.
  qlonglong lote(int n) {
    const QVariant numero = banco().inserir(
        "INSERT INTO NFE_CAPAS_LOTES (EMPRESA, TRANSPORTADORA, UF_ORIGEM, UF_DESTINO, MODALIDADE_TRANSPORTADORA) "
        "VALUES (1, '2', 'SP', 'RJ', 1)");
    banco().executar("INSERT INTO NFE_CAPAS_LOTES_TRANSPORTADORAS (NFE_CAPA_LOTE, PLACA_VEICULO, UF_VEICULO) "
                     "VALUES (?, 'ABC1234', 'SP')",
                     {numero});
    for (int i = 0; i < 2; ++i)
      banco().executar("INSERT INTO NFE_CAPAS_LOTES_CHAVES (NFE_CAPA_LOTE, CHAVE_NFE) VALUES (?, ?)",
                       {numero, QString::fromStdString(nfesample::accessKey(testpki::kCnpjEmpresa, 7000 + 10 * n + i))});
    return numero.toLongLong();
  }
  QString chaveCLe(qlonglong n) { return valor("SELECT CHAVE_CLE FROM NFE_CAPAS_LOTES WHERE NFE_CAPA_LOTE = ?", n); }
  bool autorizado(qlonglong n) {
    return esperar([&] { return chaveCLe(n).size() == 44; });
  }
  QStringList logs(qlonglong n) {
    return coluna("SELECT STATUS FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? ORDER BY REGISTRO_CLE_ERRO", {n});
  }
};

}  // namespace

TEST_F(ProcessoCLe, ACoverSentAgainAfterItsAnswerWasLostSaysSo) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const QString aviso = "a capa anterior foi enviada e a resposta se perdeu: ";

  // Undisturbed, and sent again after its answer came: no warning.
  const qlonglong controle = lote(1);
  comando("PROCESSAR_CLE=" + QString::number(controle));
  ASSERT_TRUE(autorizado(controle)) << robo->saida().toStdString();
  const QString primeiraChave = chaveCLe(controle);
  banco().executar("UPDATE NFE_CAPAS_LOTES SET CHAVE_CLE = NULL WHERE NFE_CAPA_LOTE = ?", {controle});
  comando("PROCESSAR_CLE=" + QString::number(controle));
  ASSERT_TRUE(autorizado(controle)) << robo->saida().toStdString();
  EXPECT_NE(chaveCLe(controle), primeiraChave);
  EXPECT_FALSE(robo->saida().contains(aviso)) << robo->saida().toStdString();
  EXPECT_FALSE(logs(controle).contains("Reenvio da Capa")) << logs(controle).join(", ").toStdString();

  // Killed once the authority has authorised the cover, its answer held back.
  const qlonglong n = lote(2);
  fb::writeFileAtomic(sim->scenarioFile(), "[servico:cle-cadastro]\natraso=6000\nvezes=1\n");
  const int antes = atendidas("enviCLe");
  comando("PROCESSAR_CLE=" + QString::number(n));
  ASSERT_TRUE(esperar([&] { return atendidas("enviCLe") == antes + 1; }, 100)) << robo->saida().toStdString();
  matar();
  // The send was in the batch's log before it left, the cover with it.
  const robo::db::Resultado envio = banco().consultar(
      "SELECT REGISTRO_CLE_ERRO, DATA_HORA, STATUS, CONTEUDO FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? "
      "ORDER BY REGISTRO_CLE_ERRO DESC",
      {n});
  ASSERT_FALSE(envio.vazio());
  EXPECT_EQ(envio.valor(0, "STATUS").toString().toStdString(), "Envio da Capa");
  EXPECT_TRUE(envio.valor(0, "CONTEUDO").toString().contains("<chvAcesso>")) << envio.valor(0, "CONTEUDO").toString().toStdString();
  EXPECT_TRUE(chaveCLe(n).isEmpty());

  iniciar("REINICIALIZAR");
  ASSERT_TRUE(autorizado(n)) << robo->saida().toStdString();
  // Two covers at the authority for one batch; the second send names the first.
  EXPECT_EQ(atendidas("enviCLe"), antes + 2);
  const QString primeiro = "envio de " + envio.valor(0, "DATA_HORA").toDateTime().toString("dd/MM/yyyy hh:mm:ss") +
                           " (NFE_CLE_LOG " + robo::db::textoNumero(envio.valor(0, "REGISTRO_CLE_ERRO")) + ")";
  EXPECT_TRUE(robo->saida().contains(QString::number(n) + " Capa de Lote enviada novamente: " + aviso + primeiro))
      << primeiro.toStdString() << "\n" << robo->saida().toStdString();
  const QStringList l = logs(n);
  EXPECT_EQ(l.mid(l.indexOf("Reenvio da Capa"), 3).join(", ").toStdString(),
            "Reenvio da Capa, Envio da Capa, CL-e Autorizada")
      << l.join(", ").toStdString();
  EXPECT_EQ(coluna("SELECT MENSAGEM FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? AND STATUS = 'Reenvio da Capa'", {n})
                .join("|")
                .toStdString(),
            (aviso + primeiro + "; a capa autorizada nesse envio, se houve, fica sem uso na SEFAZ").toStdString());
  parar();
}
