/*
 * Runs the dev-kernel as a child process and sends it HTTP requests through the sidecar client,
 * checking both its replies and the exact error texts the client builds. Each test constructs its
 * own DevKernel, whose SidecarHandle carries the token and HTTP client that kernel_get,
 * kernel_post_json and kernel_delete use. Those calls return either a decoded value or an error
 * string, so refusals are compared as text. The kernel keeps cards, wizard state and download jobs
 * between requests, so the order of calls within a test matters. Settings passed through the
 * environment have to be in place before DevKernel is constructed.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/json.h"
#include "sidecar/kernel_client.h"
#include "sidecar/sidecar_handle.h"
#include "sidecar_test_support.h"

namespace brellwyn::sidecar {
namespace {

using namespace std::chrono_literals;
using core::JsonObject;
using core::JsonValue;
using test::ScopedEnv;

// The dev-kernel started as the shell starts the kernel.
struct DevKernel {
    // Declared first, so it is destroyed last: the executable, database and log live under this
    // folder and must outlast the process that uses them.
    test::TempDir dir;
    std::shared_ptr<SidecarHandle> handle;
    std::shared_ptr<KernelChild> process;
    // A failed spawn is recorded with EXPECT, since gtest's ASSERT macros return and cannot be
    // used in a constructor. Both pointers then stay null, which is why the tests assert on handle
    // before they dereference it.
    DevKernel() {
        auto exe = test::install_dev_kernel(dir.path());
        auto started = SidecarHandle::spawn(exe, (dir.path() / "brellwyn.db").string(),
                                            dir.path() / "logs" / "sidecar.log", dir.path());
        EXPECT_TRUE(started.has_value()) << started.error();
        if (started) {
            handle = started->handle;
            process = started->process;
        }
    }
    // The body runs before the members are destroyed, so the process is told to terminate while
    // its folder still exists. The pointer is null if the spawn failed.
    ~DevKernel() {
        if (process) {
            process->terminate();
        }
    }
};

// Gives the member as JSON text, so a string keeps its quotes: a status of undone comes back as
// "\"undone\"", while the number 9 is plain "9". The marker <absent> is not valid JSON and so
// cannot be mistaken for a real value.
std::string field(const JsonValue& v, std::string_view key) {
    const JsonValue* f = v.find(key);
    return f == nullptr ? "<absent>" : core::write_json(*f);
}

TEST(DevKernel, RefusesRequestsWithoutTheToken) {
    DevKernel kernel;
    ASSERT_TRUE(kernel.handle);
    // A copy, so that changing the token here leaves the fixture's handle usable for the request
    // after the loop.
    SidecarHandle wrong = *kernel.handle;
    // Empty, unrelated, and the right token with one character added; the last would get through
    // if only the beginning were compared.
    for (const std::string& token :
         std::vector<std::string>{"", "not-the-token", kernel.handle->token + "x"}) {
        wrong.token = token;
        auto reply = kernel_get(wrong, "ipc/wizard/state");
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(),
                  R"(sidecar HTTP 401 Unauthorized: {"error":"missing or wrong X-Brellwyn-Token"})");
    }
    // With the right token an unknown route gives 404, which shows that the 401 above came from
    // the token alone.
    auto unknown = kernel_get(*kernel.handle, "ipc/no/such/route");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_TRUE(unknown.error().starts_with("sidecar HTTP 404 Not Found: {\"error\":")) << unknown.error();
}

TEST(DevKernel, AnswersEveryDesktopRoute) {
    DevKernel kernel;
    ASSERT_TRUE(kernel.handle);
    const SidecarHandle& h = *kernel.handle;
    const JsonValue empty = JsonObject{};
    struct Route {
        std::string method;
        std::string route;
        JsonValue body;
        std::string key;  // a member the reply must hold ("" for an array)
    };
    // The requests run in this order against one kernel, so earlier entries can affect later ones:
    // card-read-1 is approved before it is undone. The body is sent for POST only; the {} in GET
    // and DELETE rows is a placeholder.
    const std::vector<Route> routes = {
        {"GET", "ipc/wizard/state", {}, "current_step"},
        {"POST", "ipc/wizard/state", JsonObject{{"completed", nullptr}, {"current_step", "model"}},
         "updated_at"},
        {"POST", "ipc/wizard/set_files_root", JsonObject{{"path", "/home/me/files"}}, "ok"},
        {"GET", "ipc/wizard/model/state", {}, "byo_providers"},
        {"POST", "ipc/wizard/model/select", JsonObject{{"choice", "local"}}, "ok"},
        {"POST", "ipc/wizard/model/download/start", empty, "job_id"},
        {"POST", "ipc/wizard/model/byo_key", JsonObject{{"provider", "openai"}}, "ok"},
        {"DELETE", "ipc/wizard/model/byo_key?provider=openai", {}, "ok"},
        {"GET", "ipc/model/catalog", {}, "models"},
        {"GET", "ipc/model/quality", {}, "models"},
        {"GET", "ipc/model/routing/resolve?role=critic", {}, "model_id"},
        {"GET", "ipc/wizard/byo/claude/state", {}, "status"},
        {"POST", "ipc/wizard/byo/claude/start", empty, "job_id"},
        {"POST", "ipc/wizard/byo/claude/sign_in_again", empty, "job_id"},
        {"POST", "ipc/wizard/byo/claude/disconnect", empty, "ok"},
        {"POST", "ipc/wizard/oauth/start", JsonObject{{"provider", "google-gmail"}}, "state_token"},
        {"GET", "ipc/wizard/oauth/status?state_token=state-x", {}, "status"},
        {"GET", "ipc/setup/status", {}, "embedding_model"},
        {"GET", "ipc/get_morning_cards", {}, ""},
        {"GET", "ipc/get_pending_count", {}, "count"},
        {"GET", "ipc/get_card_detail?card_id=card-email-1", {}, "detail"},
        {"POST", "ipc/approve_card", JsonObject{{"card_id", "card-read-1"}}, "status"},
        {"POST", "ipc/edit_card", JsonObject{{"card_id", "card-file-1"}, {"edited_detail", nullptr}},
         "status"},
        {"POST", "ipc/undo_card", JsonObject{{"card_id", "card-read-1"}}, "status"},
        {"GET", "ipc/get_genapp_schema?intent_id=ship", {}, "schema"},
        {"POST", "ipc/submit_genapp", JsonObject{{"intent_id", "ship"}, {"values", JsonObject{}}},
         "submission_id"},
        {"POST", "ipc/resume_agent", JsonObject{{"step_id", "s1"}, {"payload", nullptr}}, "status"},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.method + " " + r.route);
        auto reply = r.method == "GET"    ? kernel_get(h, r.route)
                     : r.method == "POST" ? kernel_post_json(h, r.route, r.body)
                                          : kernel_delete(h, r.route);
        ASSERT_TRUE(reply.has_value()) << reply.error();
        if (r.key.empty()) {
            EXPECT_TRUE(reply->is_array());
        } else {
            // Only the presence of the member is checked, not its value.
            EXPECT_NE(reply->find(r.key), nullptr) << core::write_json(*reply);
        }
    }
    // A bad body is refused with a JSON error.
    auto bad = kernel_post_json(h, "ipc/wizard/model/select", JsonValue(JsonObject{{"choice", "psychic"}}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("sidecar HTTP 400 Bad Request: {\"error\":")) << bad.error();
}

TEST(DevKernel, DemoDeckCoversEveryDetailTypeAndCardActionsChangeStatus) {
    DevKernel kernel;
    ASSERT_TRUE(kernel.handle);
    const SidecarHandle& h = *kernel.handle;
    auto cards = kernel_get<core::JsonArray>(h, "ipc/get_morning_cards");
    ASSERT_TRUE(cards.has_value()) << cards.error();
    std::set<std::string> types;
    std::set<std::string> classes;
    for (const auto& c : *cards) {
        types.insert(c.find("detail")->find("type")->as_string());
        classes.insert(c.find("action_class")->as_string());
    }
    // Comparing whole sets fails on an unexpected type as well as on a missing one, while repeats
    // among the cards collapse.
    EXPECT_EQ(types, (std::set<std::string>{"email_draft", "file_diff", "json_diff", "calendar_event",
                                            "archive_batch", "generic"}));
    EXPECT_EQ(classes, (std::set<std::string>{"READ", "REVERSIBLE", "IRREVERSIBLE", "EXTERNAL"}));
    // Asks the kernel anew on each call, so the same expression reads 9 before the approval and 8
    // after it.
    auto count = [&] { return field(kernel_get(h, "ipc/get_pending_count").value(), "count"); };
    EXPECT_EQ(count(), "9");

    auto card = [](const char* id) { return JsonValue(JsonObject{{"card_id", id}}); };
    ASSERT_TRUE(kernel_post_json(h, "ipc/approve_card", card("card-email-1")).has_value());
    EXPECT_EQ(count(), "8");
    EXPECT_EQ(kernel_get<core::JsonArray>(h, "ipc/get_morning_cards")->size(), 8u);
    ASSERT_TRUE(kernel_post_json(h, "ipc/undo_card", card("card-email-1")).has_value());
    // The status is read back by card id, not from the deck, because an approved card leaves the
    // deck's list.
    auto detail = kernel_get(h, "ipc/get_card_detail?card_id=card-email-1");
    EXPECT_EQ(field(*detail, "status"), "\"undone\"");
    ASSERT_TRUE(kernel_post_json(h, "ipc/edit_card",
                                 JsonValue(JsonObject{
                                     {"card_id", "card-file-1"},
                                     {"edited_detail", JsonObject{{"type", "generic"}, {"content", "x"}}}}))
                    .has_value());
    // The edit replaced the stored detail as well as the status, so the content sent above has to
    // come back.
    detail = kernel_get(h, "ipc/get_card_detail?card_id=card-file-1");
    EXPECT_EQ(field(*detail, "status"), "\"edited\"");
    EXPECT_EQ(field(*detail->find("detail"), "content"), "\"x\"");
    auto missing = kernel_post_json(h, "ipc/approve_card", card("nope"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("sidecar HTTP 404 Not Found: ")) << missing.error();
}

TEST(DevKernel, WizardStateAndModelDownloadMove) {
    // Set before the kernel starts, because a child process receives its environment at launch.
    // The job has to last long enough for the first poll to see it pending, yet finish well inside
    // the 5 s wait.
    ScopedEnv env("BRELLWYN_DEV_KERNEL_DOWNLOAD_MS", "600");
    DevKernel kernel;
    ASSERT_TRUE(kernel.handle);
    const SidecarHandle& h = *kernel.handle;

    // A null current_step leaves the step alone: the fresh kernel still answers welcome, while
    // completed also fills in completed_at.
    auto wizard = kernel_post_json<WizardState>(
        h, "ipc/wizard/state", JsonValue(JsonObject{{"completed", true}, {"current_step", nullptr}}));
    ASSERT_TRUE(wizard.has_value()) << wizard.error();
    EXPECT_TRUE(wizard->completed);
    EXPECT_TRUE(wizard->completed_at.has_value());
    EXPECT_EQ(wizard->current_step, "welcome");
    EXPECT_EQ(wizard->demo_deck, "northstar");

    auto job = kernel_post_json(h, "ipc/wizard/model/download/start", JsonValue(JsonObject{}));
    ASSERT_TRUE(job.has_value());
    const std::string id = job->find("job_id")->as_string();
    // A failed request yields its error text in place of a phase, so polling just sees a mismatch
    // and tries again, and the unknown job below can be checked through the same helper.
    auto phase = [&](const std::string& job_id) {
        auto status = kernel_get(h, "ipc/wizard/model/download/status?job_id=" + job_id);
        return status ? field(*status, "phase") : status.error();
    };
    EXPECT_EQ(phase(id), "\"pending\"");
    EXPECT_TRUE(test::wait_until([&] { return phase(id) == "\"done\""; }, 5s));
    EXPECT_EQ(field(*kernel_get(h, "ipc/wizard/model/state"), "local_model_installed"), "true");

    auto second = kernel_post_json(h, "ipc/wizard/model/download/start", JsonValue(JsonObject{}));
    const std::string id2 = second->find("job_id")->as_string();
    // The cancel has to arrive while the second job is still running, right after its start.
    ASSERT_TRUE(
        kernel_post_json(h, "ipc/wizard/model/download/cancel", JsonValue(JsonObject{{"job_id", id2}})));
    EXPECT_EQ(phase(id2), "\"cancelled\"");
    EXPECT_TRUE(phase("job-unknown").starts_with("sidecar HTTP 404 Not Found: ")) << phase("job-unknown");
}

TEST(DevKernel, RouteFaultsGiveTheClientsTexts) {
    // Entries are separated by semicolons, each a route, an equals sign and a fault with
    // colon-separated arguments: status:418:teapot answers 418 with the body teapot. The leading
    // slash on /ipc/d makes no difference, as the request for ipc/d still meets its fault.
    ScopedEnv env(
        "BRELLWYN_DEV_KERNEL_FAULTS",
        "ipc/a=status:500;ipc/b=status:418:teapot;ipc/c=invalid_json;/ipc/d=invalid_utf8;ipc/e=trailing;"
        "ipc/f=empty;ipc/g=slow_body:12000;ipc/h=slow:300");
    DevKernel kernel;
    ASSERT_TRUE(kernel.handle);
    // Copied so that the shorter timeout applies to this handle only. At 4000 ms it cuts off the
    // 12000 ms body of ipc/g but leaves room for the 300 ms delay of ipc/h.
    SidecarHandle h = *kernel.handle;
    // Long enough for a first request on a loaded machine, short of the slow body.
    h.client = core::HttpClient::create({.request_timeout = 4000ms, .proxy = core::ProxyUse::Never}).value();
    struct Case {
        std::string route;
        std::string error_start;  // "" for success
    };
    const std::vector<Case> cases = {
        {"ipc/a", "sidecar HTTP 500 Internal Server Error: "},
        {"ipc/b", "sidecar HTTP 418 I'm a teapot: teapot"},
        {"ipc/c", "sidecar JSON decode: "},
        {"ipc/d", "sidecar JSON decode: "},
        {"ipc/e", "sidecar JSON decode: trailing characters"},
        {"ipc/f", "sidecar JSON decode: EOF while parsing a value at line 1 column 0"},
        {"ipc/g", "sidecar body read: "},
        {"ipc/h", "sidecar HTTP 404 Not Found: "},  // slow, then answered normally: no such route
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        auto reply = kernel_get(h, c.route);
        ASSERT_FALSE(reply.has_value());
        EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
    }
    // The prefix check above would also accept text after the colon; equality shows that a status
    // fault without a body argument sends an empty one.
    EXPECT_EQ(kernel_get(h, "ipc/a").error(), "sidecar HTTP 500 Internal Server Error: ");
}

}  // namespace
}  // namespace brellwyn::sidecar
