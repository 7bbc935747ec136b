#include "robot/ServidorHttp.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace robo {

QString ErroEscuta::causaDoSistema(int numero) {
  switch (numero) {
    case EADDRINUSE:
      return "a porta já está em uso por outro programa (encerre-o ou escolha outra porta)";
    case EACCES:
    case EPERM:
      return "sem permissão para escutar nela (as portas abaixo de 1024 exigem privilégio: escolha uma porta acima "
             "de 1023)";
    case EADDRNOTAVAIL:
      return "o endereço não está disponível nesta máquina";
    default:
      return "erro do sistema " + QString::number(numero) + " (" + QString::fromLocal8Bit(std::strerror(numero)) + ")";
  }
}

namespace {

struct EstadoPedido {
  PedidoHttp pedido;
  bool recusado = false;
  int statusRecusa = 0;
  const char* textoRecusa = "";
  std::shared_ptr<RespostaAdiada> adiada;  // set once the request waits for its later answer
};

// A listening IPv4 socket on every interface, held exclusively (no SO_REUSEPORT: a second
// server on the port is refused by the kernel); raises with the system's cause.
int escutar(quint16 porta) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Only lets a new server take a port whose old connections linger in TIME_WAIT.
  const int um = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(porta);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    const int erro = errno;
    ::close(fd);
    throw ErroEscuta(porta, ErroEscuta::causaDoSistema(erro));
  }
  return fd;
}

enum MHD_Result enviar(MHD_Connection* con, int status, const QByteArray& corpo, const QByteArray& tipo) {
  MHD_Response* r = MHD_create_response_from_buffer(static_cast<size_t>(corpo.size()), const_cast<char*>(corpo.constData()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, tipo.constData());
  enum MHD_Result ok = MHD_queue_response(con, static_cast<unsigned int>(status), r);
  MHD_destroy_response(r);
  return ok;
}

enum MHD_Result somarCabecalho(void* cls, enum MHD_ValueKind, const char* chave, const char* valor) {
  auto* total = static_cast<std::size_t*>(cls);
  *total += std::strlen(chave) + 2 + (valor ? std::strlen(valor) : 0) + 2;
  return MHD_YES;
}

// Decodes the "%HH" escapes of a request path in place, but for "%00": a NUL byte would end the
// path where the handler reads it, so "/X=1%00" would read as "/X=1". Kept as written, it stays
// part of the path (and makes it no command).
size_t decodificarCaminho(void*, MHD_Connection*, char* s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  char* w = s;
  for (const char* r = s; *r; ++w) {
    const int alto = r[0] == '%' ? hex(r[1]) : -1;
    const int baixo = alto >= 0 ? hex(r[2]) : -1;
    if (baixo >= 0 && (alto | baixo) != 0) {
      *w = static_cast<char>(alto * 16 + baixo);
      r += 3;
    } else {
      *w = *r++;
    }
  }
  *w = '\0';
  return static_cast<size_t>(w - s);
}

QString enderecoCliente(const sockaddr* addr) {
  if (!addr) return QString();
  char texto[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, texto, sizeof texto);
  else if (addr->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, texto, sizeof texto);
  return QString::fromLatin1(texto);
}

}  // namespace

ServidorHttp::ServidorHttp(std::size_t limiteCabecalho, Modo modo, int tempoLimiteSegundos)
    : limiteCabecalho_(limiteCabecalho), modo_(modo), tempoLimite_(tempoLimiteSegundos) {}

ServidorHttp::~ServidorHttp() { parar(); }

void ServidorHttp::setPermitidos(const QStringList& ips) {
  std::lock_guard lock(mutexPermitidos_);
  permitidos_.clear();
  for (const QString& ip : ips)
    if (!ip.trimmed().isEmpty()) permitidos_ << ip.trimmed();
}

bool ServidorHttp::permitido(const QString& ip) const {
  std::lock_guard lock(mutexPermitidos_);
  return permitidos_.isEmpty() || permitidos_.contains(ip);
}

