/*
 * Builds the member-less request object and reads the count reply through CountBody's JsonRecord
 * description.
 */
#include "commands/request_bodies.h"

namespace brellwyn::commands {

core::JsonValue empty_body() { return core::JsonValue(core::JsonObject{}); }

std::expected<CountBody, core::JsonError> parse_count_body(std::string_view bytes) {
    return core::read_record<CountBody>(bytes);
}

}  // namespace brellwyn::commands
