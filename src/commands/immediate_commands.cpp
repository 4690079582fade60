/*
 * Answers from the shared state map and the environment alone, so neither command waits for the
 * kernel.
 */
#include "commands/immediate_commands.h"

#include <cstdlib>
#include <cstring>

#include "sidecar/wizard_state.h"

namespace brellwyn::commands {

namespace {
bool env_flag(const char* name) {
    const char* value = std::getenv(name);
    // "true", "01" and an empty value all count as off.
    return value != nullptr && std::strcmp(value, "1") == 0;
}
}  // namespace

FeatureFlags read_env_flags() {
    return FeatureFlags{env_flag("BRELLWYN_DEMO_MODE"), env_flag("BRELLWYN_FORCE_WIZARD")};
}

CommandAnswer get_wizard_state(CommandContext& ctx) {
    const auto snapshot = ctx.app.state_map().find_shared_state<sidecar::WizardState>();
    // Before a snapshot is stored, the page gets the default state instead of an error.
    return sidecar::write_wizard_state(snapshot ? *snapshot : sidecar::default_wizard_state());
}

CommandAnswer get_feature_flags(CommandContext&) { return core::write_record(read_env_flags()); }

}  // namespace brellwyn::commands
