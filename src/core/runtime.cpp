#include "core/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "core/log.h"
#include "os/allocator.h"

namespace brellwyn::core {

namespace {
constexpr std::chrono::milliseconds k_default_idle_retire{10'000};
// How long a worker that has just ended a task watches for the next one before it sleeps. A
// page's next call comes after the answer has gone through the main loop and the web process and
// back, 0.3-0.5 ms here: a worker that watches a millisecond is still awake for it, where waking a
// sleeping one cost 60-100 us of each call. Past the watch the pool never spins; its cost is at most
// a millisecond of one processor after each task.
// The watch yields its processor on every look: the caller that the task's answer woke is often
// queued on this very processor, and a watch that kept it would only delay the next task.
constexpr std::chrono::microseconds k_after_task_watch{1000};
}  // namespace

// Shared by the runtime object and every worker thread, so a worker that is still leaving after
// the runtime's destructor has returned touches nothing that is gone.
struct AsyncRuntime::Impl {
    // One queued item: a task, which gives back the step to run once its worker is idle again
    // (nothing for a plain task).
    using Job = std::function<std::function<void()>()>;

    // A worker without a task, listed in `idle` until spawn_task hands it one or it leaves. Shared
    // by the worker and the one that hands it a task, which wakes it after letting go of `mutex`:
    // woken under the lock, the worker would only block again on it. `task` is guarded by
    // `mutex`; `handed` is also read without it while the worker watches.
    struct IdleWorker {
        std::condition_variable wake;
        Job task;
        std::atomic<bool> handed{false};
    };

    std::chrono::milliseconds idle_retire{k_default_idle_retire};
    mutable std::mutex mutex;
    std::condition_variable done_cv;  // the destructor waits here for the last worker
    std::deque<Job> queue;            // tasks that found no idle worker
    // The most recently idle worker is last and gets the next task: it is the one still awake or
    // warm, and the others stay idle long enough to retire.
    std::vector<std::shared_ptr<IdleWorker>> idle;
    std::size_t workers = 0;  // live worker threads
    bool stopping = false;

    static void run_worker(const std::shared_ptr<Impl>& self) {
        const auto record = std::make_shared<IdleWorker>();
        IdleWorker& me = *record;
        bool task_ended = false;
        std::function<void()> last_step;  // of the task just ended, run once listed as idle
        std::unique_lock lock(self->mutex);
        for (;;) {
            Job task;
            if (last_step && (!self->queue.empty() || self->stopping)) {
                // Not going idle: the step runs now.
                lock.unlock();
                run_guarded(std::exchange(last_step, nullptr));
                lock.lock();
                continue;
            }
            if (!self->queue.empty()) {
                task = std::move(self->queue.front());
                self->queue.pop_front();
            } else {
                if (self->stopping) break;
                self->idle.push_back(record);
                if (task_ended) {
                    lock.unlock();
                    if (last_step) run_guarded(std::exchange(last_step, nullptr));
                    const auto until = std::chrono::steady_clock::now() + k_after_task_watch;
                    while (!me.handed.load(std::memory_order_acquire) &&
                           std::chrono::steady_clock::now() < until) {
                        std::this_thread::yield();
                    }
                    lock.lock();
                }
                const bool woken = me.wake.wait_for(lock, self->idle_retire, [&] {
                    return me.handed.load(std::memory_order_relaxed) || self->stopping;
                });
                if (!me.handed.load(std::memory_order_relaxed)) {
                    std::erase(self->idle, record);
                    task_ended = false;
                    if (!woken) break;  // idle long enough: retire
                    continue;           // stopping: what is queued still runs
                }
                me.handed.store(false, std::memory_order_relaxed);
                task = std::move(me.task);
                me.task = nullptr;
            }
            lock.unlock();
            last_step = run_job(task);
            task = nullptr;  // release what the task captured before taking the lock again
            os::return_free_memory_if_asked();
            task_ended = true;
            lock.lock();
        }
        --self->workers;
        if (self->workers == 0) self->done_cv.notify_all();
    }

    // A task that throws ends that task only, without a last step; the report goes to standard
    // error.
    static std::function<void()> run_job(const Job& job) {
        std::function<void()> last_step;
        run_guarded([&] { last_step = job(); });
        return last_step;
    }

    template <class F>
    static void run_guarded(const F& step) {
        try {
            step();
        } catch (const std::exception& e) {
            write_stderr(fmt::format("task ended with an error: {}\n", e.what()));
        } catch (...) {
            write_stderr("task ended with an unknown error\n");
        }
    }

    static void hand_out(const std::shared_ptr<Impl>& self, Job job);
};

AsyncRuntime::AsyncRuntime() : AsyncRuntime(k_default_idle_retire) {}

AsyncRuntime::AsyncRuntime(std::chrono::milliseconds idle_retire) : m_impl(std::make_shared<Impl>()) {
    m_impl->idle_retire = idle_retire;
}

AsyncRuntime::~AsyncRuntime() {
    std::unique_lock lock(m_impl->mutex);
    m_impl->stopping = true;
    for (const auto& worker : m_impl->idle) worker->wake.notify_one();
    m_impl->done_cv.wait(lock, [&] { return m_impl->workers == 0; });
}

void AsyncRuntime::Impl::hand_out(const std::shared_ptr<Impl>& self, Job job) {
    std::shared_ptr<IdleWorker> worker;
    {
        std::lock_guard lock(self->mutex);
        if (!self->idle.empty()) {
            worker = std::move(self->idle.back());
            self->idle.pop_back();
            worker->task = std::move(job);
            worker->handed.store(true, std::memory_order_release);
        } else {
            // No idle worker: a new one starts, so a blocked pool never holds a task back.
            self->queue.push_back(std::move(job));
            ++self->workers;
        }
    }
    if (worker) {
        // `worker` keeps the record alive, also when the task has already run and its worker left.
        worker->wake.notify_one();
        return;
    }
    try {
        std::thread([self] { run_worker(self); }).detach();
    } catch (...) {
        // The task stays queued for the next free worker; the caller's task stops here.
        std::lock_guard lock(self->mutex);
        --self->workers;
        if (self->workers == 0) self->done_cv.notify_all();
        throw;
    }
}

void AsyncRuntime::spawn_task(std::function<void()> task) {
    Impl::hand_out(m_impl, [task = std::move(task)] {
        task();
        return std::function<void()>();
    });
}

void AsyncRuntime::spawn_answering_task(std::function<std::function<void()>()> task) {
    Impl::hand_out(m_impl, std::move(task));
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
