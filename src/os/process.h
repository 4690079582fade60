#pragma once
// The running process itself: its id and its immediate end.
#include <cstdint>

namespace brellwyn::os {

// A process id as the system numbers it.
using ProcessId = std::int64_t;

[[nodiscard]] ProcessId current_process_id();

// Ends the process at once with `code`: no atexit handler and no static destructor runs, and C
// streams are not flushed (the caller flushes what it needs first).
[[noreturn]] void exit_immediately(int code);

}  // namespace brellwyn::os
