/*
 * Settles each page call once: answers and failures compete for one atomic flag in the sink, and a
 * reply without a sink ignores both.
 */
#include "platform/page_call.h"

#include <fmt/format.h>

#include "platform/app_internals.h"

namespace brellwyn::platform {

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

void PageReply::answer(const core::JsonValue& value) const { answer_json(core::write_json(value)); }

void PageReply::answer_json(std::string json_text) const {
    // The exchange returns the earlier value, so of two threads answering together just one sees
    // false and delivers.
    if (!m_sink || m_sink->answered.exchange(true)) return;
    m_sink->deliver(true, std::move(json_text));
}

void PageReply::fail(std::string text) const {
    if (!m_sink || m_sink->answered.exchange(true)) return;
    m_sink->deliver(false, std::move(text));
}

bool PageReply::answered() const { return m_sink && m_sink->answered.load(); }

}  // namespace brellwyn::platform
