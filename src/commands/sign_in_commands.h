#pragma once
// The subscription sign-in and the account sign-in, forwarded to the kernel, which runs both flows.
#include "commands/command_call.h"
#include "commands/command_context.h"

namespace brellwyn::commands {

[[nodiscard]] CommandAnswer byo_claude_state(CommandContext& ctx);
[[nodiscard]] CommandAnswer byo_claude_start(CommandContext& ctx);
[[nodiscard]] CommandAnswer byo_claude_disconnect(CommandContext& ctx);
[[nodiscard]] CommandAnswer byo_claude_sign_in_again(CommandContext& ctx);
// Writes its first trace line once the arguments are taken, before the kernel is looked up.
void oauth_start_invoked(const CommandContext& ctx);
[[nodiscard]] CommandAnswer oauth_start(CommandContext& ctx);
[[nodiscard]] CommandAnswer oauth_status(CommandContext& ctx);

}  // namespace brellwyn::commands
