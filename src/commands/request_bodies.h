/*
 * Gives each plain struct a matching JsonRecord specialisation in brellwyn::core, whose name and
 * fields tuple describe it to the generic JSON code; parse_count_body reads CountBody this way. A
 * member added to a struct stays unknown to that code until the fields tuple lists it. The
 * specialisations stand beside the structs because they must be declared before the first use that
 * would instantiate the primary template.
 */
#pragma once
// The request bodies that the kernel-backed commands send, and the one kernel reply the shell
// reads into a record of its own (the pending-card count).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.h"
#include "core/json_record.h"

namespace brellwyn::commands {

// Both members are optional, so an update can set one and leave the other without a value, which
// differs from setting false or an empty string.
struct WizardStateUpdate {
    std::optional<bool> completed;
    std::optional<std::string> current_step;
};
struct JobIdBody {
    std::string job_id;
};
struct CardIdBody {
    std::string card_id;
};
struct EditCardBody {
    std::string card_id;
    // Held as a JsonValue because its shape is not fixed here, so this type checks nothing inside
    // it.
    core::JsonValue edited_detail;
};
struct ProviderBody {
    std::string provider;
};
struct ChoiceBody {
    std::string choice;
};
struct ResumeAgentBody {
    std::string step_id;
    core::JsonValue payload;
};
struct PathBody {
    std::string path;
};
struct GenappSubmitBody {
    std::string intent_id;
    core::JsonValue values;
};

// The reply of ipc/get_pending_count.
struct CountBody {
    // Zero only gives a default-built record a defined value; a failed parse returns the error,
    // not a count of 0.
    std::uint32_t count = 0;
};

// The body of the commands that send no data: an object without members, "{}".
[[nodiscard]] core::JsonValue empty_body();

// The reader's message (with line and column) on failure; the command wraps it as
// "sidecar JSON decode: {}".
[[nodiscard]] std::expected<CountBody, core::JsonError> parse_count_body(std::string_view bytes);

}  // namespace brellwyn::commands

namespace brellwyn::core {
template <>
struct JsonRecord<commands::WizardStateUpdate> {
    using R = commands::WizardStateUpdate;
    static constexpr std::string_view name = "WizardStateUpdate";
    // json_optional_field goes with the std::optional members; the other records use json_field
    // for their plain members.
    static constexpr auto fields = std::make_tuple(json_optional_field("completed", &R::completed),
                                                   json_optional_field("current_step", &R::current_step));
};
template <>
struct JsonRecord<commands::JobIdBody> {
    static constexpr std::string_view name = "JobIdBody";
    // The quoted text is the key in the JSON and is not derived from the member, so renaming the
    // member alone leaves the wire format unchanged.
    static constexpr auto fields = std::make_tuple(json_field("job_id", &commands::JobIdBody::job_id));
};
template <>
struct JsonRecord<commands::CardIdBody> {
    static constexpr std::string_view name = "CardIdBody";
    static constexpr auto fields = std::make_tuple(json_field("card_id", &commands::CardIdBody::card_id));
};
template <>
struct JsonRecord<commands::EditCardBody> {
    using R = commands::EditCardBody;
    static constexpr std::string_view name = "EditCardBody";
    static constexpr auto fields =
        std::make_tuple(json_field("card_id", &R::card_id), json_field("edited_detail", &R::edited_detail));
};
template <>
struct JsonRecord<commands::ProviderBody> {
    static constexpr std::string_view name = "ProviderBody";
    static constexpr auto fields = std::make_tuple(json_field("provider", &commands::ProviderBody::provider));
};
template <>
struct JsonRecord<commands::ChoiceBody> {
    static constexpr std::string_view name = "ChoiceBody";
    static constexpr auto fields = std::make_tuple(json_field("choice", &commands::ChoiceBody::choice));
};
template <>
struct JsonRecord<commands::ResumeAgentBody> {
    using R = commands::ResumeAgentBody;
    static constexpr std::string_view name = "ResumeAgentBody";
    static constexpr auto fields =
        std::make_tuple(json_field("step_id", &R::step_id), json_field("payload", &R::payload));
};
template <>
struct JsonRecord<commands::PathBody> {
    static constexpr std::string_view name = "PathBody";
    static constexpr auto fields = std::make_tuple(json_field("path", &commands::PathBody::path));
};
template <>
struct JsonRecord<commands::GenappSubmitBody> {
    using R = commands::GenappSubmitBody;
    static constexpr std::string_view name = "GenappSubmitBody";
    static constexpr auto fields =
        std::make_tuple(json_field("intent_id", &R::intent_id), json_field("values", &R::values));
};
template <>
struct JsonRecord<commands::CountBody> {
    static constexpr std::string_view name = "CountBody";
    // The reply's number lands in a 32-bit unsigned member, whose largest value is 4294967295.
    static constexpr auto fields = std::make_tuple(json_field("count", &commands::CountBody::count));
};
}  // namespace brellwyn::core
