// Environment, secrets, time, route faults and reply helpers shared by the route groups.
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "kernel.h"

namespace devkernel {

// Keeps unset (nullopt) apart from set but empty (an empty string); seed_setup relies on the
// difference. The value is copied, since the memory behind getenv may change with the environment.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// The whole value must be a decimal number: "250" gives 250, while "250ms" and an empty value give
// the fallback. Negative numbers pass, and strtol clamps one that is too large for a long.
long env_number(const char* name, long fallback) {
    auto value = env(name);
    if (!value || value->empty()) {
        return fallback;
    }
    char* end = nullptr;
    long number = std::strtol(value->c_str(), &end, 10);
    return (end != nullptr && *end == '\0') ? number : fallback;
}

// Splits at commas and drops empty words, so "a,,b," gives "a" and "b". Spaces are kept: "a, b"
// gives "a" and " b", and has_word would not find "b" in that.
std::vector<std::string> env_words(const char* name) {
    std::vector<std::string> words;
    // The views below point into this string, so it must live as long as the loop does. The words
    // that are returned are copies.
    const std::string all = env(name).value_or("");
    std::string_view rest = all;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view word = rest.substr(0, comma);
        if (!word.empty()) {
            words.emplace_back(word);
        }
        // Without the npos case, npos + 1 would wrap to 0, rest would stay the same and the loop
        // would not end on the last word.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return words;
}

bool has_word(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

void write_err(std::string_view text) {
    // Diagnostics only: a standard error that cannot take them changes nothing.
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
}

// Returns two hex digits for each random byte, so a count of 4 gives 8 characters. If libsodium
// cannot start, the process ends here and no token is handed out.
std::string random_hex(std::size_t count) {
    // Once per process; afterwards a no-op that answers 1.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        write_err("[dev-kernel] libsodium could not start\n");
        std::exit(1);
    }
    std::vector<unsigned char> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    // sodium_bin2hex also writes a closing NUL and needs room for it: 4 bytes take 9 characters
    // here, and 8 remain after the pop_back.
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();  // the terminating NUL
    return hex;
}

// The size test has to stay in front, because sodium_memcmp reads a.size() bytes from both sides.
bool same_secret(std::string_view a, std::string_view b) {
    // In constant time, so the time does not tell how much of a guess was right; the length is
    // no secret.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The current time plus the offset, in UTC with whole seconds. A negative offset gives a past
// time: minus 26 hours at 10:00 gives 08:00 on the day before.
std::string iso_time(std::chrono::system_clock::duration offset) {
    auto at = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::system_clock::now() +
                                                                          offset));
    std::tm tm{};
    // With a four-digit year the text takes 20 characters and a NUL, so 32 leaves room to spare.
    char buf[32];
    // Empty only for a year past the calendar's range, which no demo time reaches.
    const std::size_t length =
        gmtime_r(&at, &tm) != nullptr ? std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) : 0;
    return {buf, length};
}

// ---- Faults -------------------------------------------------------------------------------------

namespace {

// Applied to the routes in the spec and to the request path, so "/ipc/providers" and
// "ipc/providers" mean the same.
std::string_view strip_slashes(std::string_view route) {
    while (!route.empty() && route.front() == '/') {
        route.remove_prefix(1);
    }
    return route;
}

// "a/*/c" against "a/b/c": "*" stands for one whole segment.
bool route_matches(std::string_view pattern, std::string_view path) {
    while (true) {
        auto ps = pattern.find('/');
        auto ts = path.find('/');
        std::string_view p = pattern.substr(0, ps);
        std::string_view t = path.substr(0, ts);
        if (p != "*" && p != t) {
            return false;
        }
        if (ps == std::string_view::npos || ts == std::string_view::npos) {
            return ps == ts;
        }
        pattern.remove_prefix(ps + 1);
        path.remove_prefix(ts + 1);
    }
}

}  // namespace

