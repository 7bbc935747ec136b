// A small HTTPS server on 127.0.0.1 for the authority stand-in: OpenSSL, one thread per
// connection, HTTP/1.1 with Content-Length bodies and keep-alive. Every wait on a client is
// bounded (the handshake, the wait for a request, the request itself), so a slow or silent
// client holds only its own thread, and only for a while. A client certificate is asked
// for and, when presented, must chain to the configured CA; the handler sees it and decides
// what an anonymous client may do.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/server/OpenSslSupport.h"

namespace authsim {

struct HttpRequest {
  std::string method, path, query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  fb::platform::X509Ptr clientCertificate;     // null when the client presented none
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpResponse {
  HttpResponse() = default;
  HttpResponse(int s, std::string type, std::string b) : status(s), contentType(std::move(type)), body(std::move(b)) {}
  int status = 200;
  std::string contentType = "application/soap+xml; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // further headers (Location...)
};

class TlsHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  TlsHttpServer(const std::string& certFile, const std::string& keyFile, const std::string& caFile, Handler handler);
  ~TlsHttpServer();
  TlsHttpServer(const TlsHttpServer&) = delete;
  TlsHttpServer& operator=(const TlsHttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port) and serves in the background.
  void start(int port);
  // Stops accepting, waits (at most a few seconds) for running requests and closes.
  void stop();
  int port() const { return port_; }
  // Sleeps up to ms, returning early when the server stops (for simulated delays).
  void pause(int ms);
  // Connections being served.
  int activeConnections();
  // Time a client has to complete its TLS handshake (set before start()).
  void setHandshakeTimeout(std::chrono::milliseconds t) { handshakeTimeout_ = t; }

 private:
  void acceptLoop();
  // Serves one connection until it ends; the accepting thread owns and closes the socket.
  void serve(int fd);

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  int active_ = 0;
  std::chrono::milliseconds handshakeTimeout_{10000};
  std::set<int> connections_;  // open client sockets, shut down by stop() so that no thread is left reading
};

// Holds an answer back: when the guard ends (the answer made, not yet written), the serving thread
// pauses `ms` milliseconds, or less when the server stops (a scenario's "atraso").
struct AtrasoDaResposta {
  TlsHttpServer* server;
  int ms;
  AtrasoDaResposta(TlsHttpServer* s, int m) : server(s), ms(m) {}
  AtrasoDaResposta(const AtrasoDaResposta&) = delete;
  AtrasoDaResposta& operator=(const AtrasoDaResposta&) = delete;
  ~AtrasoDaResposta() {
    if (ms > 0 && server) server->pause(ms);
  }
};

}  // namespace authsim
