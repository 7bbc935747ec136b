// The malloc family of a program that keeps its large buffers mapped apart (see MappedBuffers.h).
// Defined in the program itself, these take the place of the C library's for the program and every
// library it loads; a buffer under kMappedBufferSize goes to the C library's own allocator.
//
// A mapped buffer starts 64 bytes into its mapping, after a header that names it: the offset in
// its page tells most of the C library's buffers apart at once, and the header, which holds its own
// address, the rest. Nothing here allocates or locks, so that any thread may call it at any time.
#include "common/MappedBuffers.h"

#include "common/HeapLimits.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

// A sanitizer's runtime brings its own malloc family: the program then keeps it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
namespace fb {
bool isMappedBuffer(const void*) { return false; }
}  // namespace fb
#else

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {

constexpr std::uintptr_t kPagina = 4096;
constexpr std::size_t kCabecalho = 64;
constexpr std::uint64_t kMarca = 0x6d617065616d656dULL;

struct Cabecalho {
  std::uint64_t marca;
  std::uint64_t tamanho;  // of the whole mapping
  std::uint64_t prova;    // the mark, the size and the buffer's address together
};

std::uint64_t prova(std::uint64_t tamanho, const void* p) {
  return kMarca ^ (tamanho * 0x9e3779b97f4a7c15ULL) ^ reinterpret_cast<std::uintptr_t>(p);
}

std::size_t arredondado(std::size_t n) { return (n + kPagina - 1) & ~(kPagina - 1); }

bool grande(std::size_t n) { return n >= fb::kMappedBufferSize && n <= SIZE_MAX / 2; }

Cabecalho* cabecalhoDe(const void* p) {
  if (!p || (reinterpret_cast<std::uintptr_t>(p) & (kPagina - 1)) != kCabecalho) return nullptr;
  // The header lies in the buffer's own page: readable whatever the buffer is.
  auto* c = reinterpret_cast<Cabecalho*>(static_cast<char*>(const_cast<void*>(p)) - kCabecalho);
  return c->marca == kMarca && c->tamanho % kPagina == 0 && c->prova == prova(c->tamanho, p) ? c : nullptr;
}

void* marcar(void* base, std::size_t tamanho) {
  void* p = static_cast<char*>(base) + kCabecalho;
  auto* c = static_cast<Cabecalho*>(base);
  c->marca = kMarca;
  c->tamanho = tamanho;
  c->prova = prova(tamanho, p);
  return p;
}

// A mapping for n bytes (zeroed, as every fresh mapping); null when the system gives none.
void* mapear(std::size_t n) {
  const std::size_t tamanho = arredondado(n + kCabecalho);
  void* base = mmap(nullptr, tamanho, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return base == MAP_FAILED ? nullptr : marcar(base, tamanho);
}

void desmapear(Cabecalho* c) {
  const std::size_t tamanho = c->tamanho;
  c->marca = 0;
  munmap(c, tamanho);
}

std::size_t usavelDaBiblioteca(void* p) {
  using Funcao = std::size_t (*)(void*);
  static std::atomic<Funcao> real{nullptr};
  Funcao f = real.load(std::memory_order_acquire);
  if (!f) {
    f = reinterpret_cast<Funcao>(dlsym(RTLD_NEXT, "malloc_usable_size"));
    real.store(f, std::memory_order_release);
  }
  return f ? f(p) : 0;
}

}  // namespace

namespace fb {

bool isMappedBuffer(const void* p) { return cabecalhoDe(p) != nullptr; }

}  // namespace fb

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t n) {
  if (grande(n))
    if (void* p = mapear(n)) return p;
  return __libc_malloc(n);
}

__attribute__((visibility("default"))) void free(void* p) {
  if (Cabecalho* c = cabecalhoDe(p)) {
    desmapear(c);
    return;
  }
  __libc_free(p);
}

__attribute__((visibility("default"))) void* calloc(std::size_t quantos, std::size_t tamanho) {
  if (tamanho != 0 && quantos > SIZE_MAX / tamanho) {
    errno = ENOMEM;
    return nullptr;
  }
  if (grande(quantos * tamanho))
    if (void* p = mapear(quantos * tamanho)) return p;
  return __libc_calloc(quantos, tamanho);
}

__attribute__((visibility("default"))) void* realloc(void* p, std::size_t n) {
  if (!p) return malloc(n);
  Cabecalho* c = cabecalhoDe(p);
  if (!c) {
    if (!grande(n)) return __libc_realloc(p, n);
    // A buffer of the heap grown past the limit moves into a mapping of its own.
    void* q = mapear(n);
    if (!q) return __libc_realloc(p, n);
    const std::size_t antes = usavelDaBiblioteca(p);
    std::memcpy(q, p, antes < n ? antes : n);
    __libc_free(p);
    return q;
  }
  if (n == 0) {
    desmapear(c);
    return nullptr;
  }
  if (n > SIZE_MAX / 2) {
    errno = ENOMEM;
    return nullptr;
  }
  const std::size_t tamanho = arredondado(n + kCabecalho);
  if (tamanho == c->tamanho) return p;
  // The system moves the pages (no copy, never both sizes resident at once).
  void* base = mremap(c, c->tamanho, tamanho, MREMAP_MAYMOVE);
  if (base == MAP_FAILED) {
    errno = ENOMEM;
    return nullptr;
  }
  return marcar(base, tamanho);
}

__attribute__((visibility("default"))) std::size_t malloc_usable_size(void* p) {
  if (const Cabecalho* c = cabecalhoDe(p)) return c->tamanho - kCabecalho;
  return p ? usavelDaBiblioteca(p) : 0;
}

}  // extern "C"

#endif
