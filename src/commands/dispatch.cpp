#include "commands/dispatch.h"

#include <fmt/format.h>

#include <exception>

#include "commands/immediate_commands.h"
#include "commands/kernel_lookup.h"
#include "core/log.h"
#include "sidecar/kernel_supervisor.h"
#include "sidecar/wizard_state.h"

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

// While the kernel is being started, the page's question for the wizard record is answered once
// the kernel's record is published instead of with the default at once, which would only have the
// page ask again later. The main thread does not wait: the watcher answers the call.
bool answer_wizard_state_once_published(ShellApp& app, const CommandEntry& entry, CommandCall& call) {
    core::SharedStateMap& map = app.state_map();
    if (map.find_shared_state<sidecar::WizardState>()) return false;
    const auto supervisor = map.find_shared_state<sidecar::KernelSupervisor>();
    if (!supervisor) return false;
    // Moved in before the supervisor may run the answer, and back out when it will not.
    auto held = std::make_shared<CommandCall>(std::move(call));
    if (supervisor->when_wizard_state_published(
            [&app, &entry, held] { answer_call(*held, run_guarded(app, entry, *held)); })) {
        return true;
    }
    call = std::move(*held);
    return false;
}

}  // namespace

bool dispatch_command(ShellApp& app, CommandCall& call) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) return false;
    if (entry->runs == Runs::Immediate) {
        if (entry->handler == &get_wizard_state && answer_wizard_state_once_published(app, *entry, call))
            return true;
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
