#pragma once
// Taking one argument of a call by its key and converting it to the type the command declares.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bootstrap/state.h"
#include "commands/command_call.h"
#include "core/json.h"
#include "core/shared_state.h"

namespace brellwyn::commands {

enum class ArgType {
    Text,          // a string; the key must be there
    OptionalBool,  // true, false or null; an absent key is none
    OptionalText,  // a string or null; an absent key is none
    AnyJson,       // any value, null included; the key must be there
};

struct ArgDecl {
    std::string_view key;
    ArgType type;
};

using ArgValue = std::variant<std::string, std::optional<bool>, std::optional<std::string>, core::JsonValue>;

// The error text is the whole failure of the call:
// "invalid args `{key}` for command `{name}`: {detail}".
[[nodiscard]] std::expected<ArgValue, std::string> command_arg(const CommandCall& call, const ArgDecl& arg);

// The installer's shared record from the state map, the `handle` argument of the setup-window
// commands; fails while setup has not stored it yet.
[[nodiscard]] std::expected<bootstrap::SharedBootstrapState, std::string> bootstrap_state_arg(
    const core::SharedStateMap& map, std::string_view command);

}  // namespace brellwyn::commands
