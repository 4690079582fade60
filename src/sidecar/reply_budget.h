#pragma once
// The bytes that kernel replies hold while they are read and decoded: each reply has a cap of its
// own, and all of them together one more, so that many long replies at once stay bounded too.
#include <atomic>
#include <cstdint>

namespace brellwyn::sidecar {

// Thread ownership: shared by any number of threads; each Share belongs to one reply's reader.
class ReplyBudget {
public:
    ReplyBudget(std::uint64_t limit, std::uint64_t each) : m_limit(limit), m_each(each) {}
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

        // Grows the share to `bytes`; false, the share unchanged, when the budget would run over
        // (the cap of one reply is the reader's to check).
        [[nodiscard]] bool grow_to(std::uint64_t bytes);

    private:
        void release();
        ReplyBudget* m_budget;
        std::uint64_t m_bytes = 0;
    };

    [[nodiscard]] std::uint64_t limit() const { return m_limit; }  // all replies together
    [[nodiscard]] std::uint64_t each() const { return m_each; }    // one reply
    [[nodiscard]] std::uint64_t held() const { return m_held.load(std::memory_order_relaxed); }

private:
    std::uint64_t m_limit;
    std::uint64_t m_each;
    std::atomic<std::uint64_t> m_held{0};
};

// The one budget of every kernel reply of the process: k_max_replies_bytes, k_max_reply_bytes each.
[[nodiscard]] ReplyBudget& kernel_reply_budget();

}  // namespace brellwyn::sidecar
