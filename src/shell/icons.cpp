#include "shell/icons.h"

#include <array>
#include <cstddef>

namespace brellwyn::shell {
namespace {

// The pixels come from the icon's one drawing, tools/icons/make_icons.py, which also draws the
// desktop's icon files, so the window, the tray and the installed icons agree.
#include "shell/icon_pixels.inc"

}  // namespace

IconPixels tray_image() { return {k_tray_pixels, k_tray_side, k_tray_side}; }
IconPixels window_icon() { return {k_icon_pixels, k_icon_side, k_icon_side}; }

}  // namespace brellwyn::shell
