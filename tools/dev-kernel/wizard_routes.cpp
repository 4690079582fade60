// Wizard state, model choice, the local model download, provider keys, the catalog, quality
// verdicts, role routing and the subscription sign-in.
#include <algorithm>

#include "kernel.h"

namespace devkernel {

namespace {

// Exactly 5 * 1024 * 1024 * 1024. Every download job reports this total.
constexpr std::uint64_t k_model_bytes = 5'368'709'120;  // about 5 GB
constexpr std::string_view k_local_model_id = "qwen3-8b";

// Reads several fields that the handlers change, so the caller holds k.mutex.
JsonValue wizard_json(const Kernel& k) {
    // An unset optional becomes a default JsonValue, which keeps the key in the answer. demo_deck
    // is treated the same way outside demo mode, even when a deck is set.
    auto opt = [](const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(); };
    return JsonObject{{"completed", k.completed},
                      {"completed_at", opt(k.completed_at)},
                      {"current_step", k.current_step},
                      {"updated_at", k.updated_at},
                      {"demo_mode", k.demo},
                      {"files_root", opt(k.files_root)},
                      {"demo_deck", k.demo ? opt(k.demo_deck) : JsonValue()}};
}

// Derives the whole progress from the start time and the cancelled flag; no thread downloads
// anything and nothing is stored here. The caller holds k.mutex.
JsonValue download_json(const Kernel& k, const std::string& id, const DownloadJob& job) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.started);
    std::string phase;
    std::uint64_t done = 0;
    // Tested first, so a cancelled job stays cancelled however much time passes, and reports 0
    // bytes.
    if (job.cancelled) {
        phase = "cancelled";
    } else if (elapsed < std::chrono::milliseconds(200)) {
        // This limit comes before the test for done, so even a download_duration below 200 ms
        // reports "pending" until 200 ms have passed.
        phase = "pending";
    } else if (elapsed >= k.sw.download_duration) {
        phase = "done";
        done = k_model_bytes;
    } else {
        phase = "running";
        // The share of the time that has passed, applied to the total: 2.5 s of a 10 s download
        // give 1,342,177,280 bytes. It is computed in double, as an integer division of the two
        // times would give 0. Both counts must be in the same unit. The duration cannot be 0 here,
        // because the elapsed time is below it.
        done = static_cast<std::uint64_t>(static_cast<double>(k_model_bytes) *
                                          static_cast<double>(elapsed.count()) /
                                          static_cast<double>(k.sw.download_duration.count()));
    }
    return JsonObject{{"job_id", id},
                      {"phase", phase},
                      {"bytes_done", done},
                      {"bytes_total", k_model_bytes},
                      {"error", nullptr}};
}

// The download job named `id`, or nullptr after answering 404; caller holds the mutex.
DownloadJob* job_of(Kernel& k, const std::string& id, Res& res) {
    auto it = k.jobs.find(id);
    if (it == k.jobs.end()) {
        reply_error(res, 404, "unknown job " + id);
        return nullptr;
    }
    return &it->second;
}

// The cloud model and the cost warning of a role routed to a provider's cloud model.
JsonValue cloud_route(const std::string& provider, const std::string& role) {
    static const std::map<std::string, std::string, std::less<>> k_models = {{"anthropic", "claude-sonnet"},
                                                                             {"openai", "gpt-4.1"},
                                                                             {"google", "gemini-2.5-pro"},
                                                                             {"xai", "grok-3"},
                                                                             {"mistral", "mistral-large"}};
    static const std::map<std::string, std::string, std::less<>> k_warnings = {
        {"critic", "Every draft is reviewed by the cloud model: about $0.02 per review."},
        {"research", "Research briefs make many cloud calls: about $0.40 per brief."},
        {"genapp", "Each generated form is one cloud call: about $0.01 per form."}};
    // Neither lookup has to succeed. The byo_key route accepts any provider name, so one that is
    // not in the table gets "cloud-default". A role without a warning, such as executive, gets a
    // default JsonValue as its cost_warning.
    auto model = k_models.find(provider);
    auto warning = k_warnings.find(role);
    return JsonObject{
        {"kind", "cloud"},
        {"provider", provider},
        {"model_id", model != k_models.end() ? model->second : "cloud-default"},
        {"reason", "a " + provider + " key is set, and " + role + " needs the stronger model"},
        {"cost_warning", warning != k_warnings.end() ? JsonValue(warning->second) : JsonValue()}};
}

}  // namespace

