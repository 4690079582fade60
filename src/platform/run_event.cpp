/*
 * Sorts a run event by its variant alternative, looking inside window events, where only a
 * destroyed window counts as stopping.
 */
#include "platform/run_event.h"

namespace brellwyn::platform {

bool ShellRunEvent::is_stopping() const {
    if (std::holds_alternative<ExitRequested>(event) || std::holds_alternative<Exit>(event)) return true;
    if (const auto* window = std::get_if<WindowEvent>(&event)) {
        return std::holds_alternative<WindowChange::Destroyed>(window->change.change);
    }
    return false;
}

}  // namespace brellwyn::platform
