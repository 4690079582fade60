#include "os/allocator.h"

#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace brellwyn::os {

void map_blocks_from(std::size_t bytes) {
    const int threshold = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    (void)mallopt(M_MMAP_THRESHOLD, threshold);
}

void return_free_memory() { (void)malloc_trim(0); }

namespace {
// How many times the return was asked for. Each task that held reply memory and ends after an ask
// returns once for it: a task that ended first, even one that held nothing, must not take the
// return from a task whose reply is still decoded in memory.
std::atomic<std::uint64_t> g_returns_asked{0};
thread_local bool t_task_held = false;
thread_local std::uint64_t t_returned_for = 0;
}  // namespace

void note_task_held_reply_memory() { t_task_held = true; }

void return_free_memory_after_task() { g_returns_asked.fetch_add(1, std::memory_order_relaxed); }

void return_free_memory_if_asked() {
    if (!t_task_held) return;
    t_task_held = false;
    const std::uint64_t asked = g_returns_asked.load(std::memory_order_relaxed);
    if (asked == t_returned_for) return;
    t_returned_for = asked;
    return_free_memory();
}

}  // namespace brellwyn::os
