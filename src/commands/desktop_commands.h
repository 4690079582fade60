#pragma once
// The commands that act on the desktop: external links, the chat hand-off, the main window.
#include "commands/command_call.h"
#include "commands/command_context.h"

namespace brellwyn::commands {

inline constexpr std::string_view k_main_window_label = "morning";

[[nodiscard]] CommandAnswer open_external_url(CommandContext& ctx);
[[nodiscard]] CommandAnswer open_chat_in_browser(CommandContext& ctx);
[[nodiscard]] CommandAnswer focus_main_window(CommandContext& ctx);

}  // namespace brellwyn::commands
