// The remote-function server on "Porta do Robo": module path "/TEST", function "NFE" with the
// text parameter "REGISTRO", spoken as XML-RPC. Calls arrive on server threads and run on the
// thread of the given context object (the GUI thread), one at a time, with a bounded wait.
#pragma once

#include "robot/ServidorHttp.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace robo {

class TServidorRemoto {
 public:
  explicit TServidorRemoto(QObject* contexto);
  ~TServidorRemoto();

  void iniciar(quint16 porta);
  // Stops listening; calls still waiting for the GUI thread are answered with an error.
  void parar();
  bool ativo() const { return servidor_.ativo(); }
  void setPermitidos(const QStringList& ips) { servidor_.setPermitidos(ips); }
  void setLimites(int prazoPedidoSegundos, unsigned int conexoesPorEndereco) {
    servidor_.setLimites(prazoPedidoSegundos, conexoesPorEndereco);
  }
  quint16 porta() const { return servidor_.porta(); }

  // The function "NFE": receives the text of "REGISTRO" and the caller's address, returns the
  // answer. Runs on the context's thread.
  std::function<QString(const QString& registro, const QString& cliente)> NFEFuncExecute;
  // How long a call waits for the GUI thread to take it up.
  int tempoEsperaMs = 60000;

  // The text of "REGISTRO" in an XML-RPC call of "NFE": a member of a struct parameter or the
  // first positional parameter. Raises std::runtime_error with the reason for anything else.
  static QString lerChamada(const QByteArray& corpo);
  static QByteArray respostaXmlRpc(const QString& texto);
  static QByteArray falhaXmlRpc(int codigo, const QString& texto);

 private:
  RespostaHttp tratar(const PedidoHttp& p);
  QString chamarNaThreadPrincipal(const QString& registro, const QString& cliente);

  QPointer<QObject> contexto_;
  ServidorHttp servidor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> encerrando_{false};
};

}  // namespace robo
