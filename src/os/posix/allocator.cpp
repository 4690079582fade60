#include "os/allocator.h"

#include <malloc.h>

#include <atomic>
#include <climits>

namespace brellwyn::os {

void map_blocks_from(std::size_t bytes) {
    const int threshold = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    (void)mallopt(M_MMAP_THRESHOLD, threshold);
}

void return_free_memory() { (void)malloc_trim(0); }

namespace {
std::atomic<bool> g_return_asked{false};
}  // namespace

void return_free_memory_after_task() { g_return_asked.store(true, std::memory_order_relaxed); }

void return_free_memory_if_asked() {
    // A plain load first: the flag is read after every task and set once in a long while.
    if (g_return_asked.load(std::memory_order_relaxed) && g_return_asked.exchange(false))
        return_free_memory();
}

}  // namespace brellwyn::os
