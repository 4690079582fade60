/*
 * Turns each wizard or model command into one HTTP call on the kernel. A command reads its
 * arguments from the CommandContext, places them in a JSON body or in the route's query, and hands
 * the result to a shared answer helper. Nothing is kept here between calls, so a caller following
 * a download must pass its job_id each time. ctx.kernel is dereferenced directly and must be set
 * before a command runs.
 */
#include "commands/wizard_model_commands.h"

#include "commands/kernel_forward.h"
#include "sidecar/wizard_state.h"

namespace brellwyn::commands {

using core::JsonValue;
using sidecar::kernel_delete;
using sidecar::kernel_get;
using sidecar::kernel_post_json;

CommandAnswer set_wizard_state(CommandContext& ctx) {
    // The snapshot in the state map stays as the watcher stored it; only the kernel's record changes.
    const WizardStateUpdate body{ctx.optional_bool("completed"), ctx.optional_text("current_step")};
    // Unlike the other commands, this one names a reply type, because the state is written out
    // again below instead of being forwarded.
    auto reply = kernel_post_json<sidecar::WizardState>(*ctx.kernel, "ipc/wizard/state", body);
    // The kernel call's error goes back unchanged, and *reply may be read only past this check.
    if (!reply) return std::unexpected(reply.error());
    return sidecar::write_wizard_state(*reply);
}

CommandAnswer set_files_root(CommandContext& ctx) {
    return answer_null(
        kernel_post_json(*ctx.kernel, "ipc/wizard/set_files_root", PathBody{ctx.text("path")}));
}

CommandAnswer model_state(CommandContext& ctx) {
    return answer_reply(kernel_get(*ctx.kernel, "ipc/wizard/model/state"));
}

CommandAnswer model_select(CommandContext& ctx) {
    return answer_null(
        kernel_post_json(*ctx.kernel, "ipc/wizard/model/select", ChoiceBody{ctx.text("choice")}));
}

CommandAnswer model_download_start(CommandContext& ctx) {
    return answer_reply(kernel_post_json(*ctx.kernel, "ipc/wizard/model/download/start", empty_body()));
}

// The GET has no body, so job_id goes in the query; the literal must end in "=" because the value
// follows it.
CommandAnswer model_download_status(CommandContext& ctx) {
    const std::string route =
        route_with_query("ipc/wizard/model/download/status?job_id=", ctx.text("job_id"));
    return answer_reply(kernel_get(*ctx.kernel, route));
}

CommandAnswer model_download_cancel(CommandContext& ctx) {
    return answer_reply(
        kernel_post_json(*ctx.kernel, "ipc/wizard/model/download/cancel", JobIdBody{ctx.text("job_id")}));
}

CommandAnswer model_byo_key_set(CommandContext& ctx) {
    // Only the provider's name travels; the key itself never reaches this command.
    return answer_reply(
        kernel_post_json(*ctx.kernel, "ipc/wizard/model/byo_key", ProviderBody{ctx.text("provider")}));
}

// Shares its path with model_byo_key_set: POST there, DELETE here. kernel_delete is given just a
// route, so the provider moves from the body to the query.
CommandAnswer model_byo_key_clear(CommandContext& ctx) {
    const std::string route = route_with_query("ipc/wizard/model/byo_key?provider=", ctx.text("provider"));
    return answer_reply(kernel_delete(*ctx.kernel, route));
}

CommandAnswer model_route_resolve(CommandContext& ctx) {
    const std::string route = route_with_query("ipc/model/routing/resolve?role=", ctx.text("role"));
    return answer_reply(kernel_get(*ctx.kernel, route));
}

CommandAnswer get_model_catalog(CommandContext& ctx) {
    return answer_reply(kernel_get(*ctx.kernel, "ipc/model/catalog"));
}

CommandAnswer get_model_quality(CommandContext& ctx) {
    return answer_reply(kernel_get(*ctx.kernel, "ipc/model/quality"));
}

}  // namespace brellwyn::commands
