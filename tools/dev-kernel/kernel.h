#pragma once
// The development kernel's shared pieces: its switches, its in-memory state, the reply helpers and
// the route groups, one per resource (each in its own file).
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace devkernel {

using brellwyn::core::JsonArray;
using brellwyn::core::JsonObject;
using brellwyn::core::JsonValue;
using Clock = std::chrono::steady_clock;
using Req = httplib::Request;
using Res = httplib::Response;

// ---- Environment --------------------------------------------------------------------------------

std::optional<std::string> env(const char* name);
long env_number(const char* name, long fallback);
// A comma-separated switch value as its words.
std::vector<std::string> env_words(const char* name);
bool has_word(const std::vector<std::string>& words, std::string_view word);

void write_err(std::string_view text);
std::string random_hex(std::size_t bytes);
bool same_secret(std::string_view a, std::string_view b);

// The current UTC time, or the time `offset` away from it, as an ISO 8601 text with a final Z.
std::string iso_time(std::chrono::system_clock::duration offset = {});

// ---- Faults -------------------------------------------------------------------------------------

struct Fault {
    enum class Kind {
        // Replies, applied before the route runs.
        Slow,
        SlowBody,
        Status,
        InvalidJson,
        InvalidUtf8,
        Trailing,
        Empty,
        // Event streams, applied by the streaming routes.
        Stall,
        EndEarly,
        Crlf,
        BadJson,
        UnknownEvent,
        ErrorEvent,
    };
    Kind kind = Kind::Status;
    long number = 0;
    std::string body;
    [[nodiscard]] bool for_streams() const { return kind >= Kind::Stall; }
};

// Route faults by route pattern: the path without its leading slash or query, where a segment "*"
// stands for any one segment.
class Faults {
public:
    explicit Faults(std::string_view spec);
    [[nodiscard]] const Fault* find(std::string_view path) const;

private:
    std::vector<std::pair<std::string, Fault>> m_faults;
};

// Answers a reply fault; false when the route should still run (slow, or a stream fault).
bool apply_reply_fault(const Fault& fault, Res& res);

// ---- Replies ------------------------------------------------------------------------------------

void reply(Res& res, const JsonValue& value, int status = 200);
void reply_error(Res& res, int status, std::string message);
// The request's JSON object body, or nullopt after answering 400. An empty body counts as {} when
// `empty_ok` (routes that the page calls without a body).
std::optional<JsonValue> json_body(const Req& req, Res& res, bool empty_ok = false);
// A string member, or nullopt after answering 400.
std::optional<std::string> string_field(const JsonValue& body, std::string_view key, Res& res);
// The string member `key` of the request's JSON object body, or nullopt after answering 400: the
// routes whose body is one string.
std::optional<std::string> body_string(const Req& req, Res& res, std::string_view key);
// An object member, or nullptr after answering 400.
const JsonValue* object_field(const JsonValue& body, std::string_view key, Res& res);
std::string text_of(const JsonValue& object, std::string_view key);

// ---- State --------------------------------------------------------------------------------------

struct DownloadJob {
    Clock::time_point started;
    bool cancelled = false;
};

struct Source {
    std::string id;
    std::string provider;
    std::string account_label;
    std::string status;  // synced, indexing, pending, paused, error
    std::optional<std::string> error;
    // A source that is being indexed moves pending -> indexing -> synced from this time on.
    std::optional<Clock::time_point> moving_since;
};

struct ChatCard {
    std::string id;
    std::string conversation_id;
    std::string tool;
    std::string status = "pending";  // pending, approved, discarded
    JsonValue args;
};

struct Conversation {
    std::string id;
    std::string title;
    bool is_pinned = false;
    std::string created_at;
    std::string updated_at;
    JsonArray messages;
};

struct UndoAction {
    std::uint64_t action_id;
    std::uint64_t undo_id;
    std::string inverse_tool;
    std::string card_id;
};

// The switches read once at start (the per-route faults are kept beside them).
struct Switches {
    std::chrono::milliseconds download_duration{4000};
    std::chrono::milliseconds source_step{1500};
    std::chrono::milliseconds oauth_delay{1000};
    std::chrono::milliseconds stream_gap{40};
    long stream_deltas = 0;  // 0: the reply in its natural pieces
    std::string oauth = "success";
    std::vector<std::string> setup;
    std::string refuse_source;
    std::vector<std::string> route_fail;  // roles whose routing fails
    std::string quality = "mixed";
    std::string undo = "stack";
};

// All demo state, behind one mutex; handlers run on the server's worker threads.
struct Kernel {
    std::mutex mutex;
    Switches sw;
    int port = 0;  // the bound port, for addresses that point back here
    std::uint64_t next_id = 1;
    std::string next(std::string_view prefix) { return std::string(prefix) + std::to_string(next_id++); }

    // Wizard state.
    bool demo = true;
    bool completed = false;
    std::optional<std::string> completed_at;
    std::string current_step = "welcome";
    std::string updated_at;
    std::optional<std::string> files_root;
    std::optional<std::string> demo_deck;
    // Model choice.
    std::optional<std::string> choice;
    std::vector<std::string> byo_providers;
    std::map<std::string, DownloadJob> jobs;
    bool local_model_installed = false;
    // Subscription sign-in.
    std::string claude_status = "absent";
    std::optional<std::string> claude_job;
    Clock::time_point claude_job_started;
    // Account sign-in: state token to start time.
    std::map<std::string, Clock::time_point> oauth;
    // Setup.
    std::vector<Source> sources;
    JsonArray providers;
    // Cards of the morning surface.
    JsonArray cards;
    // Chat.
    std::vector<Conversation> conversations;
    std::map<std::string, ChatCard> chat_cards;
    std::vector<UndoAction> undo_stack;
};

// ---- Server -------------------------------------------------------------------------------------

// The server's task queue: at most `most` workers, each started when a request finds none idle.
httplib::TaskQueue* make_worker_pool(std::size_t most);

// ---- Route groups -------------------------------------------------------------------------------

void add_wizard_routes(httplib::Server& server, Kernel& k);
void add_model_routes(httplib::Server& server, Kernel& k);
void add_card_routes(httplib::Server& server, Kernel& k);
void add_setup_routes(httplib::Server& server, Kernel& k);
void add_chat_routes(httplib::Server& server, Kernel& k, const Faults& faults);

// Demo data, from the JSON files in demo/ with their times made from now.
JsonValue demo_data(std::string_view name);
JsonArray demo_deck();
// The deck of a JSON file of cards, written as the demo files are (BRELLWYN_DEV_KERNEL_DECK_FILE).
JsonArray deck_from_file(const std::string& path);
void seed_setup(Kernel& k);
void seed_chat(Kernel& k);
// A source's status as of now (moves an indexing source on); caller holds the mutex.
void advance_source(Kernel& k, Source& s);
JsonValue source_json(const Source& s);

// ---- Browser side -------------------------------------------------------------------------------

// Sessions of the page served at /ui/, and the check of every request.
class Access {
public:
    Access(std::string desktop_token, std::string ui_dir);
    void set_port(int port) { m_port = port; }
    // Decides a request before routing: true when it was answered (refused, or served).
    bool refuse(const Req& req, Res& res);
    void add_routes(httplib::Server& server);

private:
    [[nodiscard]] bool host_ok(const Req& req) const;
    std::optional<std::string> session_of(const Req& req);
    void serve_page(const Req& req, Res& res);

    std::string m_token;
    std::string m_ui_dir;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_sessions;  // cookie value to page token
};

}  // namespace devkernel
