/*
 * Checks the way from a command name to its answer: the table lookup, the reading of arguments,
 * the commands that answer on the calling thread, and the rule that a call is answered once.
 * Several tests walk command_table() itself, so a new entry is covered without editing them, apart
 * from the fixed counts. Most tests run on a fake app with no kernel stored; a kernel command that
 * accepts its arguments then answers with the not-running text, which serves as the sign that
 * argument reading succeeded.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "bootstrap/state.h"
#include "commands/command_table.h"
#include "commands/immediate_commands.h"
#include "commands/kernel_lookup.h"
#include "fake_shell_app.h"
#include "sidecar/wizard_state.h"
#include "support/env.h"

namespace {

using namespace brellwyn::commands;
using namespace brellwyn::commands::testing;
using brellwyn::core::JsonValue;

TEST(CommandTable, HoldsTheThirtyNineCommandsOnceEach) {
    std::set<std::string_view> names;
    int immediate = 0;
    for (const CommandEntry& entry : command_table()) {
        // insert reports false in second when the name is already there, which catches a
        // duplicate.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_GE(entry.name.size(), 9u);
        EXPECT_LE(entry.name.size(), 24u);
        if (entry.runs == Runs::Immediate) ++immediate;
        // Addresses are compared, so the lookup has to return the table's own entry and not a copy
        // of it.
        EXPECT_EQ(find_command(entry.name), &entry);
    }
    EXPECT_EQ(names.size(), 39u);
    // When this count changes, the list of names in ImmediateCommandsAnswerBeforeReturning needs
    // the same change.
    EXPECT_EQ(immediate, 3);
}

TEST(AnswerCall, DeliversOnlyTheFirstAnswer) {
    std::vector<CommandAnswer> delivered;
    const CommandCall call{"x", JsonValue(),
                           CallAnswer([&](CommandAnswer a) { delivered.push_back(std::move(a)); })};
    // A second handle on the same call is what this case is about.
    const CommandCall copy = call;  // NOLINT(performance-unnecessary-copy-initialization)
    // The first answer wins whichever handle gives it: the late one through the copy and the third
    // through the original are both dropped without an error.
    answer_call(call, std::string("1"));
    answer_call(copy, std::unexpected(std::string("late")));
    answer_call(call, std::string("2"));
    EXPECT_EQ(delivered, std::vector<CommandAnswer>{std::string("1")});
    // Copies share the answered state, so the copy knows about an answer given through the
    // original.
    EXPECT_TRUE(copy.answer.answered());
}

TEST(Dispatch, MatchesNamesByteForByte) {
    FakeShellApp app;
    // Lookup does not fold case, trim spaces, convert camel case or strip a prefix.
    for (const char* name : {"Get_wizard_state", "GET_WIZARD_STATE", "get_wizard_state ", " get_wizard_state",
                             "", "getWizardState", "plugin:get_wizard_state"}) {
        CommandCall call{name, JsonValue(brellwyn::core::JsonObject{}), CallAnswer([](CommandAnswer) {})};
        EXPECT_FALSE(dispatch_command(app, call)) << name;
        // The unknown call is left unanswered so that the caller can word the reply, as
        // call_command does with its "not found" text.
        EXPECT_FALSE(call.answer.answered()) << "an unknown call stays untouched";
    }
}

// The immediate commands run on the main thread: each answers before dispatch returns, whatever
// the installer is doing, and none of them waits for the bootstrap state or the kernel.
TEST(Dispatch, ImmediateCommandsAnswerBeforeReturning) {
    // One state of the application while the immediate commands run; with writer_holds_state, a
    // second thread sits inside a write for the whole row.
    struct Situation {
        const char* name;
        brellwyn::bootstrap::BootstrapPhase phase;
        bool writer_holds_state;
    };
    using brellwyn::bootstrap::BootstrapPhase;
    const Situation situations[] = {
        {"nothing stored", BootstrapPhase::Idle, false},
        {"installer ready, kernel not yet stored", BootstrapPhase::Ready, false},
        {"a writer holds the bootstrap state", BootstrapPhase::DownloadingCore, true},
    };
    for (const Situation& s : situations) {
        FakeShellApp app;
        auto state = app.map.put_shared_state(brellwyn::bootstrap::make_shared_bootstrap_state());
        state->write([&](brellwyn::bootstrap::BootstrapState& b) { b.phase = s.phase; });
        std::promise<void> release;
        std::promise<void> holding;
        std::thread writer;
        // Can be called twice: after the join, or when no writer was started, the thread is not
        // joinable and nothing happens. Without that check a second set_value would throw.
        auto let_go = [&] {
            if (!writer.joinable()) return;
            release.set_value();
            writer.join();
        };
        if (s.writer_holds_state) {
            writer = std::thread([&] {
                // The callback does not return until it is released, so the write stays in
                // progress while the commands run.
                state->write([&](brellwyn::bootstrap::BootstrapState&) {
                    holding.set_value();
                    release.get_future().wait();
                });
            });
            // Waits until the writer is inside its callback; otherwise the commands could run
            // before the state is held and the row would prove nothing.
            holding.get_future().wait();
        }
        for (const char* name : {"get_wizard_state", "get_feature_flags", "open_bootstrap_logs"}) {
            // On a thread of its own, so that a dispatch that blocks fails the row instead of the run.
            auto dispatched =
                std::async(std::launch::async, [&] { return start_call(app, name, json_args("{}")); });
            const bool returned = dispatched.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            EXPECT_TRUE(returned) << s.name << ": " << name << " blocked";
            // The writer must be released before get(), which waits for the dispatch to end and
            // would hang if that dispatch is waiting for the state.
            if (!returned) let_go();
            auto d = dispatched.get();
            ASSERT_TRUE(d->handled);
            // A wait of zero seconds only looks: the answer must already be there once dispatch
            // has returned.
            EXPECT_EQ(d->future.wait_for(std::chrono::seconds(0)), std::future_status::ready)
                << s.name << ": " << name;
        }
        // Joins the writer before the pass ends, because destroying a std::thread that is still
        // joinable terminates the process.
        let_go();
    }
}

TEST(Dispatch, EveryKernelCommandWithoutAKernelExplainsAndEveryCallIsAnsweredOnce) {
    FakeShellApp app;
    for (const CommandEntry& entry : command_table()) {
        if (entry.kernel != KernelUse::RequireKernel) continue;
        // Arguments valid for every command: each text key as a string, each JSON key as null.
        brellwyn::core::JsonObject args;
        // The arguments are built from each entry's own declarations, so a command with new keys
        // gets a valid call without a change here.
        for (const ArgDecl& arg : entry.args)
            args[std::string(arg.key)] = arg.type == ArgType::Text ? JsonValue("x") : JsonValue();
        int answers = 0;
        std::promise<CommandAnswer> done;
        CommandCall call{std::string(entry.name), JsonValue(args), CallAnswer([&](CommandAnswer a) {
                             // Counted before set_value, so the test thread sees the increment
                             // once the future is ready. A plain int is enough for that.
                             ++answers;
                             done.set_value(std::move(a));
                         })};
        auto future = done.get_future();
        ASSERT_TRUE(dispatch_command(app, call));
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future.get(), std::unexpected(kernel_not_running_text())) << entry.name;
        EXPECT_EQ(answers, 1);
    }
}

// One call and the error expected from reading its arguments.
struct ArgCase {
    const char* command;
    std::string args;
    std::string error;  // empty: accepted (the answer is then the not-running text)
};

TEST(CommandArguments, FailWithTheFrameworksTexts) {
    // Keys are checked in declared order and the first failure is reported, so edit_card with only
    // edited_detail complains about card_id. For a JSON key null counts as present, and only a
    // missing key fails. Optional keys accept both. Names must match exactly, so cardId does not
    // stand for card_id, and an empty string is a valid text.
    const ArgCase cases[] = {
        {"approve_card", "{}",
         "invalid args `card_id` for command `approve_card`: command approve_card missing required key "
         "card_id"},
        {"approve_card", R"({"card_id":7})",
         "invalid args `card_id` for command `approve_card`: invalid type: integer `7`, expected a string"},
        {"approve_card", R"({"cardId":"c1"})",
         "invalid args `card_id` for command `approve_card`: command approve_card missing required key "
         "card_id"},
        {"set_wizard_state", R"({"completed":"true"})",
         "invalid args `completed` for command `set_wizard_state`: invalid type: string \"true\", expected a "
         "boolean"},
        {"set_wizard_state", R"({"completed":true,"current_step":5})",
         "invalid args `current_step` for command `set_wizard_state`: invalid type: integer `5`, expected a "
         "string"},
        {"set_wizard_state", "{}", ""},
        {"set_wizard_state", R"({"completed":null,"current_step":null,"extra":1})", ""},
        {"edit_card", R"({"card_id":"c1","edited_detail":null})", ""},
        {"edit_card", R"({"card_id":"c1"})",
         "invalid args `edited_detail` for command `edit_card`: command edit_card missing required key "
         "edited_detail"},
        {"edit_card", R"({"edited_detail":1})",
         "invalid args `card_id` for command `edit_card`: command edit_card missing required key card_id"},
        {"open_external_url", R"({"url":null})",
         "invalid args `url` for command `open_external_url`: invalid type: null, expected a string"},
        {"store_oauth_token", R"({"service":"s"})",
         "invalid args `token` for command `store_oauth_token`: command store_oauth_token missing required "
         "key token"},
        {"get_card_detail", R"({"card_id":""})", ""},
    };
    // One app serves all rows, since no row stores a kernel or any other state in it.
    FakeShellApp app;
    for (const ArgCase& c : cases) {
        const auto answer = call_command(app, c.command, c.args);
        if (c.error.empty()) {
            EXPECT_EQ(answer, std::unexpected(kernel_not_running_text())) << c.command << " " << c.args;
        } else {
            EXPECT_EQ(answer, std::unexpected(c.error)) << c.command << " " << c.args;
        }
    }
}

TEST(CommandArguments, RawBytesPayloadFailsEveryPageKey) {
    FakeShellApp app;
    // The byte vector picks the other alternative of the payload variant, which has no keys to
    // look up.
    auto d = start_call(app, "approve_card", std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(d->handled);
    EXPECT_EQ(d->future.get(),
              std::unexpected(
                  std::string("invalid args `card_id` for command `approve_card`: command approve_card "
                              "expected a value for key card_id but the IPC call used a bytes payload")));
    // A command without page arguments does not look at the payload.
    auto flags = start_call(app, "get_feature_flags", std::vector<std::uint8_t>{1});
    EXPECT_TRUE(flags->future.get().has_value());
}

TEST(ImmediateCommands, WizardStateIsTheSnapshotOrTheDefault) {
    FakeShellApp app;
    // With nothing stored, the answer is a default state at the welcome step, not an error.
    EXPECT_EQ(
        call_command(app, "get_wizard_state"),
        R"({"completed":false,"completed_at":null,"current_step":"welcome","updated_at":"","demo_mode":false,)"
        R"("files_root":null,"demo_deck":null})");
    // completed_at and files_root are left unset on purpose, to show that they are still written
    // as null in a stored state.
    brellwyn::sidecar::WizardState stored;
    stored.completed = true;
    stored.current_step = "done";
    stored.updated_at = "t";
    stored.demo_mode = true;
    stored.demo_deck = "northstar";
    app.map.put_shared_state(std::make_shared<brellwyn::sidecar::WizardState>(stored));
    EXPECT_EQ(
        call_command(app, "get_wizard_state"),
        R"({"completed":true,"completed_at":null,"current_step":"done","updated_at":"t","demo_mode":true,)"
        R"("files_root":null,"demo_deck":"northstar"})");
}

TEST(ImmediateCommands, FeatureFlagsReadTheEnvironmentAtEveryCall) {
    FakeShellApp app;
    // Only the exact text 1 switches a flag on; there is no trimming, and words such as true or
    // yes count as off.
    const std::pair<const char*, bool> values[] = {{"1", true},    {"0", false},   {"true", false},
                                                   {"", false},    {" 1", false},  {"1 ", false},
                                                   {"yes", false}, {"\xff", false}};
    // Both variables start without a value, so that the environment the tests are launched from
    // cannot decide the result.
    const brellwyn::test::ScopedEnv force_wizard("BRELLWYN_FORCE_WIZARD", std::nullopt);
    const brellwyn::test::ScopedEnv demo_mode("BRELLWYN_DEMO_MODE", std::nullopt);
    for (const auto& [value, expected] : values) {
        force_wizard.set(value);
        EXPECT_EQ(read_env_flags().force_wizard, expected) << value;
        // The same app is asked again after each change, so a value cached from the first call
        // would fail the second row.
        EXPECT_EQ(call_command(app, "get_feature_flags"),
                  std::string(R"({"demo_mode":false,"force_wizard":)") + (expected ? "true" : "false") + "}");
    }
    // The two flags are swapped to show that each follows its own variable.
    demo_mode.set("1");
    force_wizard.set(std::nullopt);
    EXPECT_EQ(call_command(app, "get_feature_flags"), R"({"demo_mode":true,"force_wizard":false})");
}

TEST(SecretStore, PlaceholdersStoreNothing) {
    FakeShellApp app;
    // The second round reads after two store attempts, so a token kept by either of them would
    // replace the null.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call_command(app, "store_oauth_token", R"({"service":"model_byo:openai","token":"sk-1"})"),
                  std::unexpected(std::string("vault not yet wired (W6-followup)")));
        EXPECT_EQ(call_command(app, "get_oauth_token", R"({"service":"model_byo:openai"})"), "null");
    }
    EXPECT_TRUE(app.operations().empty());
}

}  // namespace
