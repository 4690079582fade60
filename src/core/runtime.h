#pragma once
// The task runtime: a worker pool on which tasks may block (requests, sleeps, locks), the clock
// that the installer and the watcher read time and sleep through, the reader-writer lock with a
// non-waiting read attempt, the single-use reply slot and the blocking queue with a bounded wait.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace brellwyn::core {

// Worker pool. spawn_task never waits: when every worker is busy (blocked tasks included) a new
// worker starts, so 200 blocked tasks never stop a new one; workers idle for a while retire.
// A task goes to the most recently idle worker, which stays awake for some microseconds after
// ending a task, so a caller that asks again at once does not have to wake a sleeping thread.
// Thread ownership: any thread may spawn; tasks run on the pool's own threads.
class AsyncRuntime {
public:
    AsyncRuntime();
    // A worker that has found no task for `idle_retire` ends (the default is ten seconds).
    explicit AsyncRuntime(std::chrono::milliseconds idle_retire);
    ~AsyncRuntime();  // waits for running and queued tasks to end
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    void spawn_task(std::function<void()> task);
    // For a task whose end wakes someone, the caller waiting for its answer above all: `task`
    // returns that last step, and the worker runs it only once it is listed as idle again (what the
    // task captured already released), so the woken caller's next task finds this worker ready.
    void spawn_answering_task(std::function<std::function<void()>()> task);
    [[nodiscard]] std::size_t worker_count() const;

    // The process-wide runtime (created on first use, never destroyed).
    static AsyncRuntime& global();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // shared with the workers, which may outlive the destructor by a moment
};

inline void spawn_task(std::function<void()> task) { AsyncRuntime::global().spawn_task(std::move(task)); }

// Time source for the installer's back-off and the watcher's polling.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
    [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    // Sleeps for at most `duration` through `wait`, which may end sooner (a wait for a condition);
    // a test clock ignores `wait` and sleeps the whole duration.
    virtual void sleep_waiting(std::chrono::milliseconds duration,
                               const std::function<void(std::chrono::milliseconds)>& wait) {
        (void)wait;
        sleep_for(duration);
    }
};
// The real clock (a process-wide instance).
Clock& real_clock();
// async_sleep: blocks the current task for `duration` through the given clock.
inline void async_sleep(Clock& clock, std::chrono::milliseconds duration) { clock.sleep_for(duration); }

// A test clock: time moves only when a sleeper sleeps (each sleep advances it at once) or on
// advance(); every requested sleep is recorded.
class ManualClock final : public Clock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
    [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override;
    void sleep_for(std::chrono::milliseconds duration) override;
    void advance(std::chrono::milliseconds duration);
    [[nodiscard]] std::vector<std::chrono::milliseconds> sleeps() const;

private:
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// Reader-writer lock around a value. Writers are not starved: once a writer waits, new readers
// wait too, and try_read fails at once.
template <class T>
class AsyncRwLock {
public:
    explicit AsyncRwLock(T value = T{}) : m_value(std::move(value)) {}

    template <class F>
    auto read(F&& f) const;
    template <class F>
    auto write(F&& f);
    // Runs f on the value when the lock can be taken for reading right now; otherwise nullopt.
    // A void f gives a bool (true when f ran); any other f gives std::optional of its result.
    template <class F>
    auto try_read(F&& f) const;
    // Waits up to `timeout` until `done(value)` holds, asked now and after every write; true when
    // it holds. `done` runs under the lock's own mutex, so it must be short.
    template <class F>
    bool wait_for_value(std::chrono::milliseconds timeout, F&& done) const;

private:
    // Gives back one read share when it goes out of scope, also when f throws.
    struct ReadRelease {
        const AsyncRwLock* self;
        ~ReadRelease();
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    mutable int m_readers = 0;
    mutable bool m_writer = false;
    mutable int m_writers_waiting = 0;
    T m_value;
};

// Single-use reply slot. The receiver gets the value, or "channel closed" when every sender is gone
// without sending.
template <class T>
struct ReplySlotShared;
template <class T>
struct ReplySlotCloser;
template <class T>
class ReplyReceiver;
template <class T>
class ReplySender {
public:
    void send(T value);  // only the first send counts
    ~ReplySender();
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ReplySender(const ReplySender&) = default;
    ReplySender& operator=(const ReplySender&) = default;

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply_slot();
    explicit ReplySender(std::shared_ptr<ReplySlotShared<T>> shared);
    std::shared_ptr<ReplySlotShared<T>> m_shared;
    // Shared by every copy of one sender; the last copy to go closes the slot.
    std::shared_ptr<ReplySlotCloser<T>> m_alive;
};
template <class T>
class ReplyReceiver {
public:
    // Waits for the value; the error text is "channel closed".
    [[nodiscard]] std::expected<T, std::string> receive();

private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply_slot();
    explicit ReplyReceiver(std::shared_ptr<ReplySlotShared<T>> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<ReplySlotShared<T>> m_shared;
};
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot();

// Blocking queue: push from any number of senders; pop_within waits up to the given time, and
// returns at once (nullopt) when the queue is empty and the sending side is closed.
template <class T>
class BlockingQueue {
public:
    void push(T value);
    void close_sending();  // the sending side is gone
    [[nodiscard]] std::optional<T> pop_within(std::chrono::milliseconds timeout);
    [[nodiscard]] bool sending_closed() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace brellwyn::core
#include "core/runtime_impl.h"
