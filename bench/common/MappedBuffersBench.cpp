// What mapping large buffers apart costs where the heap could have held them: a buffer of 1 to
// 16 MiB taken, written through (a byte in every page) and freed, by this program's malloc, which
// maps it apart as the robot's does ("camada": every page is faulted in fresh), and by the C
// library's own ("direto": cut from the heap's free space, whose pages stay resident from one buffer
// to the next). The heap is first given that free space (64 MB of small buffers freed under one that
// stays), as a reply of many MB read into small records leaves it; the heap's limits are the
// robot's.
#include "common/HeapLimits.h"
#include "common/MappedBuffers.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
}

namespace {

void darEspacoAoHeap() {
  static const bool feito = [] {
    fb::keepLargeBuffersInHeap();
    std::vector<void*> pequenos;
    for (std::size_t total = 0; total < (64u << 20); total += 2048) pequenos.push_back(std::malloc(2048));
    static void* fica = std::malloc(64);
    benchmark::DoNotOptimize(fica);
    for (void* p : pequenos) std::free(p);
    malloc_trim(0);
    return true;
  }();
  benchmark::DoNotOptimize(feito);
}

template <bool kMapeado>
void BufferGrande(benchmark::State& st) {
  darEspacoAoHeap();
  const std::size_t n = static_cast<std::size_t>(st.range(0)) << 20;
  for (auto _ : st) {
    auto* p = static_cast<char*>(kMapeado ? std::malloc(n) : __libc_malloc(n));
    for (std::size_t i = 0; i < n; i += 4096) p[i] = 1;
    benchmark::DoNotOptimize(p);
    if (kMapeado) std::free(p);
    else __libc_free(p);
  }
}

}  // namespace

BENCHMARK(BufferGrande<true>)->Name("BufferGrande/camada")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BufferGrande<false>)->Name("BufferGrande/direto")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
