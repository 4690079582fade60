#pragma once
// The memory that kernel replies hold while they are read and decoded, all of them together, so
// that many long replies at once stay bounded. Each reply holds a share: its buffer's capacity and
// then room for its decoded value. The cap of one reply's body is the reader's, not the budget's.
#include <atomic>
#include <cstdint>

namespace brellwyn::sidecar {

// Thread ownership: shared by any number of threads; each Share belongs to one reply's reader.
class ReplyBudget {
public:
    // `return_after`: once the budget is empty again after holding at least this much, the free
    // memory of every thread's heap goes back to the system.
    explicit ReplyBudget(std::uint64_t limit, std::uint64_t return_after = UINT64_MAX)
        : m_limit(limit), m_return_after(return_after) {}
    ReplyBudget(const ReplyBudget&) = delete;
    ReplyBudget& operator=(const ReplyBudget&) = delete;

    // One reply's part of the budget; what it holds goes back when it ends.
    class Share {
    public:
        explicit Share(ReplyBudget& budget) : m_budget(&budget) {}
        ~Share();
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Holds `bytes` in all, more or less than before; false, the share unchanged, when more
        // would take the budget past its limit.
        [[nodiscard]] bool hold(std::uint64_t bytes);
        // Holds `bytes` in all if the budget has room, else all that it has left (never less than
        // before); what the share holds then.
        std::uint64_t hold_at_most(std::uint64_t bytes);
        [[nodiscard]] std::uint64_t bytes() const { return m_bytes; }

    private:
        void release();
        ReplyBudget* m_budget;
        std::uint64_t m_bytes = 0;
    };

    [[nodiscard]] std::uint64_t limit() const { return m_limit; }
    [[nodiscard]] std::uint64_t held() const { return m_held.load(std::memory_order_relaxed); }

private:
    // Takes up to `more` (all of it, or nothing unless `partly`); what it took.
    std::uint64_t take(std::uint64_t more, bool partly);
    void give_back(std::uint64_t bytes);

    std::uint64_t m_limit;
    std::uint64_t m_return_after;
    std::atomic<std::uint64_t> m_held{0};
    std::atomic<std::uint64_t> m_highest{0};  // since the budget was last empty
};

// The one budget of every kernel reply of the process: k_max_replies_bytes.
[[nodiscard]] ReplyBudget& kernel_reply_budget();

}  // namespace brellwyn::sidecar
