#pragma once
// What a command's handler receives once the dispatcher has taken its arguments and, for the
// kernel-backed commands, found the kernel.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/state.h"
#include "commands/command_arg.h"
#include "commands/command_call.h"
#include "commands/shell_app.h"
#include "core/json.h"
#include "sidecar/sidecar_handle.h"

namespace brellwyn::commands {

struct CommandContext {
    ShellApp& app;
    std::string_view name;
    std::map<std::string_view, ArgValue> args;
    std::shared_ptr<sidecar::SidecarHandle> kernel;  // set for the kernel-backed commands
    bootstrap::SharedBootstrapState bootstrap;       // set for the commands that take `handle`

    // Typed access to an argument the command declared; asking for an undeclared one is a
    // programming error.
    [[nodiscard]] const std::string& text(std::string_view key) const;
    [[nodiscard]] const std::optional<bool>& optional_bool(std::string_view key) const;
    [[nodiscard]] const std::optional<std::string>& optional_text(std::string_view key) const;
    [[nodiscard]] const core::JsonValue& json(std::string_view key) const;
};

}  // namespace brellwyn::commands
