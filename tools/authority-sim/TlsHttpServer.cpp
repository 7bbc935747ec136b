/*
 * Runs the accept loop, the TLS handshake and the HTTP parsing behind one handler callback. The
 * constructor prepares the TLS context, start() binds the socket and launches the accept thread,
 * and that thread hands each accepted descriptor to a detached thread running serve(). There,
 * bytes collect in one buffer from which requests are cut in turn, passed to the handler and
 * answered. The connection count and the descriptor set are shared under one mutex, and stop()
 * uses both, with the condition variable, to wake readers and wait for them to finish.
 */
#include "tools/authority-sim/TlsHttpServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/Text.h"

namespace authsim {

namespace {

constexpr std::size_t kMaxHeader = 64 * 1024;
constexpr std::size_t kMaxBody = 32 * 1024 * 1024;
// Each connection has its own thread; the cap only keeps a flood from exhausting the process.
constexpr int kMaxConnections = 1024;
// How long a kept-alive connection may wait for its next request, and how long a request may take
// to arrive once it has begun (head and body).
constexpr auto kIdleTime = std::chrono::seconds(30);
constexpr auto kRequestTime = std::chrono::seconds(60);
constexpr auto kWriteTime = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// Waits until the socket can do what OpenSSL asked for, or the deadline passes (false).
bool waitSocket(int fd, int sslError, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    // One poll lasts at most 60000 ms; a longer wait goes round the loop again, and so does a wait
    // interrupted by a signal, with the remaining time computed afresh from the deadline.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Runs one OpenSSL operation on the non-blocking socket until it succeeds (its result, > 0), fails
// or the deadline passes (<= 0).
template <class Op>
int withDeadline(SSL* ssl, int fd, Clock::time_point deadline, Op op) {
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a stale entry left there could make
    // a plain "want read" look like a failure.
    ERR_clear_error();
    int n = op();
    if (n > 0) return n;
    int e = SSL_get_error(ssl, n);
    if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || !waitSocket(fd, e, deadline)) return n < 0 ? n : -1;
  }
}

std::string reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool writeAll(SSL* ssl, int fd, const std::string& data) {
  auto deadline = Clock::now() + kWriteTime;
  std::size_t off = 0;
  while (off < data.size()) {
    // A retried SSL_write must repeat the same buffer and length. That holds because off moves
    // only after success. Chunks are capped at 1 MiB, and one deadline covers all of them.
    int n = withDeadline(ssl, fd, deadline, [&] {
      return SSL_write(ssl, data.data() + off, static_cast<int>(std::min<std::size_t>(data.size() - off, 1 << 20)));
    });
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TlsHttpServer::TlsHttpServer(const std::string& certFile, const std::string& keyFile, const std::string& caFile,
                             Handler handler)
    : handler_(std::move(handler)) {
  fb::platform::ensureOpenSslProviders();
  // Writing to a socket the peer has closed would otherwise raise SIGPIPE and end the process;
  // ignored, it becomes an ordinary write error. The setting is process-wide.
  std::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  // The certificate is loaded before the key because OpenSSL then checks that the two match. The
  // first step that fails ends the chain and throws.
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1)
    throw std::runtime_error("Não foi possível carregar o certificado do servidor (" + certFile + "): " +
                             fb::platform::takeOpenSslError());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Ask for a client certificate; one that is presented must chain to the CA.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // These CA names are sent to the client as a hint for choosing its certificate; the context
  // takes ownership of the list.
  SSL_CTX_set_client_CA_list(ctx_, SSL_load_client_CA_file(caFile.c_str()));
}

TlsHttpServer::~TlsHttpServer() {
  stop();
  SSL_CTX_free(ctx_);
}

void TlsHttpServer::start(int port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    int err = errno;
    ::close(listenFd_);
    listenFd_ = -1;
    throw std::runtime_error("Não foi possível escutar em 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // With port 0 the kernel chooses the port, so the real one is read back from the bound socket.
  port_ = ntohs(addr.sin_port);
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void TlsHttpServer::stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  cv_.notify_all();
  // The join comes before the close, so the accept loop never polls a descriptor number that has
  // been closed and perhaps reused. It also means no connection is added after the set is walked
  // below.
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::unique_lock lock(mutex_);
  // A client that keeps an idle connection open would hold its thread in a read past our end.
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  // Waiting releases the mutex, which the connection threads need in order to remove themselves
  // and lower active_.
  cv_.wait_for(lock, std::chrono::seconds(5), [this] { return active_ == 0; });
}

void TlsHttpServer::pause(int ms) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

int TlsHttpServer::activeConnections() {
  std::lock_guard lock(mutex_);
  return active_;
}

void TlsHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 200 ms limit makes the loop look at stopping_ again even when nobody connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      if (active_ >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      // Counted before its thread exists, so that the cap and stop() already see the connection.
      ++active_;
      connections_.insert(fd);
    }
    std::thread([this, fd] {
      serve(fd);
      std::lock_guard lock(mutex_);
      // The descriptor leaves the set before it is closed, under the same lock, so stop() cannot
      // shut down a number the kernel has given to something else.
      connections_.erase(fd);
      ::close(fd);
      --active_;
      cv_.notify_all();
    }).detach();
  }
}

void TlsHttpServer::serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  // A client that drips its handshake is dropped when its time is up; the others are not held.
  if (withDeadline(ssl, fd, Clock::now() + handshakeTimeout_, [&] { return SSL_accept(ssl); }) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  fb::platform::X509Ptr peer(SSL_get1_peer_certificate(ssl));
  std::string buffer;
  char chunk[16384];
  bool keepAlive = true;
  bool begun = false;  // the current request has begun arriving
  Clock::time_point requestDeadline;
  // Reads more of the current request: its first bytes within the idle time, the whole request
  // within its own time.
  auto readMore = [&]() {
    auto deadline = Clock::now() + kIdleTime;
    // Once a request has begun, the nearer limit wins: begun at 0 s and still incomplete at 45 s,
    // the next read may last until 60 s, not 75 s.
    if (begun) deadline = std::min(deadline, requestDeadline);
    int n = withDeadline(ssl, fd, deadline, [&] { return SSL_read(ssl, chunk, sizeof chunk); });
    if (n <= 0) return false;
    if (!begun) requestDeadline = Clock::now() + kRequestTime;
    begun = true;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  while (keepAlive && !stopping_) {
    begun = !buffer.empty();  // a pipelined request has begun already
    if (begun) requestDeadline = Clock::now() + kRequestTime;
    // Headers.
    std::size_t headerEnd;
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so the buffer can pass the limit by less than one chunk. The
      // connection is then dropped without an answer.
      if (buffer.size() > kMaxHeader) goto done;
      if (!readMore()) goto done;
    }
    {
      HttpRequest req;
      std::string head = buffer.substr(0, headerEnd);
      buffer.erase(0, headerEnd + 4);
      auto lines = fb::split(head, '\n');
      auto first = fb::split(fb::trim(lines.empty() ? "" : lines[0]), ' ');
      if (first.size() < 3) goto done;
      req.method = first[0];
      std::string target = first[1];
      // "/a?b=1" gives path "/a" and query "b=1"; without a "?" the whole target is the path.
      auto q = target.find('?');
      req.path = target.substr(0, q);
      if (q != std::string::npos) req.query = target.substr(q + 1);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        // Only the first colon separates, so a value may contain others. A repeated header keeps
        // its last value.
        req.headers[fb::lower(fb::trim(lines[i].substr(0, colon)))] = fb::trim(lines[i].substr(colon + 1));
      }
      HttpResponse resp;
      std::size_t length = 0;
      bool bad = false;
      // Chunked bodies are not decoded. The answer is 411 and the connection closes, since the
      // unread body would be parsed as the next request.
      if (!req.header("transfer-encoding").empty()) {
        resp.status = 411;
        bad = true;
      } else if (!req.header("content-length").empty()) {
        try {
          length = std::stoul(req.header("content-length"));
        } catch (...) {
          resp.status = 400;
          bad = true;
        }
        if (length > kMaxBody) {
          resp.status = 413;
          bad = true;
        }
      }
      if (!bad) {
        while (buffer.size() < length)
          if (!readMore()) goto done;
        // Bytes past the body stay for the next round: with 25 bytes buffered and a length of 10,
        // the remaining 15 start the next request.
        req.body = buffer.substr(0, length);
        buffer.erase(0, length);
        if (peer) req.clientCertificate.reset(X509_dup(peer.get()));
        try {
          resp = handler_(req);
        } catch (const std::exception& e) {
          resp.status = 500;
          resp.contentType = "text/plain; charset=utf-8";
          resp.body = std::string("Erro interno do simulador: ") + e.what();
        }
        keepAlive = !fb::iequals(req.header("connection"), "close");
      } else {
        keepAlive = false;
        resp.contentType = "text/plain; charset=utf-8";
      }
      // Any negative status ends the connection with no response bytes written.
      if (resp.status < 0) goto done;  // the handler asked to drop the connection
      std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reasonOf(resp.status) + "\r\n";
      out += "Content-Type: " + resp.contentType + "\r\n";
      for (const auto& [name, value] : resp.headers) out += name + ": " + value + "\r\n";
      out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
      out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
      out += resp.body;
      if (!writeAll(ssl, fd, out)) goto done;
    }
  }
done:
  // Called once, this sends the closing alert without waiting for the client's. SSL_free leaves
  // the descriptor open; the connection thread closes it after serve() returns.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace authsim
