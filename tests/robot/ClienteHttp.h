#pragma once

#include <QByteArray>
#include <QString>

#include "EsperaCarga.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Sends `pedido` as it is to 127.0.0.1 on one connection and reads until the server closes it;
// an empty text when the connection failed or was closed without an answer (or none came within
// the bound of a loaded machine).
inline QByteArray pedidoBruto(quint16 porta, const QByteArray& pedido) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval tv{kEsperaCargaMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  QByteArray resposta;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ssize_t enviado = 0;
    while (enviado < pedido.size()) {
      ssize_t n = ::send(fd, pedido.constData() + enviado, static_cast<size_t>(pedido.size() - enviado), MSG_NOSIGNAL);
      if (n <= 0) break;
      enviado += n;
    }
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      resposta.append(buf, static_cast<qsizetype>(n));
    }
  }
  ::close(fd);
  return resposta;
}

// A blocking HTTP/1.0 request to 127.0.0.1 (one connection per request); the whole answer
// (status line, headers and body), or an empty text when the connection failed or was closed
// without an answer.
inline QByteArray pedidoHttp(quint16 porta, const QByteArray& metodo, const QByteArray& caminho,
                             const QByteArray& corpo = {}, const QByteArray& cabecalhosExtras = {}) {
  QByteArray pedido = metodo + " " + caminho + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + cabecalhosExtras;
  if (!corpo.isEmpty()) pedido += "Content-Type: text/xml\r\nContent-Length: " + QByteArray::number(corpo.size()) + "\r\n";
  pedido += "\r\n" + corpo;
  return pedidoBruto(porta, pedido);
}

inline QByteArray corpoHttp(const QByteArray& resposta) {
  const qsizetype p = resposta.indexOf("\r\n\r\n");
  return p < 0 ? QByteArray() : resposta.mid(p + 4);
}
