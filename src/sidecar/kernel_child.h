#pragma once
// The kernel's ChildProcess behind a blocking lock with a broken flag: the one place a kernel is
// terminated. The KernelSupervisor holds it from the moment the kernel starts, so a kernel that is
// still waiting for its READY line can be stopped as well as a published one; the standard-output
// reader holds it only to reap a kernel that ended by itself. The published SidecarHandle has none.
//
// Thread ownership: any thread may call terminate(); the lock is held while the kernel is killed
// and reaped, and no other lock is taken meanwhile.
#include <memory>
#include <mutex>
#include <optional>

#include "os/child_process.h"

namespace brellwyn::sidecar {

class KernelChild {
public:
    explicit KernelChild(os::ChildProcess child) : m_child(std::move(child)) {}

    // Takes the process out, kills it (an ended process counts as killed) and waits for it without
    // a time limit. Later calls find nothing and return at once; a broken lock does nothing.
    void terminate();
    // Blocks until the kernel has ended by itself or been terminated, then reaps it, so a kernel
    // that exits on its own leaves no zombie. Does nothing where the system cannot watch a pid.
    void reap_once_ended();

    [[nodiscard]] bool has_child() const;
    [[nodiscard]] bool is_broken() const;
    // For tests: marks the lock broken as if a holder had ended fatally.
    void mark_broken_for_test();

private:
    mutable std::mutex m_mutex;
    bool m_broken = false;
    std::optional<os::ChildProcess> m_child;
};

}  // namespace brellwyn::sidecar
