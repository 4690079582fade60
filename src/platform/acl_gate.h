#pragma once
// The permission check of the page's "plugin:" calls against the resolved grant.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/access_control.h"
#include "platform/plugin_call_gate.h"

namespace brellwyn::platform {

// What the check knows of a call's sender: its window and web view, and whether the calling
// document is on the shell's private origin. The views point into `call`.
[[nodiscard]] CallerInfo caller_of(const PageCall& call);

// Built once from the context's list and then only read, so it may be shared between threads.
class AclPluginCallGate final : public PluginCallGate {
public:
    explicit AclPluginCallGate(std::shared_ptr<const CommandAccessList> list) : m_list(std::move(list)) {}

    // The entries that admit the call (their scope references select the command scopes), or the
    // refusal text "Command {name} not allowed by ACL".
    [[nodiscard]] std::expected<std::vector<const CommandAccessEntry*>, std::string> admit(
        const PageCall& call) const;
    [[nodiscard]] const CommandAccessList& list() const { return *m_list; }

protected:
    [[nodiscard]] std::expected<void, std::string> check_impl(const PageCall& call) const override;

private:
    std::shared_ptr<const CommandAccessList> m_list;
};

}  // namespace brellwyn::platform
