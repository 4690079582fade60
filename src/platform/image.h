#pragma once
// An image as the tray and window icons take it.
#include <cstdint>
#include <vector>

namespace brellwyn::platform {

// 4 bytes a pixel, in the order red, green, blue, alpha; rows from the top, no padding.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] bool is_consistent() const {
        return rgba.size() == static_cast<std::size_t>(width) * height * 4;
    }
};

}  // namespace brellwyn::platform
