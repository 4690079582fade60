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
constexpr std::array<ArgSpec, 0> k_none{};
constexpr std::array k_wizard_update{ArgSpec{"completed", A::OptionalBool}, ArgSpec{"current_step", A::OptionalText}};
constexpr std::array k_path{ArgSpec{"path", A::Text}};
constexpr std::array k_choice{ArgSpec{"choice", A::Text}};
constexpr std::array k_job_id{ArgSpec{"job_id", A::Text}};
constexpr std::array k_provider{ArgSpec{"provider", A::Text}};
constexpr std::array k_role{ArgSpec{"role", A::Text}};
constexpr std::array k_state_token{ArgSpec{"state_token", A::Text}};
constexpr std::array k_service_token{ArgSpec{"service", A::Text}, ArgSpec{"token", A::Text}};
constexpr std::array k_service{ArgSpec{"service", A::Text}};
constexpr std::array k_card_id{ArgSpec{"card_id", A::Text}};
constexpr std::array k_edit{ArgSpec{"card_id", A::Text}, ArgSpec{"edited_detail", A::AnyJson}};
constexpr std::array k_intent_id{ArgSpec{"intent_id", A::Text}};
constexpr std::array k_submit{ArgSpec{"intent_id", A::Text}, ArgSpec{"values", A::AnyJson}};
constexpr std::array k_resume{ArgSpec{"step_id", A::Text}, ArgSpec{"payload", A::AnyJson}};
constexpr std::array k_url{ArgSpec{"url", A::Text}};

constexpr Runs I = Runs::Immediate;
constexpr Runs T = Runs::Task;
constexpr KernelUse K = KernelUse::RequireKernel;
constexpr KernelUse N = KernelUse::None;
constexpr StateUse S = StateUse::BootstrapState;
constexpr StateUse X = StateUse::None;

const std::array k_table{
    CommandSpec{"get_wizard_state", k_none, I, N, X, &get_wizard_state},
    CommandSpec{"get_feature_flags", k_none, I, N, X, &get_feature_flags},
    CommandSpec{"open_bootstrap_logs", k_none, I, N, X, &open_bootstrap_logs},
    CommandSpec{"get_bootstrap_state", k_none, T, N, S, &get_bootstrap_state},
    CommandSpec{"retry_bootstrap", k_none, T, N, S, &retry_bootstrap},
    CommandSpec{"set_wizard_state", k_wizard_update, T, K, X, &set_wizard_state},
    CommandSpec{"set_files_root", k_path, T, K, X, &set_files_root},
    CommandSpec{"model_state", k_none, T, K, X, &model_state},
    CommandSpec{"model_select", k_choice, T, K, X, &model_select},
    CommandSpec{"model_download_start", k_none, T, K, X, &model_download_start},
    CommandSpec{"model_download_status", k_job_id, T, K, X, &model_download_status},
    CommandSpec{"model_download_cancel", k_job_id, T, K, X, &model_download_cancel},
    CommandSpec{"model_byo_key_set", k_provider, T, K, X, &model_byo_key_set},
    CommandSpec{"model_byo_key_clear", k_provider, T, K, X, &model_byo_key_clear},
    CommandSpec{"model_route_resolve", k_role, T, K, X, &model_route_resolve},
    CommandSpec{"get_model_catalog", k_none, T, K, X, &get_model_catalog},
    CommandSpec{"get_model_quality", k_none, T, K, X, &get_model_quality},
    CommandSpec{"byo_claude_state", k_none, T, K, X, &byo_claude_state},
    CommandSpec{"byo_claude_start", k_none, T, K, X, &byo_claude_start},
    CommandSpec{"byo_claude_disconnect", k_none, T, K, X, &byo_claude_disconnect},
    CommandSpec{"byo_claude_sign_in_again", k_none, T, K, X, &byo_claude_sign_in_again},
    CommandSpec{"oauth_start", k_provider, T, K, X, &oauth_start, &oauth_start_invoked},
    CommandSpec{"oauth_status", k_state_token, T, K, X, &oauth_status},
    CommandSpec{"store_oauth_token", k_service_token, T, N, X, &store_oauth_token},
    CommandSpec{"get_oauth_token", k_service, T, N, X, &get_oauth_token},
    CommandSpec{"get_setup_status", k_none, T, K, X, &get_setup_status},
    CommandSpec{"get_morning_cards", k_none, T, K, X, &get_morning_cards},
    CommandSpec{"get_pending_count", k_none, T, K, X, &get_pending_count},
    CommandSpec{"get_card_detail", k_card_id, T, K, X, &get_card_detail},
    CommandSpec{"approve_card", k_card_id, T, K, X, &approve_card},
    CommandSpec{"edit_card", k_edit, T, K, X, &edit_card},
    CommandSpec{"undo_card", k_card_id, T, K, X, &undo_card},
    CommandSpec{"get_genapp_schema", k_intent_id, T, K, X, &get_genapp_schema},
    CommandSpec{"submit_genapp", k_submit, T, K, X, &submit_genapp},
    CommandSpec{"resume_agent", k_resume, T, K, X, &resume_agent},
    CommandSpec{"open_external_url", k_url, T, N, X, &open_external_url},
    CommandSpec{"open_chat_in_browser", k_none, T, K, X, &open_chat_in_browser},
    CommandSpec{"focus_main_window", k_none, T, N, X, &focus_main_window},
    CommandSpec{"pick_folder", k_none, T, N, X, &pick_folder},
};
static_assert(k_table.size() == 39);

}  // namespace

std::span<const CommandSpec> command_table() { return k_table; }

const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& spec : k_table) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace brellwyn::commands
