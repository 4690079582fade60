// The demo data: the morning deck and the chat's conversations are files in demo/, embedded at
// build time (embed_demo.cmake). Their times are written from the start of the kernel
// ("@now-12m", "@now+144h"), and "@file:<name>" stands for the text of another file there.
#include <charconv>
#include <cstdlib>

#include "kernel.h"

namespace devkernel {

// Generated from demo/: the file's bytes, or empty for a name that is not there.
std::string_view demo_file(std::string_view name);

namespace {

// The time that "@now", "@now-<n>m" or "@now+<n>h" names; nullopt for any other text.
std::optional<std::string> relative_time(std::string_view text) {
    if (!text.starts_with("@now")) {
        return std::nullopt;
    }
    text.remove_prefix(4);
    if (text.empty()) {
        return iso_time();
    }
    const bool ahead = text.front() == '+';
    if ((!ahead && text.front() != '-') || text.size() < 3) {
        return std::nullopt;
    }
    long count = 0;
    const char* end = text.data() + text.size() - 1;
    const auto [stop, error] = std::from_chars(text.data() + 1, end, count);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    std::chrono::system_clock::duration offset;
    switch (text.back()) {
        case 'm':
            offset = std::chrono::minutes(count);
            break;
        case 'h':
            offset = std::chrono::hours(count);
            break;
        default:
            return std::nullopt;
    }
    return iso_time(ahead ? offset : -offset);
}

[[noreturn]] void broken_demo(std::string_view name, std::string_view why) {
    write_err("[dev-kernel] demo file " + std::string(name) + ": " + std::string(why) + "\n");
    std::exit(1);
}

void resolve(JsonValue& value, std::string_view file) {
    if (value.is_string()) {
        const std::string& text = value.as_string();
        if (auto time = relative_time(text)) {
            value = *time;
        } else if (text.starts_with("@file:")) {
            const std::string_view other = std::string_view(text).substr(6);
            const std::string_view bytes = demo_file(other);
            if (bytes.empty()) {
                broken_demo(file, "names a missing file " + std::string(other));
            }
            value = bytes;
        } else if (text.starts_with('@')) {
            broken_demo(file, "unknown reference " + text);
        }
    } else if (value.is_array()) {
        for (JsonValue& item : value.as_array()) {
            resolve(item, file);
        }
    } else if (value.is_object()) {
        for (auto& [key, item] : value.as_object()) {
            resolve(item, file);
        }
    }
}

}  // namespace

JsonValue demo_data(std::string_view name) {
    const std::string_view bytes = demo_file(name);
    if (bytes.empty()) {
        broken_demo(name, "not embedded");
    }
    auto value = brellwyn::core::parse_json(bytes);
    if (!value) {
        broken_demo(name, value.error().text());
    }
    resolve(*value, name);
    return std::move(*value);
}

JsonArray demo_deck() {
    JsonValue deck = demo_data("morning_deck.json");
    if (!deck.is_array()) {
        broken_demo("morning_deck.json", "is not a list of cards");
    }
    return deck.as_array();
}

}  // namespace devkernel
