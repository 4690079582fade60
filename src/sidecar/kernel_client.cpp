#include "sidecar/kernel_client.h"

#include <fmt/format.h>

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

std::expected<std::string, std::string> read_kernel_body(core::HttpResponse& response) {
    const int status = response.status();
    // The whole body first, whatever the status: a body that breaks off is reported as such.
    auto bytes = response.read_bytes(k_max_reply_bytes);
    if (!bytes) {
        return std::unexpected(fmt::format("sidecar body read: {}", bytes.error().text));
    }
    if (status < 200 || status > 299) {
        return std::unexpected(
            fmt::format("sidecar HTTP {}: {}", core::status_text(status), core::utf8_lossy(*bytes)));
    }
    return std::move(*bytes);
}

std::string decode_failure(const core::JsonError& error) {
    return fmt::format("sidecar JSON decode: {}", error.text());
}

}  // namespace detail

std::expected<core::JsonValue, core::JsonError> KernelReplyDecoder<core::JsonValue>::decode(
    std::string_view bytes) {
    return core::parse_json(bytes);
}

std::expected<core::JsonArray, core::JsonError> KernelReplyDecoder<core::JsonArray>::decode(
    std::string_view bytes) {
    auto value = core::parse_json(bytes);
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
