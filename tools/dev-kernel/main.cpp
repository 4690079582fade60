// brellwyn-sidecar (development kernel): a stand-in for the kernel that keeps the shell's contract
// with demo data held in memory. It is started as
//
//   brellwyn-sidecar --db-path <path> [--seed-demo]
//
// binds 127.0.0.1 on a free port, prints "BRELLWYN_SIDECAR_READY port=<port> token=<token>" with a
// fresh random token, and answers the desktop routes under /ipc/ for requests that carry that token
// in X-Brellwyn-Token (401 with a JSON error otherwise). The database path is accepted and unused.
//
// Misbehaviour switches for tests, by environment variable:
//   BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE=<code>    exit with <code> before printing anything
//   BRELLWYN_DEV_KERNEL_NO_READY=1             never print the READY line (serve nothing, sleep)
//   BRELLWYN_DEV_KERNEL_READY_LINE=<text>      print <text> in place of the READY line (for
//                                              malformed lines; "{port}" and "{token}" are filled in,
//                                              "{pad:<n>}" becomes <n> letters x)
//   BRELLWYN_DEV_KERNEL_BEFORE_READY=<text>    print <text> and a line feed on stdout before READY
//   BRELLWYN_DEV_KERNEL_AFTER_READY=<text>     print <text> and a line feed on stdout after READY
//   BRELLWYN_DEV_KERNEL_STDERR=<text>          print <text> and a line feed on stderr before READY
//   BRELLWYN_DEV_KERNEL_LONG_LINE=<n>          print one stdout line of <n> bytes before READY
//   BRELLWYN_DEV_KERNEL_FLOOD=<n>              print <n> numbered stdout lines before READY
//   BRELLWYN_DEV_KERNEL_INVALID_UTF8=1         print a line of invalid UTF-8 on stdout after READY
//   BRELLWYN_DEV_KERNEL_EXIT_AFTER_READY=<code> exit with <code> right after READY
//   BRELLWYN_DEV_KERNEL_CLOSE_STDOUT=1         close stdout after READY and keep serving
//   BRELLWYN_DEV_KERNEL_DOWNLOAD_MS=<ms>       duration of the demo model download (default 4000)
//   BRELLWYN_DEV_KERNEL_FAULTS=<list>          per-route faults, "route=fault" entries separated by
//                                              ";", the route without its leading slash or query:
//       slow:<ms>             wait <ms> before answering
//       slow_body:<ms>        send the head at once, then trickle a JSON body over <ms>
//       status:<code>[:<body>] answer <code> with <body> (empty when left out)
//       invalid_json          200 with a body that is not JSON
//       invalid_utf8          200 with a body holding bytes that are not UTF-8
//       trailing              200 with "{} x"
//       empty                 200 with an empty body
//   e.g. BRELLWYN_DEV_KERNEL_FAULTS="ipc/model/catalog=status:500;ipc/wizard/state=slow:2000"
//
// The browser routes (/ui/, chat, sources) are not served yet; they will come with their own
// session check beside the token check here.
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib is a prebuilt library without thread-sanitizer instrumentation, so the
// sanitizer cannot see its synchronisation and reports its internals. The shell's own code is
// instrumented and checked as usual.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace {

using brellwyn::core::JsonArray;
using brellwyn::core::JsonObject;
using brellwyn::core::JsonValue;
using Clock = std::chrono::steady_clock;

constexpr std::string_view k_usage =
    "usage: brellwyn-sidecar --db-path <path> [--seed-demo]\n"
    "A development stand-in for the Brellwyn kernel: serves demo data on 127.0.0.1 and prints\n"
    "BRELLWYN_SIDECAR_READY port=<port> token=<token>. See the top of tools/dev-kernel/main.cpp\n"
    "or tools/dev-kernel/README.md for the routes and the BRELLWYN_DEV_KERNEL_* switches:\n"
    "  EXIT_AT_ONCE=<code> NO_READY=1 READY_LINE=<text> BEFORE_READY=<text> AFTER_READY=<text>\n"
    "  STDERR=<text> LONG_LINE=<n> FLOOD=<n> INVALID_UTF8=1 EXIT_AFTER_READY=<code> CLOSE_STDOUT=1\n"
    "  DOWNLOAD_MS=<ms> FAULTS=<route>=<fault>;... with slow:<ms> slow_body:<ms>\n"
    "  status:<code>[:<body>] invalid_json invalid_utf8 trailing empty\n";

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

