/*
 * Binds each command name to its arguments, its way of running, its needs and its handler. The
 * dispatcher finds a row by name, and run_command then follows it: bootstrap state, arguments,
 * hook, kernel, handler. A row is therefore a contract with its handler, which reads arguments by
 * the declared keys and may dereference the kernel without checking. The rows live as long as the
 * program, so a queued task can keep a plain pointer to one.
 */
#include "commands/command_table.h"

#include <array>

#include "commands/card_commands.h"
#include "commands/desktop_commands.h"
#include "commands/folder_picker.h"
#include "commands/immediate_commands.h"
#include "commands/secret_store.h"
#include "commands/setup_window_commands.h"
#include "commands/sign_in_commands.h"
#include "commands/wizard_model_commands.h"

namespace brellwyn::commands {

namespace {

using A = ArgType;
// With nothing declared, command_arg is not called, so extra keys or a byte payload are ignored
// and not rejected.
constexpr std::array<ArgDecl, 0> k_none{};
// Order decides which error is reported when several arguments are bad. Both are optional here, so
// an empty object is valid and gives none for each.
constexpr std::array k_wizard_update{ArgDecl{"completed", A::OptionalBool},
                                     ArgDecl{"current_step", A::OptionalText}};
constexpr std::array k_path{ArgDecl{"path", A::Text}};
constexpr std::array k_choice{ArgDecl{"choice", A::Text}};
constexpr std::array k_job_id{ArgDecl{"job_id", A::Text}};
constexpr std::array k_provider{ArgDecl{"provider", A::Text}};
constexpr std::array k_role{ArgDecl{"role", A::Text}};
constexpr std::array k_state_token{ArgDecl{"state_token", A::Text}};
constexpr std::array k_service_token{ArgDecl{"service", A::Text}, ArgDecl{"token", A::Text}};
constexpr std::array k_service{ArgDecl{"service", A::Text}};
constexpr std::array k_card_id{ArgDecl{"card_id", A::Text}};
// The id must be a string while the detail may be any JSON. The keys must match those edit_card
// asks for, or its lookup throws.
constexpr std::array k_edit{ArgDecl{"card_id", A::Text}, ArgDecl{"edited_detail", A::AnyJson}};
constexpr std::array k_intent_id{ArgDecl{"intent_id", A::Text}};
constexpr std::array k_submit{ArgDecl{"intent_id", A::Text}, ArgDecl{"values", A::AnyJson}};
constexpr std::array k_resume{ArgDecl{"step_id", A::Text}, ArgDecl{"payload", A::AnyJson}};
constexpr std::array k_url{ArgDecl{"url", A::Text}};

constexpr Runs I = Runs::Immediate;
constexpr Runs T = Runs::Task;
// K makes run_command fail with an explanation before the handler runs if no live kernel is found.
// With N, ctx.kernel stays null.
constexpr KernelUse K = KernelUse::RequireKernel;
constexpr KernelUse N = KernelUse::None;
// S fills ctx.bootstrap before the arguments are read, so missing state is reported ahead of a bad
// argument. With X it stays null.
constexpr StateUse S = StateUse::BootstrapState;
constexpr StateUse X = StateUse::None;

// Names must be unique, because lookup stops at the first match and a later duplicate would be
// unreachable. Each args span points into one of the arrays above, which must keep static storage.
// Only oauth_start has a seventh value, the hook that runs even when the kernel lookup then fails.
const std::array k_table{
    CommandEntry{"get_wizard_state", k_none, I, N, X, &get_wizard_state},
    CommandEntry{"get_feature_flags", k_none, I, N, X, &get_feature_flags},
    CommandEntry{"open_bootstrap_logs", k_none, I, N, X, &open_bootstrap_logs},
    CommandEntry{"get_bootstrap_state", k_none, T, N, S, &get_bootstrap_state},
    CommandEntry{"retry_bootstrap", k_none, T, N, S, &retry_bootstrap},
    CommandEntry{"set_wizard_state", k_wizard_update, T, K, X, &set_wizard_state},
    CommandEntry{"set_files_root", k_path, T, K, X, &set_files_root},
    CommandEntry{"model_state", k_none, T, K, X, &model_state},
    CommandEntry{"model_select", k_choice, T, K, X, &model_select},
    CommandEntry{"model_download_start", k_none, T, K, X, &model_download_start},
    CommandEntry{"model_download_status", k_job_id, T, K, X, &model_download_status},
    CommandEntry{"model_download_cancel", k_job_id, T, K, X, &model_download_cancel},
    CommandEntry{"model_byo_key_set", k_provider, T, K, X, &model_byo_key_set},
    CommandEntry{"model_byo_key_clear", k_provider, T, K, X, &model_byo_key_clear},
    CommandEntry{"model_route_resolve", k_role, T, K, X, &model_route_resolve},
    CommandEntry{"get_model_catalog", k_none, T, K, X, &get_model_catalog},
    CommandEntry{"get_model_quality", k_none, T, K, X, &get_model_quality},
    CommandEntry{"byo_claude_state", k_none, T, K, X, &byo_claude_state},
    CommandEntry{"byo_claude_start", k_none, T, K, X, &byo_claude_start},
    CommandEntry{"byo_claude_disconnect", k_none, T, K, X, &byo_claude_disconnect},
    CommandEntry{"byo_claude_sign_in_again", k_none, T, K, X, &byo_claude_sign_in_again},
    CommandEntry{"oauth_start", k_provider, T, K, X, &oauth_start, &oauth_start_invoked},
    CommandEntry{"oauth_status", k_state_token, T, K, X, &oauth_status},
    CommandEntry{"store_oauth_token", k_service_token, T, N, X, &store_oauth_token},
    CommandEntry{"get_oauth_token", k_service, T, N, X, &get_oauth_token},
    CommandEntry{"get_setup_status", k_none, T, K, X, &get_setup_status},
    CommandEntry{"get_morning_cards", k_none, T, K, X, &get_morning_cards},
    CommandEntry{"get_pending_count", k_none, T, K, X, &get_pending_count},
    CommandEntry{"get_card_detail", k_card_id, T, K, X, &get_card_detail},
    CommandEntry{"approve_card", k_card_id, T, K, X, &approve_card},
    CommandEntry{"edit_card", k_edit, T, K, X, &edit_card},
    CommandEntry{"undo_card", k_card_id, T, K, X, &undo_card},
    CommandEntry{"get_genapp_schema", k_intent_id, T, K, X, &get_genapp_schema},
    CommandEntry{"submit_genapp", k_submit, T, K, X, &submit_genapp},
    CommandEntry{"resume_agent", k_resume, T, K, X, &resume_agent},
    CommandEntry{"open_external_url", k_url, T, N, X, &open_external_url},
    CommandEntry{"open_chat_in_browser", k_none, T, K, X, &open_chat_in_browser},
    CommandEntry{"focus_main_window", k_none, T, N, X, &focus_main_window},
    CommandEntry{"pick_folder", k_none, T, N, X, &pick_folder},
};
// Adding or removing a row stops the build until this count is changed too.
static_assert(k_table.size() == 39);

}  // namespace

std::span<const CommandEntry> command_table() { return k_table; }

const CommandEntry* find_command(std::string_view name) {
    // A linear scan is enough for 39 rows. Case matters: "edit_card" matches but "Edit_card" does
    // not.
    for (const CommandEntry& entry : k_table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace brellwyn::commands
