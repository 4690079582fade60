#pragma once
// Ending the process. The shell ends at once (no exit handlers) once its logs are flushed, so that no static
// destructor runs while worker and kernel reader threads may still be using what it destroys.
#include <functional>

namespace brellwyn::shell {

// Flushes standard output and error and every open C stream, then ends the process with `code`.
[[noreturn]] void exit_process(int code);

// Tests replace the final step so that the quit path can be observed without ending the test
// process; null restores the real exit.
void set_exit_hook_for_tests(std::function<void(int code)> hook);

}  // namespace brellwyn::shell