long env_number(const char* name, long fallback) {
    auto value = env(name);
    if (!value || value->empty()) {
        return fallback;
    }
    char* end = nullptr;
    long number = std::strtol(value->c_str(), &end, 10);
    return (end != nullptr && *end == '\0') ? number : fallback;
}

void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string random_token() {
    unsigned char bytes[24];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            write_err("[dev-kernel] getrandom failed\n");
            std::exit(1);
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += k_hex[b >> 4];
        token += k_hex[b & 15];
    }
    return token;
}

bool same_token(std::string_view a, std::string_view b) {
    // Compared without an early exit so the time does not tell how much of a guess was right.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return diff == 0;
}

std::string iso_now() {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// ---- Faults ------------------------------------------------------------------------------------

struct Fault {
    enum class Kind { Slow, SlowBody, Status, InvalidJson, InvalidUtf8, Trailing, Empty };
    Kind kind = Kind::Status;
    long number = 0;
    std::string body;
};

std::map<std::string, Fault, std::less<>> parse_faults(std::string_view spec) {
    std::map<std::string, Fault, std::less<>> faults;
    while (!spec.empty()) {
        auto end = spec.find(';');
        std::string_view entry = spec.substr(0, end);
        spec = end == std::string_view::npos ? std::string_view{} : spec.substr(end + 1);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string route(entry.substr(0, eq));
        while (!route.empty() && route.front() == '/') {
            route.erase(0, 1);
        }
        std::string_view what = entry.substr(eq + 1);
        auto colon = what.find(':');
        std::string_view name = what.substr(0, colon);
        std::string_view rest = colon == std::string_view::npos ? std::string_view{} : what.substr(colon + 1);
        Fault fault;
        if (name == "slow") {
            fault.kind = Fault::Kind::Slow;
        } else if (name == "slow_body") {
            fault.kind = Fault::Kind::SlowBody;
        } else if (name == "status") {
            fault.kind = Fault::Kind::Status;
            auto colon2 = rest.find(':');
            if (colon2 != std::string_view::npos) {
                fault.body = std::string(rest.substr(colon2 + 1));
                rest = rest.substr(0, colon2);
            }
        } else if (name == "invalid_json") {
            fault.kind = Fault::Kind::InvalidJson;
        } else if (name == "invalid_utf8") {
            fault.kind = Fault::Kind::InvalidUtf8;
        } else if (name == "trailing") {
            fault.kind = Fault::Kind::Trailing;
        } else if (name == "empty") {
            fault.kind = Fault::Kind::Empty;
        } else {
            write_err("[dev-kernel] unknown fault ignored\n");
            continue;
        }
        fault.number = rest.empty() ? 0 : std::strtol(std::string(rest).c_str(), nullptr, 10);
        faults[route] = std::move(fault);
    }
    return faults;
}

// ---- Demo data ---------------------------------------------------------------------------------

struct DownloadJob {
    Clock::time_point started;
    bool cancelled = false;
};

// All demo state, behind one mutex; handlers run on the server's worker threads.
struct DemoState {
    std::mutex mutex;
    bool demo = false;
    // Wizard state.
    bool completed = false;
    std::optional<std::string> completed_at;
    std::string current_step = "welcome";
    std::string updated_at;
    std::optional<std::string> files_root;
    // Model choice.
    std::optional<std::string> choice;
    std::vector<std::string> byo_providers;
    std::map<std::string, DownloadJob> jobs;
    std::chrono::milliseconds download_duration{4000};
    bool local_model_installed = false;
    // Subscription sign-in.
    std::string claude_status = "absent";
    std::optional<std::string> claude_job;
    Clock::time_point claude_job_started;
    // Account sign-in: state token to start time.
    std::map<std::string, Clock::time_point> oauth;
    // Cards.
    JsonArray cards;
    int next_id = 1;
};

constexpr std::uint64_t k_model_bytes = 5'368'709'120;  // about 5 GB
constexpr std::string_view k_local_model_id = "qwen3-8b";

JsonValue grounding(double confidence, JsonArray facts) {
    return JsonObject{{"model_version", "dev-kernel-1"},
                      {"confidence", confidence},
                      {"as_of", "2026-01-05T07:30:00Z"},
                      {"source_fact_ids", std::move(facts)}};
}

JsonValue card(std::string id, std::string action_class, std::string summary, JsonValue detail,
               double confidence) {
    return JsonObject{{"id", std::move(id)},
                      {"action_class", std::move(action_class)},
                      {"created_at", "2026-01-05T07:30:00Z"},
                      {"status", "pending"},
                      {"summary", std::move(summary)},
                      {"detail", std::move(detail)},
                      {"grounding", grounding(confidence, JsonArray{"fact-1", "fact-2"})}};
}

JsonArray demo_cards() {
    return JsonArray{
        card("card-email-1", "EXTERNAL", "Reply to Dana about the delayed pallet shipment",
             JsonObject{
                 {"type", "email_draft"},
                 {"to", "dana@northstar.example"},
                 {"subject", "Re: Pallet shipment"},
                 {"body_html", "<p>Hi Dana,</p><p>The pallets leave Thursday. Sorry for the wait.</p>"}},
             0.92),
        card("card-file-1", "REVERSIBLE", "Fix the reorder threshold in inventory.py",
             JsonObject{{"type", "file_diff"},
                        {"path", "scripts/inventory.py"},
                        {"before", "REORDER_AT = 10\n"},
                        {"after", "REORDER_AT = 25\n"}},
             0.81),
        card("card-json-1", "IRREVERSIBLE", "Raise the credit limit of Acme Hardware",
             JsonObject{{"type", "json_diff"},
                        {"before", JsonObject{{"customer", "acme"}, {"credit_limit", 5000}}},
                        {"after", JsonObject{{"customer", "acme"}, {"credit_limit", 8000}}}},
             0.67),
        card("card-cal-1", "EXTERNAL", "Schedule the quarterly supplier review",
             JsonObject{{"type", "calendar_event"},
                        {"event", JsonObject{{"title", "Supplier review"},
                                             {"start", "2026-01-12T15:00:00Z"},
                                             {"end", "2026-01-12T16:00:00Z"},
                                             {"attendees", JsonArray{"ops@northstar.example"}}}}},
             0.88),
        card("card-archive-1", "REVERSIBLE", "Archive 42 shipping notifications",
             JsonObject{{"type", "archive_batch"}, {"count", 42}}, 0.95),
        card("card-read-1", "READ", "Summarise yesterday's open orders",
             JsonObject{{"type", "generic"}, {"content", "Seven open orders, two past their ship date."}},
             0.9),
    };
}

JsonValue wizard_json(const DemoState& s) {
    auto opt = [](const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(); };
    return JsonObject{{"completed", s.completed},
                      {"completed_at", opt(s.completed_at)},
                      {"current_step", s.current_step},
                      {"updated_at", s.updated_at},
                      {"demo_mode", s.demo},
                      {"files_root", opt(s.files_root)},
                      {"demo_deck", s.demo ? JsonValue("northstar") : JsonValue()}};
}

JsonValue download_json(const DemoState& s, const std::string& id, const DownloadJob& job) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.started);
    std::string phase;
    std::uint64_t done = 0;
    if (job.cancelled) {
        phase = "cancelled";
    } else if (elapsed < std::chrono::milliseconds(200)) {
        phase = "pending";
    } else if (elapsed >= s.download_duration) {
        phase = "done";
        done = k_model_bytes;
    } else {
        phase = "running";
        done = static_cast<std::uint64_t>(static_cast<double>(k_model_bytes) * elapsed.count() /
                                          static_cast<double>(s.download_duration.count()));
    }
    return JsonObject{{"job_id", id},
                      {"phase", phase},
                      {"bytes_done", done},
                      {"bytes_total", k_model_bytes},
                      {"error", nullptr}};
}

