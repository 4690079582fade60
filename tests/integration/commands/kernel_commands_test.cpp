// Every kernel-backed command against a recording stand-in kernel: route, method, exact body
// bytes, headers and the answer formed from the reply, and the failure texts of each answer form.
#include <gtest/gtest.h>

#include <set>

#include "bootstrap/state.h"
#include "commands/command_table.h"
#include "fake_shell_app.h"
#include "recording_kernel.h"

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib, behind the stand-in kernels of these tests, is a prebuilt library without
// thread-sanitizer instrumentation: the sanitizer cannot see its synchronisation. The shell's own
// code stays instrumented and checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace {

using namespace brellwyn;
using namespace brellwyn::commands::testing;

// Drives commands through FakeShellApp against a RecordingKernel, which gives programmed replies
// and records what it receives. The handle in the app's shared state ties the two together, so a
// test puts it there before the calls that need a kernel. k_cases pairs commands with the exact
// request and answer expected, k_failures lists replies that must turn into error texts, and one
// test walks through each table. The remaining tests cover deep nesting, a kernel that is gone,
// the oauth_start trace, and calls running at the same time.
struct ForwardCase {
    const char* command;
    const char* args;
    const char* method;
    // Path and query as sent. Parameters are percent-encoded as UTF-8 bytes: a b/c becomes
    // a%20b%2Fc and é becomes %C3%A9. An empty parameter still appears, as in job_id= with nothing
    // after it.
    const char* target;
    std::optional<std::string> body;  // none: no body and no Content-Type
    const char* reply;
    const char* answer;
};

// Leaves out completed_at and the last three fields of the answer, and adds a field that the
// answer does not have.
const char* const k_wizard_reply =
    R"({"completed":true,"current_step":"done","updated_at":"t","extra":{"n":1}})";
// Built from known fields, not passed on: missing ones are filled with null or false, extra is
// dropped, and the order is fixed, where forwarded JSON has its keys sorted.
const char* const k_wizard_answer =
    R"({"completed":true,"completed_at":null,"current_step":"done","updated_at":"t","demo_mode":false,)"
    R"("files_root":null,"demo_deck":null})";

