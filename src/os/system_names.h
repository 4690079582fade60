#pragma once
// How this system spells the names that paths and fixed user texts carry: the one place for such
// values, defined by each backend in its own folder.
#include <string_view>

namespace brellwyn::os {

// Appended to the name of an executable file (empty on POSIX systems, ".exe" on Windows).
extern const std::string_view k_executable_suffix;

// The folder of the user's application data as fixed texts write it, not expanded
// ("~/.local/share" on POSIX systems, "%APPDATA%" on Windows).
extern const std::string_view k_user_data_home_display;

}  // namespace brellwyn::os
