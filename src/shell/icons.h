#pragma once
// The shell's two images, drawn at build time into constant data: RGBA, 8 bits a channel, rows
// from the top, no padding.
#include <cstdint>
#include <span>

namespace brellwyn::shell {

struct IconPixels {
    std::span<const std::uint8_t> rgba;  // 4 x width x height bytes
    std::uint32_t width;
    std::uint32_t height;
};

// 64 x 64: background #0F172A, a #3B82F6 square over columns and rows 16 to 48 inclusive.
[[nodiscard]] IconPixels tray_image();
// 32 x 32: the tray image scaled down with a tent filter, so the square covers 8 to 23 with a
// blended ring around its edge. Also the icon of the shell's own tray entry.
[[nodiscard]] IconPixels window_icon();

}  // namespace brellwyn::shell
