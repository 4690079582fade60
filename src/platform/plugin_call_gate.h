#pragma once
// The permission check in front of every "plugin:" call of the page. The default refuses them all;
// the permission grant plugs its own check in through the builder.
#include <expected>
#include <string>
#include <string_view>

#include "platform/page_call.h"

namespace brellwyn::platform {

// Called on the main thread; must not block.
class PluginCallGate {
public:
    virtual ~PluginCallGate() = default;
    // Success admits the call to the plugin command handler; the error text rejects it.
    [[nodiscard]] std::expected<void, std::string> check(const PageCall& call) const {
        return check_impl(call);
    }

protected:
    [[nodiscard]] virtual std::expected<void, std::string> check_impl(const PageCall& call) const = 0;
};

// Refuses every call with "Command {name} not allowed by ACL".
class DenyAllPluginCallGate final : public PluginCallGate {
protected:
    [[nodiscard]] std::expected<void, std::string> check_impl(const PageCall& call) const override;
};

[[nodiscard]] std::string not_allowed_by_acl_text(std::string_view name);

}  // namespace brellwyn::platform
