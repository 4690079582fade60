#pragma once
// The command dispatcher that main installs for every page call whose name does not begin with
// "plugin:".
#include "commands/command_call.h"
#include "commands/command_context.h"
#include "commands/command_table.h"
#include "commands/shell_app.h"

namespace brellwyn::commands {

// True when the name is one of the shell's commands: the call has been answered (the immediate
// commands) or will be answered by its task. False leaves the call untouched; the framework then
// answers "Command {name} not found". Runs on the main thread and never blocks it.
[[nodiscard]] bool dispatch_command(ShellApp& app, CommandCall& call);

// Takes the arguments, looks up the kernel when the command needs it and runs the handler; the
// answer is the call's one answer. What a task runs; exposed for tests and benchmarks.
[[nodiscard]] CommandAnswer run_command(ShellApp& app, const CommandEntry& entry, const CommandCall& call);

}  // namespace brellwyn::commands
