#include "commands/dispatch.h"

#include <fmt/format.h>

#include <exception>

#include "commands/kernel_lookup.h"
#include "core/log.h"

namespace brellwyn::commands {

CommandAnswer run_command(ShellApp& app, const CommandEntry& entry, const CommandCall& call) {
    CommandContext ctx{app, entry.name, {}, nullptr, nullptr};
    if (entry.state == StateUse::BootstrapState) {
        auto state = bootstrap_state_arg(app.state_map(), entry.name);
        if (!state) return std::unexpected(std::move(state.error()));
        ctx.bootstrap = std::move(*state);
    }
    for (const ArgDecl& arg : entry.args) {
        auto value = command_arg(call, arg);
        if (!value) return std::unexpected(std::move(value.error()));
        ctx.args.emplace(arg.key, std::move(*value));
    }
    if (entry.arguments_taken != nullptr) entry.arguments_taken(ctx);
    if (entry.kernel == KernelUse::RequireKernel) {
        auto kernel = require_kernel(app.state_map());
        if (!kernel) return std::unexpected(std::move(kernel.error()));
        ctx.kernel = std::move(*kernel);
    }
    return entry.handler(ctx);
}

namespace {

// A task must answer its call even when something inside throws; the stop is reported on
// standard error and ends that task only.
CommandAnswer run_guarded(ShellApp& app, const CommandEntry& entry, const CommandCall& call) {
    try {
        return run_command(app, entry, call);
    } catch (const std::exception& e) {
        core::write_stderr(fmt::format("[brellwyn] command {} stopped: {}\n", entry.name, e.what()));
        return std::unexpected(fmt::format("command {} failed: {}", entry.name, e.what()));
    } catch (...) {
        core::write_stderr(fmt::format("[brellwyn] command {} stopped\n", entry.name));
        return std::unexpected(fmt::format("command {} failed", entry.name));
    }
}

}  // namespace

bool dispatch_command(ShellApp& app, CommandCall& call) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) return false;
    if (entry->runs == Runs::Immediate) {
        // Answered before returning; an immediate command never waits for the kernel.
        answer_call(call, run_guarded(app, *entry, call));
        return true;
    }
    // The answer is delivered once the worker is idle again, so the page's next call finds it.
    app.runtime().spawn_answering_task([&app, entry, task_call = std::move(call)]() mutable {
        return [reply = task_call.answer, answer = run_guarded(app, *entry, task_call)]() mutable {
            reply(std::move(answer));
        };
    });
    return true;
}

}  // namespace brellwyn::commands
