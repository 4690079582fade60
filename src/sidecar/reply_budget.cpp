#include "sidecar/reply_budget.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "os/allocator.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {
namespace {

// Blocks from this size up (a long reply's buffer, a long list's items) are mapped apart.
constexpr std::size_t k_mapped_block_bytes = std::size_t{1} << 20;
// A burst worth giving memory back after: many times what an honest kernel's replies hold at once.
constexpr std::uint64_t k_burst_bytes = std::uint64_t{32} << 20;

}  // namespace

ReplyBudget::Share::~Share() { release(); }

ReplyBudget::Share::Share(Share&& other) noexcept
    : m_budget(other.m_budget), m_bytes(std::exchange(other.m_bytes, 0)) {}

ReplyBudget::Share& ReplyBudget::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        release();
        m_budget = other.m_budget;
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void ReplyBudget::Share::release() { m_budget->give_back(std::exchange(m_bytes, 0)); }

bool ReplyBudget::Share::hold(std::uint64_t bytes) {
    if (bytes <= m_bytes) {
        m_budget->give_back(m_bytes - bytes);
        m_bytes = bytes;
        return true;
    }
    if (m_budget->take(bytes - m_bytes, false) == 0) {
        return false;
    }
    m_bytes = bytes;
    return true;
}

std::uint64_t ReplyBudget::Share::hold_at_most(std::uint64_t bytes) {
    if (bytes > m_bytes) {
        m_bytes += m_budget->take(bytes - m_bytes, true);
    }
    return m_bytes;
}

std::uint64_t ReplyBudget::take(std::uint64_t more, bool partly) {
    std::uint64_t held = m_held.load(std::memory_order_relaxed);
    std::uint64_t taken = 0;
    // The total never passes the limit, not even for a moment.
    do {
        const std::uint64_t room = m_limit - held;
        if (more > room && !partly) {
            return 0;
        }
        taken = std::min(more, room);
    } while (!m_held.compare_exchange_weak(held, held + taken, std::memory_order_relaxed));
    const std::uint64_t now = held + taken;
    std::uint64_t highest = m_highest.load(std::memory_order_relaxed);
    while (now > highest && !m_highest.compare_exchange_weak(highest, now, std::memory_order_relaxed)) {
    }
    return taken;
}

void ReplyBudget::give_back(std::uint64_t bytes) {
    if (bytes == 0) {
        return;
    }
    os::note_task_held_reply_memory();
    if (m_held.fetch_sub(bytes, std::memory_order_relaxed) == bytes &&
        m_highest.exchange(0, std::memory_order_relaxed) >= m_return_after) {
        // A burst of long replies is over: the threads that read them keep heaps of their own,
        // whose freed pages the allocator would otherwise hold for good. The pages of what the
        // replies were decoded into are freed with the tasks that made them, so again after those.
        os::return_free_memory();
        os::return_free_memory_after_task();
    }
}

ReplyBudget& kernel_reply_budget() {
    static ReplyBudget& budget = []() -> ReplyBudget& {
        // A reply's buffer is freed once it has been read; mapped apart, its pages go back then.
        os::map_blocks_from(k_mapped_block_bytes);
        static ReplyBudget made(k_max_replies_bytes, k_burst_bytes);
        return made;
    }();
    return budget;
}

}  // namespace brellwyn::sidecar