// Both POST routes here set updated_at along with their own field, and every access to the state
// happens under k.mutex.
void add_wizard_routes(httplib::Server& server, Kernel& k) {
    server.Get("/ipc/wizard/state", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        reply(res, wizard_json(k));
    });
    server.Post("/ipc/wizard/state", [&k](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        // Both fields are checked before either is stored, so a bad request changes nothing:
        // {"completed": true, "current_step": 5} gets a 400 and completed keeps its old value.
        const JsonValue* completed = body->find("completed");
        const JsonValue* step = body->find("current_step");
        if ((completed != nullptr && !completed->is_null() && !completed->is_bool()) ||
            (step != nullptr && !step->is_null() && !step->is_string())) {
            reply_error(res, 400, "completed must be a boolean and current_step a string");
            return;
        }
        std::lock_guard lock(k.mutex);
        // A null or absent value leaves the field as it is.
        if (completed != nullptr && completed->is_bool()) {
            k.completed = completed->as_bool();
            // completed_at follows the flag: sending true again sets a new time, and sending false
            // clears it.
            k.completed_at = k.completed ? std::optional<std::string>(iso_time()) : std::nullopt;
        }
        if (step != nullptr && step->is_string()) {
            k.current_step = step->as_string();
        }
        // Set for every accepted request, even for {} which changes no other field.
        k.updated_at = iso_time();
        reply(res, wizard_json(k));
    });
    server.Post("/ipc/wizard/set_files_root", [&k](const Req& req, Res& res) {
        auto path = body_string(req, res, "path");
        if (!path) {
            return;
        }
        std::lock_guard lock(k.mutex);
        // Any string is stored, an empty one too; the path is not looked up on disk.
        k.files_root = *path;
        k.updated_at = iso_time();
        reply(res, JsonObject{{"ok", true}, {"files_root", *path}});
    });
}

