// Zip entry names: whatever entry_safe_path keeps must stay below the extraction root, hold no NUL
// and no backslash, and not be absolute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bootstrap/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto path = brellwyn::bootstrap::entry_safe_path(name);
    if (!path) {
        return 0;
    }
    if (path->is_absolute() || path->has_root_directory()) {
        std::abort();
    }
    int depth = 0;
    for (const auto& part : *path) {
        const std::string text = part.string();
        if (text.find('\0') != std::string::npos || text.find('\\') != std::string::npos || text.empty()) {
            std::abort();
        }
        depth += text == ".." ? -1 : text == "." ? 0 : 1;
        if (depth < 0) {
            std::abort();
        }
    }
    return 0;
}
