/*
 * Brings work from other threads to the main thread and keeps the list of window labels, both
 * under one mutex. Tasks collect in a queue, the event loop is woken, and the drain runs the batch
 * with the mutex released. Showing and focusing a window wait for the result, while exit requests
 * and page events do not. Closing the queue refuses new tasks and drops those still queued, which
 * also releases callers waiting on them.
 */
#include "platform/platform_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "platform/app_internals.h"

namespace brellwyn::platform {

// The constructing thread is recorded as the main one, so construct this on the thread that will
// run the event loop.
PlatformApp::PlatformApp() : m_main_thread(std::this_thread::get_id()) {}

std::optional<PageWindow> PlatformApp::find_window(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    if (std::find(m_window_labels.begin(), m_window_labels.end(), label) == m_window_labels.end())
        return std::nullopt;
    return PageWindow(std::string(label));
}

template <class F>
std::expected<void, PlatformError> PlatformApp::on_main_thread_and_wait(F&& f) {
    // Waiting here on the main thread would block the very thread that has to drain the queue.
    if (is_main_thread()) return f();
    auto promise = std::make_shared<std::promise<std::expected<void, PlatformError>>>();
    auto future = promise->get_future();
    // When the loop has ended the task is destroyed unrun, which breaks the promise.
    run_on_main_thread([promise, f = std::forward<F>(f)]() mutable { promise->set_value(f()); });
    // Leaves the task as the promise's only owner. With a copy still held here, a task destroyed
    // unrun would not break the promise and get() would wait forever.
    promise.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(PlatformError{PlatformErrorKind::EventLoopEnded, {}});
    }
}

std::expected<void, PlatformError> PlatformApp::show_window(const PageWindow& window) {
    return on_main_thread_and_wait([this, label = window.label()]() { return show_window_impl(label); });
}

std::expected<void, PlatformError> PlatformApp::focus_window(const PageWindow& window) {
    return on_main_thread_and_wait([this, label = window.label()]() { return focus_window_impl(label); });
}

bool PlatformApp::run_on_main_thread(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue_open) return false;  // `task` dies with this frame, unrun
        // Only a push into an empty queue wakes the loop, since one drain takes everything: three
        // tasks queued before it cost one wake.
        wake = m_main_queue.empty();
        m_main_queue.push_back(std::move(task));
    }
    if (wake) wake_main_thread_impl();
    return true;
}

void PlatformApp::drain_main_thread_queue() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the batch out lets a task queue further tasks without deadlocking on the mutex;
        // those wait for the next drain.
        tasks.swap(m_main_queue);
    }
    for (auto& task : tasks) {
        // Exceptions stop here, at the edge of the event loop.
        try {
            task();
        } catch (const std::exception& error) {
            (void)std::fputs(fmt::format("[platform] main-thread task failed: {}\n", error.what()).c_str(),
                             stderr);
        }
    }
}

void PlatformApp::close_main_thread_queue() {
    // Declared outside the locked block so that the tasks, and whatever they captured, are
    // destroyed after the mutex is released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_queue_open = false;
        dropped.swap(m_main_queue);
    }
}

void PlatformApp::register_window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    if (std::find(m_window_labels.begin(), m_window_labels.end(), label) == m_window_labels.end()) {
        m_window_labels.push_back(label);
    }
}

void PlatformApp::forget_window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    std::erase(m_window_labels, label);
}

void PlatformApp::request_exit(int code) {
    if (is_main_thread()) {
        request_exit_impl(code);
        return;
    }
    run_on_main_thread([this, code] { request_exit_impl(code); });
}

std::expected<std::string, PlatformError> PlatformApp::add_tray(TrayEntrySpec spec) {
    if (!spec.icon.is_consistent()) {
        return std::unexpected(PlatformError{PlatformErrorKind::Tray, "icon size does not match its pixels"});
    }
    return add_tray_impl(std::move(spec));
}

void PlatformApp::emit_to_page(std::string_view window_label, std::uint64_t handler,
                               const core::JsonValue& payload) {
    // Built on the calling thread, so the payload reference need not outlive this call. Handler 7
    // with a null payload gives emit(7, null), and the && skips it on a page without the channel.
    std::string script =
        fmt::format("window.__BRELLWYN_CHANNEL__ && window.__BRELLWYN_CHANNEL__.emit({}, {});", handler,
                    core::write_json(payload));
    std::string label(window_label);
    if (is_main_thread()) {
        emit_to_page_impl(label, script);
        return;
    }
    run_on_main_thread(
        [this, label = std::move(label), script = std::move(script)] { emit_to_page_impl(label, script); });
}

}  // namespace brellwyn::platform