// The choice, the providers, the jobs and the installed flag that these handlers change also feed
// the setup status route, which takes the same mutex. The handlers keep a reference to k, so it
// must outlive the server.
void add_model_routes(httplib::Server& server, Kernel& k) {
    server.Get("/ipc/wizard/model/state", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        JsonArray providers(k.byo_providers.begin(), k.byo_providers.end());
        reply(res, JsonObject{{"choice", k.choice ? JsonValue(*k.choice) : JsonValue()},
                              {"byo_providers", std::move(providers)},
                              {"local_model_id", k_local_model_id},
                              {"local_model_installed", k.local_model_installed}});
    });
    server.Post("/ipc/wizard/model/select", [&k](const Req& req, Res& res) {
        auto choice = body_string(req, res, "choice");
        if (!choice) {
            return;
        }
        // Each of the three counts as a choice for the ready flag of the setup status. Only "byo"
        // also opens the way to cloud models in the routing route.
        if (*choice != "local" && *choice != "byo" && *choice != "skip") {
            reply_error(res, 400, "choice must be local, byo or skip");
            return;
        }
        std::lock_guard lock(k.mutex);
        k.choice = *choice;
        reply(res, JsonObject{{"ok", true}, {"choice", *choice}});
    });
    server.Post("/ipc/wizard/model/download/start", [&k](const Req& req, Res& res) {
        // The body has to be a JSON object, but no field of it is read.
        if (!json_body(req, res)) {
            return;
        }
        std::lock_guard lock(k.mutex);
        std::string id = k.next("job-");
        // Earlier jobs go on. Each one has its own start time and id, so several downloads can run
        // side by side.
        k.jobs[id] = DownloadJob{Clock::now(), false};
        reply(res, JsonObject{{"job_id", id}});
    });
    server.Get("/ipc/wizard/model/download/status", [&k](const Req& req, Res& res) {
        std::string id = req.get_param_value("job_id");
        std::lock_guard lock(k.mutex);
        DownloadJob* job = job_of(k, id, res);
        if (job == nullptr) {
            return;
        }
        JsonValue status = download_json(k, id, *job);
        // This poll is what turns a finished download into an installed model; the start and
        // cancel routes leave the flag alone. A cancelled job does not get here with "done",
        // because download_json reports the cancellation first.
        if (text_of(status, "phase") == "done") {
            k.local_model_installed = true;
        }
        reply(res, status);
    });
    server.Post("/ipc/wizard/model/download/cancel", [&k](const Req& req, Res& res) {
        auto id = body_string(req, res, "job_id");
        if (!id) {
            return;
        }
        std::lock_guard lock(k.mutex);
        DownloadJob* job = job_of(k, *id, res);
        if (job == nullptr) {
            return;
        }
        // The job stays in the map, so later status polls answer "cancelled" and a second cancel
        // gets the same reply. A model that an earlier poll marked as installed stays installed.
        job->cancelled = true;
        reply(res, download_json(k, *id, *job));
    });
    // Only the provider name is read from the body. A key sent with it is neither checked nor
    // stored.
    server.Post("/ipc/wizard/model/byo_key", [&k](const Req& req, Res& res) {
        auto provider = body_string(req, res, "provider");
        if (!provider) {
            return;
        }
        std::lock_guard lock(k.mutex);
        // A provider is listed once and keeps its first position when it is sent again. The
        // position matters, because routing uses the front of the list.
        if (std::find(k.byo_providers.begin(), k.byo_providers.end(), *provider) == k.byo_providers.end()) {
            k.byo_providers.push_back(*provider);
        }
        reply(res, JsonObject{{"ok", true}, {"provider", *provider}});
    });
    server.Delete("/ipc/wizard/model/byo_key", [&k](const Req& req, Res& res) {
        // The name comes from the query string here, not from a body. Removing a provider that is
        // not listed changes nothing and still answers ok.
        std::string provider = req.get_param_value("provider");
        std::lock_guard lock(k.mutex);
        std::erase(k.byo_providers, provider);
        reply(res, JsonObject{{"ok", true}, {"provider", provider}});
    });

    // A fixed list that needs neither k nor its mutex.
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
    // Chosen by the quality switch: "unknown" lists three models without a measurement, "empty"
    // lists none, and any other value gives one pass, one fail and one unknown. Only k.sw is read,
    // and no lock is taken.
    server.Get("/ipc/model/quality", [&k](const Req&, Res& res) {
        auto entry = [](std::string id, std::string name, std::string verdict, JsonValue at) {
            return JsonValue(JsonObject{{"model_id", std::move(id)},
                                        {"display_name", std::move(name)},
                                        {"verdict", std::move(verdict)},
                                        {"measured_at", std::move(at)}});
        };
        JsonArray models;
        if (k.sw.quality == "unknown") {
            models = {entry(std::string(k_local_model_id), "Qwen3-8B", "unknown", nullptr),
                      entry("qwen3-4b", "Qwen3-4B", "unknown", nullptr),
                      entry("claude-sonnet", "Claude Sonnet", "unknown", nullptr)};
        } else if (k.sw.quality != "empty") {
            // The measured time is counted back from each request, so it stays 26 hours old
            // however long the kernel runs. The unknown verdict has no time, as in the branch
            // above.
            models = {
                entry(std::string(k_local_model_id), "Qwen3-8B", "pass", iso_time(-std::chrono::hours(26))),
                entry("qwen3-4b", "Qwen3-4B", "fail", iso_time(-std::chrono::hours(26))),
                entry("claude-sonnet", "Claude Sonnet", "unknown", nullptr)};
        }
        reply(res, JsonObject{{"models", std::move(models)}});
    });
    server.Get("/ipc/model/routing/resolve", [&k](const Req& req, Res& res) {
        static const std::vector<std::string> k_roles = {"executive", "critic", "triage",
                                                         "research",  "genapp", "extraction"};
        // The roles that may leave the machine. Triage and extraction are missing here, so they
        // resolve to the local model even when a provider key is set.
        static const std::vector<std::string> k_cloud_roles = {"executive", "critic", "research", "genapp"};
        std::string role = req.get_param_value("role");
        // Checked before the route_fail switch, so an unknown role gets the 404 even if the switch
        // names it.
        if (std::find(k_roles.begin(), k_roles.end(), role) == k_roles.end()) {
            reply_error(res, 404, "unknown role " + role);
            return;
        }
        if (has_word(k.sw.route_fail, role)) {
            reply_error(res, 503, "no route for " + role + ": the router has not loaded its table");
            return;
        }
        std::lock_guard lock(k.mutex);
        // Takes both the choice "byo" and at least one provider; with no choice stored the
        // comparison is false. Deleting the last provider therefore sends every role back to the
        // local model, although the choice stays "byo".
        bool cloud = k.choice == std::optional<std::string>("byo") && !k.byo_providers.empty();
        if (cloud && std::find(k_cloud_roles.begin(), k_cloud_roles.end(), role) != k_cloud_roles.end()) {
            // The provider added first wins. With openai and then xai listed, critic resolves to
            // gpt-4.1 with the review warning; after openai is deleted it resolves to grok-3.
            reply(res, cloud_route(k.byo_providers.front(), role));
        } else {
            reply(res, JsonObject{{"kind", "local"},
                                  {"model_id", k_local_model_id},
                                  {"reason", "the local model is the default"},
                                  {"cost_warning", nullptr}});
        }
    });

    // Subscription sign-in: a job that connects after two seconds.
    server.Get("/ipc/wizard/byo/claude/state", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        // The sign-in completes when somebody reads the state, not by a timer. The job is cleared
        // before the answer is built, so the reply that first says "connected" carries no job id.
        if (k.claude_job && Clock::now() - k.claude_job_started >= std::chrono::seconds(2)) {
            k.claude_job.reset();
            k.claude_status = "connected";
        }
        // The status and the job are independent. After sign_in_again on a connected account, the
        // answer says "connected", with its label, next to a running job.
        JsonObject state{{"status", k.claude_status}};
        if (k.claude_status == "connected") {
            state["subscription_label"] = "Claude Max (demo)";
        }
        if (k.claude_job) {
            state["job_id"] = *k.claude_job;
            state["job_status"] = "running";
        }
        reply(res, state);
    });
    // One handler for both routes below, so signing in again works just like the first time. Each
    // registration stores its own copy, and all copies refer to the same Kernel.
    auto claude_start = [&k](const Req& req, Res& res) {
        if (!json_body(req, res)) {
            return;
        }
        std::lock_guard lock(k.mutex);
        // Replaces a job that is still running: its id is forgotten and the two seconds start
        // again. claude_status is left as it was until the state route sees the job finish.
        k.claude_job = k.next("claude-");
        k.claude_job_started = Clock::now();
        reply(res, JsonObject{{"job_id", *k.claude_job}});
    };
    server.Post("/ipc/wizard/byo/claude/start", claude_start);
    server.Post("/ipc/wizard/byo/claude/sign_in_again", claude_start);
    server.Post("/ipc/wizard/byo/claude/disconnect", [&k](const Req& req, Res& res) {
        if (!json_body(req, res)) {
            return;
        }
        std::lock_guard lock(k.mutex);
        // The job has to go as well as the status. If it stayed, the next state read after its two
        // seconds would set the status back to "connected".
        k.claude_job.reset();
        k.claude_status = "absent";
        reply(res, JsonObject{{"ok", true}});
    });
}

}  // namespace devkernel
