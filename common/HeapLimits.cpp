/*
 * Sets two glibc malloc limits through mallopt, which also switches off glibc's own adjustment of
 * them.
 */
#include "common/HeapLimits.h"

#include <malloc.h>

#include <mutex>

namespace fb {

void keepLargeBuffersInHeap() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBufferSize));
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  });
}

}  // namespace fb
