#include "core/paths.h"

#include "os/user_dirs.h"

namespace brellwyn::core {

std::expected<std::filesystem::path, std::string> locate_data_dir() {
    auto home = os::user_data_home();
    if (!home) return std::unexpected(std::move(home.error()));
    return *home / k_app_identifier;
}

}  // namespace brellwyn::core
