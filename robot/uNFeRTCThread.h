// The plain HTTP listener: a thread of its own that starts and stops an HTTP server on "Porta do
// Robo HTTP" when asked (it wakes on its event), keeps the upper-cased paths of the requests it
// receives in a list guarded by a lock, and answers each request with the queue sentence.
#pragma once

#include "robot/ServidorHttp.h"

#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace robo {

class TNFeRTCThread {
 public:
  // Commands longer than this cannot be recorded (NFE_ROBO_PENDENTES.COMANDO).
  static constexpr int kTamanhoMaximoComando = 100;

  TNFeRTCThread();
  ~TNFeRTCThread();
  TNFeRTCThread(const TNFeRTCThread&) = delete;
  TNFeRTCThread& operator=(const TNFeRTCThread&) = delete;

  void SetPorta(const QString& porta);
  void setPermitidos(const QStringList& ips) { servidor_.setPermitidos(ips); }
  // Asks the thread to listen and waits (at most a few seconds) for the outcome; raises the
  // server's error when it could not listen.
  void Iniciar();
  // Asks the thread to stop listening and waits until it did; requests in progress end first.
  void Parar();
  bool Ativo() const;

  // Moves the received paths to `destino` (appended) and empties the received list; the paths
  // refused for their length go to `recusados`.
  void TransferirComandos(QStringList& destino, QStringList& recusados);

  // The answer texts, with the date and time of the moment.
  static QString respostaNaFila();
  static QString respostaForaDaFila();

 private:
  void executar();

  ServidorHttp servidor_;
  mutable std::mutex mutex_;
  std::condition_variable evento_;
  std::condition_variable aplicado_;
  bool sinalizado_ = false;
  bool iniciar_ = false;
  bool terminar_ = false;
  long pedidoSeq_ = 0;     // start/stop requests
  long aplicadoSeq_ = 0;   // requests applied by the thread
  std::string erro_;
  quint16 porta_ = 5075;
  QStringList recebidos_;
  QStringList recusados_;
  std::thread thread_;
};

}  // namespace robo
