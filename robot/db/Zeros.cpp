#include "robot/db/Zeros.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace robo::db {

namespace {

std::size_t tamanhoPagina() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// n bytes rounded up to whole pages.
std::size_t emPaginas(std::size_t n) {
  const std::size_t pagina = tamanhoPagina();
  return (n + pagina - 1) / pagina * pagina;
}

// Maps the system's one page of zeros over the whole of an anonymous mapping never touched, of n
// bytes, through userfaultfd's UFFDIO_ZEROPAGE. False where the system does not allow it (no
// userfaultfd, or one refused to this process). The descriptor serves only this: its registration
// ends when it is closed, and the pages it mapped stay.
bool mapearPaginaDeZeros(void* p, std::size_t n) {
#if defined(__NR_userfaultfd) && defined(UFFD_USER_MODE_ONLY)
  const std::size_t tamanho = emPaginas(n);
  // User-mode faults only, which needs no privilege; a kernel that knows no such flag refuses it,
  // and is asked again without it.
  for (const int flags : {O_CLOEXEC | UFFD_USER_MODE_ONLY, O_CLOEXEC}) {
    const int fd = static_cast<int>(::syscall(__NR_userfaultfd, flags));
    if (fd < 0) continue;
    uffdio_api api{};
    api.api = UFFD_API;
    uffdio_register registro{};
    registro.range = {reinterpret_cast<__u64>(p), tamanho};
    registro.mode = UFFDIO_REGISTER_MODE_MISSING;
    bool feito = ::ioctl(fd, UFFDIO_API, &api) == 0 && ::ioctl(fd, UFFDIO_REGISTER, &registro) == 0 &&
                 (registro.ioctls & (__u64{1} << _UFFDIO_ZEROPAGE)) != 0;
    for (std::size_t de = 0; feito && de < tamanho;) {
      uffdio_zeropage z{};
      z.range = {reinterpret_cast<__u64>(p) + de, tamanho - de};
      const int rc = ::ioctl(fd, UFFDIO_ZEROPAGE, &z);
      if (z.zeropage > 0) de += static_cast<std::size_t>(z.zeropage);
      else if (rc != 0 && errno != EAGAIN) feito = false;
    }
    ::close(fd);
    return feito;
  }
#else
  (void)p;
  (void)n;
#endif
  return false;
}

}  // namespace

Zeros::Zeros(std::size_t n) : n_(n), p_(MAP_FAILED) {
  if (n_ == 0) return;
  p_ = ::mmap(nullptr, n_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p_ == MAP_FAILED || mapearPaginaDeZeros(p_, n_)) return;
  // Pages the page of zeros may have been mapped over before a refusal go with the mapping.
  janelas_ = std::make_unique<JanelasDeZeros>(n_);
  if (!janelas_->dados()) {
    janelas_.reset();
    return;
  }
  ::munmap(p_, n_);
  p_ = MAP_FAILED;
}

Zeros::~Zeros() {
  if (p_ != MAP_FAILED) ::munmap(p_, n_);
}

const char* Zeros::dados() const {
  if (janelas_) return janelas_->dados();
  return p_ == MAP_FAILED ? nullptr : static_cast<const char*>(p_);
}

namespace {

// A region being read and its windows, in a place of their own for as long as it lives. Its
// windows change only in the handler, on a fault of the one thread that reads it.
struct Regiao {
  static constexpr std::size_t kNenhuma = ~std::size_t{0};
  static constexpr std::size_t kJanela = JanelasDeZeros::kJanela;

  std::atomic<bool> ocupada{false};
  char* inicio = nullptr;
  std::size_t tamanho = 0;  // whole pages
  std::array<std::size_t, JanelasDeZeros::kJanelas> abertas{};
  std::size_t proxima = 0;  // the window of abertas to let go next: the oldest

  bool contem(const char* p) const { return p >= inicio && p < inicio + tamanho; }
  std::size_t bytes(std::size_t janela) const { return std::min(kJanela, tamanho - janela * kJanela); }

