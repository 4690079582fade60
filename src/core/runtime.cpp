#include "core/runtime.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "core/log.h"

namespace brellwyn::core {

namespace {
constexpr std::chrono::milliseconds k_default_idle_retire{10'000};
}

// Shared by the runtime object and every worker thread, so a worker that is still leaving after
// the runtime's destructor has returned touches nothing that is gone.
struct AsyncRuntime::Impl {
    std::chrono::milliseconds idle_retire{k_default_idle_retire};
    mutable std::mutex mutex;
    std::condition_variable work_cv;  // workers wait here for tasks
    std::condition_variable done_cv;  // the destructor waits here for the last worker
    std::deque<std::function<void()>> queue;
    std::size_t workers = 0;  // live worker threads
    std::size_t waiting = 0;  // workers waiting for a task
    bool stopping = false;

    static void run_worker(const std::shared_ptr<Impl>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (self->queue.empty()) {
                if (self->stopping) break;
                ++self->waiting;
                const bool woken = self->work_cv.wait_for(
                    lock, self->idle_retire, [&] { return !self->queue.empty() || self->stopping; });
                --self->waiting;
                if (!woken) break;  // idle long enough: retire
                continue;
            }
            std::function<void()> task = std::move(self->queue.front());
            self->queue.pop_front();
            lock.unlock();
            run_guarded(task);
            task = nullptr;  // release what the task captured before taking the lock again
            lock.lock();
        }
        --self->workers;
        if (self->workers == 0) self->done_cv.notify_all();
    }

    // A task that throws ends that task only; the report goes to standard error.
    static void run_guarded(const std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            write_stderr(fmt::format("task ended with an error: {}\n", e.what()));
        } catch (...) {
            write_stderr("task ended with an unknown error\n");
        }
    }
};

AsyncRuntime::AsyncRuntime() : AsyncRuntime(k_default_idle_retire) {}

AsyncRuntime::AsyncRuntime(std::chrono::milliseconds idle_retire) : m_impl(std::make_shared<Impl>()) {
    m_impl->idle_retire = idle_retire;
}

AsyncRuntime::~AsyncRuntime() {
    std::unique_lock lock(m_impl->mutex);
    m_impl->stopping = true;
    m_impl->work_cv.notify_all();
    m_impl->done_cv.wait(lock, [&] { return m_impl->workers == 0; });
}

void AsyncRuntime::spawn_task(std::function<void()> task) {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->queue.push_back(std::move(task));
        // Every queued task has a waiting worker or a new one: a blocked pool never holds a task back.
        if (m_impl->queue.size() <= m_impl->waiting) {
            m_impl->work_cv.notify_one();
            return;
        }
        ++m_impl->workers;
    }
    try {
        std::thread([impl = m_impl] { Impl::run_worker(impl); }).detach();
    } catch (...) {
        // The task stays queued for the next free worker; the caller's task stops here.
        std::lock_guard lock(m_impl->mutex);
        --m_impl->workers;
        if (m_impl->workers == 0) m_impl->done_cv.notify_all();
        throw;
    }
}

std::size_t AsyncRuntime::worker_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->workers;
}

AsyncRuntime& AsyncRuntime::global() {
    static AsyncRuntime* runtime = new AsyncRuntime();
    return *runtime;
}

// Clocks -----------------------------------------------------------------------------------------

namespace {
class RealClock final : public Clock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
    [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override {
        return std::chrono::system_clock::now();
    }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    void sleep_waiting(std::chrono::milliseconds duration,
                       const std::function<void(std::chrono::milliseconds)>& wait) override {
        wait(duration);
    }
};

// A fixed, recognisable starting point for the test clock's wall time: 2026-01-01 00:00:00 UTC.
constexpr std::chrono::seconds k_manual_wall_start{1'767'225'600};
}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

std::chrono::steady_clock::time_point ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    return std::chrono::steady_clock::time_point{} + m_elapsed;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
    std::lock_guard lock(m_mutex);
    return std::chrono::system_clock::time_point{k_manual_wall_start} + m_elapsed;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(duration);
    m_elapsed += duration;
}

void ManualClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(m_mutex);
    m_elapsed += duration;
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

}  // namespace brellwyn::core
