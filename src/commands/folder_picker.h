#pragma once
// pick_folder: the native folder chooser, answered through a single-use reply slot.
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "commands/command_call.h"
#include "commands/command_context.h"
#include "core/json_record.h"
#include "core/runtime.h"

namespace brellwyn::commands {

struct PickedFolder {
    std::optional<std::string> path;  // none when the user cancelled
};

[[nodiscard]] std::string write_picked_folder(const PickedFolder& folder);

// The chooser's completion callback; it owns the sending end of the call's slot.
[[nodiscard]] ShellApp::FolderCallback pick_folder_callback(
    core::ReplySender<std::optional<std::string>> sender);

[[nodiscard]] CommandAnswer pick_folder(CommandContext& ctx);

}  // namespace brellwyn::commands

template <>
struct brellwyn::core::JsonRecord<brellwyn::commands::PickedFolder> {
    static constexpr std::string_view name = "PickedFolder";
    static constexpr auto fields =
        std::make_tuple(json_optional_field("path", &brellwyn::commands::PickedFolder::path));
};
