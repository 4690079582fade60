#pragma once
// The glue between the platform's page channel and the command bridge: the page's calls become
// command calls for dispatch_command, and the bridge reaches the application through the
// commands::ShellApp interface implemented here over the platform app.
#include "platform/page_call.h"
#include "platform/plugins.h"

namespace brellwyn::shell {

// The handler that main installs on the builder; main thread.
[[nodiscard]] platform::CommandHandler page_command_handler();

// The password-to-key function given to the secret vault plugin.
[[nodiscard]] platform::SecretVaultPlugin::KeyFromPassword vault_key_function();

}  // namespace brellwyn::shell
