#include "commands/secret_store.h"

#include <fmt/format.h>

namespace brellwyn::commands {

CommandAnswer store_oauth_token(CommandContext&) {
    // The service and the token are dropped unread: nothing is stored, logged or sent anywhere.
    return std::unexpected(fmt::format("{} not yet wired (W6-followup)", k_vault_component_name));
}

CommandAnswer get_oauth_token(CommandContext&) { return null_answer(); }

std::vector<std::uint8_t> vault_key_from_password(std::string_view password) {
    return std::vector<std::uint8_t>(password.begin(), password.end());
}

}  // namespace brellwyn::commands