// A GET or DELETE carries no body, and a POST without arguments sends {}, or null for each absent
// wizard field. The key given to model_byo_key_set is left out of the request. Forwarded replies
// have sorted keys, and of a duplicate key the last wins: {"b":"x","a":"y","a":"z"} becomes
// {"a":"z","b":"x"}. The count may come in an object or as the element of an array, up to
// 4294967295, the largest unsigned 32-bit value. edit_card answers null even when the reply is
// just 1.
const ForwardCase k_cases[] = {
    {"set_wizard_state", R"({"current_step":"done"})", "POST", "/ipc/wizard/state",
     R"({"completed":null,"current_step":"done"})", k_wizard_reply, k_wizard_answer},
    {"set_wizard_state", R"({"completed":true})", "POST", "/ipc/wizard/state",
     R"({"completed":true,"current_step":null})", k_wizard_reply, k_wizard_answer},
    {"set_wizard_state", "{}", "POST", "/ipc/wizard/state", R"({"completed":null,"current_step":null})",
     k_wizard_reply, k_wizard_answer},
    {"set_files_root", R"({"path":"/home/u/Docs"})", "POST", "/ipc/wizard/set_files_root",
     R"({"path":"/home/u/Docs"})", R"({"ok":true})", "null"},
    {"model_state", "{}", "GET", "/ipc/wizard/model/state", std::nullopt, R"({"b":1,"a":[2]})",
     R"({"a":[2],"b":1})"},
    {"model_select", R"({"choice":"local"})", "POST", "/ipc/wizard/model/select", R"({"choice":"local"})",
     R"({"ok":true})", "null"},
    {"model_download_start", "{}", "POST", "/ipc/wizard/model/download/start", "{}", R"({"job_id":"j1"})",
     R"({"job_id":"j1"})"},
    {"model_download_status", R"({"job_id":"a b/c"})", "GET",
     "/ipc/wizard/model/download/status?job_id=a%20b%2Fc", std::nullopt,
     "{ \"phase\" : \"running\",\n  \"bytes_done\" : 5 }\n", R"({"bytes_done":5,"phase":"running"})"},
    {"model_download_status", R"({"job_id":"\u00e9"})", "GET",
     "/ipc/wizard/model/download/status?job_id=%C3%A9", std::nullopt, "{}", "{}"},
    {"model_download_status", R"({"job_id":""})", "GET",
     "/ipc/wizard/model/download/status?job_id=", std::nullopt, "{}", "{}"},
    {"model_download_cancel", R"({"job_id":"j1"})", "POST", "/ipc/wizard/model/download/cancel",
     R"({"job_id":"j1"})", R"({"phase":"cancelled"})", R"({"phase":"cancelled"})"},
    {"model_byo_key_set", R"({"provider":"openai","key":"sk-never-sent"})", "POST",
     "/ipc/wizard/model/byo_key", R"({"provider":"openai"})", R"({"ok":true})", R"({"ok":true})"},
    {"model_byo_key_clear", R"({"provider":"openai_compatible"})", "DELETE",
     "/ipc/wizard/model/byo_key?provider=openai_compatible", std::nullopt, R"({"ok":true})",
     R"({"ok":true})"},
    {"model_route_resolve", R"({"role":"critic"})", "GET", "/ipc/model/routing/resolve?role=critic",
     std::nullopt, R"({"kind":"local"})", R"({"kind":"local"})"},
    {"get_model_catalog", "{}", "GET", "/ipc/model/catalog", std::nullopt, R"({"models":[]})",
     R"({"models":[]})"},
    {"get_model_quality", "{}", "GET", "/ipc/model/quality", std::nullopt, "[]", "[]"},
    {"byo_claude_state", "{}", "GET", "/ipc/wizard/byo/claude/state", std::nullopt, R"({"status":"none"})",
     R"({"status":"none"})"},
    {"byo_claude_start", "{}", "POST", "/ipc/wizard/byo/claude/start", "{}", R"({"job_id":"c1"})",
     R"({"job_id":"c1"})"},
    {"byo_claude_disconnect", "{}", "POST", "/ipc/wizard/byo/claude/disconnect", "{}", R"({"ok":true})",
     R"({"ok":true})"},
    {"byo_claude_sign_in_again", "{}", "POST", "/ipc/wizard/byo/claude/sign_in_again", "{}",
     R"({"job_id":"c2"})", R"({"job_id":"c2"})"},
    {"oauth_start", R"({"provider":"google"})", "POST", "/ipc/wizard/oauth/start", R"({"provider":"google"})",
     R"({"state_token":"s","auth_url":"https://accounts.google.com/x"})",
     R"({"auth_url":"https://accounts.google.com/x","state_token":"s"})"},
    {"oauth_status", R"({"state_token":"a b/"})", "GET", "/ipc/wizard/oauth/status?state_token=a%20b%2F",
     std::nullopt, R"({"status":"pending"})", R"({"status":"pending"})"},
    {"oauth_status", R"({"state_token":""})", "GET", "/ipc/wizard/oauth/status?state_token=", std::nullopt,
     "null", "null"},
    {"get_setup_status", "{}", "GET", "/ipc/setup/status", std::nullopt, R"({"b":"x","a":"y","a":"z"})",
     R"({"a":"z","b":"x"})"},
    {"get_morning_cards", "{}", "GET", "/ipc/get_morning_cards", std::nullopt, R"([1,"a",{"b":2,"a":1}])",
     R"([1,"a",{"a":1,"b":2}])"},
    {"get_morning_cards", "{}", "GET", "/ipc/get_morning_cards", std::nullopt, " [] ", "[]"},
    {"get_pending_count", "{}", "GET", "/ipc/get_pending_count", std::nullopt, R"({"count":7,"extra":true})",
     "7"},
    {"get_pending_count", "{}", "GET", "/ipc/get_pending_count", std::nullopt, "[0]", "0"},
    {"get_pending_count", "{}", "GET", "/ipc/get_pending_count", std::nullopt, R"({"count":4294967295})",
     "4294967295"},
    {"get_card_detail", R"({"card_id":"a /\u00e9"})", "GET", "/ipc/get_card_detail?card_id=a%20%2F%C3%A9",
     std::nullopt, R"("text")", R"("text")"},
    {"approve_card", R"({"card_id":"c1"})", "POST", "/ipc/approve_card", R"({"card_id":"c1"})",
     R"({"ok":true})", "null"},
    {"edit_card", R"({"card_id":"c1","edited_detail":{"b":1,"a":2}})", "POST", "/ipc/edit_card",
     R"({"card_id":"c1","edited_detail":{"a":2,"b":1}})", R"({"ok":true})", "null"},
    {"edit_card", R"({"card_id":"c1","edited_detail":null})", "POST", "/ipc/edit_card",
     R"({"card_id":"c1","edited_detail":null})", "1", "null"},
    {"undo_card", R"({"card_id":"q\"\n\u0001/\u00e9"})", "POST", "/ipc/undo_card",
     "{\"card_id\":\"q\\\"\\n\\u0001/\xC3\xA9\"}", R"({"ok":true})", "null"},
    {"get_genapp_schema", R"({"intent_id":"i 1"})", "GET", "/ipc/get_genapp_schema?intent_id=i%201",
     std::nullopt, R"({"schema":{}})", R"({"schema":{}})"},
    {"submit_genapp", R"({"intent_id":"i","values":{"z":[1],"y":false}})", "POST", "/ipc/submit_genapp",
     R"({"intent_id":"i","values":{"y":false,"z":[1]}})", R"({"ok":true})", "null"},
    {"resume_agent", R"({"step_id":"s","payload":null})", "POST", "/ipc/resume_agent",
     R"({"step_id":"s","payload":null})", R"({"ok":true})", "null"},
};

