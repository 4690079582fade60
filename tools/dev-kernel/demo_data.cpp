// The demo data: the morning deck and the chat's conversations are files in demo/, embedded at
// build time (embed_demo.cmake). Their times are written from the start of the kernel
// ("@now-12m", "@now+144h"), and "@file:<name>" stands for the text of another file there. A test
// may hand in a deck of its own, written the same way.
#include <charconv>
#include <cstdlib>

#include "kernel.h"
#include "os/file.h"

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

// `file` says which: "demo file <name>" or "deck file <path>".
[[noreturn]] void broken_data(std::string_view file, std::string_view why) {
    write_err("[dev-kernel] " + std::string(file) + ": " + std::string(why) + "\n");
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
                broken_data(file, "names a missing file " + std::string(other));
            }
            value = bytes;
        } else if (text.starts_with('@')) {
            broken_data(file, "unknown reference " + text);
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

JsonValue parsed(std::string_view file, std::string_view bytes) {
    auto value = brellwyn::core::parse_json(bytes);
    if (!value) {
        broken_data(file, value.error().text());
    }
    resolve(*value, file);
    return std::move(*value);
}

JsonArray cards_of(JsonValue deck, std::string_view file) {
    if (!deck.is_array()) {
        broken_data(file, "is not a list of cards");
    }
    return std::move(deck.as_array());
}

}  // namespace

JsonValue demo_data(std::string_view name) {
    const std::string file = "demo file " + std::string(name);
    const std::string_view bytes = demo_file(name);
    if (bytes.empty()) {
        broken_data(file, "not embedded");
    }
    return parsed(file, bytes);
}

JsonArray demo_deck() { return cards_of(demo_data("morning_deck.json"), "demo file morning_deck.json"); }

JsonArray deck_from_file(const std::string& path) {
    const std::string file = "deck file " + path;
    const auto bytes = brellwyn::os::read_whole_file(path);
    if (!bytes) {
        broken_data(file, "cannot be read: " + bytes.error().text());
    }
    return cards_of(parsed(file, *bytes), file);
}

}  // namespace devkernel
