#include "robot/uNFeRTCThread.h"

#include "robot/LogsRobo.h"

#include <chrono>
#include <stdexcept>

namespace robo {

namespace {

// The command an HTTP path stands for: upper-cased, without any "/", trimmed.
QString comandoDoCaminho(const QString& caminho) { return caminho.toUpper().remove('/').trimmed(); }

}  // namespace

TNFeRTCThread::TNFeRTCThread() : servidor_(1600, ServidorHttp::Modo::PoolDeThreads, 30) {
  servidor_.aoReceberCabecalho = [this](const PedidoHttp& p) {
    const QString caminho = QString::fromUtf8(p.caminho).toUpper();
    {
      std::lock_guard lock(mutex_);
      if (comandoDoCaminho(caminho).size() > kTamanhoMaximoComando) recusados_ << caminho;
      else recebidos_ << caminho;
      sinalizado_ = true;
    }
    evento_.notify_all();
  };
  servidor_.tratador = [](const PedidoHttp& p) {
    RespostaHttp r;
    const QString caminho = QString::fromUtf8(p.caminho);
    r.corpo = (comandoDoCaminho(caminho).size() > kTamanhoMaximoComando ? respostaForaDaFila() : respostaNaFila()).toUtf8();
    return r;
  };
  thread_ = std::thread([this] { executar(); });
}

TNFeRTCThread::~TNFeRTCThread() {
  {
    std::lock_guard lock(mutex_);
    terminar_ = true;
    sinalizado_ = true;
  }
  evento_.notify_all();
  if (thread_.joinable()) thread_.join();
  servidor_.parar();
}

QString TNFeRTCThread::respostaNaFila() {
  return "Registro entrou na fila de processamento do Robo NF-e: " + dataHoraLog();
}

QString TNFeRTCThread::respostaForaDaFila() {
  return "Registro não entrou na fila de processamento do Robo NF-e: " + dataHoraLog();
}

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
    if (!sinalizado_) continue;
    sinalizado_ = false;
    const long seq = pedidoSeq_;
    const bool deveEscutar = iniciar_;
    const quint16 porta = porta_;
    lock.unlock();
    std::string erro;
    try {
      if (deveEscutar && !servidor_.ativo()) servidor_.iniciar(porta);
      else if (!deveEscutar && servidor_.ativo()) servidor_.parar();
    } catch (const std::exception& e) {
      erro = e.what();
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
  sinalizado_ = true;
  const long seq = ++pedidoSeq_;
  evento_.notify_all();
  if (!aplicado_.wait_for(lock, std::chrono::seconds(5), [&] { return aplicadoSeq_ >= seq; }))
    throw std::runtime_error("O servidor HTTP não respondeu ao pedido de início");
  if (!erro_.empty()) throw std::runtime_error(erro_);
}

void TNFeRTCThread::Parar() {
  std::unique_lock lock(mutex_);
  iniciar_ = false;
  sinalizado_ = true;
  const long seq = ++pedidoSeq_;
  evento_.notify_all();
  aplicado_.wait_for(lock, std::chrono::seconds(30), [&] { return aplicadoSeq_ >= seq; });
}

bool TNFeRTCThread::Ativo() const { return servidor_.ativo(); }

void TNFeRTCThread::TransferirComandos(QStringList& destino, QStringList& recusados) {
  std::lock_guard lock(mutex_);
  destino += recebidos_;
  recebidos_.clear();
  recusados += recusados_;
  recusados_.clear();
}

}  // namespace robo
