/*
 * Converts the wizard record to and from JSON through the generic record codec, driven by the
 * header's field table.
 */
#include "sidecar/wizard_state.h"

namespace brellwyn::sidecar {

WizardState default_wizard_state() { return WizardState{}; }

std::expected<WizardState, core::JsonError> parse_wizard_state(std::string_view bytes) {
    return core::read_record<WizardState>(bytes);
}

std::string write_wizard_state(const WizardState& state) { return core::write_record(state); }

}  // namespace brellwyn::sidecar