void ServidorHttp::setLimites(int prazoPedidoSegundos, unsigned int conexoesPorEndereco) {
  std::lock_guard lock(mutexConexoes_);
  prazoPedidoSegundos_ = std::max(1, prazoPedidoSegundos);
  conexoesPorEndereco_ = std::max(1u, conexoesPorEndereco);
}

// Under mutexConexoes_. The connection waits for a request: its deadline runs from now.
void ServidorHttp::esperarPedido(Conexao& c) {
  if (c.recebendo || c.fd < 0) return;
  c.recebendo = true;
  c.prazo = std::chrono::steady_clock::now() + prazoEmVigor_;
  c.posicao = recebendo_.insert(recebendo_.end(), &c);
  if (recebendo_.size() == 1) prazosMudaram_.notify_all();
}

// Under mutexConexoes_. The connection's request is complete, or the connection ends.
void ServidorHttp::pedidoRecebido(Conexao& c) {
  if (!c.recebendo) return;
  c.recebendo = false;
  recebendo_.erase(c.posicao);
}

void ServidorHttp::conexaoFechada(Conexao& c) { pedidoRecebido(c); }

// Closes each connection whose request is not complete by its deadline. Its socket is shut
// down, not closed: the library sees the end of the connection and closes it as its own, and a
// connection is taken out of the list (under the lock) before the library closes its socket,
// so the socket shut down is always the connection's.
void ServidorHttp::vigiarPrazos() {
  std::unique_lock lock(mutexConexoes_);
  while (vigiando_) {
    if (recebendo_.empty()) {
      prazosMudaram_.wait(lock);
      continue;
    }
    Conexao& c = *recebendo_.front();
    if (std::chrono::steady_clock::now() < c.prazo) {
      prazosMudaram_.wait_until(lock, c.prazo);
      continue;
    }
    ::shutdown(c.fd, SHUT_RDWR);
    pedidoRecebido(c);
  }
}

