#pragma once
// The one declarative table of the page's commands: name, page arguments in the order they are
// taken, immediate or task, kernel-backed or not, and the handler. The dispatcher reads it; the
// tests iterate it.
#include <span>
#include <string_view>

#include "commands/command_arg.h"
#include "commands/command_call.h"
#include "commands/command_context.h"

namespace brellwyn::commands {

enum class Runs { Immediate, Task };
enum class KernelUse { None, RequireKernel };
enum class StateUse { None, BootstrapState };  // the `handle` argument

using CommandHandler = CommandAnswer (*)(CommandContext&);
using ArgumentsTakenHook = void (*)(const CommandContext&);

struct CommandEntry {
    std::string_view name;
    std::span<const ArgDecl> args;
    Runs runs;
    KernelUse kernel;
    StateUse state;
    CommandHandler handler;
    // Runs after the arguments are taken and before the kernel is looked up (a trace line).
    ArgumentsTakenHook arguments_taken = nullptr;
};

[[nodiscard]] std::span<const CommandEntry> command_table();
// Byte-exact lookup; nullptr for a name the shell does not know.
[[nodiscard]] const CommandEntry* find_command(std::string_view name);

}  // namespace brellwyn::commands
