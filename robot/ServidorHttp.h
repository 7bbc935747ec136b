// A small HTTP server on its own threads, for the robot's two listeners: it enforces a maximum
// size of the request head (request line and headers), a maximum body size and the list of
// client addresses that may connect, and hands each complete request to a handler.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

struct MHD_Daemon;

namespace robo {

struct PedidoHttp {
  QByteArray metodo;
  QByteArray caminho;  // the request path, percent-decoded, without the query
  QByteArray corpo;
  QString cliente;     // the client's IP address
};

struct RespostaHttp {
  int status = 200;
  QByteArray corpo;
  QByteArray tipo = "text/plain; charset=utf-8";
};

class ServidorHttp {
 public:
  enum class Modo { PoolDeThreads, ThreadPorConexao };

  ServidorHttp(std::size_t limiteCabecalho, Modo modo, int tempoLimiteSegundos = 120);
  ~ServidorHttp();
  ServidorHttp(const ServidorHttp&) = delete;
  ServidorHttp& operator=(const ServidorHttp&) = delete;

  // Starts listening on every IPv4 interface; raises std::runtime_error when it cannot.
  void iniciar(quint16 porta);
  // Stops listening and waits for the requests in progress to end.
  void parar();
  bool ativo() const;
  quint16 porta() const { return porta_; }

  // Client addresses allowed to connect; an empty list allows any.
  void setPermitidos(const QStringList& ips);
  bool permitido(const QString& ip) const;

  // Called on a server thread once the request head has arrived, before the body.
  std::function<void(const PedidoHttp&)> aoReceberCabecalho;
  // Called on a server thread with the complete request; its answer is sent.
  std::function<RespostaHttp(const PedidoHttp&)> tratador;
  std::size_t limiteCorpo = 1 << 20;
  std::size_t limiteCabecalho() const { return limiteCabecalho_; }

 private:
  friend struct ChamadasMhd;

  std::size_t limiteCabecalho_;
  Modo modo_;
  int tempoLimite_;
  std::atomic<MHD_Daemon*> daemon_{nullptr};
  std::atomic<quint16> porta_{0};
  mutable std::mutex mutexPermitidos_;
  QStringList permitidos_;
};

}  // namespace robo
