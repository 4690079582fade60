/*
 * Turns the chooser's callback into a plain return value by waiting on a reply slot. The wait
 * blocks the calling thread, so pick_folder has to run as a task and not as an immediate command.
 */
#include "commands/folder_picker.h"

#include <fmt/format.h>

#include "core/text.h"

namespace brellwyn::commands {

std::string write_picked_folder(const PickedFolder& folder) { return core::write_record(folder); }

ShellApp::FolderCallback pick_folder_callback(core::ReplySender<std::optional<std::string>> sender) {
    return [sender = std::move(sender)](std::optional<std::filesystem::path> chosen) mutable {
        if (chosen) {
            sender.send(std::optional<std::string>(core::utf8_lossy(chosen->string())));
        } else {
            // Cancelling still sends a reply, an empty one, so it succeeds without a path instead
            // of looking like a dropped channel.
            sender.send(std::optional<std::string>());
        }
    };
}

CommandAnswer pick_folder(CommandContext& ctx) {
    auto [sender, receiver] = core::make_reply_slot<std::optional<std::string>>();
    ctx.app.choose_folder(pick_folder_callback(std::move(sender)));
    auto chosen = receiver.receive();
    if (!chosen) return std::unexpected(fmt::format("folder picker channel dropped: {}", chosen.error()));
    return write_picked_folder(PickedFolder{std::move(*chosen)});
}

}  // namespace brellwyn::commands
