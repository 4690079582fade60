/*
 * Declares handlers that share one signature so that the command table can hold their addresses.
 * Their call order comes from run_command, which fills the context before invoking them; calling
 * one directly requires ctx.kernel and its arguments to be set.
 */
#pragma once
// The card, generated-form, agent-step and setup-status commands.
#include "commands/command_call.h"
#include "commands/command_context.h"

namespace brellwyn::commands {

[[nodiscard]] CommandAnswer get_setup_status(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_morning_cards(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_pending_count(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_card_detail(CommandContext& ctx);
[[nodiscard]] CommandAnswer approve_card(CommandContext& ctx);
[[nodiscard]] CommandAnswer edit_card(CommandContext& ctx);
[[nodiscard]] CommandAnswer undo_card(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_genapp_schema(CommandContext& ctx);
[[nodiscard]] CommandAnswer submit_genapp(CommandContext& ctx);
[[nodiscard]] CommandAnswer resume_agent(CommandContext& ctx);

}  // namespace brellwyn::commands
