/*
 * Defines two text constants; the folder matches the default that user_data_home builds under the
 * home folder.
 */
#include "os/system_names.h"

namespace brellwyn::os {

const std::string_view k_executable_suffix;
const std::string_view k_user_data_home_display = "~/.local/share";

}  // namespace brellwyn::os
