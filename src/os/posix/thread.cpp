/*
 * Runs a function on a new thread with a chosen stack size and waits for it to end. A ThreadJob on
 * the caller's stack carries the body in and any failure out, and the join keeps it alive for as
 * long as the thread uses it.
 */
#include "os/thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace brellwyn::os {
namespace {

// Holds bare pointers to the caller's arguments, valid only because run_on_own_thread joins before
// it returns.
struct ThreadJob {
    const std::string* name;
    const std::function<void()>* body;
    std::string failure;
    bool failed = false;
};

void* thread_main(void* raw) {
    auto* job = static_cast<ThreadJob*>(raw);
    // Thread names are limited to 15 bytes; a longer one is simply not set.
    (void)pthread_setname_np(pthread_self(), job->name->substr(0, 15).c_str());
    // An exception that left the thread's start function would end the process, so it is turned
    // into text for the caller.
    try {
        (*job->body)();
    } catch (const std::exception& error) {
        job->failed = true;
        job->failure = error.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown exception";
    }
    return nullptr;
}

}  // namespace

std::expected<void, ThreadRunFailure> run_on_own_thread(const std::string& name, std::size_t stack_size,
                                                        const std::function<void()>& body) {
    ThreadJob job{&name, &body, {}, false};
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(ThreadRunFailure{ThreadRunError::CannotStart, std::strerror(error)});
    }
    // The pthread calls return their error instead of setting errno. A stack size below the
    // system's minimum is refused here, and no thread is started.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(ThreadRunFailure{
            ThreadRunError::CannotStart,
            std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"});
    }
    // `job` may be read only after the join, when the thread has finished writing it.
    pthread_join(thread, nullptr);
    if (job.failed) return std::unexpected(ThreadRunFailure{ThreadRunError::Failed, job.failure});
    return {};
}

}  // namespace brellwyn::os