  // Makes readable the window of p, letting the oldest go (its pages given back, unreadable again).
  // False when p is in a window open (a write, or a fault the window does not explain) or its
  // window cannot be opened: the fault is not this region's to mend.
  bool abrir(const char* p) {
    const std::size_t janela = static_cast<std::size_t>(p - inicio) / kJanela;
    for (const std::size_t a : abertas)
      if (a == janela) return false;
    if (const std::size_t velha = abertas[proxima]; velha != kNenhuma) {
      char* const v = inicio + velha * kJanela;
      ::madvise(v, bytes(velha), MADV_DONTNEED);
      ::mprotect(v, bytes(velha), PROT_NONE);
      abertas[proxima] = kNenhuma;
    }
    if (::mprotect(inicio + janela * kJanela, bytes(janela), PROT_READ) != 0) return false;
    abertas[proxima] = janela;
    proxima = (proxima + 1) % abertas.size();
    return true;
  }
};

// The regions, looked up by the handler (which takes no lock); the handler is set while any lives,
// and what was there before it is put back when the last goes.
Regiao regioes[JanelasDeZeros::kRegioes];
std::mutex travaDoTratador;
int vivas = 0;
struct sigaction anterior {};

void aoFaltar(int sinal, siginfo_t* info, void* contexto) {
  const int erro = errno;
  const char* const em = static_cast<const char*>(info->si_addr);
  for (Regiao& r : regioes) {
    if (r.ocupada.load(std::memory_order_acquire) && r.contem(em) && r.abrir(em)) {
      errno = erro;
      return;
    }
  }
  errno = erro;
  // Not a read of a window closed: the fault is what it would have been without these.
  if ((anterior.sa_flags & SA_SIGINFO) != 0) {
    if (anterior.sa_sigaction) return anterior.sa_sigaction(sinal, info, contexto);
  } else if (anterior.sa_handler != SIG_DFL && anterior.sa_handler != SIG_IGN) {
    return anterior.sa_handler(sinal);
  }
  // The default action: the instruction faults again once this returns, and the process ends.
  ::sigaction(sinal, &anterior, nullptr);
}

}  // namespace

JanelasDeZeros::JanelasDeZeros(std::size_t n) {
  if (n == 0) return;
  const std::size_t tamanho = emPaginas(n);
  void* p = ::mmap(nullptr, tamanho, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  std::lock_guard<std::mutex> l(travaDoTratador);
  int lugar = -1;
  for (int i = 0; i < kRegioes && lugar < 0; ++i)
    if (!regioes[i].ocupada.load(std::memory_order_relaxed)) lugar = i;
  // Another placeholder alive: its handler must still be the one in place (code that set one of
  // its own since would take these faults for its own); if not, the mapping is read as it is.
  if (lugar >= 0 && vivas > 0) {
    struct sigaction agora {};
    if (::sigaction(SIGSEGV, nullptr, &agora) != 0 || (agora.sa_flags & SA_SIGINFO) == 0 || agora.sa_sigaction != aoFaltar)
      lugar = -1;
  }
  if (lugar >= 0 && vivas == 0) {
    struct sigaction nosso {};
    nosso.sa_sigaction = aoFaltar;
    nosso.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&nosso.sa_mask);
    if (::sigaction(SIGSEGV, &nosso, &anterior) != 0) lugar = -1;
  }
  if (lugar < 0) {
    ::munmap(p, tamanho);
    return;
  }
  Regiao& r = regioes[lugar];
  r.inicio = static_cast<char*>(p);
  r.tamanho = tamanho;
  r.abertas.fill(Regiao::kNenhuma);
  r.proxima = 0;
  r.ocupada.store(true, std::memory_order_release);
  ++vivas;
  lugar_ = lugar;
  inicio_ = r.inicio;
  tamanho_ = tamanho;
}

JanelasDeZeros::~JanelasDeZeros() {
  if (lugar_ < 0) return;
  std::lock_guard<std::mutex> l(travaDoTratador);
  regioes[lugar_].ocupada.store(false, std::memory_order_release);
  ::munmap(inicio_, tamanho_);
  if (--vivas > 0) return;
  // What was there before goes back, unless another handler was set since.
  struct sigaction agora {};
  if (::sigaction(SIGSEGV, nullptr, &agora) == 0 && (agora.sa_flags & SA_SIGINFO) != 0 && agora.sa_sigaction == aoFaltar)
    ::sigaction(SIGSEGV, &anterior, nullptr);
}

const char* JanelasDeZeros::dados() const { return inicio_; }

}  // namespace robo::db
