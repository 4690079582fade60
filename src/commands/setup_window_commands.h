#pragma once
// The setup window's three commands: the installer's progress, its retry and its log.
#include "commands/command_call.h"
#include "commands/command_context.h"

namespace brellwyn::commands {

[[nodiscard]] CommandAnswer get_bootstrap_state(CommandContext& ctx);
// Resets the record and starts a new run, unless a run is still under way: then it changes
// nothing and answers null. A watcher that ended at the installer's error is started again, so
// that a retried run that reaches ready starts the kernel.
[[nodiscard]] CommandAnswer retry_bootstrap(CommandContext& ctx);
[[nodiscard]] CommandAnswer open_bootstrap_logs(CommandContext& ctx);

}  // namespace brellwyn::commands