// Reads entries of the form route=fault:details, separated by semicolons.
// "/ipc/providers=status:503:busy" becomes the route "ipc/providers" with kind Status, number 503
// and body "busy". An entry without "=" is skipped silently, an unknown fault name with a message.
// Spaces are not trimmed.
Faults::Faults(std::string_view spec) {
    static const std::vector<std::pair<std::string_view, Fault::Kind>> k_names = {
        {"slow", Fault::Kind::Slow},
        {"slow_body", Fault::Kind::SlowBody},
        {"status", Fault::Kind::Status},
        {"invalid_json", Fault::Kind::InvalidJson},
        {"invalid_utf8", Fault::Kind::InvalidUtf8},
        {"trailing", Fault::Kind::Trailing},
        {"empty", Fault::Kind::Empty},
        {"stall", Fault::Kind::Stall},
        {"end_early", Fault::Kind::EndEarly},
        {"crlf", Fault::Kind::Crlf},
        {"bad_json", Fault::Kind::BadJson},
        {"unknown_event", Fault::Kind::UnknownEvent},
        {"error_event", Fault::Kind::ErrorEvent},
    };
    while (!spec.empty()) {
        auto end = spec.find(';');
        std::string_view entry = spec.substr(0, end);
        // The spec moves on before the entry is examined, so each continue below goes to the next
        // entry and cannot loop on the same one.
        spec = end == std::string_view::npos ? std::string_view{} : spec.substr(end + 1);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        // A copy, because the entries are kept in m_faults while spec only views the caller's
        // text.
        std::string route(strip_slashes(entry.substr(0, eq)));
        std::string_view what = entry.substr(eq + 1);
        auto colon = what.find(':');
        std::string_view name = what.substr(0, colon);
        std::string_view rest = colon == std::string_view::npos ? std::string_view{} : what.substr(colon + 1);
        auto known =
            std::find_if(k_names.begin(), k_names.end(), [&](const auto& n) { return n.first == name; });
        if (known == k_names.end()) {
            write_err("[dev-kernel] unknown fault ignored\n");
            continue;
        }
        Fault fault;
        fault.kind = known->second;
        // Two kinds carry text. Status takes a number and then an optional body, which may hold
        // colons itself: "503:a:b" gives 503 and "a:b". ErrorEvent takes everything after the
        // first colon as its body, and its number stays 0.
        if (fault.kind == Fault::Kind::Status || fault.kind == Fault::Kind::ErrorEvent) {
            auto colon2 = fault.kind == Fault::Kind::Status ? rest.find(':') : std::string_view::npos;
            if (fault.kind == Fault::Kind::ErrorEvent) {
                fault.body = std::string(rest);
                rest = {};
            } else if (colon2 != std::string_view::npos) {
                fault.body = std::string(rest.substr(colon2 + 1));
                rest = rest.substr(0, colon2);
            }
        }
        // For the remaining kinds the details are just a number. Missing details, or text that
        // does not start with a number, give 0.
        fault.number = rest.empty() ? 0 : std::strtol(std::string(rest).c_str(), nullptr, 10);
        m_faults.emplace_back(std::move(route), std::move(fault));
    }
}

const Fault* Faults::find(std::string_view path) const {
    path = strip_slashes(path);
    for (const auto& [pattern, fault] : m_faults) {
        if (route_matches(pattern, path)) {
            return &fault;
        }
    }
    return nullptr;
}

