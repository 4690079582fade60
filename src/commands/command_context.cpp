/*
 * Reads back the arguments stored by run_command. An undeclared key throws std::out_of_range and a
 * getter of the wrong type throws std::bad_variant_access; run_guarded turns either into an error
 * answer.
 */
#include "commands/command_context.h"

namespace brellwyn::commands {

const std::string& CommandContext::text(std::string_view key) const {
    return std::get<std::string>(args.at(key));
}
const std::optional<bool>& CommandContext::optional_bool(std::string_view key) const {
    return std::get<std::optional<bool>>(args.at(key));
}
const std::optional<std::string>& CommandContext::optional_text(std::string_view key) const {
    return std::get<std::optional<std::string>>(args.at(key));
}
const core::JsonValue& CommandContext::json(std::string_view key) const {
    return std::get<core::JsonValue>(args.at(key));
}

}  // namespace brellwyn::commands