TEST(KernelCommands, SendTheirRequestAndAnswerFromTheReply) {
    RecordingKernel kernel;
    FakeShellApp app;
    app.map.put_shared_state(kernel.handle("tok-123"));
    std::set<std::string> covered;
    for (const ForwardCase& c : k_cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        kernel.reply(200, c.reply);
        EXPECT_EQ(call_command(app, c.command, c.args), c.answer);
        // Taking the requests also clears the record, so each row sees only its own. One is the
        // exact number: a retry or an extra call would fail here.
        const auto requests = kernel.take_requests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& r = requests.front();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.token, "tok-123");
        if (c.body) {
            EXPECT_EQ(r.body, *c.body);
            EXPECT_EQ(r.content_type, "application/json");
        } else {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.content_type, std::nullopt);
        }
        covered.insert(c.command);
    }
    // Every kernel-backed command of the table but the browser hand-off appears above.
    for (const commands::CommandEntry& entry : commands::command_table()) {
        // This ties the table to the command list: a new command that requires the kernel fails
        // here until it has a row in k_cases.
        if (entry.kernel == commands::KernelUse::RequireKernel && entry.name != "open_chat_in_browser") {
            EXPECT_TRUE(covered.contains(std::string(entry.name))) << entry.name;
        }
    }
}

struct FailureCase {
    const char* command;
    const char* args;
    // For the 404 and 500 rows the status decides: the error carries the code, its reason phrase
    // and the body as received, even when that body is empty or not JSON.
    int status;
    const char* reply;
    const char* answer_prefix;  // the answer is an error that begins with this
};

const FailureCase k_failures[] = {
    {"get_morning_cards", "{}", 200, R"({"cards":[]})", "sidecar JSON decode: invalid type: map"},
    {"get_morning_cards", "{}", 200, "null", "sidecar JSON decode: invalid type: null"},
    {"get_pending_count", "{}", 200, "{}", "sidecar JSON decode: missing field `count` at line 1 column 2"},
    {"get_pending_count", "{}", 200, R"({"count":-1})", "sidecar JSON decode: invalid value"},
    {"get_pending_count", "{}", 200, R"({"count":1.5})", "sidecar JSON decode: invalid type"},
    {"get_pending_count", "{}", 200, R"({"count":7.0})", "sidecar JSON decode: invalid type"},
    {"get_pending_count", "{}", 200, R"({"count":4294967296})", "sidecar JSON decode: invalid value"},
    {"get_pending_count", "{}", 200, R"({"count":null})", "sidecar JSON decode: invalid type"},
    {"approve_card", R"({"card_id":"c1"})", 200, "",
     "sidecar JSON decode: EOF while parsing a value at line 1 column 0"},
    {"approve_card", R"({"card_id":"c1"})", 404, "no such card", "sidecar HTTP 404 Not Found: no such card"},
    {"approve_card", R"({"card_id":"c1"})", 500, "", "sidecar HTTP 500 Internal Server Error: "},
    {"model_select", R"({"choice":"x"})", 200, "", "sidecar JSON decode: EOF while parsing a value"},
    {"model_download_status", R"({"job_id":"gone"})", 404, R"({"error":"not found"})",
     R"(sidecar HTTP 404 Not Found: {"error":"not found"})"},
    {"get_setup_status", "{}", 200, "{} {}", "sidecar JSON decode: trailing characters"},
    {"get_card_detail", R"({"card_id":"c"})", 200, "{\"a\":1}\nx",
     "sidecar JSON decode: trailing characters"},
    {"set_wizard_state", "{}", 200, R"({"completed":true,"current_step":"x"})",
     "sidecar JSON decode: missing field `updated_at`"},
    {"set_wizard_state", "{}", 200, R"({"completed":"yes","current_step":"x","updated_at":""})",
     "sidecar JSON decode: invalid type"},
};

