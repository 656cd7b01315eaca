// Every benchmark runs with the allocator set up as the programs set it (support/heap.hpp):
// otherwise each iteration of a large analysis measures page faults more than the analysis.
#include "support/heap.hpp"

namespace {

const bool kHeapKept = [] {
  qor::support::keep_freed_heap();
  return true;
}();

}  // namespace
