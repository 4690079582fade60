/*
 * Sends each sign-in step to its kernel route, with GET to read a state and POST to act, and turns
 * the reply into the command's answer with answer_reply. The commands dereference ctx.kernel, so
 * it must be set before they run; oauth_start_invoked uses only the arguments and can run earlier.
 */
#include "commands/sign_in_commands.h"

#include <fmt/format.h>

#include "commands/kernel_forward.h"
#include "core/log.h"

namespace brellwyn::commands {

using sidecar::kernel_get;
using sidecar::kernel_post_json;

CommandAnswer byo_claude_state(CommandContext& ctx) {
    return answer_reply(kernel_get(*ctx.kernel, "ipc/wizard/byo/claude/state"));
}

CommandAnswer byo_claude_start(CommandContext& ctx) {
    return answer_reply(kernel_post_json(*ctx.kernel, "ipc/wizard/byo/claude/start", empty_body()));
}

CommandAnswer byo_claude_disconnect(CommandContext& ctx) {
    return answer_reply(kernel_post_json(*ctx.kernel, "ipc/wizard/byo/claude/disconnect", empty_body()));
}

CommandAnswer byo_claude_sign_in_again(CommandContext& ctx) {
    return answer_reply(kernel_post_json(*ctx.kernel, "ipc/wizard/byo/claude/sign_in_again", empty_body()));
}

void oauth_start_invoked(const CommandContext& ctx) {
    core::write_stderr(fmt::format("[oauth] oauth_start invoked: provider={}\n", ctx.text("provider")));
}

CommandAnswer oauth_start(CommandContext& ctx) {
    CommandAnswer answer = answer_reply(
        kernel_post_json(*ctx.kernel, "ipc/wizard/oauth/start", ProviderBody{ctx.text("provider")}));
    // The outcome is traced before the answer is returned unchanged. On success only the size is
    // written, so the reply's content stays out of the trace; on failure the error text is
    // written.
    if (answer) {
        core::write_stderr(fmt::format("[oauth] oauth_start OK ({} bytes)\n", answer->size()));
    } else {
        core::write_stderr(fmt::format("[oauth] oauth_start ERR: {}\n", answer.error()));
    }
    return answer;
}

CommandAnswer oauth_status(CommandContext& ctx) {
    const std::string route =
        route_with_query("ipc/wizard/oauth/status?state_token=", ctx.text("state_token"));
    return answer_reply(kernel_get(*ctx.kernel, route));
}

}  // namespace brellwyn::commands
