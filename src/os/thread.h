#pragma once
// Runs a function on a named thread of its own with a given stack size and waits for it.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace brellwyn::os {

enum class ThreadRunError {
    CannotStart,  // detail: the system's text
    Failed,       // the function threw; detail: what it said
};

struct ThreadRunFailure {
    ThreadRunError kind;
    std::string detail;
};

// Starts `body` on a thread with `stack_size` bytes of stack, named `name`, and joins it.
[[nodiscard]] std::expected<void, ThreadRunFailure> run_on_own_thread(const std::string& name,
                                                                      std::size_t stack_size,
                                                                      const std::function<void()>& body);

}  // namespace brellwyn::os