JsonValue* find_card(DemoState& s, std::string_view id) {
    for (auto& c : s.cards) {
        const JsonValue* cid = c.find("id");
        if (cid != nullptr && cid->is_string() && cid->as_string() == id) {
            return &c;
        }
    }
    return nullptr;
}

void set_card_status(JsonValue& c, std::string status) { c.as_object()["status"] = std::move(status); }

std::string card_status(const JsonValue& c) {
    const JsonValue* st = c.find("status");
    return st != nullptr && st->is_string() ? st->as_string() : std::string();
}

// ---- HTTP helpers ------------------------------------------------------------------------------

void reply(httplib::Response& res, const JsonValue& value, int status = 200) {
    res.status = status;
    res.set_content(brellwyn::core::write_json(value), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string message) {
    reply(res, JsonObject{{"error", std::move(message)}}, status);
}

// The request's JSON object body, or nullopt after answering 400.
std::optional<JsonValue> json_body(const httplib::Request& req, httplib::Response& res) {
    auto parsed = brellwyn::core::parse_json(req.body);
    if (!parsed || !parsed->is_object()) {
        reply_error(res, 400,
                    parsed ? "body must be a JSON object" : "invalid JSON body: " + parsed.error().message);
        return std::nullopt;
    }
    return std::move(*parsed);
}

// A string member, or nullopt after answering 400.
std::optional<std::string> string_field(const JsonValue& body, std::string_view key, httplib::Response& res) {
    const JsonValue* v = body.find(key);
    if (v == nullptr || !v->is_string()) {
        reply_error(res, 400, "missing string field " + std::string(key));
        return std::nullopt;
    }
    return v->as_string();
}

bool apply_fault(const Fault& fault, httplib::Response& res) {
    switch (fault.kind) {
        case Fault::Kind::Slow:
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.number));
            return false;  // then answer normally
        case Fault::Kind::SlowBody: {
            // A small JSON body sent one byte at a time across the given time.
            static constexpr std::string_view k_body = "{\"slow\":true,\"padding\":\"..........\"}";
            auto step =
                std::chrono::milliseconds(std::max<long>(1, fault.number / static_cast<long>(k_body.size())));
            res.status = 200;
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
        case Fault::Kind::InvalidUtf8:
            res.status = 200;
            res.set_content("{\"text\":\"\xff\xfe\"}", "application/json");
            return true;
        case Fault::Kind::Trailing:
            res.status = 200;
            res.set_content("{} x", "application/json");
            return true;
        case Fault::Kind::Empty:
            res.status = 200;
            res.set_content("", "application/json");
            return true;
    }
    return false;
}

