#include "core/runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/allocator.h"

namespace brellwyn::core {
namespace {

using namespace std::chrono_literals;

// n tasks that all run at the same time, so the pool has n workers, then end. The latches are
// shared with the tasks, which may still be leaving them when this returns.
void run_at_once(AsyncRuntime& runtime, int n) {
    auto started = std::make_shared<std::latch>(n);
    auto release = std::make_shared<std::latch>(1);
    for (int i = 0; i < n; ++i) {
        runtime.spawn_task([started, release] {
            started->count_down();
            release->wait();
        });
    }
    started->wait();
    release->count_down();
}

TEST(AsyncRuntime, NewTaskRunsWhile200TasksAreBlocked) {
    AsyncRuntime runtime;
    constexpr int k_blocked = 200;
    std::latch started(k_blocked);
    std::latch release(1);
    for (int i = 0; i < k_blocked; ++i) {
        runtime.spawn_task([&] {
            started.count_down();
            release.wait();
        });
    }
    started.wait();  // all 200 are running at once
    std::promise<void> ran;
    runtime.spawn_task([&] { ran.set_value(); });
    ran.get_future().wait();  // a hang here is the failure; CTest's timeout reports it
    EXPECT_GE(runtime.worker_count(), static_cast<std::size_t>(k_blocked + 1));
    release.count_down();
}

TEST(AsyncRuntime, IdleWorkersRetireAndThePoolStartsAgain) {
    AsyncRuntime runtime(20ms);
    run_at_once(runtime, 8);
    while (runtime.worker_count() != 0) std::this_thread::sleep_for(5ms);
    std::promise<int> answer;
    runtime.spawn_task([&] { answer.set_value(7); });
    EXPECT_EQ(answer.get_future().get(), 7);
}

// One caller asking again and again keeps one worker busy; the spare ones must still retire
// rather than take turns with it.
TEST(AsyncRuntime, SpareWorkersRetireWhileACallerKeepsAsking) {
    AsyncRuntime runtime(50ms);
    run_at_once(runtime, 4);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (runtime.worker_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::promise<void> ran;
        runtime.spawn_task([&] { ran.set_value(); });
        ran.get_future().wait();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(runtime.worker_count(), 1u);
}

// Tasks handed out from several threads while idle workers keep retiring: every one runs.
TEST(AsyncRuntime, NoTaskIsLostWhileWorkersRetire) {
    AsyncRuntime runtime(1ms);
    constexpr int k_threads = 4;
    constexpr int k_tasks = 400;
    std::latch all_ran(std::ptrdiff_t{k_threads} * k_tasks);
    std::vector<std::thread> spawners;
    spawners.reserve(k_threads);
    for (int t = 0; t < k_threads; ++t) {
        spawners.emplace_back([&, t] {
            for (int i = 0; i < k_tasks; ++i) {
                runtime.spawn_task([&] { all_ran.count_down(); });
                // Pauses around the retire time, so hand-offs meet workers that are leaving.
                if ((i + t) % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 5)));
            }
        });
    }
    for (auto& spawner : spawners) spawner.join();
    all_ran.wait();  // a hang here is the failure; CTest's timeout reports it
}

TEST(AsyncRuntime, ThrowingTaskEndsOnlyItself) {
    AsyncRuntime runtime;
    runtime.spawn_task([] { throw std::runtime_error("boom"); });
    std::promise<void> ran;
    runtime.spawn_task([&] { ran.set_value(); });
    ran.get_future().wait();
}

TEST(AsyncRuntime, DestructorWaitsForRunningAndQueuedTasks) {
    std::atomic<int> done{0};
    {
        AsyncRuntime runtime;
        for (int i = 0; i < 50; ++i) {
            runtime.spawn_task([&] {
                std::this_thread::sleep_for(1ms);
                ++done;
            });
            // An answering task's last step counts as part of it.
            runtime.spawn_answering_task([&] {
                std::this_thread::sleep_for(1ms);
                return std::function<void()>([&] { ++done; });
            });
        }
    }
    EXPECT_EQ(done.load(), 100);
}

// The last step runs once its worker is idle again: a task that the step hands out goes to that
// same worker, which is what saves the woken caller's next call a thread start or a wake-up.
TEST(AsyncRuntime, AnsweringTaskLastStepFindsItsWorkerIdle) {
    AsyncRuntime runtime;
    std::promise<std::thread::id> first;
    std::promise<std::thread::id> next;
    runtime.spawn_answering_task([&] {
        first.set_value(std::this_thread::get_id());
        return std::function<void()>(
            [&] { runtime.spawn_task([&] { next.set_value(std::this_thread::get_id()); }); });
    });
    EXPECT_EQ(next.get_future().get(), first.get_future().get());
    EXPECT_EQ(runtime.worker_count(), 1u);
}

// A task that held a long kernel reply frees its decoded value only as it ends. When the burst of
// replies ended before that and another task ended in between, the free pages of the reply's task
// still go back at its end.
TEST(AsyncRuntime, TaskThatHeldReplyMemoryGivesItsFreePagesBackAtItsEnd) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory on purpose";
#else
    // This process's resident memory, in MiB.
    const auto resident_mib = [] {
        std::ifstream statm("/proc/self/statm");
        std::size_t size = 0;
        std::size_t resident = 0;
        statm >> size >> resident;
        return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) >> 20;
    };
    AsyncRuntime runtime;
    // 64 MiB in small blocks of the task's own heap, and a block after them that stays, so that
    // only a return of free pages, and not the heap's own trimming of its end, gives them back.
    std::unique_ptr<char[]> stays;
    std::promise<void> asked;
    std::promise<void> other_ended;
    std::promise<std::size_t> freed;
    const std::size_t before = resident_mib();
    runtime.spawn_answering_task([&] {
        std::vector<std::unique_ptr<char[]>> decoded;
        for (int i = 0; i < 16 * 1024; ++i) {
            decoded.emplace_back(new char[4000]);
            std::memset(decoded.back().get(), 1, 4000);
        }
        stays.reset(new char[4000]);
        os::note_task_held_reply_memory();
        os::return_free_memory_after_task();
        asked.set_value();
        other_ended.get_future().wait();
        decoded.clear();
        return std::function<void()>([&] { freed.set_value(resident_mib()); });
    });
    asked.get_future().wait();
    // Its last step runs once its worker is past the task's end, and so past its own return check.
    runtime.spawn_answering_task([&] { return std::function<void()>([&] { other_ended.set_value(); }); });
    const std::size_t after = freed.get_future().get();
    EXPECT_LT(after, before + 16) << "resident " << before << " MiB before, " << after << " MiB after";
