#pragma once
// One call of the page as the command bridge sees it, and its single answer.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace brellwyn::commands {

// The answer: the JSON text of the value (records in declared field order, object keys ascending)
// or the error text with which the page's call is rejected unchanged.
using CommandAnswer = std::expected<std::string, std::string>;

// The answering end of a call. Copies share it; the first answer counts, later ones are dropped.
// Thread ownership: any thread may answer.
class CallAnswer {
public:
    CallAnswer() = default;
    explicit CallAnswer(std::function<void(CommandAnswer)> deliver)
        : m_state(std::make_shared<State>(std::move(deliver))) {}

    // True when this answer was the first.
    bool operator()(CommandAnswer answer) const;
    [[nodiscard]] bool answered() const { return m_state && m_state->done.load(); }

private:
    struct State {
        explicit State(std::function<void(CommandAnswer)> d) : deliver(std::move(d)) {}
        std::function<void(CommandAnswer)> deliver;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> m_state;
};

struct CommandCall {
    std::string name;
    // The argument object, or the bytes when the page sent a byte payload.
    std::variant<core::JsonValue, std::vector<std::uint8_t>> args = core::JsonValue(core::JsonObject{});
    CallAnswer answer;
};

// Answers the call once; a second answer is dropped.
void answer_call(const CommandCall& call, CommandAnswer answer);
// The JSON literal null, the answer of the commands that only acknowledge.
inline CommandAnswer null_answer() { return std::string("null"); }

}  // namespace brellwyn::commands