// The server library's callbacks.
struct ChamadasMhd {
  static enum MHD_Result aceitar(void* cls, const sockaddr* addr, socklen_t) {
    return static_cast<ServidorHttp*>(cls)->permitido(enderecoCliente(addr)) ? MHD_YES : MHD_NO;
  }
  static enum MHD_Result acessar(void* cls, MHD_Connection* con, const char* url, const char* metodo,
                                 const char* versao, const char* dados, std::size_t* tamanhoDados, void** estado);
  static void conexao(void* cls, MHD_Connection* con, void** contexto, enum MHD_ConnectionNotificationCode codigo) {
    auto* self = static_cast<ServidorHttp*>(cls);
    if (codigo == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new ServidorHttp::Conexao;
      const MHD_ConnectionInfo* ci = MHD_get_connection_info(con, MHD_CONNECTION_INFO_CONNECTION_FD);
      c->fd = ci ? ci->connect_fd : -1;
      *contexto = c;
      std::lock_guard lock(self->mutexConexoes_);
      self->esperarPedido(*c);
    } else if (auto* c = static_cast<ServidorHttp::Conexao*>(*contexto)) {
      {
        std::lock_guard lock(self->mutexConexoes_);
        self->conexaoFechada(*c);
      }
      delete c;
      *contexto = nullptr;
    }
  }
  static ServidorHttp::Conexao* conexaoDe(MHD_Connection* con) {
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(con, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return ci ? static_cast<ServidorHttp::Conexao*>(ci->socket_context) : nullptr;
  }
  static void concluido(void* cls, MHD_Connection* con, void** estado, enum MHD_RequestTerminationCode codigo) {
    auto* e = static_cast<EstadoPedido*>(*estado);
    // The connection kept open waits for its next request, under a new deadline.
    if (codigo == MHD_REQUEST_TERMINATED_COMPLETED_OK)
      if (ServidorHttp::Conexao* c = conexaoDe(con)) {
        std::lock_guard lock(static_cast<ServidorHttp*>(cls)->mutexConexoes_);
        static_cast<ServidorHttp*>(cls)->esperarPedido(*c);
      }
    if (e) static_cast<ServidorHttp*>(cls)->terminou();
    if (e && e->adiada) {
      {
        std::lock_guard lock(e->adiada->mutex_);
        e->adiada->encerrada_ = true;
      }
      static_cast<ServidorHttp*>(cls)->esquecer(e->adiada);
    }
    delete e;
    *estado = nullptr;
  }
};

bool RespostaAdiada::responder(const RespostaHttp& r) {
  std::lock_guard lock(mutex_);
  if (respondida_ || encerrada_) return false;
  respondida_ = true;
  resposta_ = r;
  if (suspensa_) {
    suspensa_ = false;
    MHD_resume_connection(conexao_);
  }
  return true;
}

void ServidorHttp::comecou() {
  std::lock_guard lock(mutexAdiadas_);
  ++emCurso_;
}

void ServidorHttp::terminou() {
  std::lock_guard lock(mutexAdiadas_);
  if (--emCurso_ <= 0) adiadasVazias_.notify_all();
}

void ServidorHttp::esquecer(const std::shared_ptr<RespostaAdiada>& r) {
  std::lock_guard lock(mutexAdiadas_);
  adiadas_.erase(r);
  if (adiadas_.empty()) adiadasVazias_.notify_all();
}

void ServidorHttp::iniciar(quint16 porta) {
  parar();
  const int fd = escutar(porta);
  unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
  if (modo_ == Modo::ThreadPorConexao) flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO;
  // The connection's memory pool holds the request head; the exact limit is checked below.
  const std::size_t memoria = limiteCabecalho_ * 2 + 8192;
  unsigned int porEndereco = 0;
  {
    std::lock_guard lock(mutexConexoes_);
    prazoEmVigor_ = std::chrono::seconds(prazoPedidoSegundos_);
    porEndereco = conexoesPorEndereco_;
  }
  parando_ = false;
  // The pool's size comes last: a server of one thread per connection ends its options there.
  const unsigned int threads = modo_ == Modo::PoolDeThreads ? 8u : 0u;
  MHD_Daemon* d = MHD_start_daemon(
      flags, porta, &ChamadasMhd::aceitar, this, &ChamadasMhd::acessar, this, MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, memoria, MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(tempoLimite_),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, porEndereco, MHD_OPTION_NOTIFY_CONNECTION, &ChamadasMhd::conexao, this,
      MHD_OPTION_NOTIFY_COMPLETED, &ChamadasMhd::concluido, this, MHD_OPTION_UNESCAPE_CALLBACK, &decodificarCaminho,
      nullptr, threads ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, threads, MHD_OPTION_END);
  if (!d) {
    ::close(fd);
    throw ErroEscuta(porta, "o servidor HTTP não pôde ser iniciado nela");
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
  porta_ = info ? info->port : porta;
  {
    std::lock_guard lock(mutexConexoes_);
    vigiando_ = true;
  }
  vigia_ = std::thread([this] { vigiarPrazos(); });
  daemon_ = d;
}

void ServidorHttp::parar() {
  MHD_Daemon* d = daemon_.load();
  if (!d) return;
  // Requests still waiting for their answer get the stop's answer and are sent it before the
  // server stops (a connection set aside must be taken back first).
  parando_ = true;
  std::vector<std::shared_ptr<RespostaAdiada>> esperando;
  {
    std::lock_guard lock(mutexAdiadas_);
    esperando.assign(adiadas_.begin(), adiadas_.end());
  }
  for (const auto& r : esperando) r->responder(respostaAoParar());
  {
    std::unique_lock lock(mutexAdiadas_);
    adiadasVazias_.wait_for(lock, std::chrono::seconds(5), [this] { return adiadas_.empty(); });
    // Answers being made or sent (a call released by the stop) get a moment to reach the client.
    adiadasVazias_.wait_for(lock, std::chrono::seconds(2), [this] { return emCurso_ <= 0; });
  }
  if ((d = daemon_.exchange(nullptr))) MHD_stop_daemon(d);
  {
    std::lock_guard lock(mutexAdiadas_);
    adiadas_.clear();
    emCurso_ = 0;
  }
  {
    std::lock_guard lock(mutexConexoes_);
    vigiando_ = false;
    recebendo_.clear();
  }
  prazosMudaram_.notify_all();
  if (vigia_.joinable()) vigia_.join();
}

bool ServidorHttp::ativo() const { return daemon_ != nullptr; }

enum MHD_Result ChamadasMhd::acessar(void* cls, MHD_Connection* con, const char* url, const char* metodo,
                                     const char* versao, const char* dados, std::size_t* tamanhoDados, void** estado) {
  auto* self = static_cast<ServidorHttp*>(cls);
  auto* e = static_cast<EstadoPedido*>(*estado);
  if (!e) {
    // The head has arrived.
    e = new EstadoPedido;
    *estado = e;
    self->comecou();
    e->pedido.metodo = metodo;
    e->pedido.caminho = url;
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(con, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    e->pedido.cliente = enderecoCliente(ci ? ci->client_addr : nullptr);
    std::size_t cabecalho = std::strlen(metodo) + 1 + std::strlen(url) + 1 + std::strlen(versao) + 2 + 2;
    MHD_get_connection_values(con, MHD_HEADER_KIND, &somarCabecalho, &cabecalho);
    if (cabecalho > self->limiteCabecalho_) {
      e->recusado = true;
      e->statusRecusa = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
      e->textoRecusa = "Request Header Fields Too Large";
    }
    return MHD_YES;
  }
  if (e->adiada) {
    // Taken back after waiting: its answer has come.
    RespostaHttp r;
    {
      std::lock_guard lock(e->adiada->mutex_);
      if (e->adiada->resposta_) r = *e->adiada->resposta_;
      else r = self->respostaAoParar();
    }
    self->esquecer(e->adiada);
    return enviar(con, r.status, r.corpo, r.tipo);
  }
  if (*tamanhoDados > 0) {
    if (!e->recusado) {
      if (static_cast<std::size_t>(e->pedido.corpo.size()) + *tamanhoDados > self->limiteCorpo) {
        e->recusado = true;
        e->statusRecusa = MHD_HTTP_CONTENT_TOO_LARGE;
        e->textoRecusa = "Content Too Large";
        e->pedido.corpo.clear();
      } else {
        e->pedido.corpo.append(dados, static_cast<qsizetype>(*tamanhoDados));
      }
    }
    *tamanhoDados = 0;
    return MHD_YES;
  }
  // The request is complete: from now on it is not hurried.
  if (ServidorHttp::Conexao* c = ChamadasMhd::conexaoDe(con)) {
    std::lock_guard lock(self->mutexConexoes_);
    self->pedidoRecebido(*c);
  }
  if (e->recusado) return enviar(con, e->statusRecusa, e->textoRecusa, "text/plain; charset=utf-8");
  if (self->tratadorAdiavel) {
    if (self->parando_) {
      const RespostaHttp r = self->respostaAoParar();
      return enviar(con, r.status, r.corpo, r.tipo);
    }
    auto adiada = std::make_shared<RespostaAdiada>();
    adiada->conexao_ = con;
    {
      std::lock_guard lock(self->mutexAdiadas_);
      self->adiadas_.insert(adiada);
    }
    e->adiada = adiada;
    std::optional<RespostaHttp> r;
    try {
      r = self->tratadorAdiavel(e->pedido, adiada);
    } catch (const std::exception& ex) {
      r = RespostaHttp{500, QByteArray(ex.what()), "text/plain; charset=utf-8"};
    }
    std::unique_lock lock(adiada->mutex_);
    if (r && !adiada->respondida_) {
      adiada->respondida_ = true;
      adiada->resposta_ = r;
    }
    if (adiada->resposta_) {
      const RespostaHttp agora = *adiada->resposta_;
      lock.unlock();
      self->esquecer(adiada);
      e->adiada.reset();
      return enviar(con, agora.status, agora.corpo, agora.tipo);
    }
    MHD_suspend_connection(con);
    adiada->suspensa_ = true;
    return MHD_YES;
  }
  RespostaHttp r;
  if (self->tratador) {
    try {
      r = self->tratador(e->pedido);
    } catch (const std::exception& ex) {
      r = {500, QByteArray(ex.what()), "text/plain; charset=utf-8"};
    }
  } else {
    r = {503, "Service Unavailable", "text/plain; charset=utf-8"};
  }
  return enviar(con, r.status, r.corpo, r.tipo);
}

}  // namespace robo
