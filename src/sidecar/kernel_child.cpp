#include "sidecar/kernel_child.h"

#include <exception>

namespace brellwyn::sidecar {

namespace {

// Sets the broken flag when the holder of the lock leaves by an exception, the C++ form of a
// thread that ends fatally in the middle of its work.
struct BreakOnUnwind {
    bool& broken;
    int exceptions = std::uncaught_exceptions();
    ~BreakOnUnwind() {
        if (std::uncaught_exceptions() > exceptions) {
            broken = true;
        }
    }
};

}  // namespace

void KernelChild::terminate() {
    std::lock_guard lock(m_mutex);
    if (m_broken || !m_child) {
        return;
    }
    BreakOnUnwind guard{m_broken};
    os::ChildProcess child = std::move(*m_child);
    m_child.reset();
    // The system's forced stop (an ended process counts as stopped), then a wait without a time
    // limit: every stop reaps the kernel, so no zombie is left.
    child.kill_and_reap();
}

void KernelChild::reap_once_ended() {
    os::ExitWatch watch;
    {
        std::lock_guard lock(m_mutex);
        if (m_broken || !m_child) {
            return;
        }
        watch = m_child->exit_watch();
    }
    if (!watch.valid()) {
        return;
    }
    // Outside the lock, so that terminate() can kill meanwhile; the watch turns readable then too.
    watch.wait();
    std::lock_guard lock(m_mutex);
    if (m_broken || !m_child) {
        return;
    }
    if (auto reaped = m_child->try_wait(); reaped && *reaped) {
        m_child.reset();
    }
}

bool KernelChild::has_child() const {
    std::lock_guard lock(m_mutex);
    return m_child.has_value();
}

bool KernelChild::is_broken() const {
    std::lock_guard lock(m_mutex);
    return m_broken;
}

void KernelChild::mark_broken_for_test() {
    std::lock_guard lock(m_mutex);
    m_broken = true;
}

}  // namespace brellwyn::sidecar
