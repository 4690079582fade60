// The commands against the dev-kernel as a real process.
#include <gtest/gtest.h>

#include <thread>

#include "commands/kernel_lookup.h"
#include "dev_kernel_process.h"
#include "fake_shell_app.h"
#include "support/env.h"

namespace {

using namespace brellwyn;
using namespace brellwyn::commands::testing;

// Runs the shell's commands against the dev-kernel as a live process and checks each answer, then
// searches the kernel's own log for the routes taken. start() spawns the kernel and puts its
// handle in the fake app's shared state, where the commands find it, so a test calls it first.
// parsed turns an answer into JSON: a command error or bad JSON fails the test but yields a
// default value, so the test goes on. Ids that one reply gives, of a card, a job or a sign-in,
// feed the calls after it.
core::JsonValue parsed(const commands::CommandAnswer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return {};
    auto value = core::parse_json(*answer);
    EXPECT_TRUE(value) << *answer;
    return value ? *value : core::JsonValue();
}

class DevKernelCommands : public ::testing::Test {
protected:
    void start() {
        ASSERT_EQ(m_kernel.start(), "");
        // handle() is null until a spawn has succeeded, so the handle is shared only after the
        // check above.
        m_app.map.put_shared_state(m_kernel.handle());
    }
    // A fault list from the caller's environment would reach the kernel.
    const test::ScopedEnv m_no_faults{"BRELLWYN_DEV_KERNEL_FAULTS", std::nullopt};
    // Members are destroyed in reverse order: the app with its shared state goes first, then the
    // kernel process is terminated.
    DevKernelProcess m_kernel;
    FakeShellApp m_app;
};

TEST_F(DevKernelCommands, EveryCommandReachesItsRoute) {
    start();
    const auto cards = parsed(call_command(m_app, "get_morning_cards"));
    ASSERT_TRUE(cards.is_array());
    ASSERT_FALSE(cards.as_array().empty());
    const std::string first = cards.as_array().front().find("id")->as_string();
    const auto count = parsed(call_command(m_app, "get_pending_count"));
    ASSERT_TRUE(count.is_number());

    // Commands that have nothing to tell answer with the JSON text null, not with an empty string.
    EXPECT_EQ(call_command(m_app, "approve_card", core::write_json(core::JsonObject{{"card_id", first}})),
              "null");
    // Approving takes one card off the count, so a first answer of 5 makes this 4. std::get
    // insists that the count was read as an unsigned integer and throws otherwise.
    EXPECT_EQ(parsed(call_command(m_app, "get_pending_count")),
              core::JsonValue(std::get<std::uint64_t>(count.as_number().value) - 1));
    EXPECT_EQ(call_command(m_app, "undo_card", core::write_json(core::JsonObject{{"card_id", first}})),
              "null");
    EXPECT_EQ(
        call_command(m_app, "edit_card",
                     core::write_json(core::JsonObject{{"card_id", first}, {"edited_detail", nullptr}})),
        "null");
    EXPECT_TRUE(
        parsed(call_command(m_app, "get_card_detail", core::write_json(core::JsonObject{{"card_id", first}})))
            .is_object());
    // The space has to be escaped for the request to be well formed; the 404 shows that it reached
    // the kernel, which refused the id.
    const auto unknown = call_command(m_app, "get_card_detail", R"({"card_id":"no such / card"})");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with("sidecar HTTP 404 Not Found: ")) << unknown.error();

