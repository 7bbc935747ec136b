// 10,000 distinct HTTP commands from a load generator on loopback: how many requests per second
// the robot accepts, and that every one of them is recorded in NFE_ROBO_PENDENTES and run.
#include "common/Paths.h"
#include "robot/db/Conexao.h"
#include "tests/robot/ProcessoRobo.h"

#include <QRegularExpression>
#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

// A keep-alive HTTP/1.1 client on one connection.
class Conexao {
 public:
  explicit Conexao(quint16 porta) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Conexao() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // True when the answer was the queue sentence.
  bool get(const QByteArray& caminho) {
    const QByteArray pedido = "GET " + caminho + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, pedido.constData(), static_cast<size_t>(pedido.size()), MSG_NOSIGNAL) != pedido.size()) return false;
    for (;;) {
      const qsizetype fim = buf_.indexOf("\r\n\r\n");
      if (fim >= 0) {
        const qsizetype p = buf_.toLower().indexOf("content-length:");
        if (p >= 0 && p < fim) {
          const qsizetype q = buf_.indexOf("\r\n", p);
          const int tamanho = buf_.mid(p + 15, q - p - 15).trimmed().toInt();
          if (buf_.size() >= fim + 4 + tamanho) {
            const bool aceito = buf_.mid(fim + 4, tamanho).startsWith("Registro entrou");
            buf_.remove(0, fim + 4 + tamanho);
            return aceito;
          }
        }
      }
      char b[8192];
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return false;
      buf_.append(b, static_cast<qsizetype>(n));
    }
  }

 private:
  int fd_ = -1;
  QByteArray buf_;
};

int contarPendentes(const std::filesystem::path& banco) {
  robo::db::Conexao c("bench-leitura");
  robo::db::ParametrosConexao p;
  p.banco = QString::fromStdString(banco.string());
  c.configurar(p);
  c.abrir();
  return c.consultar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES").valor(0, 0).toInt();
}

void BM_ComandosHttp(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const int clientes = 8;
  for (auto _ : state) {
    TempDir home;
    const quint16 porta = portaLivre(), portaHttp = portaLivre();
    ProcessoRobo robo(home.path());
    robo.configurar({{"Edit14", std::to_string(porta)}, {"Edit21", std::to_string(portaHttp)}});
    robo.iniciar({"AUTO"});
    if (!robo.esperar("Programa Ativado aguardando chamada para processamento")) {
      state.SkipWithError("the robot did not start");
      return;
    }
    std::atomic<int> proximo{1}, aceitos{0};
    const auto inicio = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clientes; ++t)
      threads.emplace_back([&] {
        Conexao c(portaHttp);
        for (int n = proximo++; n <= total && c.ok(); n = proximo++)
          if (c.get("/TESTAR_ROBO=" + QByteArray::number(n))) ++aceitos;
      });
    for (auto& t : threads) t.join();
    const double segundosAceite = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();

    // Every command recorded and run: one test line per number, no row left behind.
    const QRegularExpression linha("^COMANDO DE TESTE ACEITO: (\\d+)$", QRegularExpression::MultilineOption);
    std::set<int> rodaram;
    auto contar = [&] {
      rodaram.clear();
      for (auto it = linha.globalMatch(robo.saida()); it.hasNext();) rodaram.insert(it.next().captured(1).toInt());
      return static_cast<int>(rodaram.size());
    };
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (contar() < total && std::chrono::steady_clock::now() < limite) robo.ler(500);
    const double segundosTotal = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    const int restantes = contarPendentes(home / "fiscobot.db");
    robo.sinal(SIGTERM);
    robo.terminar();
    if (aceitos != total || static_cast<int>(rodaram.size()) != total || restantes != 0) {
      state.SkipWithError(("accepted " + std::to_string(aceitos) + ", ran " + std::to_string(rodaram.size()) +
                           ", rows left " + std::to_string(restantes))
                              .c_str());
      return;
    }
    state.counters["aceitos_por_segundo"] = total / segundosAceite;
    state.counters["segundos_ate_todos_rodarem"] = segundosTotal;
    state.SetIterationTime(segundosAceite);
  }
}

}  // namespace

BENCHMARK(BM_ComandosHttp)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
