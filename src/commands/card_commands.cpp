/*
 * Forwards commands to the kernel over HTTP-style routes and turns each result into the call's
 * answer. Reads go through kernel_get, and changes post a JSON body whose parsed reply is dropped
 * in favour of null. The handlers dereference ctx.kernel unchecked, so they rely on run_command
 * having stored a live kernel and the declared arguments first.
 */
#include "commands/card_commands.h"

#include "commands/kernel_forward.h"

namespace brellwyn::commands {

using sidecar::kernel_get;
using sidecar::kernel_post_json;

CommandAnswer get_setup_status(CommandContext& ctx) {
    return answer_reply(kernel_get(*ctx.kernel, "ipc/setup/status"));
}

CommandAnswer get_morning_cards(CommandContext& ctx) {
    // Fetched as an array, so a successful answer is an array text too, such as [] when empty.
    auto cards = kernel_get<core::JsonArray>(*ctx.kernel, "ipc/get_morning_cards");
    if (!cards) return std::unexpected(cards.error());
    return core::write_json(core::JsonValue(std::move(*cards)));
}

CommandAnswer get_pending_count(CommandContext& ctx) {
    auto count = kernel_get<CountBody>(*ctx.kernel, "ipc/get_pending_count");
    if (!count) return std::unexpected(count.error());
    // The record is unwrapped to a bare JSON number: a count of 7 is answered as 7.
    return std::to_string(count->count);
}

CommandAnswer get_card_detail(CommandContext& ctx) {
    return answer_reply(
        kernel_get(*ctx.kernel, route_with_query("ipc/get_card_detail?card_id=", ctx.text("card_id"))));
}

CommandAnswer approve_card(CommandContext& ctx) {
    // The id travels inside the JSON body, so it needs no percent encoding here.
    return answer_null(kernel_post_json(*ctx.kernel, "ipc/approve_card", CardIdBody{ctx.text("card_id")}));
}

CommandAnswer edit_card(CommandContext& ctx) {
    // The edited detail is forwarded as whatever JSON the page sent, null included.
    return answer_null(kernel_post_json(*ctx.kernel, "ipc/edit_card",
                                        EditCardBody{ctx.text("card_id"), ctx.json("edited_detail")}));
}

CommandAnswer undo_card(CommandContext& ctx) {
    return answer_null(kernel_post_json(*ctx.kernel, "ipc/undo_card", CardIdBody{ctx.text("card_id")}));
}

CommandAnswer get_genapp_schema(CommandContext& ctx) {
    return answer_reply(
        kernel_get(*ctx.kernel, route_with_query("ipc/get_genapp_schema?intent_id=", ctx.text("intent_id"))));
}

CommandAnswer submit_genapp(CommandContext& ctx) {
    return answer_null(kernel_post_json(*ctx.kernel, "ipc/submit_genapp",
                                        GenappSubmitBody{ctx.text("intent_id"), ctx.json("values")}));
}

CommandAnswer resume_agent(CommandContext& ctx) {
    return answer_null(kernel_post_json(*ctx.kernel, "ipc/resume_agent",
                                        ResumeAgentBody{ctx.text("step_id"), ctx.json("payload")}));
}

}  // namespace brellwyn::commands
