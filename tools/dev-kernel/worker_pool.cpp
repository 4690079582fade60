// The server's workers, started as requests need them rather than all at once: a wide pool made up
// front put a burst of thread starts beside the shell's own start and slowed the machine for both.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel.h"

namespace devkernel {

namespace {

class WorkerPool final : public httplib::TaskQueue {
public:
    explicit WorkerPool(std::size_t most) : m_most(most) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() override = default;

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            // A job that finds no idle worker gets a new one while the pool has room; past that it
            // waits for the first worker to come free.
            if (m_idle < m_jobs.size() && m_workers.size() < m_most) {
                m_workers.emplace_back([this] { work(); });
            }
        }
        m_wake.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        // No job adds a worker once the server has stopped listening, so the list is final.
        for (auto& worker : m_workers) worker.join();
    }

private:
    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            if (m_jobs.empty()) return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace

httplib::TaskQueue* make_worker_pool(std::size_t most) { return new WorkerPool(most); }

}  // namespace devkernel
