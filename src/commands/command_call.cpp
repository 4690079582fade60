/*
 * Delivers an answer through shared state, where the atomic exchange lets just one of several
 * racing copies through.
 */
#include "commands/command_call.h"

namespace brellwyn::commands {

bool CallAnswer::operator()(CommandAnswer answer) const {
    if (!m_state || m_state->done.exchange(true)) return false;
    if (m_state->deliver) m_state->deliver(std::move(answer));
    return true;
}

void answer_call(const CommandCall& call, CommandAnswer answer) { call.answer(std::move(answer)); }

}  // namespace brellwyn::commands
