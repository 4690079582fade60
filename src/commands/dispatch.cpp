#include "commands/dispatch.h"

#include <exception>

#include <fmt/format.h>

#include "commands/kernel_lookup.h"
#include "core/log.h"

namespace brellwyn::commands {

CommandAnswer run_command(ShellApp& app, const CommandSpec& spec, const CommandCall& call) {
    CommandContext ctx{app, spec.name, {}, nullptr, nullptr};
    if (spec.state == StateUse::BootstrapState) {
        auto state = bootstrap_state_arg(app.state_map(), spec.name);
        if (!state) return std::unexpected(std::move(state.error()));
        ctx.bootstrap = std::move(*state);
    }
    for (const ArgSpec& arg : spec.args) {
        auto value = command_arg(call, arg);
        if (!value) return std::unexpected(std::move(value.error()));
        ctx.args.emplace(arg.key, std::move(*value));
    }
    if (spec.arguments_taken != nullptr) spec.arguments_taken(ctx);
    if (spec.kernel == KernelUse::RequireKernel) {
        auto kernel = require_kernel(app.state_map());
        if (!kernel) return std::unexpected(std::move(kernel.error()));
        ctx.kernel = std::move(*kernel);
    }
    return spec.handler(ctx);
}

namespace {

// A task must answer its call even when something inside throws; the stop is reported on
// standard error and ends that task only.
CommandAnswer run_guarded(ShellApp& app, const CommandSpec& spec, const CommandCall& call) {
    try {
        return run_command(app, spec, call);
    } catch (const std::exception& e) {
        core::write_stderr(fmt::format("[brellwyn] command {} stopped: {}\n", spec.name, e.what()));
        return std::unexpected(fmt::format("command {} failed: {}", spec.name, e.what()));
    } catch (...) {
        core::write_stderr(fmt::format("[brellwyn] command {} stopped\n", spec.name));
        return std::unexpected(fmt::format("command {} failed", spec.name));
    }
}

}  // namespace

bool dispatch_command(ShellApp& app, CommandCall& call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) return false;
    if (spec->runs == Runs::Immediate) {
        answer_call(call, run_guarded(app, *spec, call));
        return true;
    }
    app.runtime().spawn_task([&app, spec, task_call = std::move(call)]() mutable {
        answer_call(task_call, run_guarded(app, *spec, task_call));
    });
    return true;
}

}  // namespace brellwyn::commands
