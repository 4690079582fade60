#pragma once
// The thread the desktop context runs on, and the stack it gets.
#include <cstddef>

#include "os/thread.h"

namespace brellwyn::shell {

inline constexpr std::size_t k_context_stack_size = std::size_t{8} * 1024 * 1024;

using os::run_on_own_thread;
using os::ThreadRunError;
using os::ThreadRunFailure;

}  // namespace brellwyn::shell
