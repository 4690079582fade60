#pragma once
// The first-run wizard record as the kernel keeps it. The shell never decides its values: it reads
// them from kernel replies, keeps one snapshot for the page and writes them out again.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.h"
#include "core/json_record.h"

namespace brellwyn::sidecar {

struct WizardState {
    bool completed = false;
    std::optional<std::string> completed_at;
    std::string current_step = "welcome";
    std::string updated_at;
    bool demo_mode = false;
    std::optional<std::string> files_root;
    std::optional<std::string> demo_deck;
    friend bool operator==(const WizardState&, const WizardState&) = default;
};

// completed false, completed_at none, current_step "welcome", updated_at "", demo_mode false,
// files_root and demo_deck none.
[[nodiscard]] WizardState default_wizard_state();

// Object or array form; the JSON reader's message (with line and column) on failure.
[[nodiscard]] std::expected<WizardState, core::JsonError> parse_wizard_state(std::string_view bytes);

// Compact, the seven keys in declaration order, every one present.
[[nodiscard]] std::string write_wizard_state(const WizardState& state);

}  // namespace brellwyn::sidecar

template <>
struct brellwyn::core::JsonRecord<brellwyn::sidecar::WizardState> {
    using W = brellwyn::sidecar::WizardState;
    static constexpr std::string_view name = "WizardState";
    static constexpr auto fields = std::make_tuple(
        json_field("completed", &W::completed), json_optional_field("completed_at", &W::completed_at),
        json_field("current_step", &W::current_step), json_field("updated_at", &W::updated_at),
        json_defaulted_field("demo_mode", &W::demo_mode), json_defaulted_field("files_root", &W::files_root),
        json_defaulted_field("demo_deck", &W::demo_deck));
};