    const auto wizard = parsed(call_command(m_app, "set_wizard_state", R"({"current_step":"model"})"));
    EXPECT_EQ(wizard.find("current_step")->as_string(), "model");
    // get_wizard_state answers from the shell's own snapshot and sends no request, so it still
    // says welcome although the kernel just answered model.
    EXPECT_EQ(parsed(call_command(m_app, "get_wizard_state")).find("current_step")->as_string(), "welcome");
    EXPECT_EQ(call_command(m_app, "set_files_root", R"({"path":"/home/u/Files"})"), "null");
    EXPECT_TRUE(parsed(call_command(m_app, "model_state")).is_object());
    EXPECT_EQ(call_command(m_app, "model_select", R"({"choice":"local"})"), "null");
    const auto job = parsed(call_command(m_app, "model_download_start"));
    const std::string job_id = job.find("job_id")->as_string();
    const std::string job_args = core::write_json(core::JsonObject{{"job_id", job_id}});
    EXPECT_EQ(parsed(call_command(m_app, "model_download_status", job_args)).find("job_id")->as_string(),
              job_id);
    EXPECT_EQ(parsed(call_command(m_app, "model_download_cancel", job_args)).find("phase")->as_string(),
              "cancelled");
    EXPECT_TRUE(parsed(call_command(m_app, "model_byo_key_set", R"({"provider":"openai"})")).is_object());
    EXPECT_TRUE(parsed(call_command(m_app, "model_byo_key_clear", R"({"provider":"openai"})")).is_object());
    EXPECT_TRUE(parsed(call_command(m_app, "get_model_catalog")).is_object());
    EXPECT_TRUE(parsed(call_command(m_app, "get_model_quality")).is_object());
    // The role is refused, but the request still has to reach the kernel: its route is looked for
    // in the log below.
    EXPECT_FALSE(call_command(m_app, "model_route_resolve", R"({"role":"no-such-role"})"));
    EXPECT_TRUE(parsed(call_command(m_app, "byo_claude_state")).is_object());
    EXPECT_TRUE(parsed(call_command(m_app, "byo_claude_start")).find("job_id") != nullptr);
    EXPECT_TRUE(parsed(call_command(m_app, "byo_claude_sign_in_again")).find("job_id") != nullptr);
    EXPECT_TRUE(parsed(call_command(m_app, "byo_claude_disconnect")).is_object());
    const auto oauth = parsed(call_command(m_app, "oauth_start", R"({"provider":"google"})"));
    const std::string state_token = oauth.find("state_token")->as_string();
    EXPECT_TRUE(parsed(call_command(m_app, "oauth_status",
                                    core::write_json(core::JsonObject{{"state_token", state_token}})))
                    .find("status") != nullptr);
    EXPECT_TRUE(parsed(call_command(m_app, "get_setup_status")).is_object());
    EXPECT_TRUE(parsed(call_command(m_app, "get_genapp_schema", R"({"intent_id":"i1"})")).is_object());
    EXPECT_EQ(call_command(m_app, "submit_genapp", R"({"intent_id":"i1","values":{"a":1}})"), "null");
    EXPECT_EQ(call_command(m_app, "resume_agent", R"({"step_id":"s1","payload":{"ok":true}})"), "null");
    const std::string chat = m_kernel.handle()->base_url + "/ui/";
    // The answer is a JSON string, so the address is compared with its quotes.
    EXPECT_EQ(call_command(m_app, "open_chat_in_browser"), core::write_json(core::JsonValue(chat)));

    // The kernel noted each request on its standard error, which the sidecar log keeps, in order.
    const std::string log = m_kernel.log_text_once_it_holds("[dev-kernel] POST /ipc/resume_agent");
    // resume_agent is the last of these requests to be sent, so once its line is in the log the
    // earlier ones are there too. If it does not come within five seconds, the text is searched as
    // it is, and the loop names the routes that are missing.
    for (const char* route : {"GET /ipc/get_morning_cards",
                              "GET /ipc/get_pending_count",
                              "POST /ipc/approve_card",
                              "POST /ipc/undo_card",
                              "POST /ipc/edit_card",
                              "GET /ipc/get_card_detail",
                              "POST /ipc/wizard/state",
                              "POST /ipc/wizard/set_files_root",
                              "GET /ipc/wizard/model/state",
                              "POST /ipc/wizard/model/select",
                              "POST /ipc/wizard/model/download/start",
                              "GET /ipc/wizard/model/download/status",
                              "POST /ipc/wizard/model/download/cancel",
                              "POST /ipc/wizard/model/byo_key",
                              "DELETE /ipc/wizard/model/byo_key",
                              "GET /ipc/model/catalog",
                              "GET /ipc/model/quality",
                              "GET /ipc/model/routing/resolve",
                              "GET /ipc/wizard/byo/claude/state",
                              "POST /ipc/wizard/byo/claude/start",
                              "POST /ipc/wizard/byo/claude/sign_in_again",
                              "POST /ipc/wizard/byo/claude/disconnect",
                              "POST /ipc/wizard/oauth/start",
                              "GET /ipc/wizard/oauth/status",
                              "GET /ipc/setup/status",
                              "GET /ipc/get_genapp_schema",
                              "POST /ipc/submit_genapp",
                              "POST /ipc/resume_agent"}) {
        // Only method and path are searched for, so a query string after the path does not matter.
        EXPECT_NE(log.find(std::string("[dev-kernel] ") + route), std::string::npos) << route;
    }
    EXPECT_EQ(log.find(m_kernel.handle()->token), std::string::npos) << "the token never reaches the log";
}

TEST_F(DevKernelCommands, AKernelThatExitedIsExplained) {
    start();
    // The handle stays in the shared state, so the commands below find a kernel that is known but
    // dead.
    m_kernel.stop();
    (void)test::wait_until([&] { return !m_kernel.handle()->is_alive(); }, std::chrono::seconds(60));
    // The result of the wait is dropped, so this is what stops the test if the process is still
    // there after 60 seconds.
    ASSERT_FALSE(m_kernel.handle()->is_alive());
    // One command reads a count, one forwards JSON and one only forms an address; each must notice
    // the dead process and give the same text.
    for (const char* name : {"get_pending_count", "model_state", "open_chat_in_browser"}) {
        EXPECT_EQ(call_command(m_app, name), std::unexpected(commands::kernel_exited_text())) << name;
    }
}

}  // namespace
