/*
 * Supplies the gate that refuses each call whatever its arguments, and the refusal text built from
 * the call's name.
 */
#include "platform/plugin_call_gate.h"

#include <fmt/format.h>

namespace brellwyn::platform {

std::string not_allowed_by_acl_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

std::expected<void, std::string> DenyAllPluginCallGate::check_impl(const PageCall& call) const {
    return std::unexpected(not_allowed_by_acl_text(call.name));
}

}  // namespace brellwyn::platform
