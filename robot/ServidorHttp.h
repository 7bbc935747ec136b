// A small HTTP server on its own threads, for the robot's two listeners: it enforces a maximum
// size of the request head (request line and headers), a maximum body size, the list of client
// addresses that may connect, a limit of connections from one address and a deadline for
// receiving each request whole, and hands each complete request to a handler.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <list>
#include <set>
#include <stdexcept>
#include <thread>

struct MHD_Connection;
struct MHD_Daemon;

namespace robo {

struct PedidoHttp {
  QByteArray metodo;
  QByteArray caminho;  // the request path, percent-decoded but for "%00" (kept as written), without the query
  QByteArray corpo;
  QString cliente;     // the client's IP address
};

struct RespostaHttp {
  int status = 200;
  QByteArray corpo;
  QByteArray tipo = "text/plain; charset=utf-8";
};

// The answer to a request that is given later, from any thread. While it waits the request holds
// no server thread (its connection is set aside), so many requests may wait at once.
class RespostaAdiada {
 public:
  // Sends the answer; false when the request has its answer already or its connection is gone.
  bool responder(const RespostaHttp& r);

 private:
  friend struct ChamadasMhd;
  friend class ServidorHttp;

  std::mutex mutex_;
  MHD_Connection* conexao_ = nullptr;
  bool suspensa_ = false;
  bool respondida_ = false;
  bool encerrada_ = false;
  std::optional<RespostaHttp> resposta_;
};

// A port that could not be listened on: the port, and the cause in Portuguese with what to do.
class ErroEscuta : public std::runtime_error {
 public:
  ErroEscuta(quint16 porta, const QString& causa)
      : std::runtime_error(("Não foi possível escutar na porta " + QString::number(porta) + ": " + causa).toStdString()),
        porta_(porta),
        causa_(causa) {}
  quint16 porta() const { return porta_; }
  const QString& causa() const { return causa_; }
  // The cause of the system's error `numero` (errno) of a bind or listen.
  static QString causaDoSistema(int numero);

 private:
  quint16 porta_;
  QString causa_;
};

class ServidorHttp {
 public:
  enum class Modo { PoolDeThreads, ThreadPorConexao };

  ServidorHttp(std::size_t limiteCabecalho, Modo modo, int tempoLimiteSegundos = 120);
  ~ServidorHttp();
  ServidorHttp(const ServidorHttp&) = delete;
  ServidorHttp& operator=(const ServidorHttp&) = delete;

  // Starts listening on every IPv4 interface; raises ErroEscuta with the cause when it cannot.
  // The port is held exclusively: a second server on the same port is refused.
  void iniciar(quint16 porta);
  // Stops listening and waits for the requests in progress to end; a request still waiting for
  // its later answer gets `respostaAoParar`.
  void parar();
  bool ativo() const;
  quint16 porta() const { return porta_; }

  // Client addresses allowed to connect; an empty list allows any.
  void setPermitidos(const QStringList& ips);
  bool permitido(const QString& ip) const;

  // Taken at the next start. A connection must deliver each request whole (head and body) within
  // `prazoPedidoSegundos` of its opening or of the end of its previous request, else it is closed
  // without an answer; a request once complete is not hurried (its answer may wait). At most
  // `conexoesPorEndereco` connections from one client address are open at once: one more is
  // closed as soon as it is accepted. So a client that trickles its requests, or opens
  // connections without end, cannot hold the server shut for the others.
  void setLimites(int prazoPedidoSegundos, unsigned int conexoesPorEndereco);
  static constexpr int kPrazoPedidoPadrao = 30;
  static constexpr unsigned int kConexoesPorEnderecoPadrao = 64;

  // Called on a server thread with the complete request; its answer is sent.
  std::function<RespostaHttp(const PedidoHttp&)> tratador;
  // In place of `tratador`: called on a server thread with the complete request; an answer
  // returned is sent at once, otherwise the request waits until `resposta` is given it.
  std::function<std::optional<RespostaHttp>(const PedidoHttp&, const std::shared_ptr<RespostaAdiada>& resposta)>
      tratadorAdiavel;
  std::function<RespostaHttp()> respostaAoParar = [] {
    return RespostaHttp{503, "Service Unavailable", "text/plain; charset=utf-8"};
  };
  std::size_t limiteCorpo = 1 << 20;
  std::size_t limiteCabecalho() const { return limiteCabecalho_; }

 private:
  friend struct ChamadasMhd;
  // An open connection, from its opening to its closing (the library's connection notices).
  struct Conexao {
    int fd = -1;
    // While its current request is not complete: when it must be, and its place in `recebendo_`.
    bool recebendo = false;
    std::chrono::steady_clock::time_point prazo;
    std::list<Conexao*>::iterator posicao;
  };
  void esquecer(const std::shared_ptr<RespostaAdiada>& r);
  void comecou();
  void terminou();
  void esperarPedido(Conexao& c);
  void pedidoRecebido(Conexao& c);
  void conexaoFechada(Conexao& c);
  void vigiarPrazos();

  std::size_t limiteCabecalho_;
  Modo modo_;
  int tempoLimite_;
  std::atomic<MHD_Daemon*> daemon_{nullptr};
  std::atomic<quint16> porta_{0};
  std::atomic<bool> parando_{false};
  std::mutex mutexAdiadas_;
  std::condition_variable adiadasVazias_;
  std::set<std::shared_ptr<RespostaAdiada>> adiadas_;
  int emCurso_ = 0;  // requests between their head and the end of their answer (mutexAdiadas_)
  mutable std::mutex mutexPermitidos_;
  QStringList permitidos_;

  int prazoPedidoSegundos_ = kPrazoPedidoPadrao;
  unsigned int conexoesPorEndereco_ = kConexoesPorEnderecoPadrao;
  std::chrono::milliseconds prazoEmVigor_{kPrazoPedidoPadrao * 1000};
  std::mutex mutexConexoes_;
  std::condition_variable prazosMudaram_;
  // The connections whose current request is not complete, in the order their deadlines fall due
  // (every deadline is set the same time ahead of the moment it is set).
  std::list<Conexao*> recebendo_;
  bool vigiando_ = false;
  std::thread vigia_;
};

}  // namespace robo
