/*
 * Handlers with one shared signature: arguments and kernel come in through the CommandContext, and
 * the outcome goes back as a CommandAnswer. That result also carries failures, so each declaration
 * is nodiscard and a dropped answer draws a compiler warning. The context is borrowed by reference
 * and must outlive the call.
 */
#pragma once
// The wizard and model commands: each sends one request to the kernel and answers its reply.
#include "commands/command_call.h"
#include "commands/command_context.h"

namespace brellwyn::commands {

[[nodiscard]] CommandAnswer set_wizard_state(CommandContext& ctx);
[[nodiscard]] CommandAnswer set_files_root(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_state(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_select(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_download_start(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_download_status(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_download_cancel(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_byo_key_set(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_byo_key_clear(CommandContext& ctx);
[[nodiscard]] CommandAnswer model_route_resolve(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_model_catalog(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_model_quality(CommandContext& ctx);

}  // namespace brellwyn::commands
