#include "support/heap.hpp"

#include <malloc.h>

namespace qor::support {

void keep_freed_heap() {
  constexpr int kMiB = 1024 * 1024;
  // Setting either value also turns off glibc's own adjustment of the mmap threshold.
  mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  mallopt(M_TRIM_THRESHOLD, 128 * kMiB);
}

}  // namespace qor::support
