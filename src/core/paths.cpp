/*
 * Joins the application identifier to the user's data folder, as display text and as a path.
 */
#include "core/paths.h"

#include "os/system_names.h"
#include "os/user_dirs.h"

namespace brellwyn::core {

std::string data_dir_display() {
    std::string text(os::k_user_data_home_display);
    text += '/';
    text += k_app_identifier;
    return text;
}

std::expected<std::filesystem::path, std::string> locate_data_dir() {
    auto home = os::user_data_home();
    // The lookup's own error text passes on unchanged.
    if (!home) return std::unexpected(std::move(home.error()));
    return *home / k_app_identifier;
}

}  // namespace brellwyn::core