void add_routes(httplib::Server& server, DemoState& s) {
    using Req = httplib::Request;
    using Res = httplib::Response;

    // Wizard state.
    server.Get("/ipc/wizard/state", [&s](const Req&, Res& res) {
        std::lock_guard lock(s.mutex);
        reply(res, wizard_json(s));
    });
    server.Post("/ipc/wizard/state", [&s](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        const JsonValue* completed = body->find("completed");
        const JsonValue* step = body->find("current_step");
        if ((completed != nullptr && !completed->is_null() && !completed->is_bool()) ||
            (step != nullptr && !step->is_null() && !step->is_string())) {
            reply_error(res, 400, "completed must be a boolean and current_step a string");
            return;
        }
        std::lock_guard lock(s.mutex);
        // A null or absent value leaves the field as it is.
        if (completed != nullptr && completed->is_bool()) {
            s.completed = completed->as_bool();
            s.completed_at = s.completed ? std::optional<std::string>(iso_now()) : std::nullopt;
        }
        if (step != nullptr && step->is_string()) {
            s.current_step = step->as_string();
        }
        s.updated_at = iso_now();
        reply(res, wizard_json(s));
    });
    server.Post("/ipc/wizard/set_files_root", [&s](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto path = string_field(*body, "path", res);
        if (!path) {
            return;
        }
        std::lock_guard lock(s.mutex);
        s.files_root = *path;
        s.updated_at = iso_now();
        reply(res, JsonObject{{"ok", true}, {"files_root", *path}});
    });

    // Model choice, download and keys.
    server.Get("/ipc/wizard/model/state", [&s](const Req&, Res& res) {
        std::lock_guard lock(s.mutex);
        JsonArray providers(s.byo_providers.begin(), s.byo_providers.end());
        reply(res, JsonObject{{"choice", s.choice ? JsonValue(*s.choice) : JsonValue()},
                              {"byo_providers", std::move(providers)},
                              {"local_model_id", k_local_model_id},
                              {"local_model_installed", s.local_model_installed}});
    });
    server.Post("/ipc/wizard/model/select", [&s](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto choice = string_field(*body, "choice", res);
        if (!choice) {
            return;
        }
        if (*choice != "local" && *choice != "byo" && *choice != "skip") {
            reply_error(res, 400, "choice must be local, byo or skip");
            return;
        }
        std::lock_guard lock(s.mutex);
        s.choice = *choice;
        reply(res, JsonObject{{"ok", true}, {"choice", *choice}});
    });
    server.Post("/ipc/wizard/model/download/start", [&s](const Req& req, Res& res) {
        if (!json_body(req, res)) {
            return;
        }
        std::lock_guard lock(s.mutex);
        std::string id = "job-" + std::to_string(s.next_id++);
        s.jobs[id] = DownloadJob{Clock::now(), false};
        reply(res, JsonObject{{"job_id", id}});
    });
    server.Get("/ipc/wizard/model/download/status", [&s](const Req& req, Res& res) {
        std::string id = req.get_param_value("job_id");
        std::lock_guard lock(s.mutex);
        auto it = s.jobs.find(id);
        if (it == s.jobs.end()) {
            reply_error(res, 404, "unknown job " + id);
            return;
        }
        JsonValue status = download_json(s, id, it->second);
        if (status.find("phase")->as_string() == "done") {
            s.local_model_installed = true;
        }
        reply(res, status);
    });
    server.Post("/ipc/wizard/model/download/cancel", [&s](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto id = string_field(*body, "job_id", res);
        if (!id) {
            return;
        }
        std::lock_guard lock(s.mutex);
        auto it = s.jobs.find(*id);
        if (it == s.jobs.end()) {
            reply_error(res, 404, "unknown job " + *id);
            return;
        }
        it->second.cancelled = true;
        reply(res, download_json(s, *id, it->second));
    });
    server.Post("/ipc/wizard/model/byo_key", [&s](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto provider = string_field(*body, "provider", res);
        if (!provider) {
            return;
        }
        std::lock_guard lock(s.mutex);
        if (std::find(s.byo_providers.begin(), s.byo_providers.end(), *provider) == s.byo_providers.end()) {
            s.byo_providers.push_back(*provider);
        }
        reply(res, JsonObject{{"ok", true}, {"provider", *provider}});
    });
    server.Delete("/ipc/wizard/model/byo_key", [&s](const Req& req, Res& res) {
        std::string provider = req.get_param_value("provider");
        std::lock_guard lock(s.mutex);
        std::erase(s.byo_providers, provider);
        reply(res, JsonObject{{"ok", true}, {"provider", provider}});
    });
    server.Get("/ipc/model/catalog", [](const Req&, Res& res) {
        auto entry = [](std::string id, std::string tier, std::string name) {
            return JsonValue(JsonObject{
                {"id", std::move(id)}, {"tier", std::move(tier)}, {"display_name", std::move(name)}});
        };
        reply(res,
              JsonObject{{"models", JsonArray{entry("qwen3-4b", "small", "Qwen3-4B"),
                                              entry(std::string(k_local_model_id), "balanced", "Qwen3-8B"),
                                              entry("claude-sonnet", "powerful", "Claude Sonnet"),
                                              entry("claude-opus", "reasoning", "Claude Opus")}}});
    });
    server.Get("/ipc/model/quality", [](const Req&, Res& res) {
        auto entry = [](std::string id, std::string name, std::string verdict, JsonValue at) {
            return JsonValue(JsonObject{{"model_id", std::move(id)},
                                        {"display_name", std::move(name)},
                                        {"verdict", std::move(verdict)},
                                        {"measured_at", std::move(at)}});
        };
        reply(res,
              JsonObject{{"models", JsonArray{entry(std::string(k_local_model_id), "Qwen3-8B", "pass",
                                                    "2026-01-04T12:00:00Z"),
                                              entry("qwen3-4b", "Qwen3-4B", "fail", "2026-01-04T12:00:00Z"),
                                              entry("claude-sonnet", "Claude Sonnet", "unknown", nullptr)}}});
    });
    server.Get("/ipc/model/routing/resolve", [&s](const Req& req, Res& res) {
        static const std::vector<std::string> k_roles = {"executive", "critic", "triage",
                                                         "research",  "genapp", "extraction"};
        std::string role = req.get_param_value("role");
        if (std::find(k_roles.begin(), k_roles.end(), role) == k_roles.end()) {
            reply_error(res, 404, "unknown role " + role);
            return;
        }
        std::lock_guard lock(s.mutex);
        bool cloud = s.choice == std::optional<std::string>("byo") && !s.byo_providers.empty();
        if (cloud) {
            reply(res, JsonObject{{"kind", "cloud"},
                                  {"provider", s.byo_providers.front()},
                                  {"model_id", "cloud-default"},
                                  {"reason", "your own cloud model is chosen"},
                                  {"cost_warning", role == "research" ? JsonValue("research runs many calls")
                                                                      : JsonValue()}});
        } else {
            reply(res, JsonObject{{"kind", "local"},
                                  {"model_id", k_local_model_id},
                                  {"reason", "the local model is the default"},
                                  {"cost_warning", nullptr}});
        }
    });

    // Subscription sign-in: a job that connects after two seconds.
    server.Get("/ipc/wizard/byo/claude/state", [&s](const Req&, Res& res) {
        std::lock_guard lock(s.mutex);
        if (s.claude_job && Clock::now() - s.claude_job_started >= std::chrono::seconds(2)) {
            s.claude_job.reset();
            s.claude_status = "connected";
        }
        JsonObject state{{"status", s.claude_status}};
        if (s.claude_status == "connected") {
            state["subscription_label"] = "Claude Max (demo)";
        }
        if (s.claude_job) {
            state["job_id"] = *s.claude_job;
            state["job_status"] = "running";
        }
        reply(res, state);
    });
    auto claude_start = [&s](const Req& req, Res& res) {
        if (!json_body(req, res)) {
            return;
        }
        std::lock_guard lock(s.mutex);
        s.claude_job = "claude-" + std::to_string(s.next_id++);
        s.claude_job_started = Clock::now();
        reply(res, JsonObject{{"job_id", *s.claude_job}});
    };
    server.Post("/ipc/wizard/byo/claude/start", claude_start);
    server.Post("/ipc/wizard/byo/claude/sign_in_again", claude_start);
    server.Post("/ipc/wizard/byo/claude/disconnect", [&s](const Req& req, Res& res) {
        if (!json_body(req, res)) {
            return;
        }
        std::lock_guard lock(s.mutex);
        s.claude_job.reset();
        s.claude_status = "absent";
        reply(res, JsonObject{{"ok", true}});
    });

    // Account sign-in of a data source: pending for a second, then success.
    server.Post("/ipc/wizard/oauth/start", [&s](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto provider = string_field(*body, "provider", res);
        if (!provider) {
            return;
        }
        std::lock_guard lock(s.mutex);
        std::string state_token = "state-" + std::to_string(s.next_id++);
        s.oauth[state_token] = Clock::now();
        reply(res,
              JsonObject{{"auth_url", "https://accounts.google.com/o/oauth2/v2/auth?state=" + state_token},
                         {"state_token", state_token}});
    });
    server.Get("/ipc/wizard/oauth/status", [&s](const Req& req, Res& res) {
        std::string token = req.get_param_value("state_token");
        std::lock_guard lock(s.mutex);
        auto it = s.oauth.find(token);
        if (it == s.oauth.end()) {
            reply(res, JsonObject{{"status", "error"}, {"error", "unknown state token"}});
        } else if (Clock::now() - it->second < std::chrono::seconds(1)) {
            reply(res, JsonObject{{"status", "pending"}});
        } else {
            reply(res, JsonObject{{"status", "success"}, {"account_email", "demo@northstar.example"}});
        }
    });

    // Setup status.
    server.Get("/ipc/setup/status", [&s](const Req&, Res& res) {
        std::lock_guard lock(s.mutex);
        bool downloading = false;
        for (const auto& [id, job] : s.jobs) {
            std::string phase = download_json(s, id, job).find("phase")->as_string();
            downloading = downloading || phase == "pending" || phase == "running";
        }
        JsonArray sources;
        if (s.demo) {
            sources.push_back(JsonObject{{"id", "src-1"},
                                         {"provider", "google-gmail"},
                                         {"account_label", "demo@northstar.example"},
                                         {"status", "synced"},
                                         {"error", nullptr}});
        }
        if (s.files_root) {
            sources.push_back(JsonObject{{"id", "src-files"},
                                         {"provider", "files"},
                                         {"account_label", *s.files_root},
                                         {"status", "indexing"},
                                         {"error", nullptr}});
        }
        reply(res,
              JsonObject{{"ready", s.local_model_installed || s.choice.has_value()},
                         {"sources", std::move(sources)},
                         {"local_model", JsonObject{{"downloading", downloading},
                                                    {"phase", s.local_model_installed ? "done" : "idle"}}},
                         {"embedding_model",
                          JsonObject{{"installed", true}, {"phase", "done"}, {"error", nullptr}}}});
    });

    // Cards.
    server.Get("/ipc/get_morning_cards", [&s](const Req&, Res& res) {
        std::lock_guard lock(s.mutex);
        JsonArray shown;
        for (const auto& c : s.cards) {
            if (card_status(c) != "approved") {
                shown.push_back(c);
            }
        }
        reply(res, shown);
    });
    server.Get("/ipc/get_pending_count", [&s](const Req&, Res& res) {
        std::lock_guard lock(s.mutex);
        std::uint64_t count = 0;
        for (const auto& c : s.cards) {
            std::string st = card_status(c);
            count += (st == "pending" || st == "edited") ? 1 : 0;
        }
        reply(res, JsonObject{{"count", count}});
    });
    server.Get("/ipc/get_card_detail", [&s](const Req& req, Res& res) {
        std::lock_guard lock(s.mutex);
        JsonValue* c = find_card(s, req.get_param_value("card_id"));
        if (c == nullptr) {
            reply_error(res, 404, "unknown card");
            return;
        }
        reply(res, *c);
    });
    auto card_action = [&s](std::string status, bool edit) {
        return [&s, status, edit](const Req& req, Res& res) {
            auto body = json_body(req, res);
            if (!body) {
                return;
            }
            auto id = string_field(*body, "card_id", res);
            if (!id) {
                return;
            }
            const JsonValue* detail = body->find("edited_detail");
            if (edit && detail == nullptr) {
                reply_error(res, 400, "missing field edited_detail");
                return;
            }
            std::lock_guard lock(s.mutex);
            JsonValue* c = find_card(s, *id);
            if (c == nullptr) {
                reply_error(res, 404, "unknown card " + *id);
                return;
            }
            if (edit && !detail->is_null()) {
                c->as_object()["detail"] = *detail;
            }
            set_card_status(*c, status);
            reply(res, JsonObject{{"ok", true}, {"card_id", *id}, {"status", status}});
        };
    };
    server.Post("/ipc/approve_card", card_action("approved", false));
    server.Post("/ipc/edit_card", card_action("edited", true));
    server.Post("/ipc/undo_card", card_action("undone", false));

    // Generated forms and agent steps.
    server.Get("/ipc/get_genapp_schema", [](const Req& req, Res& res) {
        std::string intent = req.get_param_value("intent_id");
        JsonObject properties{
            {"recipient", JsonObject{{"type", "string"}, {"title", "Recipient"}}},
            {"quantity", JsonObject{{"type", "number"}, {"title", "Quantity"}}},
            {"urgent", JsonObject{{"type", "boolean"}, {"title", "Urgent"}}},
            {"carrier", JsonObject{{"enum", JsonArray{"ups", "fedex", "dhl"}}, {"title", "Carrier"}}}};
        reply(res, JsonObject{{"intent_id", intent},
                              {"prompt", "Fill in the shipment details"},
                              {"archetype", "form"},
                              {"schema", JsonObject{{"type", "object"},
                                                    {"properties", std::move(properties)},
                                                    {"required", JsonArray{"recipient", "quantity"}}}}});
    });
    server.Post("/ipc/submit_genapp", [&s](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto intent = string_field(*body, "intent_id", res);
        if (!intent) {
            return;
        }
        std::lock_guard lock(s.mutex);
        reply(res, JsonObject{{"ok", true},
                              {"intent_id", *intent},
                              {"submission_id", "sub-" + std::to_string(s.next_id++)}});
    });
    server.Post("/ipc/resume_agent", [](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        auto step = string_field(*body, "step_id", res);
        if (!step) {
            return;
        }
        reply(res, JsonObject{{"ok", true}, {"step_id", *step}, {"status", "resumed"}});
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    bool seed_demo = false;
    std::optional<std::string> db_path;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            write_out(k_usage);
            return 0;
        }
        if (arg == "--seed-demo") {
            seed_demo = true;
        } else if (arg == "--db-path" && i + 1 < argc) {
            db_path = argv[++i];
        } else {
            write_err("brellwyn-sidecar: unexpected argument\n");
            write_err(k_usage);
            return 2;
        }
    }
    if (!db_path) {
        write_err("brellwyn-sidecar: --db-path is required\n");
        write_err(k_usage);
        return 2;
    }

    if (env("BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE")) {
        return static_cast<int>(env_number("BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE", 1));
    }

    DemoState state;
    state.demo = seed_demo;
    state.download_duration = std::chrono::milliseconds(env_number("BRELLWYN_DEV_KERNEL_DOWNLOAD_MS", 4000));
    if (seed_demo) {
        state.cards = demo_cards();
        state.next_id = 100;
    }
    const auto faults = parse_faults(env("BRELLWYN_DEV_KERNEL_FAULTS").value_or(""));
    const std::string token = random_token();

    httplib::Server server;
    // Each open connection holds a worker while it idles between requests, so the pool is wide and
    // idle connections are let go soon; otherwise a burst of clients waits for the keep-alive timeout.
    server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    server.set_keep_alive_timeout(1);
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        write_err("[dev-kernel] " + req.method + " " + req.path + "\n");
        if (!same_token(req.get_header_value("X-Brellwyn-Token"), token)) {
            reply_error(res, 401, "missing or wrong X-Brellwyn-Token");
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string_view route = req.path;
        while (!route.empty() && route.front() == '/') {
            route.remove_prefix(1);
        }
        auto it = faults.find(route);
        if (it != faults.end() && apply_fault(it->second, res)) {
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    add_routes(server, state);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && !res.has_header("X-Dev-Kernel-Fault")) {
            reply_error(res, res.status, res.status == 404 ? "no such route" : "request refused");
        }
    });

    // The library listens with a backlog of 5, which drops connections of a burst of clients and
    // leaves them to the kernel's slow SYN retries; the listening socket gets a full backlog below.
    int listen_fd = -1;
    server.set_socket_options([&listen_fd](socket_t sock) {
        httplib::default_socket_options(sock);
        // Accepted connections inherit this; without it small replies wait for delayed ACKs.
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        listen_fd = sock;
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
        write_err("brellwyn-sidecar: cannot bind 127.0.0.1\n");
        return 1;
    }
    if (listen_fd >= 0) {
        ::listen(listen_fd, SOMAXCONN);
    }

    if (auto text = env("BRELLWYN_DEV_KERNEL_STDERR")) {
        write_err(*text + "\n");
    }
    if (auto text = env("BRELLWYN_DEV_KERNEL_BEFORE_READY")) {
        write_out(*text + "\n");
    }
    if (long n = env_number("BRELLWYN_DEV_KERNEL_LONG_LINE", 0); n > 0) {
        write_out(std::string(static_cast<std::size_t>(n), 'x') + "\n");
    }
    if (long n = env_number("BRELLWYN_DEV_KERNEL_FLOOD", 0); n > 0) {
        std::string chunk;
        for (long i = 0; i < n; ++i) {
            chunk += "flood line " + std::to_string(i) + "\n";
            if (chunk.size() > 65536) {
                write_out(chunk);
                chunk.clear();
            }
        }
        write_out(chunk);
    }
    if (env("BRELLWYN_DEV_KERNEL_NO_READY")) {
        for (;;) {
            pause();
        }
    }
    std::string ready = "BRELLWYN_SIDECAR_READY port=" + std::to_string(port) + " token=" + token;
    if (auto custom = env("BRELLWYN_DEV_KERNEL_READY_LINE")) {
        ready = *custom;
        auto fill = [&](std::string_view key, const std::string& value) {
            for (auto at = ready.find(key); at != std::string::npos;
                 at = ready.find(key, at + value.size())) {
                ready.replace(at, key.size(), value);
            }
        };
        fill("{port}", std::to_string(port));
        fill("{token}", token);
        // Long lines do not fit in one environment variable: "{pad:<n>}" stands for n letters.
        for (auto at = ready.find("{pad:"); at != std::string::npos; at = ready.find("{pad:", at)) {
            const auto close = ready.find('}', at);
            if (close == std::string::npos) break;
            const std::size_t n = std::strtoull(ready.c_str() + at + 5, nullptr, 10);
            ready.replace(at, close + 1 - at, std::string(n, 'x'));
            at += n;
        }
    }
    write_out(ready + "\n");
    if (auto text = env("BRELLWYN_DEV_KERNEL_AFTER_READY")) {
        write_out(*text + "\n");
    }
    if (env("BRELLWYN_DEV_KERNEL_EXIT_AFTER_READY")) {
        return static_cast<int>(env_number("BRELLWYN_DEV_KERNEL_EXIT_AFTER_READY", 0));
    }
    if (env("BRELLWYN_DEV_KERNEL_INVALID_UTF8")) {
        write_out("bad \xc3\x28 bytes\n");
    }
    if (env("BRELLWYN_DEV_KERNEL_CLOSE_STDOUT")) {
        std::fclose(stdout);
        ::close(1);
    }
    return server.listen_after_bind() ? 0 : 1;
}