#endif
}

TEST(AsyncRwLock, ReadWriteAndTryReadResults) {
    AsyncRwLock<std::string> lock("idle");
    lock.write([](std::string& v) { v = "ready"; });
    EXPECT_EQ(lock.read([](const std::string& v) { return v; }), "ready");
    EXPECT_EQ(lock.try_read([](const std::string& v) { return v.size(); }), std::optional<std::size_t>(5));
    EXPECT_TRUE(lock.try_read([](const std::string&) {}));
}

TEST(AsyncRwLock, TryReadFailsWhileWriterHoldsTheLock) {
    AsyncRwLock<int> lock(1);
    std::latch holding(1);
    std::latch release(1);
    std::jthread writer([&] {
        lock.write([&](int& v) {
            holding.count_down();
            release.wait();
            v = 2;
        });
    });
    holding.wait();
    EXPECT_FALSE(lock.try_read([](const int& v) { return v; }).has_value());
    EXPECT_FALSE(lock.try_read([](const int&) {}));
    release.count_down();
    writer.join();
    EXPECT_EQ(lock.try_read([](const int& v) { return v; }), std::optional<int>(2));
}

// While a reader holds the lock and a writer waits, try_read fails at once and a new reader waits
// for the writer: a stream of readers cannot starve it.
TEST(AsyncRwLock, WaitingWriterBlocksNewReadersAndTryRead) {
    AsyncRwLock<std::vector<std::string>> lock;
    std::latch reading(1);
    std::latch release_reader(1);
    std::jthread first_reader([&] {
        lock.read([&](const auto&) {
            reading.count_down();
            release_reader.wait();
        });
    });
    reading.wait();
    EXPECT_TRUE(lock.try_read([](const auto&) {}));  // readers share the lock while no writer waits

    std::jthread writer([&] { lock.write([](auto& log) { log.push_back("writer"); }); });
    while (lock.try_read([](const auto&) {})) std::this_thread::yield();  // until the writer waits

    // Started after the writer queued, this reader must see the writer's change.
    std::vector<std::string> seen;
    std::jthread new_reader([&] { seen = lock.read([](const auto& log) { return log; }); });
    release_reader.count_down();
    writer.join();
    new_reader.join();
    EXPECT_EQ(seen, std::vector<std::string>{"writer"});
}

TEST(ReplySlot, DeliversTheFirstValueSent) {
    auto [sender, receiver] = make_reply_slot<std::string>();
    sender.send("picked");
    sender.send("ignored");
    EXPECT_EQ(receiver.receive().value_or("closed"), "picked");
}

TEST(ReplySlot, ClosedWhenEverySenderCopyGoesWithoutSending) {
    auto [sender, receiver] = make_reply_slot<int>();
    std::optional<ReplySender<int>> copy(sender);
    {
        auto gone = std::move(sender);
    }
    std::jthread last([c = std::move(copy)]() mutable { c.reset(); });
    const auto result = receiver.receive();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "channel closed");
}

TEST(ReplySlot, ValueFromAnotherThreadBeforeTheSenderGoes) {
    auto [sender, receiver] = make_reply_slot<std::vector<int>>();
    std::jthread worker([s = std::move(sender)]() mutable { s.send({1, 2, 3}); });
    EXPECT_EQ(receiver.receive().value(), (std::vector<int>{1, 2, 3}));
}

TEST(BlockingQueue, PopWithinGivesItemsInOrderThenTimesOut) {
    BlockingQueue<std::string> queue;
    queue.push("a");
    queue.push("b");
    EXPECT_EQ(queue.pop_within(1ms), "a");
    EXPECT_EQ(queue.pop_within(1ms), "b");
    EXPECT_EQ(queue.pop_within(1ms), std::nullopt);
}

TEST(BlockingQueue, PopWithinEndsAtOnceWhenTheSenderGoes) {
    BlockingQueue<std::string> queue;
    std::latch waiting(1);
    std::jthread sender([&] {
        waiting.wait();
        queue.push("last line");
        queue.close_sending();
    });
    waiting.count_down();
    EXPECT_EQ(queue.pop_within(1h), "last line");  // items sent before the close still arrive
    // With a one-hour wait, only the closed sending side can end this call; a hang is the failure.
    EXPECT_EQ(queue.pop_within(1h), std::nullopt);
    EXPECT_TRUE(queue.sending_closed());
}

TEST(Clock, ManualClockAdvancesOnSleepAndRecordsIt) {
    ManualClock clock;
    const auto start = clock.now();
    const auto wall_start = clock.wall_now();
    async_sleep(clock, 3s);
    clock.advance(500ms);
    async_sleep(clock, 8s);
    EXPECT_EQ(clock.now() - start, 11500ms);
    EXPECT_EQ(clock.wall_now() - wall_start, 11500ms);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{3s, 8s}));
}

}  // namespace
}  // namespace brellwyn::core
