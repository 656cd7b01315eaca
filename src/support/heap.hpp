#pragma once
// How the C library's allocator keeps freed memory.
namespace qor::support {

// Key discovery and trace building allocate and free tens of megabytes at a time. By default
// the allocator serves blocks of that size straight from the system and hands freed memory
// back at once, so the next analysis pays a page fault for every page again (on a virtual
// machine that is most of a small analysis' time). After this call blocks under 32 MiB come
// from the heap, and up to 128 MiB of freed heap is kept for reuse: the resident size stays
// near the last peak instead of shrinking. Call it first thing in main, before any thread.
void keep_freed_heap();

}  // namespace qor::support
