#pragma once
// The start-up sequence of the executable: plugins, command handler and setup hook on the builder,
// the context built on its own thread, the application built and run. Never returns.
#include "shell/setup.h"

namespace brellwyn::shell {

[[noreturn]] void run_brellwyn(SetupServices services);

}  // namespace brellwyn::shell