// True means that res already holds the complete answer; false means that the normal route still
// has to fill it.
bool apply_reply_fault(const Fault& fault, Res& res) {
    switch (fault.kind) {
        case Fault::Kind::Slow:
            // Blocks the thread that serves this request for the given number of milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.number));
            return false;  // then answer normally
        case Fault::Kind::SlowBody: {
            // A small JSON body sent one byte at a time across the given time.
            static constexpr std::string_view k_body = "{\"slow\":true,\"padding\":\"..........\"}";
            // The time is shared out over the 36 bytes of the body: 3600 ms gives 100 ms for each
            // byte. A time below 36 ms would divide to 0, so the step is at least 1 ms.
            auto step =
                std::chrono::milliseconds(std::max<long>(1, fault.number / static_cast<long>(k_body.size())));
            res.status = 200;
            // httplib calls this again with the next offset until the announced length is sent.
            // The calls come after this function has returned, so step is captured by value.
            res.set_content_provider(k_body.size(), "application/json",
                                     [step](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(step);
                                         return sink.write(k_body.data() + offset, 1);
                                     });
            return true;
        }
        case Fault::Kind::Status:
            res.status = static_cast<int>(fault.number);
            res.set_content(fault.body, "text/plain");
            // Marks the answer as chosen, so the error handler leaves an empty body empty.
            res.set_header("X-Dev-Kernel-Fault", "status");
            return true;
        case Fault::Kind::InvalidJson:
            res.status = 200;
            res.set_content("{\"broken\": ", "application/json");
            return true;
        // The JSON structure is intact, but the bytes 0xff and 0xfe cannot occur in UTF-8.
        case Fault::Kind::InvalidUtf8:
            res.status = 200;
            res.set_content("{\"text\":\"\xff\xfe\"}", "application/json");
            return true;
        // A complete JSON document with text after it, for a reader that stops at the closing
        // brace.
        case Fault::Kind::Trailing:
            res.status = 200;
            res.set_content("{} x", "application/json");
            return true;
        case Fault::Kind::Empty:
            res.status = 200;
            res.set_content("", "application/json");
            return true;
        // Listed by name and not under a default, so that a compiler can warn when a new kind is
        // not handled here.
        case Fault::Kind::Stall:
        case Fault::Kind::EndEarly:
        case Fault::Kind::Crlf:
        case Fault::Kind::BadJson:
        case Fault::Kind::UnknownEvent:
        case Fault::Kind::ErrorEvent:
            return false;  // stream faults belong to the streaming routes
    }
    return false;
}

// ---- Replies ------------------------------------------------------------------------------------

void reply(Res& res, const JsonValue& value, int status) {
    res.status = status;
    // Status and body are both replaced, so the last reply on a Res is the one that counts.
    res.set_content(brellwyn::core::write_json(value), "application/json");
}

void reply_error(Res& res, int status, std::string message) {
    reply(res, JsonObject{{"error", std::move(message)}}, status);
}

// Returns the body as an object, or nullopt after writing a 400, so the caller must return without
// replying again. With empty_ok a body that is empty or just whitespace counts as {}.
std::optional<JsonValue> json_body(const Req& req, Res& res, bool empty_ok) {
    if (empty_ok && req.body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return JsonValue(JsonObject{});
    }
    auto parsed = brellwyn::core::parse_json(req.body);
    // Valid JSON is not enough: "[1]" parses but is refused, with a message of its own.
    if (!parsed || !parsed->is_object()) {
        reply_error(res, 400,
                    parsed ? "body must be a JSON object" : "invalid JSON body: " + parsed.error().message);
        return std::nullopt;
    }
    return std::move(*parsed);
}

// An empty string is accepted; a missing key and a value of another type get the same 400. A
// caller that needs content has to test for it.
std::optional<std::string> string_field(const JsonValue& body, std::string_view key, Res& res) {
    const JsonValue* v = body.find(key);
    if (v == nullptr || !v->is_string()) {
        reply_error(res, 400, "missing string field " + std::string(key));
        return std::nullopt;
    }
    return v->as_string();
}

// For handlers that need a single field. Whichever step fails, the 400 is already in res.
std::optional<std::string> body_string(const Req& req, Res& res, std::string_view key) {
    auto body = json_body(req, res);
    if (!body) {
        return std::nullopt;
    }
    return string_field(*body, key, res);
}

// The pointer goes into body, which must outlive it. nullptr means that the 400 has been written.
const JsonValue* object_field(const JsonValue& body, std::string_view key, Res& res) {
    const JsonValue* v = body.find(key);
    if (v == nullptr || !v->is_object()) {
        reply_error(res, 400, std::string(key) + " must be an object");
        return nullptr;
    }
    return v;
}

// The lenient counterpart of string_field: a missing key or another type reads as an empty string,
// and no reply is written. The caller cannot tell these from a field that is really empty.
std::string text_of(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace devkernel