TEST(KernelCommands, ReportEachFailureOfTheReply) {
    RecordingKernel kernel;
    FakeShellApp app;
    app.map.put_shared_state(kernel.handle());
    for (const FailureCase& c : k_failures) {
        SCOPED_TRACE(std::string(c.command) + " reply " + c.reply);
        kernel.reply(c.status, c.reply);
        const auto answer = call_command(app, c.command, c.args);
        // error() may only be read when there is no value, so this check has to be fatal. The
        // message reads the value, which is there exactly when the check fails.
        ASSERT_FALSE(answer) << *answer;
        EXPECT_TRUE(answer.error().starts_with(c.answer_prefix)) << answer.error();
    }
}

TEST(KernelCommands, RefuseRepliesNestedTooDeep) {
    RecordingKernel kernel;
    FakeShellApp app;
    app.map.put_shared_state(kernel.handle());
    // 127 nested arrays are the deepest reply accepted and 128 the first refused. resume_agent
    // answers null and drops the reply's content, so the limit holds even for replies that are not
    // passed on.
    kernel.reply(200, std::string(127, '[') + std::string(127, ']'));
    EXPECT_EQ(call_command(app, "resume_agent", R"({"step_id":"s","payload":1})"), "null");
    kernel.reply(200, std::string(128, '[') + std::string(128, ']'));
    const auto answer = call_command(app, "resume_agent", R"({"step_id":"s","payload":1})");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("sidecar JSON decode: recursion limit exceeded"))
        << answer.error();
}

TEST(KernelCommands, NameTheRouteAsFormedWhenSendingFails) {
    // Declared outside the block so that the handle outlives the kernel it points to.
    std::shared_ptr<sidecar::SidecarHandle> handle;
    std::string base;
    {
        RecordingKernel kernel;
        handle = kernel.handle();
        base = kernel.base_url();
    }  // stopped: nothing listens on the port any more
    FakeShellApp app;
    app.map.put_shared_state(handle);
    const std::pair<const char*, const char*> cases[] = {
        {"model_route_resolve", R"({"role":"critic"})"},
        {"get_card_detail", R"({"card_id":"a /\u00e9"})"},
    };
    // Same order as cases, since the loop uses one index for both. There is no leading slash: the
    // error text names the bare route, and the full address puts the slash between base and route.
    const char* routes[] = {"ipc/model/routing/resolve?role=critic",
                            "ipc/get_card_detail?card_id=a%20%2F%C3%A9"};
    for (int i = 0; i < 2; ++i) {
        const auto answer = call_command(app, cases[i].first, cases[i].second);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(std::string("sidecar ") + routes[i] + ": ")) << answer.error();
        EXPECT_NE(answer.error().find(" for url (" + base + "/" + routes[i] + ")"), std::string::npos)
            << answer.error();
    }
}

