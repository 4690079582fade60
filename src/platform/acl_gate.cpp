#include "platform/acl_gate.h"

#include "platform/asset_server.h"

namespace brellwyn::platform {

CallerInfo caller_of(const PageCall& call) {
    return CallerInfo{call.window_label, call.webview_label, call.origin == k_asset_origin, call.page_url};
}

std::expected<std::vector<const CommandAccessEntry*>, std::string> AclPluginCallGate::admit(
    const PageCall& call) const {
    // Every name reaching a plugin has the form "plugin:{plugin}|{command}"; one without the
    // separator has no key in the table and is refused like any other unknown name.
    const std::string_view name = call.name;
    if (!m_list || !name.starts_with("plugin:") || name.find('|') == std::string_view::npos) {
        return std::unexpected(acl_refusal_text(name));
    }
    auto entries = check_access(*m_list, name, caller_of(call));
    if (!entries) return std::unexpected(acl_refusal_text(name));
    return std::move(*entries);
}

std::expected<void, std::string> AclPluginCallGate::check_impl(const PageCall& call) const {
    if (auto admitted = admit(call); !admitted) return std::unexpected(std::move(admitted.error()));
    return {};
}

}  // namespace brellwyn::platform
