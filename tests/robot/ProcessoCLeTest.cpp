// The program killed without warning while a lot cover is under way, started again with
// REINICIALIZAR. Killed while its cover was printed (the authorised answer in the batch's log, the
// batch's row not yet written): the cover is not sent again, its key comes from that answer.
// Killed once the authority has taken the cover, its answer held back: the CL-e service has no
// query, so the cover is built and sent again; the batch's log held the first send before it left,
// and the second send says on the screen and in that log that the first one's answer was lost.
#include "ProcessoSimulador.h"

#include "tests/platform/NFeSample.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A print server on 127.0.0.1 that never answers once it holds its connections: a print started
// then waits for as long as the test wants. Until then every connection is closed as soon as it
// comes (the robot lists its printers when it is activated).
class ImpressoraParada {
 public:
  ImpressoraParada() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    porta_ = ntohs(a.sin_port);
    t_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fim_) {
          if (c >= 0) ::close(c);
          return;
        }
        if (c < 0) continue;
        std::lock_guard l(m_);
        if (reter_) retidas_.push_back(c);
        else ::close(c);
      }
    });
  }
  ~ImpressoraParada() {
    fim_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (t_.joinable()) t_.join();
    ::close(fd_);
    for (int c : retidas_) ::close(c);
  }
  QByteArray endereco() const { return "127.0.0.1:" + QByteArray::number(porta_); }
  void reter(bool sim) {
    std::lock_guard l(m_);
    reter_ = sim;
  }
  int retidas() {
    std::lock_guard l(m_);
    return static_cast<int>(retidas_.size());
  }

 private:
  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> fim_{false};
  std::mutex m_;
  bool reter_ = false;
  std::vector<int> retidas_;
  std::thread t_;
};

class ProcessoCLe : public ::testing::Test, protected RoboComSimulador {
 protected:
  void SetUp() override {
    prepararInstalacao({{".", "cleServidores"}});
    // The program prints through this server ("Emissão da DANFE Após Processamento" is on).
    qputenv("CUPS_SERVER", impressora.endereco());
  }
  void TearDown() override {
    encerrarInstalacao();
    qunsetenv("CUPS_SERVER");
  }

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

  ImpressoraParada impressora;
};

}  // namespace

TEST_F(ProcessoCLe, ACoverAuthorisedBeforeAKillIsNotSentAgainAndOneWhoseAnswerWasLostSaysSo) {
  iniciar("AUTO");
  usarCertificadoDaEmpresa();
  const QString perdida = "a capa anterior foi enviada e a resposta se perdeu: ";

  // Undisturbed, then asked again: a second cover, said before it leaves, naming the first.
  const qlonglong controle = lote(1);
  comando("PROCESSAR_CLE=" + QString::number(controle));
  ASSERT_TRUE(autorizado(controle)) << robo->saida().toStdString();
  const QString primeiraChave = chaveCLe(controle);
  comando("PROCESSAR_CLE=" + QString::number(controle));
  ASSERT_TRUE(esperar([&] { return chaveCLe(controle).size() == 44 && chaveCLe(controle) != primeiraChave; }))
      << robo->saida().toStdString();
  EXPECT_TRUE(robo->saida().contains(QString::number(controle) +
                                     " Capa de Lote enviada novamente: a capa deste lote já foi autorizada: chave " +
                                     primeiraChave))
      << robo->saida().toStdString();
  EXPECT_FALSE(robo->saida().contains(perdida)) << robo->saida().toStdString();
  EXPECT_FALSE(logs(controle).contains("Reenvio da Capa")) << logs(controle).join(", ").toStdString();

  // Killed while the authorised cover was printed, before the batch's row took its key.
  const qlonglong impresso = lote(2);
  impressora.reter(true);
  int antes = atendidas("enviCLe");
  comando("PROCESSAR_CLE=" + QString::number(impresso));
  ASSERT_TRUE(esperar([&] { return impressora.retidas() > 0; }, 50)) << robo->saida().toStdString();
  matar();
  impressora.reter(false);
  const robo::db::Resultado autorizada = banco().consultar(
      "SELECT REGISTRO_CLE_ERRO, CONTEUDO FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? AND STATUS = 'CL-e Autorizada'",
      {impresso});
  ASSERT_EQ(autorizada.tamanho(), 1) << logs(impresso).join(", ").toStdString();
  const QString resposta = autorizada.valor(0, "CONTEUDO").toString();
  const QString chave = resposta.section("<chvCLe>", 1).section("</chvCLe>", 0, 0);
  ASSERT_EQ(chave.size(), 44) << resposta.toStdString();
  EXPECT_TRUE(chaveCLe(impresso).isEmpty());

  iniciar("REINICIALIZAR");
  ASSERT_TRUE(autorizado(impresso)) << robo->saida().toStdString();
  EXPECT_EQ(chaveCLe(impresso), chave);
  EXPECT_EQ(valor("SELECT MENSAGEM_RETORNO FROM NFE_CAPAS_LOTES WHERE NFE_CAPA_LOTE = ?", impresso), "CL-e autorizada");
  EXPECT_EQ(atendidas("enviCLe"), antes + 1);
  EXPECT_TRUE(robo->saida().contains(QString::number(impresso) +
                                     " Capa de Lote não enviada de novo: a capa deste lote já foi autorizada: chave " +
                                     chave + " (NFE_CLE_LOG " +
                                     robo::db::textoNumero(autorizada.valor(0, "REGISTRO_CLE_ERRO")) + ")"))
      << robo->saida().toStdString();
  EXPECT_FALSE(robo->saida().contains(perdida)) << robo->saida().toStdString();
  // The print the kill cut short is made again, and the PDF is named by that key.
  EXPECT_TRUE(esperar([&] {
    return std::filesystem::exists(home.path() / "XmlDestinatario" /
                                   (chave.toStdString() + "-" + std::to_string(impresso) + "-cle.pdf"));
  }));

  // Killed once the authority has authorised the cover, its answer held back.
  const qlonglong n = lote(3);
  fb::writeFileAtomic(sim->scenarioFile(), "[servico:cle-cadastro]\natraso=6000\nvezes=1\n");
  antes = atendidas("enviCLe");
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
  EXPECT_TRUE(robo->saida().contains(QString::number(n) + " Capa de Lote enviada novamente: " + perdida + primeiro))
      << primeiro.toStdString() << "\n" << robo->saida().toStdString();
  const QStringList l = logs(n);
  EXPECT_EQ(l.mid(l.indexOf("Reenvio da Capa"), 3).join(", ").toStdString(),
            "Reenvio da Capa, Envio da Capa, CL-e Autorizada")
      << l.join(", ").toStdString();
  EXPECT_EQ(coluna("SELECT MENSAGEM FROM NFE_CLE_LOG WHERE NFE_CAPA_LOTE = ? AND STATUS = 'Reenvio da Capa'", {n})
                .join("|")
                .toStdString(),
            (perdida + primeiro + "; a capa autorizada nesse envio, se houve, fica sem uso na SEFAZ").toStdString());
  parar();
}
