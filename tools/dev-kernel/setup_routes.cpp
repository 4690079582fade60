// Setup status, data sources (registration, retry, their indexing), the provider list and the
// account sign-in of a data source.
#include <algorithm>

#include "kernel.h"

namespace devkernel {

namespace {

// Display names of the providers that the dev-kernel knows; others show their id.
std::string provider_name(std::string_view id) {
    // The transparent std::less<> lets find() take a string_view without building a std::string
    // for each lookup.
    static const std::map<std::string, std::string, std::less<>> k_names = {
        {"google-gmail", "Gmail"}, {"google-calendar", "Google Calendar"},
        {"files", "Files"},        {"outlook", "Outlook"},
        {"notion", "Notion"},      {"slack", "Slack"},
        {"dropbox", "Dropbox"}};
    auto it = k_names.find(id);
    return it != k_names.end() ? it->second : std::string(id);
}

// Linear search by exact id. The pointer goes into k.sources itself, so the caller must hold
// k.mutex and be finished with it before a source is added or removed.
Source* find_source(Kernel& k, std::string_view id) {
    for (auto& s : k.sources) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

// Works out the status from the time since moving_since, so no timer or thread moves a source
// along. With a source_step of 3 s, a source is pending up to 3 s, indexing from 3 s and synced
// from 6 s. How often it is called does not change the outcome. The caller holds k.mutex once
// requests are being served.
void advance_source(Kernel& k, Source& s) {
    // A source without a start time keeps the status it has. The seeded sources rely on this:
    // "paused" and "error" would otherwise be overwritten.
    if (!s.moving_since) {
        return;
    }
    auto elapsed = Clock::now() - *s.moving_since;
    // The longer limit is tested first, because a time past two steps is also past one and would
    // stop at "indexing".
    if (elapsed >= 2 * k.sw.source_step) {
        s.status = "synced";
        // Clearing the start time makes "synced" final until a retry sets a new one.
        s.moving_since.reset();
    } else if (elapsed >= k.sw.source_step) {
        s.status = "indexing";
    } else {
        s.status = "pending";
    }
}

// The error key is present in every answer, with a default JsonValue when the source has no error
// text. moving_since stays internal.
JsonValue source_json(const Source& s) {
    return JsonObject{{"id", s.id},
                      {"provider", s.provider},
                      {"account_label", s.account_label},
                      {"status", s.status},
                      {"error", s.error ? JsonValue(*s.error) : JsonValue()}};
}

// Fills the sources and the provider list from the switches. It takes no lock, and it appends to
// k.providers, so a second call would list each provider twice.
void seed_setup(Kernel& k) {
    const auto& words = k.sw.setup;
    // With no_sources the other source words below have no effect, since they edit the list that
    // is built here.
    if (!has_word(words, "no_sources")) {
        // One source in each status.
        k.sources = {
            Source{"src-gmail", "google-gmail", "demo@northstar.example", "synced", std::nullopt,
                   std::nullopt},
            Source{"src-calendar", "google-calendar", "demo@northstar.example", "indexing", std::nullopt,
                   std::nullopt},
            Source{"src-files", "files", "/home/demo/Documents/Northstar", "pending", std::nullopt,
                   std::nullopt},
            Source{"src-dropbox", "dropbox", "ops@northstar.example", "paused", std::nullopt, std::nullopt},
            Source{"src-outlook", "outlook", "sam.ortiz@northstar.example", "error",
                   "Sign-in expired — connect the account again.", std::nullopt},
        };
        // This has to run before no_error: back() is src-outlook here, but would be src-dropbox
        // once the last entry is gone. With both words, the cleared entry is simply removed.
        if (has_word(words, "error_no_text")) {
            k.sources.back().error.reset();
        }
        if (has_word(words, "no_error")) {
            k.sources.pop_back();
        }
        // Keeps the first two entries, Gmail and Calendar, and lifts Calendar from indexing to
        // synced. It depends on the order of the list above.
        if (has_word(words, "all_synced")) {
            k.sources.resize(2);
            k.sources[1].status = "synced";
        }
    }
    // The provider list: available and not, and providers that the page does not know.
    std::vector<std::pair<std::string, bool>> providers = {{"google-gmail", true}, {"google-calendar", true},
                                                           {"files", true},        {"outlook", false},
                                                           {"notion", false},      {"slack", true}};
    // Only the presence of the variable is tested here. Unset keeps the default list, while set
    // but empty clears it and leaves no providers at all.
    if (auto list = env("BRELLWYN_DEV_KERNEL_PROVIDERS")) {
        providers.clear();
        for (const auto& word : env_words("BRELLWYN_DEV_KERNEL_PROVIDERS")) {
            // "slack:0" gives slack as not available; "slack", "slack:1" and "slack:no" all give
            // it as available. The npos test must come first, because npos + 1 wraps to 0 and
            // would compare the whole word.
            auto colon = word.find(':');
            providers.emplace_back(word.substr(0, colon),
                                   colon == std::string::npos || word.substr(colon + 1) != "0");
        }
    }
    for (const auto& [id, available] : providers) {
        k.providers.push_back(
            JsonObject{{"id", id}, {"display_name", provider_name(id)}, {"available", available}});
    }
}

// The handlers keep a reference to k, so the Kernel must outlive the server. httplib runs them on
// several threads, which is why each one that touches changing state takes k.mutex, after its body
// checks where it has a body.
void add_setup_routes(httplib::Server& server, Kernel& k) {
    server.Get("/ipc/setup/status", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        bool downloading = has_word(k.sw.setup, "downloading");
        for (const auto& [id, job] : k.jobs) {
            // A job counts as running from its first moment, including the first 200 ms that
            // download_json reports as "pending". One running job is enough.
            bool running = !job.cancelled && Clock::now() - job.started < k.sw.download_duration;
            downloading = downloading || running;
        }
        JsonArray sources;
        for (auto& s : k.sources) {
            // Reading the status is what moves the sources on, so it has to come before
            // source_json.
            advance_source(k, s);
            sources.push_back(source_json(s));
        }
        // The not_ready word wins over everything. Otherwise one of the three is enough: an
        // installed model, any stored choice, even "skip", or demo mode. Sources and the embedding
        // model do not count.
        bool ready =
            !has_word(k.sw.setup, "not_ready") && (k.local_model_installed || k.choice.has_value() || k.demo);
        // A running download hides an installed model, so a second download shows "downloading"
        // and not "done". The installed flag is only read here; the download status route sets it.
        std::string local_phase = downloading ? "downloading" : k.local_model_installed ? "done" : "idle";
        // Changes the phase alone. The downloading flag in the same answer keeps its value.
        if (has_word(k.sw.setup, "model_error")) {
            local_phase = "error";
        }
        JsonValue embedding = JsonObject{{"installed", true}, {"phase", "done"}, {"error", nullptr}};
        // When both embedding words are given, the error wins.
        if (has_word(k.sw.setup, "embedding_error")) {
            embedding = JsonObject{
                {"installed", false}, {"phase", "error"}, {"error", "checksum mismatch in bge-small"}};
        } else if (has_word(k.sw.setup, "embedding_downloading")) {
            embedding = JsonObject{{"installed", false}, {"phase", "downloading"}, {"error", nullptr}};
        }
        reply(res,
              JsonObject{{"ready", ready},
                         {"sources", std::move(sources)},
                         {"local_model", JsonObject{{"downloading", downloading}, {"phase", local_phase}}},
                         {"embedding_model", std::move(embedding)}});
    });
    // The pattern captures one path segment as the source id. The body may be blank, because
    // nothing is read from it.
    server.Post(R"(/ipc/setup/sources/([^/]+)/retry)", [&k](const Req& req, Res& res) {
        if (!json_body(req, res, true)) {
            return;
        }
        std::lock_guard lock(k.mutex);
        Source* s = find_source(k, req.matches[1].str());
        if (s == nullptr) {
            reply_error(res, 404, "unknown source " + req.matches[1].str());
            return;
        }
        // A retry is accepted in any status, also synced or paused. The new start time is needed
        // as well as "pending": without it advance_source would leave the source there for good.
        s->error.reset();
        s->status = "pending";
        s->moving_since = Clock::now();
        reply(res, JsonObject{{"ok", true}, {"source", source_json(*s)}});
    });
    server.Get("/ipc/providers", [&k](const Req&, Res& res) {
        std::lock_guard lock(k.mutex);
        reply(res, JsonObject{{"providers", k.providers}});
    });
    server.Post("/ipc/sources", [&k](const Req& req, Res& res) {
        auto body = json_body(req, res);
        if (!body) {
            return;
        }
        // On failure the helper has already written the 400, so the handler just returns. The
        // first missing field decides the message.
        auto provider = string_field(*body, "provider", res);
        if (!provider) {
            return;
        }
        auto label = string_field(*body, "account_label", res);
        if (!label) {
            return;
        }
        if (*provider == k.sw.refuse_source) {
            reply_error(res, 422, "the " + provider_name(*provider) + " source could not be registered");
            return;
        }
        // Only a folder source needs a label with content; other providers may send an empty
        // string, which string_field lets through.
        if (*provider == "files" && label->find_first_not_of(" \t") == std::string::npos) {
            reply_error(res, 400, "a folder source needs a path");
            return;
        }
        std::lock_guard lock(k.mutex);
        // The checks come first, so a refused request uses up no id. There is no test for
        // duplicates: the same provider and label sent twice give two sources.
        Source s{k.next("src-"), *provider, *label, "pending", std::nullopt, Clock::now()};
        // The reply is written before the push_back, because the move leaves s without its
        // contents.
        reply(res, JsonObject{{"ok", true}, {"source", source_json(s)}});
        k.sources.push_back(std::move(s));
    });

    // Account sign-in: pending, then the outcome that the OAUTH switch names.
    server.Post("/ipc/wizard/oauth/start", [&k](const Req& req, Res& res) {
        auto provider = body_string(req, res, "provider");
        if (!provider) {
            return;
        }
        std::lock_guard lock(k.mutex);
        // random_hex(4) adds eight hex digits to the counter. The stored start time is all that
        // the status route needs later.
        std::string state_token = k.next("state-") + "-" + random_hex(4);
        k.oauth[state_token] = Clock::now();
        // The sign-in page is the dev-kernel's own, so a test never leaves the machine.
        reply(res, JsonObject{{"auth_url", "http://127.0.0.1:" + std::to_string(k.port) +
                                               "/oauth/demo?state_token=" + state_token},
                              {"state_token", state_token}});
    });
    server.Get("/ipc/wizard/oauth/status", [&k](const Req& req, Res& res) {
        std::string token = req.get_param_value("state_token");
        std::lock_guard lock(k.mutex);
        // The entry is not erased, so repeated polls get the same final answer. The delay holds
        // back every outcome, "pending" never ends, and a switch word not listed here counts as
        // success with an email.
        auto it = k.oauth.find(token);
        const std::string& outcome = k.sw.oauth;
        if (it == k.oauth.end()) {
            reply(res, JsonObject{{"status", "error"}, {"error", "unknown state token"}});
        } else if (outcome == "pending" || Clock::now() - it->second < k.sw.oauth_delay) {
            reply(res, JsonObject{{"status", "pending"}});
        } else if (outcome == "error") {
            reply(res, JsonObject{{"status", "error"},
                                  {"error", "access_denied: the account refused the sign-in"}});
        } else if (outcome == "error_no_text") {
            reply(res, JsonObject{{"status", "error"}});
        } else if (outcome == "success_no_email") {
            reply(res, JsonObject{{"status", "success"}});
        } else {
            reply(res, JsonObject{{"status", "success"}, {"account_email", "demo@northstar.example"}});
        }
    });
    // The page ignores the state token and changes no state: the sign-in completes by time alone,
    // whether or not this page is opened.
    server.Get("/oauth/demo", [](const Req&, Res& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Demo "
            "sign-in</title></head>"
            "<body><p>Demo sign-in: the development kernel signs the account in by itself. You can close "
            "this "
            "tab.</p></body></html>",
            "text/html; charset=utf-8");
    });
}

}  // namespace devkernel
