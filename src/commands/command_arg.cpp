/*
 * Converts one declared argument into the variant alternative that the CommandContext getters
 * later expect, or into the complete error text. Checks run from payload kind to missing key to
 * value type, so the first failure decides the message. The bootstrap state takes a separate path:
 * it comes from the shared map, never from the page's call.
 */
#include "commands/command_arg.h"

#include <fmt/format.h>

namespace brellwyn::commands {

namespace {

std::string invalid_args(std::string_view key, std::string_view name, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, name, detail);
}

std::string invalid_type(const core::JsonValue& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", core::describe_json_value(found), expected);
}

}  // namespace

std::expected<ArgValue, std::string> command_arg(const CommandCall& call, const ArgDecl& arg) {
    // A byte payload has no keys, so even an optional argument fails here instead of becoming
    // none.
    const auto* object = std::get_if<core::JsonValue>(&call.args);
    if (object == nullptr) {
        return std::unexpected(invalid_args(
            arg.key, call.name,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        call.name, arg.key)));
    }
    const core::JsonValue* value = object->find(arg.key);
    if (value == nullptr) {
        // Absence is settled before any dereference of value. The empty optional keeps its
        // declared type, since an empty bool and an empty text are different variant alternatives.
        switch (arg.type) {
            case ArgType::OptionalBool:
                return ArgValue(std::optional<bool>{});
            case ArgType::OptionalText:
                return ArgValue(std::optional<std::string>{});
            case ArgType::Text:
            case ArgType::AnyJson:
                return std::unexpected(
                    invalid_args(arg.key, call.name,
                                 fmt::format("command {} missing required key {}", call.name, arg.key)));
        }
    }
    switch (arg.type) {
        case ArgType::Text:
            if (!value->is_string())
                return std::unexpected(invalid_args(arg.key, call.name, invalid_type(*value, "a string")));
            return ArgValue(value->as_string());
        case ArgType::OptionalBool:
            // Null means the same as an absent key.
            if (value->is_null()) return ArgValue(std::optional<bool>{});
            if (!value->is_bool())
                return std::unexpected(invalid_args(arg.key, call.name, invalid_type(*value, "a boolean")));
            // Three outcomes stay distinct: none, false and true.
            return ArgValue(std::optional<bool>{value->as_bool()});
        case ArgType::OptionalText:
            if (value->is_null()) return ArgValue(std::optional<std::string>{});
            if (!value->is_string())
                return std::unexpected(invalid_args(arg.key, call.name, invalid_type(*value, "a string")));
            return ArgValue(std::optional<std::string>{value->as_string()});
        case ArgType::AnyJson:
            // A JSON null passes as a value here; only a missing key is an error.
            return ArgValue(*value);
    }
    // Reached only if the type is none of the four enumerators.
    return std::unexpected(invalid_args(arg.key, call.name, "unknown argument type"));
}

std::expected<bootstrap::SharedBootstrapState, std::string> bootstrap_state_arg(
    const core::SharedStateMap& map, std::string_view command) {
    auto state = map.find_shared_state<core::AsyncRwLock<bootstrap::BootstrapState>>();
    if (!state)
        return std::unexpected(fmt::format("state not managed for field `handle` on command `{}`", command));
    return state;
}

}  // namespace brellwyn::commands