TEST(OauthStart, TracesItsStepsOnStandardError) {
    RecordingKernel kernel;
    FakeShellApp app;
    ::testing::internal::CaptureStderr();
    // No handle is in the shared state yet, so the call fails without a request. The trace holds
    // the first line alone: it is written before the lack of a kernel ends the call, and that
    // failure adds no ERR line.
    EXPECT_FALSE(call_command(app, "oauth_start", R"({"provider":"google"})"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[oauth] oauth_start invoked: provider=google\n");

    app.map.put_shared_state(kernel.handle());
    kernel.reply(200, R"({"state_token":"s","auth_url":"u"})");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call_command(app, "oauth_start", R"({"provider":"google"})"),
              R"({"auth_url":"u","state_token":"s"})");
    // The answer {"auth_url":"u","state_token":"s"} is 34 bytes long.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[oauth] oauth_start invoked: provider=google\n[oauth] oauth_start OK (34 bytes)\n");

    // A failure reported by the kernel does get an ERR line, with the same form of text as other
    // commands give for an HTTP error.
    kernel.reply(503, "busy");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(call_command(app, "oauth_start", R"({"provider":"microsoft"})"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[oauth] oauth_start invoked: provider=microsoft\n"
              "[oauth] oauth_start ERR: sidecar HTTP 503 Service Unavailable: busy\n");
}

TEST(KernelCommands, HundredConcurrentMixedCallsAreEachAnswered) {
    RecordingKernel kernel;
    // Replies are set by path here, since calls that overlap arrive in no fixed order. Paths not
    // named get {}, as the answers expected of model_state and byo_claude_start show.
    kernel.reply_for("/ipc/get_pending_count", 200, R"({"count":6})");
    kernel.reply_for("/ipc/get_morning_cards", 200, "[]");
    kernel.reply_for("/ipc/approve_card", 404, "unknown card");
    FakeShellApp app;
    app.map.put_shared_state(kernel.handle());
    struct Mixed {
        const char* name;
        const char* args;
        commands::CommandAnswer answer;
    };
    // Ten commands, so 100 calls make ten of each. Three of them are settled without a request:
    // get_wizard_state, store_oauth_token and get_card_detail, whose numeric card_id is refused
    // first.
    const Mixed mix[] = {
        {"get_pending_count", "{}", "6"},
        {"get_morning_cards", "{}", "[]"},
        {"model_state", "{}", "{}"},
        {"get_wizard_state", "{}",
         R"({"completed":false,"completed_at":null,"current_step":"welcome",)"
         R"("updated_at":"","demo_mode":false,"files_root":null,"demo_deck":null})"},
        {"approve_card", R"({"card_id":"nope"})",
         std::unexpected(std::string("sidecar HTTP 404 Not Found: unknown card"))},
        {"edit_card", R"({"card_id":"c","edited_detail":[1]})", "null"},
        {"store_oauth_token", R"({"service":"s","token":"t"})",
         std::unexpected(std::string("vault not yet wired (W6-followup)"))},
        {"get_card_detail", R"({"card_id":7})",
         std::unexpected(std::string("invalid args `card_id` for command `get_card_detail`: invalid type: "
                                     "integer `7`, expected a string"))},
        {"model_byo_key_clear", R"({"provider":"p"})", "{}"},
        {"byo_claude_start", "{}", "{}"},
    };
    // Each call sits in its own allocation, so the vector can grow without moving calls that are
    // under way.
    std::vector<std::unique_ptr<Dispatched>> calls;
    for (int i = 0; i < 100; ++i) {
        const Mixed& m = mix[i % std::size(mix)];
        calls.push_back(start_call(app, m.name, json_args(m.args)));
        ASSERT_TRUE(calls.back()->handled);
    }
    for (int i = 0; i < 100; ++i) {
        // Waiting with a bound first means that a lost answer fails the test and does not hang it
        // in get().
        ASSERT_EQ(calls[i]->future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << i;
        EXPECT_EQ(calls[i]->future.get(), mix[i % std::size(mix)].answer) << mix[i % std::size(mix)].name;
    }
    // Seven of the ten commands send one request each, and 7 * 10 = 70.
    EXPECT_EQ(kernel.take_requests().size(), 70u)
        << "the wizard snapshot, the vault and the argument failure send nothing";
}

TEST(KernelCommands, BootstrapStateAnswersWhileKernelRequestsHang) {
    RecordingKernel kernel;
    kernel.reply_for("/ipc/get_pending_count", 200, R"({"count":6})");
    // The three seconds are the window for the check below: the bootstrap answer has to arrive
    // before the first delayed reply does.
    kernel.delay_replies(std::chrono::milliseconds(3000));
    FakeShellApp app;
    app.map.put_shared_state(kernel.handle());
    app.map.put_shared_state(bootstrap::make_shared_bootstrap_state());
    std::vector<std::unique_ptr<Dispatched>> slow;
    slow.reserve(64);
    for (int i = 0; i < 64; ++i) slow.push_back(start_call(app, "get_pending_count", json_args("{}")));
    // Started last, when 64 calls are already under way. If those held the threads that this call
    // needs, it would have to wait for them.
    auto state = start_call(app, "get_bootstrap_state", json_args("{}"));
    ASSERT_EQ(state->future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The answer came while every slow request was still under way.
    int finished = 0;
    // A wait of zero seconds only asks for the state, and a true comparison adds 1.
    for (const auto& s : slow)
        finished += s->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(state->future.get(),
              R"({"phase":"idle","bytes_downloaded":0,"bytes_total":null,"error":null,"attempt":null})");
    // The slow calls must still be answered correctly, and waiting for them here keeps them from
    // outliving the app and the kernel.
    for (auto& s : slow) {
        ASSERT_EQ(s->future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(s->future.get(), "6");
    }
}

}  // namespace
