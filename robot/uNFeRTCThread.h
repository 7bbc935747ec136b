// The plain HTTP listener: a thread of its own that starts and stops an HTTP server on "Porta do
// Robo HTTP" when asked (it wakes on its event). Each complete request whose path is a command
// waits, without holding a server thread, until the intake has recorded it (answered with the
// queue sentence) or could not (answered with the not-queued sentence); any other request is
// answered as not queued at once and hands nothing over.
#pragma once

#include "robot/ServidorHttp.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace robo {

class TNFeRTCThread {
 public:
  // Commands longer than this cannot be recorded (NFE_ROBO_PENDENTES.COMANDO).
  static constexpr int kTamanhoMaximoComando = 100;

  // A received command waiting for the intake: its upper-cased path and the command it stands
  // for. It is answered once, by the intake or, when it waits too long or the listener stops,
  // as not queued.
  struct Entrada {
    QString caminho;
    QString comando;
    std::shared_ptr<RespostaAdiada> resposta;
    std::chrono::steady_clock::time_point chegada;
    bool tomada = false;      // taken by the intake
    bool respondida = false;
  };
  using Entradas = std::vector<std::shared_ptr<Entrada>>;

  // A path refused at its arrival, or a command that waited too long for the intake.
  struct Recusa {
    QString motivo;
    QString caminho;     // upper-cased
    QString cliente;     // the client's address
    bool desconhecido;   // the path stands for no command
  };

  TNFeRTCThread();
  ~TNFeRTCThread();
  TNFeRTCThread(const TNFeRTCThread&) = delete;
  TNFeRTCThread& operator=(const TNFeRTCThread&) = delete;

  void SetPorta(const QString& porta);
  void setPermitidos(const QStringList& ips) { servidor_.setPermitidos(ips); }
  void setLimites(int prazoPedidoSegundos, unsigned int conexoesPorEndereco) {
    servidor_.setLimites(prazoPedidoSegundos, conexoesPorEndereco);
  }
  // Asks the thread to listen and waits (at most a few seconds) for the outcome; raises the
  // server's error when it could not listen. Commands are accepted again.
  void Iniciar();
  // Asks the thread to stop listening and waits until it did; requests still waiting are
  // answered as not queued first.
  void Parar();
  bool Ativo() const;

  // Moves the received commands that wait for the intake to `destino` (appended), marking them
  // taken; the paths refused since the last call go to `recusados` (appended).
  void TransferirComandos(Entradas& destino, std::vector<Recusa>& recusados);
  // Answers a taken command: recorded ("entrou na fila") or not. False when it had its answer
  // already (it waited too long, or a stop released it), in which case nothing is to be kept.
  bool Responder(const std::shared_ptr<Entrada>& e, bool gravada);
  // Whether a taken command is still waiting for the intake's answer.
  bool Aguardando(const std::shared_ptr<Entrada>& e) const;
  // From now on commands are refused (not queued) until Iniciar; the commands taken and not yet
  // answered are answered as not queued.
  void EncerrarRecepcao();
  // How many received commands wait for the intake.
  std::size_t ComandosAguardando() const;

  // Called on a server thread when a command arrives (wakes the intake).
  std::function<void()> aoReceber;
  // How long a received command waits for the intake before it is answered as not queued.
  int tempoEsperaMs = 30000;

  // The command a path stands for: what follows the path's leading "/", trimmed, when that is a
  // command the dispatcher runs (uComandoRobo.h); empty for anything else.
  static QString comandoDoCaminho(const QString& caminhoMaiusculo);

  // The answer texts, with the date and time of the moment.
  static QString respostaNaFila();
  static QString respostaForaDaFila();

 private:
  void executar();
  std::optional<RespostaHttp> receber(const PedidoHttp& p, const std::shared_ptr<RespostaAdiada>& resposta);
  void responderLocked(Entrada& e, bool gravada);
  void expirar();

  ServidorHttp servidor_;
  mutable std::mutex mutex_;
  std::condition_variable evento_;
  std::condition_variable aplicado_;
  bool sinalizado_ = false;
  bool iniciar_ = false;
  bool terminar_ = false;
  bool recebendo_ = true;
  long pedidoSeq_ = 0;     // start/stop requests
  long aplicadoSeq_ = 0;   // requests applied by the thread
  std::exception_ptr erro_;  // of the last request applied
  quint16 porta_ = 5075;
  Entradas recebidos_;     // waiting for the intake
  Entradas tomadas_;       // taken by the intake, not yet answered
  std::vector<Recusa> recusados_;
  std::thread thread_;
};

}  // namespace robo
