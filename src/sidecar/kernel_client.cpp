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

std::expected<KernelBody, std::string> read_kernel_body(core::HttpResponse& response, ReplyBudget& budget) {
    const int status = response.status();
    KernelBody body{{}, ReplyBudget::Share(budget)};
    const auto too_long = [&budget] {
        return fmt::format("response body longer than {} bytes", budget.each());
    };
    const auto over_budget = [&budget] {
        return fmt::format("kernel replies in flight longer than {} bytes together", budget.limit());
    };
    // A declared length past the cap is refused from the head, before any byte is read.
    if (const auto declared = response.content_length()) {
        if (*declared > budget.each()) {
            return std::unexpected(fmt::format("sidecar body read: {}", too_long()));
        }
        // Room for all of it at once, so that no copy is made as it grows; only the bytes that
        // arrive take memory, and the budget counts those.
        body.bytes.reserve(static_cast<std::size_t>(*declared));
    }
    // The whole body first, whatever the status: a body that breaks off is reported as such.
    auto read = response.read_chunks([&](std::string_view chunk) -> std::expected<void, std::string> {
        const std::uint64_t size = body.bytes.size() + chunk.size();
        if (size > budget.each()) {
            return std::unexpected(too_long());
        }
        if (!body.share.grow_to(size)) {
            return std::unexpected(over_budget());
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
