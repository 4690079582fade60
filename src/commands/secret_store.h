#pragma once
// The two secret-store commands, which hold the place of a store that is not wired yet, and the
// password-to-key function that the secret-vault plugin is built with.
#include <cstdint>
#include <string_view>
#include <vector>

#include "commands/command_call.h"
#include "commands/command_context.h"

namespace brellwyn::commands {

// The secret-vault component's name at the head of store_oauth_token's error.
inline constexpr std::string_view k_vault_component_name = "vault";

[[nodiscard]] CommandAnswer store_oauth_token(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_oauth_token(CommandContext& ctx);

// The password's UTF-8 bytes, unchanged.
[[nodiscard]] std::vector<std::uint8_t> vault_key_from_password(std::string_view password);

}  // namespace brellwyn::commands
