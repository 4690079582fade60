#pragma once
// The start-up sequence of the executable: plugins, command handler and setup hook on the builder,
// the context built on its own thread, the application built and run. Never returns.
#include <functional>

#include "shell/setup.h"

namespace brellwyn::shell {

// `on_first_page_call`, when set, runs on the main thread before the page's first command call is
// handled (the start-up benchmark's marker); the shell itself passes none.
[[noreturn]] void run_brellwyn(SetupServices services, std::function<void()> on_first_page_call = {});

}  // namespace brellwyn::shell
