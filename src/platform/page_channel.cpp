#include "platform/app_internals.h"
#include "platform/asset_server.h"

namespace brellwyn::platform {

void dispatch_page_call(PlatformApp& app, const ChannelHandlers& handlers, PageCall& call) {
    // Only our own page's top document may reach the shell; a document from anywhere else, or a
    // frame inside the page (which may be sandboxed into an origin of its own), gets the refusal.
    if (!call.main_frame || call.origin != k_asset_origin) {
        call.reply.fail(not_allowed_by_acl_text(call.name));
        return;
    }
    if (call.name.starts_with("plugin:")) {
        static const DenyAllPluginCallGate deny_all;
        const PluginCallGate& gate = handlers.gate ? *handlers.gate : deny_all;
        if (auto admitted = gate.check(call); !admitted) {
            call.reply.fail(std::move(admitted.error()));
            return;
        }
        if (handlers.plugin_command && handlers.plugin_command(app, call)) return;
        call.reply.fail(command_not_found_text(call.name));
        return;
    }
    if (handlers.command && handlers.command(app, call)) return;
    call.reply.fail(command_not_found_text(call.name));
}

}  // namespace brellwyn::platform
