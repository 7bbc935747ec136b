#include "common/HeapLimits.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// Bytes of the process's mapped allocations while a buffer of `size` lives (written through, so
// that the allocation is not left out).
std::size_t mappedWhileLiving(std::size_t size) {
  char* volatile buffer = static_cast<char*>(std::malloc(size));
  if (!buffer) return 0;
  std::memset(buffer, 1, 4096);
  const std::size_t mapped = mallinfo2().hblkhd;
  std::free(buffer);
  return mapped;
}

}  // namespace

// A document's buffers under 1 MiB are taken again from the heap (past glibc's default of
// 128 KiB); a buffer of the size Qt's PDF writer takes twice for every page (16 MiB and a few
// bytes), or one of a reply of many MB, is mapped and handed back, so that the heap does not grow
// by it and keep what other buffers then write over there.
TEST(HeapLimits, DocumentBuffersComeFromTheHeapAndThePdfWritersPageBuffersAreMapped) {
  fb::keepLargeBuffersInHeap();
  const std::size_t before = mallinfo2().hblkhd;
  EXPECT_EQ(mappedWhileLiving(256u << 10), before);
  EXPECT_EQ(mappedWhileLiving((1u << 20) - (64u << 10)), before);
  EXPECT_GE(mappedWhileLiving((8u << 20) + 2), before + (8u << 20));
  EXPECT_GE(mappedWhileLiving((12u << 20) + 2), before + (12u << 20));
  EXPECT_GE(mappedWhileLiving((16u << 20) + 2), before + (16u << 20));
}
