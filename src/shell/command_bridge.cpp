#include "shell/command_bridge.h"

namespace brellwyn::shell {

platform::CommandHandler page_command_handler() {
    return [](platform::PlatformApp&, platform::PageCall&) { return false; };
}

platform::SecretVaultPlugin::KeyFromPassword vault_key_function() {
    return [](std::string_view) { return std::vector<std::uint8_t>(32, 0); };
}

}  // namespace brellwyn::shell
