#include "sidecar/reply_budget.h"

#include <utility>

#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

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

void ReplyBudget::Share::release() {
    if (m_bytes > 0) {
        m_budget->m_held.fetch_sub(m_bytes, std::memory_order_relaxed);
        m_bytes = 0;
    }
}

bool ReplyBudget::Share::grow_to(std::uint64_t bytes) {
    if (bytes <= m_bytes) {
        return true;
    }
    const std::uint64_t more = bytes - m_bytes;
    std::uint64_t held = m_budget->m_held.load(std::memory_order_relaxed);
    // The total never passes the limit, not even for a moment.
    do {
        if (held > m_budget->m_limit || more > m_budget->m_limit - held) {
            return false;
        }
    } while (!m_budget->m_held.compare_exchange_weak(held, held + more, std::memory_order_relaxed));
    m_bytes = bytes;
    return true;
}

ReplyBudget& kernel_reply_budget() {
    static ReplyBudget budget(k_max_replies_bytes, k_max_reply_bytes);
    return budget;
}

}  // namespace brellwyn::sidecar
