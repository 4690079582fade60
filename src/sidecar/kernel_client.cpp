#include "sidecar/kernel_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

std::string kernel_url(const SidecarHandle& handle, std::string_view route) {
    while (!route.empty() && route.front() == '/') {
        route.remove_prefix(1);
    }
    std::string url = handle.base_url;
    url += '/';
    url += route;
    return url;
}

namespace detail {

std::expected<core::HttpResponse, std::string> send_kernel_request(const SidecarHandle& handle,
                                                                   core::HttpMethod method,
                                                                   std::string_view route,
                                                                   std::optional<std::string> body) {
    core::HttpRequest request;
    request.method = method;
    request.url = kernel_url(handle, route);
    request.headers.emplace_back(std::string(k_token_header), handle.token);
    // The token is for the kernel alone: a redirect to another origin goes without it.
    request.origin_bound_headers.emplace_back(k_token_header);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(body);
    }
    if (!handle.client) {
        return std::unexpected(fmt::format("sidecar {}: no HTTP client", route));
    }
    auto response = handle.client->send(std::move(request));
    if (!response) {
        return std::unexpected(fmt::format("sidecar {}: {}", route, response.error().text));
    }
    return std::move(*response);
}

namespace {

// The first buffer of a body whose length was not declared.
constexpr std::uint64_t k_first_buffer_bytes = std::uint64_t{16} << 10;
// What one decoded value may take beyond its text, at most: its place in a list grown by doubling
// (while it grows, the old items and the new ones), the shared block of a list or map, a map's node.
constexpr std::uint64_t k_decoded_value_bytes = 200;

// Gives the body's buffer room for `capacity` bytes, its share first: while the bytes move, the old
// buffer and the new one are both held, and the new one may be twice the old.
bool grow_buffer(KernelBody& body, std::uint64_t capacity) {
    const std::uint64_t old = body.share.bytes();  // the buffer's, until the value is decoded
    if (!body.share.hold(old + std::max(capacity, 2 * old))) {
        return false;
    }
    body.bytes.reserve(static_cast<std::size_t>(capacity));
    return body.share.hold(body.bytes.capacity());
}

}  // namespace

std::expected<KernelBody, std::string> read_kernel_body(core::HttpResponse& response, ReplyBudget& budget,
                                                        std::uint64_t max_bytes) {
    const int status = response.status();
    KernelBody body{ReplyBudget::Share(budget), {}};
    const auto too_long = [max_bytes] {
        return fmt::format("response body longer than {} bytes", max_bytes);
    };
    const auto over_budget = [&budget] {
        return fmt::format("kernel replies in flight longer than {} bytes together", budget.limit());
    };
    // A declared length past the cap is refused from the head, before any byte is read; one within
    // it gets its whole buffer at once.
    if (const auto declared = response.content_length()) {
        if (*declared > max_bytes) {
            return std::unexpected(fmt::format("sidecar body read: {}", too_long()));
        }
        if (!grow_buffer(body, *declared)) {
            return std::unexpected(fmt::format("sidecar body read: {}", over_budget()));
        }
    }
    // The whole body first, whatever the status: a body that breaks off is reported as such.
    auto read = response.read_chunks([&](std::string_view chunk) -> std::expected<void, std::string> {
        const std::uint64_t size = body.bytes.size() + chunk.size();
        if (size > max_bytes) {
            return std::unexpected(too_long());
        }
        if (size > body.bytes.capacity()) {
            const std::uint64_t doubled =
                std::max<std::uint64_t>(2 * body.bytes.capacity(), k_first_buffer_bytes);
            if (!grow_buffer(body, std::min(max_bytes, std::max(size, doubled)))) {
                return std::unexpected(over_budget());
            }
        }
        body.bytes.append(chunk);
        return {};
    });
    if (!read) {
        const auto& failure = read.error();
        return std::unexpected(
            fmt::format("sidecar body read: {}", failure.kind == core::HttpResponse::ChunkError::Kind::Http
                                                     ? failure.http.text
                                                     : failure.caller_error));
    }
    if (status < 200 || status > 299) {
        return std::unexpected(
            fmt::format("sidecar HTTP {}: {}", core::status_text(status), core::utf8_lossy(body.bytes)));
    }
    return body;
}

core::JsonReadLimits make_room_to_decode(KernelBody& body) {
    const std::string_view bytes = body.bytes;
    // Every value but the first follows one of these bytes, so their count bounds the values.
    std::uint64_t values = 1;
    for (const char c : bytes) {
        values += static_cast<std::uint64_t>(c == '[' || c == ',' || c == ':');
    }
    // The strings' text, each grown by doubling as it is read.
    const std::uint64_t text = 2 * std::uint64_t{bytes.size()};
    const std::uint64_t buffer = body.share.bytes();
    const std::uint64_t room =
        body.share.hold_at_most(buffer + text + values * k_decoded_value_bytes) - buffer;
    const std::uint64_t fit = room > text ? (room - text) / k_decoded_value_bytes : 0;
    return core::JsonReadLimits{.values = static_cast<std::size_t>(std::min(values, fit))};
}

std::string decode_failure(const core::JsonError& error) {
    return fmt::format("sidecar JSON decode: {}", error.text());
}

}  // namespace detail

std::expected<core::JsonValue, core::JsonError> KernelReplyDecoder<core::JsonValue>::decode(
    std::string_view bytes, const core::JsonReadLimits& limits) {
    return core::parse_json(bytes, limits);
}

std::expected<core::JsonArray, core::JsonError> KernelReplyDecoder<core::JsonArray>::decode(
    std::string_view bytes, const core::JsonReadLimits& limits) {
    auto value = core::parse_json(bytes, limits);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    if (!value->is_array()) {
        // The position of the value that has the wrong type: its first byte.
        std::size_t line = 1;
        std::size_t column = 0;
        for (char c : bytes) {
            if (c == '\n') {
                ++line;
                column = 0;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++column;
            } else {
                ++column;
                break;
            }
        }
        return std::unexpected(
            core::JsonError{fmt::format("invalid type: {}, expected a sequence at line {} column {}",
                                        core::describe_json_value(*value), line, column)});
    }
    return std::move(value->as_array());
}

}  // namespace brellwyn::sidecar
