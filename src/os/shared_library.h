#pragma once
// A shared library opened by name while the program runs, for one that a start does not need.
#include <expected>
#include <string>

namespace brellwyn::os {

// Opens `name` (as the system's loader looks it up) with its own dependencies, none of its names
// visible to other libraries. It stays loaded until the process ends: the libraries opened this
// way keep state of their own that a close would leave pointing nowhere.
[[nodiscard]] std::expected<void*, std::string> open_shared_library(const std::string& name);

// The address of `symbol` in a library that open_shared_library gave, or nullptr.
[[nodiscard]] void* find_library_symbol(void* library, const char* symbol);

}  // namespace brellwyn::os
