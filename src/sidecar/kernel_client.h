#pragma once
// The shell's only way to the running kernel: GET, POST with a JSON body and DELETE on a route under
// "ipc/", with the per-launch token in X-Brellwyn-Token, and one reader for every reply (the whole
// body, then a 2xx status, then one JSON document of the caller's type).
//
// The token header is origin-bound: a redirect to another origin is followed without it.
// No call logs, retries, changes shared state or takes a lock; any number run at once and share
// the handle's client and its connection pool.
//
// Reply types: core::JsonValue, core::JsonArray, WizardState, and any record that the core record
// facility reads (core::JsonRecord<T>), such as the commands' CountBody. A further type can
// specialise KernelReplyDecoder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/http.h"
#include "core/json.h"
#include "core/json_record.h"
#include "sidecar/kernel_contract.h"
#include "sidecar/reply_budget.h"
#include "sidecar/sidecar_handle.h"
#include "sidecar/wizard_state.h"

namespace brellwyn::sidecar {

// Turns a 2xx body into the reply type; the error is the JSON reader's message. `limits` bound
// what a decoded JsonValue may hold; the records read into fields of their own.
template <class T>
struct KernelReplyDecoder {
    static std::expected<T, core::JsonError> decode(std::string_view bytes, const core::JsonReadLimits&) {
        return core::read_record<T>(bytes);
    }
};
template <>
struct KernelReplyDecoder<core::JsonValue> {
    static std::expected<core::JsonValue, core::JsonError> decode(std::string_view bytes,
                                                                  const core::JsonReadLimits& limits);
};
template <>
struct KernelReplyDecoder<core::JsonArray> {
    static std::expected<core::JsonArray, core::JsonError> decode(std::string_view bytes,
                                                                  const core::JsonReadLimits& limits);
};
template <>
struct KernelReplyDecoder<WizardState> {
    static std::expected<WizardState, core::JsonError> decode(std::string_view bytes,
                                                              const core::JsonReadLimits&) {
        return parse_wizard_state(bytes);
    }
};

namespace detail {
// Sends one request; the error is "sidecar {route}: {failure}" with the route as passed.
[[nodiscard]] std::expected<core::HttpResponse, std::string> send_kernel_request(
    const SidecarHandle& handle, core::HttpMethod method, std::string_view route,
    std::optional<std::string> body);
// A reply's bytes with their part of the reply budget, which holds the buffer's capacity and later
// room for the decoded value. The bytes go first, so that the budget is empty only once they are.
struct KernelBody {
    ReplyBudget::Share share;
    std::string bytes;
};
// The whole body, then the status: "sidecar body read: {}" or "sidecar HTTP {status}: {body}".
// A body longer than `max_bytes`, or one whose buffer the budget has no room for, is a body read
// failure. The buffer takes the declared length at once and otherwise grows by doubling.
[[nodiscard]] std::expected<KernelBody, std::string> read_kernel_body(
    core::HttpResponse& response, ReplyBudget& budget, std::uint64_t max_bytes = k_max_reply_bytes);
// Grows the body's share by room for its decoded value, as much as the budget has; the limits that
// keep the value within it.
[[nodiscard]] core::JsonReadLimits make_room_to_decode(KernelBody& body);
[[nodiscard]] std::string decode_failure(const core::JsonError& error);  // "sidecar JSON decode: {}"

template <class Body>
std::string kernel_body_json(const Body& body) {
    if constexpr (std::is_same_v<Body, core::JsonValue>) {
        return core::write_json(body);
    } else if constexpr (std::is_same_v<Body, core::JsonObject>) {
        return core::write_json(core::JsonValue(body));
    } else {
        return core::write_record(body);
    }
}
}  // namespace detail

// The URL: base_url, "/", the route without its leading slashes.
[[nodiscard]] std::string kernel_url(const SidecarHandle& handle, std::string_view route);

template <class T = core::JsonValue>
[[nodiscard]] std::expected<T, std::string> read_kernel_reply(core::HttpResponse response,
                                                              ReplyBudget& budget = kernel_reply_budget()) {
    auto body = detail::read_kernel_body(response, budget);
    if (!body) {
        return std::unexpected(std::move(body.error()));
    }
    // The body keeps its share until the value is decoded: both are in memory meanwhile.
    const core::JsonReadLimits limits = detail::make_room_to_decode(*body);
    auto decoded = KernelReplyDecoder<T>::decode(body->bytes, limits);
    if (!decoded) {
        return std::unexpected(detail::decode_failure(decoded.error()));
    }
    return std::move(*decoded);
}

template <class T = core::JsonValue>
[[nodiscard]] std::expected<T, std::string> kernel_get(const SidecarHandle& handle, std::string_view route) {
    auto response = detail::send_kernel_request(handle, core::HttpMethod::Get, route, std::nullopt);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    return read_kernel_reply<T>(std::move(*response));
}

template <class T = core::JsonValue, class Body>
[[nodiscard]] std::expected<T, std::string> kernel_post_json(const SidecarHandle& handle,
                                                             std::string_view route, const Body& body) {
    auto response =
        detail::send_kernel_request(handle, core::HttpMethod::Post, route, detail::kernel_body_json(body));
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    return read_kernel_reply<T>(std::move(*response));
}

template <class T = core::JsonValue>
[[nodiscard]] std::expected<T, std::string> kernel_delete(const SidecarHandle& handle,
                                                          std::string_view route) {
    auto response = detail::send_kernel_request(handle, core::HttpMethod::Delete, route, std::nullopt);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    return read_kernel_reply<T>(std::move(*response));
}

}  // namespace brellwyn::sidecar
