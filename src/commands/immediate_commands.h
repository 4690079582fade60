#pragma once
// The two immediate commands answered on the event-loop thread, and the environment switches.
#include <tuple>

#include "commands/command_call.h"
#include "commands/command_context.h"
#include "core/json_record.h"

namespace brellwyn::commands {

struct FeatureFlags {
    bool demo_mode = false;
    bool force_wizard = false;
};

// BRELLWYN_DEMO_MODE and BRELLWYN_FORCE_WIZARD, each true only when it holds exactly "1"; read
// anew at every call.
[[nodiscard]] FeatureFlags read_env_flags();

[[nodiscard]] CommandAnswer get_wizard_state(CommandContext& ctx);
[[nodiscard]] CommandAnswer get_feature_flags(CommandContext& ctx);

}  // namespace brellwyn::commands

template <>
struct brellwyn::core::JsonRecord<brellwyn::commands::FeatureFlags> {
    using R = brellwyn::commands::FeatureFlags;
    static constexpr std::string_view name = "FeatureFlags";
    static constexpr auto fields =
        std::make_tuple(json_field("demo_mode", &R::demo_mode), json_field("force_wizard", &R::force_wizard));
};
