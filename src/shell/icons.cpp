#include "shell/icons.h"

#include <array>
#include <cstddef>

namespace brellwyn::shell {
namespace {

constexpr std::array<std::uint8_t, 4> k_background{15, 23, 42, 255};
constexpr std::array<std::uint8_t, 4> k_square{59, 130, 246, 255};
constexpr std::size_t k_tray_side = 64;
constexpr std::size_t k_icon_side = 32;

constexpr std::array<std::uint8_t, k_tray_side * k_tray_side * 4> draw_tray() {
    std::array<std::uint8_t, k_tray_side * k_tray_side * 4> pixels{};
    for (std::size_t y = 0; y < k_tray_side; ++y) {
        for (std::size_t x = 0; x < k_tray_side; ++x) {
            const bool inside = x >= 16 && x <= 48 && y >= 16 && y <= 48;
            const auto& colour = inside ? k_square : k_background;
            for (std::size_t c = 0; c < 4; ++c) pixels[(y * k_tray_side + x) * 4 + c] = colour[c];
        }
    }
    return pixels;
}

constexpr auto k_tray_pixels = draw_tray();

// Halving with a tent filter: destination pixel i weighs source pixels 2i-1 .. 2i+2 by 1, 3, 3, 1
// along each axis (edges clamped); integer arithmetic keeps it a constant expression.
constexpr std::array<std::uint8_t, k_icon_side * k_icon_side * 4> draw_icon() {
    constexpr int weights[4] = {1, 3, 3, 1};
    std::array<std::uint8_t, k_icon_side * k_icon_side * 4> pixels{};
    auto clamp = [](int v) {
        return v < 0 ? 0 : (v >= static_cast<int>(k_tray_side) ? static_cast<int>(k_tray_side) - 1 : v);
    };
    for (int y = 0; y < static_cast<int>(k_icon_side); ++y) {
        for (int x = 0; x < static_cast<int>(k_icon_side); ++x) {
            for (std::size_t c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 4; ++dy) {
                    for (int dx = 0; dx < 4; ++dx) {
                        const int sx = clamp(2 * x - 1 + dx);
                        const int sy = clamp(2 * y - 1 + dy);
                        sum += weights[dx] * weights[dy] *
                               k_tray_pixels[(static_cast<std::size_t>(sy) * k_tray_side +
                                              static_cast<std::size_t>(sx)) *
                                                 4 +
                                             c];
                    }
                }
                pixels[(static_cast<std::size_t>(y) * k_icon_side + static_cast<std::size_t>(x)) * 4 + c] =
                    static_cast<std::uint8_t>((sum + 32) / 64);
            }
        }
    }
    return pixels;
}

constexpr auto k_icon_pixels = draw_icon();

}  // namespace

IconPixels tray_image() { return {k_tray_pixels, k_tray_side, k_tray_side}; }
IconPixels window_icon() { return {k_icon_pixels, k_icon_side, k_icon_side}; }

}  // namespace brellwyn::shell
