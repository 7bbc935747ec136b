/*
 * Takes commands from HTTP requests and holds each one, with its reply object, until the intake
 * says whether it was recorded. A server thread puts an entry in recebidos_ through receber,
 * TransferirComandos hands it to the intake and keeps it in tomadas_, and Responder sends the
 * reply. The object's own thread runs executar, which starts and stops the server on request and
 * expires entries that were not taken. mutex_ guards the lists, flags and request counters these
 * threads share.
 */
#include "robot/uNFeRTCThread.h"

#include "robot/LogsRobo.h"
#include "robot/uComandoRobo.h"

#include <QStringDecoder>

#include <stdexcept>

namespace robo {

QString TNFeRTCThread::comandoDoCaminho(const QString& caminho) {
  // The command stands right after the path's one "/": a path with any other "/" (before it,
  // inside it or after it) is no command.
  if (!caminho.startsWith('/')) return QString();
  const QString comando = caminho.mid(1).trimmed();
  return interpretarComando(comando) ? comando : QString();
}

TNFeRTCThread::TNFeRTCThread() : servidor_(1600, ServidorHttp::Modo::PoolDeThreads, 30) {
  servidor_.tratadorAdiavel = [this](const PedidoHttp& p, const std::shared_ptr<RespostaAdiada>& r) {
    return receber(p, r);
  };
  servidor_.respostaAoParar = [] { return RespostaHttp{200, respostaForaDaFila().toUtf8(), "text/plain; charset=utf-8"}; };
  thread_ = std::thread([this] { executar(); });
}

TNFeRTCThread::~TNFeRTCThread() {
  {
    std::lock_guard lock(mutex_);
    terminar_ = true;
    sinalizado_ = true;
  }
  evento_.notify_all();
  // The join comes before the server is stopped, since executar could otherwise still start it.
  // Once terminar_ is set, executar returns without applying a pending request, so the stop is
  // made here.
  if (thread_.joinable()) thread_.join();
  EncerrarRecepcao();
  servidor_.parar();
}

QString TNFeRTCThread::respostaNaFila() {
  return "Registro entrou na fila de processamento do Robo NF-e: " + dataHoraLog();
}

QString TNFeRTCThread::respostaForaDaFila() {
  return "Registro não entrou na fila de processamento do Robo NF-e: " + dataHoraLog();
}

std::optional<RespostaHttp> TNFeRTCThread::receber(const PedidoHttp& p, const std::shared_ptr<RespostaAdiada>& resposta) {
  auto foraDaFila = [] { return RespostaHttp{200, respostaForaDaFila().toUtf8(), "text/plain; charset=utf-8"}; };
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The conversion to QString does the decoding, so hasError below has its result. Bytes that are
  // not valid UTF-8 count as no command, and upper-casing makes the letter case sent irrelevant.
  const QString caminho = QString(utf8(p.caminho)).toUpper();
  const QString comando = utf8.hasError() ? QString() : comandoDoCaminho(caminho);
  std::function<void()> despertar;
  {
    std::lock_guard lock(mutex_);
    if (comando.isEmpty()) {
      recusados_.push_back({"não é um comando", caminho, p.cliente, true});
      return foraDaFila();
    }
    if (comando.size() > kTamanhoMaximoComando) {
      const QString motivo = "mais de " + QString::number(kTamanhoMaximoComando) + " caracteres";
      recusados_.push_back({motivo, caminho, p.cliente, false});
      return foraDaFila();
    }
    if (!recebendo_) return foraDaFila();
    auto e = std::make_shared<Entrada>();
    e->caminho = caminho;
    e->comando = comando;
    e->resposta = resposta;
    e->chegada = std::chrono::steady_clock::now();
    recebidos_.push_back(std::move(e));
    despertar = aoReceber;
  }
  // Called after the lock is released, so the callback may itself call TransferirComandos, which
  // takes the same mutex_.
  if (despertar) despertar();
  return std::nullopt;
}

// The caller holds mutex_ and passes an entry not yet answered: the reply object is released here,
// and a second call would use a null pointer. Both outcomes go out as HTTP 200, so only the text
// tells them apart.
void TNFeRTCThread::responderLocked(Entrada& e, bool gravada) {
  e.respondida = true;
  e.resposta->responder({200, (gravada ? respostaNaFila() : respostaForaDaFila()).toUtf8(), "text/plain; charset=utf-8"});
  e.resposta.reset();
}

bool TNFeRTCThread::Responder(const std::shared_ptr<Entrada>& e, bool gravada) {
  std::lock_guard lock(mutex_);
  if (e->respondida) return false;
  responderLocked(*e, gravada);
  std::erase(tomadas_, e);
  return true;
}

bool TNFeRTCThread::Aguardando(const std::shared_ptr<Entrada>& e) const {
  std::lock_guard lock(mutex_);
  return !e->respondida;
}

void TNFeRTCThread::EncerrarRecepcao() {
  std::lock_guard lock(mutex_);
  recebendo_ = false;
  for (const auto& e : tomadas_)
    if (!e->respondida) responderLocked(*e, false);
  tomadas_.clear();
}

std::size_t TNFeRTCThread::ComandosAguardando() const {
  std::lock_guard lock(mutex_);
  return recebidos_.size();
}

// Entries in tomadas_ have no time limit here. With tempoEsperaMs at 30000, an entry that arrived
// at second 10 is dropped by the first pass at second 40 or later.
void TNFeRTCThread::expirar() {
  // Under the lock: what waited too long for the intake is answered as not queued and dropped.
  const auto limite = std::chrono::steady_clock::now() - std::chrono::milliseconds(tempoEsperaMs);
  std::erase_if(recebidos_, [&](const std::shared_ptr<Entrada>& e) {
    if (e->chegada > limite) return false;
    responderLocked(*e, false);
    recusados_.push_back({"sem resposta do robô a tempo", e->caminho, QString(), false});
    return true;
  });
}

// Only stores the port: executar reads it when it starts a stopped server, so a running one keeps
// its port until Parar and Iniciar. " 5075 " gives 5075; "0", "65536" and "abc" raise and leave
// porta_ unchanged.
void TNFeRTCThread::SetPorta(const QString& porta) {
  bool ok = false;
  const uint p = porta.trimmed().toUInt(&ok);
  if (!ok || p == 0 || p > 65535) throw std::runtime_error("Porta inválida: \"" + porta.toStdString() + "\"");
  std::lock_guard lock(mutex_);
  porta_ = static_cast<quint16>(p);
}

void TNFeRTCThread::executar() {
  std::unique_lock lock(mutex_);
  for (;;) {
    evento_.wait_for(lock, std::chrono::milliseconds(500), [this] { return sinalizado_; });
    if (terminar_) return;
    expirar();
    if (!sinalizado_) continue;
    // Cleared before unlocking, so that a request made during the start or stop sets it again and
    // gets a pass of its own.
    sinalizado_ = false;
    // Requests made before this pass merge: if pedidoSeq_ went from 4 to 5, only the state asked
    // by 5 is applied, and the callers waiting for 4 and 5 are both released.
    const long seq = pedidoSeq_;
    const bool deveEscutar = iniciar_;
    const quint16 porta = porta_;
    lock.unlock();
    std::exception_ptr erro;
    try {
      if (deveEscutar && !servidor_.ativo()) servidor_.iniciar(porta);
      else if (!deveEscutar && servidor_.ativo()) servidor_.parar();
    } catch (const std::exception&) {
      erro = std::current_exception();
    }
    lock.lock();
    if (seq > aplicadoSeq_) {
      aplicadoSeq_ = seq;
      erro_ = erro;
    }
    aplicado_.notify_all();
  }
}

void TNFeRTCThread::Iniciar() {
  std::unique_lock lock(mutex_);
  iniciar_ = true;
  recebendo_ = true;
  sinalizado_ = true;
  const long seq = ++pedidoSeq_;
  evento_.notify_all();
  if (!aplicado_.wait_for(lock, std::chrono::seconds(5), [&] { return aplicadoSeq_ >= seq; }))
    throw std::runtime_error("O servidor HTTP não respondeu ao pedido de início");
  // The server's own error (ErroEscuta says the port and the cause).
  if (erro_) std::rethrow_exception(erro_);
}

void TNFeRTCThread::Parar() {
  std::unique_lock lock(mutex_);
  recebendo_ = false;
  // Whatever still waits is answered before the server stops.
  for (const auto& e : recebidos_) responderLocked(*e, false);
  recebidos_.clear();
  for (const auto& e : tomadas_)
    if (!e->respondida) responderLocked(*e, false);
  tomadas_.clear();
  iniciar_ = false;
  sinalizado_ = true;
  const long seq = ++pedidoSeq_;
  evento_.notify_all();
  aplicado_.wait_for(lock, std::chrono::seconds(30), [&] { return aplicadoSeq_ >= seq; });
}

bool TNFeRTCThread::Ativo() const { return servidor_.ativo(); }

void TNFeRTCThread::TransferirComandos(Entradas& destino, std::vector<Recusa>& recusados) {
  std::lock_guard lock(mutex_);
  for (const auto& e : recebidos_) {
    e->tomada = true;
    // The entry is now shared by the intake and tomadas_, so Parar or EncerrarRecepcao can still
    // answer it; the intake learns that from Responder returning false.
    tomadas_.push_back(e);
    destino.push_back(e);
  }
  recebidos_.clear();
  recusados.insert(recusados.end(), recusados_.begin(), recusados_.end());
  recusados_.clear();
}

}  // namespace robo
