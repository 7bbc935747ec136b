// This program links the malloc family that maps large buffers apart, as the robot does.
#include "common/HeapLimits.h"
#include "common/MappedBuffers.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = 1u << 20;

// Whether the page of `p` is still mapped in the process.
bool mapeado(const void* p) {
  const long pagina = sysconf(_SC_PAGESIZE);
  void* inicio = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~static_cast<std::uintptr_t>(pagina - 1));
  unsigned char v = 0;
  return mincore(inicio, static_cast<std::size_t>(pagina), &v) == 0;
}

void preencher(void* p, std::size_t n, unsigned char semente) {
  auto* b = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < n; i += 997) b[i] = static_cast<unsigned char>(semente + i);
}

bool confere(const void* p, std::size_t n, unsigned char semente) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; i += 997)
    if (b[i] != static_cast<unsigned char>(semente + i)) return false;
  return true;
}

}  // namespace

// After many small buffers were freed under one that stays (the heap then has tens of MB free that
// could hold a large buffer), a large buffer from malloc, calloc, realloc or new is still mapped
// for itself and unmapped when freed; one byte under the limit it is the heap's.
TEST(MappedBuffers, ALargeBufferIsMappedApartWhereverTheHeapHasRoomAndUnmappedWhenFreed) {
  fb::keepLargeBuffersInHeap();
  std::vector<void*> pequenos;
  for (std::size_t total = 0; total < 64 * kMiB; total += 2048) pequenos.push_back(std::malloc(2048));
  void* fica = std::malloc(64);
  for (void* p : pequenos) std::free(p);
  malloc_trim(0);

  struct Caso {
    const char* como;
    void* (*dar)(std::size_t);
    void (*soltar)(void*);
  };
  const Caso casos[] = {
      {"malloc", [](std::size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); }},
      {"calloc", [](std::size_t n) { return std::calloc(n / 8, 8); }, [](void* p) { std::free(p); }},
      {"realloc of a small buffer", [](std::size_t n) { return std::realloc(std::malloc(16), n); },
       [](void* p) { std::free(p); }},
      {"new[]", [](std::size_t n) { return static_cast<void*>(new char[n]); },
       [](void* p) { delete[] static_cast<char*>(p); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.como);
    void* p = c.dar(12 * kMiB);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(fb::isMappedBuffer(p));
    EXPECT_GE(malloc_usable_size(p), 12 * kMiB);
    std::memset(p, 7, 12 * kMiB);
    c.soltar(p);
    EXPECT_FALSE(mapeado(p));

    void* menor = c.dar(fb::kMappedBufferSize - 8);
    EXPECT_FALSE(fb::isMappedBuffer(menor));
    c.soltar(menor);
  }
  std::free(fica);
}

// A buffer keeps its bytes through every change of size: grown from the heap into a mapping, grown
// and shrunk as a mapping (moved by the system), and freed by a size of 0. calloc gives zeros and
// refuses a size that overflows.
TEST(MappedBuffers, ReallocKeepsTheBytesAcrossTheHeapAndMappingsAndCallocChecksItsSize) {
  void* p = std::malloc(100);
  preencher(p, 100, 1);
  p = std::realloc(p, 3 * kMiB);
  ASSERT_TRUE(fb::isMappedBuffer(p));
  EXPECT_TRUE(confere(p, 100, 1));
  preencher(p, 3 * kMiB, 2);
  // The bytes every size so far has kept.
  std::size_t guardado = 3 * kMiB;
  for (const std::size_t n : {20 * kMiB, kMiB + 5, 6 * kMiB, std::size_t{100}}) {
    SCOPED_TRACE(n);
    guardado = std::min(guardado, n);
    p = std::realloc(p, n);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(fb::isMappedBuffer(p));
    EXPECT_GE(malloc_usable_size(p), n);
    EXPECT_LT(malloc_usable_size(p), n + 4096);
    EXPECT_TRUE(confere(p, guardado, 2));
  }
  void* ultimo = p;
  EXPECT_EQ(std::realloc(p, 0), nullptr);
  EXPECT_FALSE(mapeado(ultimo));

  void* q = std::realloc(nullptr, 4 * kMiB);
  EXPECT_TRUE(fb::isMappedBuffer(q));
  std::free(q);

  auto* zeros = static_cast<unsigned char*>(std::calloc(5 * kMiB, 1));
  ASSERT_NE(zeros, nullptr);
  bool todosZero = true;
  for (std::size_t i = 0; i < 5 * kMiB; i += 4093) todosZero = todosZero && zeros[i] == 0;
  EXPECT_TRUE(todosZero);
  std::free(zeros);
  errno = 0;
  volatile std::size_t enorme = SIZE_MAX / 2;
  EXPECT_EQ(std::calloc(enorme, 4), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

// A heap buffer that starts 64 bytes into its page, where a mapped one starts, is the heap's even
// when the bytes before it copy a mapped buffer's header: the header holds its buffer's address.
TEST(MappedBuffers, AHeapBufferWhereAMappedOneWouldStartIsNotTakenForOne) {
  void* grande = std::calloc(2 * kMiB, 1);
  ASSERT_TRUE(fb::isMappedBuffer(grande));
  std::vector<char*> blocos;
  char* achado = nullptr;
  for (int i = 0; i < 200000 && !achado; ++i) {
    auto* b = static_cast<char*>(std::malloc(48));
    blocos.push_back(b);
    if ((reinterpret_cast<std::uintptr_t>(b) & 4095) == 64 && blocos.size() > 1 && blocos[blocos.size() - 2] == b - 64)
      achado = b;
  }
  ASSERT_NE(achado, nullptr) << "no heap buffer 64 bytes into a page";
  // The block before it holds, where a header would be, the header of the mapped buffer.
  const auto* cabecalho = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(grande) - 64);
  std::memcpy(achado - 64, cabecalho, 40);
  EXPECT_FALSE(fb::isMappedBuffer(achado));
  EXPECT_LT(malloc_usable_size(achado), 4096u);
  for (char* b : blocos) std::free(b);
  std::free(grande);
}

// Threads taking, growing and freeing buffers on both sides of the limit at once each find their
// own bytes.
TEST(MappedBuffers, ThreadsShareTheAllocatorWithoutMixingTheirBuffers) {
  const std::size_t tamanhos[] = {64, 700 * 1024, fb::kMappedBufferSize, 3 * kMiB};
  std::vector<std::thread> threads;
  std::vector<int> falhas(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        const std::size_t n = tamanhos[(i + t) % 4];
        const auto semente = static_cast<unsigned char>(t * 31 + i);
        void* p = std::malloc(n);
        preencher(p, n, semente);
        const std::size_t m = tamanhos[(i + t + 1) % 4];
        p = std::realloc(p, m);
        if (!confere(p, std::min(n, m), semente)) ++falhas[static_cast<std::size_t>(t)];
        std::free(p);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(falhas, std::vector<int>(6, 0));
}
