#pragma once
// The four answer forms of the kernel-backed commands, over the kernel client.
#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "commands/request_bodies.h"
#include "core/json.h"
#include "sidecar/kernel_client.h"

namespace brellwyn::commands {

// The reply as received: parsed as any JSON value and written again compact, keys ascending.
template <class Result>
CommandAnswer answer_reply(const Result& result) {
    if (!result) return std::unexpected(result.error());
    return core::write_json(*result);
}
// The reply must have parsed; its value is dropped and the answer is null.
template <class Result>
CommandAnswer answer_null(const Result& result) {
    if (!result) return std::unexpected(result.error());
    return null_answer();
}

// A fixed route text that ends in "=" followed by the encoded value.
[[nodiscard]] std::string route_with_query(std::string_view route_until_equals, std::string_view value);

}  // namespace brellwyn::commands
