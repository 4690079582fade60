/*
 * Blocks and wakes threads around three shared structures, each waiting on a condition variable
 * for state that changes under its mutex. The lock counts readers and marks a writer under that
 * mutex, but runs the functions given to read, write and try_read outside it, and a destructor
 * gives the hold back. A reply slot ends its receiver's wait by a send or by the closer that the
 * sender copies share. The queue hands out what it still holds before its closed flag counts.
 */
#pragma once
// Template definitions for core/runtime.h; include runtime.h, not this file.
#include <type_traits>

namespace brellwyn::core {

// AsyncRwLock ------------------------------------------------------------------------------------

template <class T>
AsyncRwLock<T>::ReadRelease::~ReadRelease() {
    std::lock_guard lock(self->m_mutex);
    // Only a writer waits for the reader count, so the wake-up comes when the last share goes:
    // with three readers, the third release notifies.
    if (--self->m_readers == 0) self->m_cv.notify_all();
}

template <class T>
template <class F>
auto AsyncRwLock<T>::read(F&& f) const {
    {
        std::unique_lock lock(m_mutex);
        // A waiting writer goes first, so a steady stream of readers cannot starve it.
        m_cv.wait(lock, [&] { return !m_writer && m_writers_waiting == 0; });
        ++m_readers;
    }
    // The mutex is free again here, so readers run f side by side. f must not call write on this
    // lock, as its own share would keep m_readers above zero.
    ReadRelease release{this};
    return std::forward<F>(f)(static_cast<const T&>(m_value));
}

template <class T>
template <class F>
auto AsyncRwLock<T>::write(F&& f) {
    {
        std::unique_lock lock(m_mutex);
        ++m_writers_waiting;
        m_cv.wait(lock, [&] { return !m_writer && m_readers == 0; });
        // Counted as waiting until m_writer is set under the same hold of the mutex, so no reader
        // slips in between.
        --m_writers_waiting;
        m_writer = true;
    }
    struct Release {
        AsyncRwLock* self;
        ~Release() {
            std::lock_guard lock(self->m_mutex);
            self->m_writer = false;
            // Waiting readers, writers and wait_for_value share m_cv, so waking just one could
            // pick a thread that cannot go on.
            self->m_cv.notify_all();
        }
    } release{this};
    return std::forward<F>(f)(m_value);
}

template <class T>
template <class F>
auto AsyncRwLock<T>::try_read(F&& f) const {
    using R = std::invoke_result_t<F, const T&>;
    {
        std::lock_guard lock(m_mutex);
        if (m_writer || m_writers_waiting > 0) {
            if constexpr (std::is_void_v<R>) {
                return false;
            } else {
                return std::optional<R>{};
            }
        }
        ++m_readers;
    }
    ReadRelease release{this};
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(static_cast<const T&>(m_value));
        return true;
    } else {
        return std::optional<R>{std::forward<F>(f)(static_cast<const T&>(m_value))};
    }
}

template <class T>
template <class F>
bool AsyncRwLock<T>::wait_for_value(std::chrono::milliseconds timeout, F&& done) const {
    // The wait lets the mutex go between looks, so writers can proceed; a last look at the timeout
    // decides the result.
    std::unique_lock lock(m_mutex);
    // No writer holds the value while m_writer is false under the mutex; readers only read it.
    return m_cv.wait_for(lock, timeout, [&] { return !m_writer && done(static_cast<const T&>(m_value)); });
}

// Reply slot -------------------------------------------------------------------------------------

template <class T>
struct ReplySlotShared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool sent = false;
    bool closed = false;  // every sender copy is gone
    bool taken = false;
};

template <class T>
struct ReplySlotCloser {
    explicit ReplySlotCloser(std::shared_ptr<ReplySlotShared<T>> s) : shared(std::move(s)) {}
    ReplySlotCloser(const ReplySlotCloser&) = delete;
    ReplySlotCloser& operator=(const ReplySlotCloser&) = delete;
    std::shared_ptr<ReplySlotShared<T>> shared;
    ~ReplySlotCloser() {
        std::lock_guard lock(shared->mutex);
        shared->closed = true;
        shared->cv.notify_all();
    }
};

// m_shared is declared before m_alive, so it copies the pointer before the closer takes it by
// move.
template <class T>
ReplySender<T>::ReplySender(std::shared_ptr<ReplySlotShared<T>> shared)
    : m_shared(shared), m_alive(std::make_shared<ReplySlotCloser<T>>(std::move(shared))) {}

template <class T>
ReplySender<T>::~ReplySender() = default;

template <class T>
void ReplySender<T>::send(T value) {
    // Null once this sender has been moved from.
    if (!m_shared) return;
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->sent) return;
    m_shared->sent = true;
    m_shared->value.emplace(std::move(value));
    m_shared->cv.notify_all();
}

template <class T>
std::expected<T, std::string> ReplyReceiver<T>::receive() {
    if (!m_shared) return std::unexpected(std::string("channel closed"));
    std::unique_lock lock(m_shared->mutex);
    m_shared->cv.wait(lock, [&] { return m_shared->sent || m_shared->closed; });
    auto& value = m_shared->value;
    // A value sent before the last sender went still counts, since closed is not asked here; a
    // second receive finds taken set and gets the error.
    if (!m_shared->sent || m_shared->taken || !value) return std::unexpected(std::string("channel closed"));
    m_shared->taken = true;
    return std::move(*value);
}

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot() {
    auto shared = std::make_shared<ReplySlotShared<T>>();
    return {ReplySender<T>(shared), ReplyReceiver<T>(shared)};
}

// Blocking queue ---------------------------------------------------------------------------------

template <class T>
void BlockingQueue<T>::push(T value) {
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(value));
    }
    m_cv.notify_one();
}

template <class T>
void BlockingQueue<T>::close_sending() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
}

template <class T>
std::optional<T> BlockingQueue<T>::pop_within(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, timeout, [&] { return !m_items.empty() || m_closed; });
    // Closing discards nothing: with two items queued, two pops return them and the third gives
    // nullopt without waiting.
    if (m_items.empty()) return std::nullopt;
    T value = std::move(m_items.front());
    m_items.pop_front();
    return value;
}

template <class T>
bool BlockingQueue<T>::sending_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

}  // namespace brellwyn::core
