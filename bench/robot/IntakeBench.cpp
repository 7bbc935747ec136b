// 10,000 and 100,000 distinct HTTP commands from a load generator on loopback: how many commands
// per second the robot answers as queued (an answer "entrou na fila" comes only once the command's
// row is committed, so these are answered-and-recorded commands), how many it runs to their end per
// second, how long one answer takes on an idle robot, and the robot's resident memory once started
// and after the commands (what the robot keeps per command shows as the difference). Every command
// must be recorded and run, and no row may be left behind.
#include "common/Paths.h"
#include "robot/db/Conexao.h"
#include "tests/robot/ProcessoRobo.h"

#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Relogio = std::chrono::steady_clock;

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

// The resident memory of a process, in MB (VmRSS of /proc/<pid>/status).
double residenteMb(qint64 pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind("VmRSS:", 0) == 0) return std::stod(linha.substr(6)) / 1024.0;
  return 0;
}

int contarPendentes(const std::filesystem::path& banco) {
  robo::db::Conexao c("bench-leitura");
  robo::db::ParametrosConexao p;
  p.banco = QString::fromStdString(banco.string());
  c.configurar(p);
  c.abrir();
  return c.consultar("SELECT COUNT(*) FROM NFE_ROBO_PENDENTES").valor(0, 0).toInt();
}

// Counts the robot's "command ran" lines as its output arrives, reading each byte once.
class ContadorExecucoes {
 public:
  explicit ContadorExecucoes(QProcess& p) : p_(p) {}
  int ler(int ms) {
    p_.waitForReadyRead(ms);
    resto_ += p_.readAll();
    const qsizetype fim = resto_.lastIndexOf('\n');
    if (fim < 0) return n_;
    n_ += static_cast<int>(QByteArrayView(resto_.constData(), fim).count("COMANDO DE TESTE ACEITO: "));
    resto_.remove(0, fim + 1);
    return n_;
  }
  int total() const { return n_; }

 private:
  QProcess& p_;
  QByteArray resto_;
  int n_ = 0;
};

void BM_ComandosHttp(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  const int clientes = 32;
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
    ContadorExecucoes execucoes(robo.processo());
    robo.ler(500);
    const double rssInicio = residenteMb(robo.processo().processId());
    std::atomic<int> proximo{1}, aceitos{0};
    const auto inicio = Relogio::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clientes; ++t)
      threads.emplace_back([&] {
        Conexao c(portaHttp);
        for (int n = proximo++; n <= total && c.ok(); n = proximo++)
          if (c.get("/TESTAR_ROBO=" + QByteArray::number(n))) ++aceitos;
      });
    // The robot's output is read meanwhile, so that its pipe never fills up.
    std::atomic<bool> respondidos{false};
    std::thread espera([&] {
      for (auto& t : threads) t.join();
      respondidos = true;
    });
    while (!respondidos) execucoes.ler(50);
    espera.join();
    const double segundosAceite = std::chrono::duration<double>(Relogio::now() - inicio).count();

    const auto limite = Relogio::now() + std::chrono::minutes(total / 1000 + 5);
    while (execucoes.total() < total && Relogio::now() < limite) execucoes.ler(200);
    const double segundosExecucao = std::chrono::duration<double>(Relogio::now() - inicio).count();

    // One answer on an idle robot: sequential requests on one connection, the median.
    std::vector<double> latencias;
    {
      Conexao c(portaHttp);
      for (int i = 1; i <= 101 && c.ok(); ++i) {
        const auto t0 = Relogio::now();
        if (!c.get("/TESTAR_ROBO=" + QByteArray::number(total + i))) break;
        latencias.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
        execucoes.ler(0);
      }
    }
    while (execucoes.total() < total + static_cast<int>(latencias.size()) && Relogio::now() < limite) execucoes.ler(200);
    const double rssFim = residenteMb(robo.processo().processId());
    // A command's row leaves the pending table just after its output line: the count waits (bounded)
    // for the last deletions, so that only a row really left behind is reported.
    int restantes = contarPendentes(home / "fiscobot.db");
    for (const auto fim = Relogio::now() + std::chrono::seconds(10); restantes != 0 && Relogio::now() < fim;) {
      execucoes.ler(100);
      restantes = contarPendentes(home / "fiscobot.db");
    }
    robo.sinal(SIGTERM);
    robo.terminar();
    if (aceitos != total || execucoes.total() != total + static_cast<int>(latencias.size()) || latencias.size() != 101 ||
        restantes != 0) {
      state.SkipWithError(("accepted " + std::to_string(aceitos) + ", ran " + std::to_string(execucoes.total()) +
                           ", rows left " + std::to_string(restantes))
                              .c_str());
      return;
    }
    std::nth_element(latencias.begin(), latencias.begin() + 50, latencias.end());
    state.counters["respondidos_e_gravados_por_segundo"] = total / segundosAceite;
    state.counters["executados_por_segundo"] = total / segundosExecucao;
    state.counters["latencia_de_uma_resposta_ms"] = latencias[50];
    state.counters["rss_inicio_mb"] = rssInicio;
    state.counters["rss_fim_mb"] = rssFim;
    state.SetIterationTime(segundosAceite);
  }
}

}  // namespace

BENCHMARK(BM_ComandosHttp)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
