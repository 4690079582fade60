#pragma once
// The start-up sequence of the executable: plugins, command handler and setup hook on the builder,
// the context built on its own thread, the application built and run. Never returns.
#include <functional>
#include <string>
#include <string_view>

#include "shell/setup.h"

namespace brellwyn::shell {

// What the benchmarks' variants add; the shell itself passes none.
struct BenchHooks {
    // Runs on the main thread with each command call's name before it is handled.
    std::function<void(std::string_view name)> on_page_call;
    // One more script at document start in the top frame, after the plugins' own.
    std::string page_script;
};

[[noreturn]] void run_brellwyn(SetupServices services, BenchHooks bench = {});

}  // namespace brellwyn::shell
