#include <gtest/gtest.h>

#include "platform/linux/gtk_app.h"

namespace brellwyn::platform::gtk {
namespace {

void count_critical(const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
    ++*static_cast<int*>(count);
}

TEST(WebMemoryPressure, WebKitTakesEveryValueAndNeverKillsTheWebProcess) {
    // WebKit refuses a value out of order with a critical message and keeps its default.
    int criticals = 0;
    const GLogFunc previous = g_log_set_default_handler(count_critical, &criticals);
    WebKitMemoryPressureSettings* settings = web_memory_pressure_settings();
    g_log_set_default_handler(previous, nullptr);
    EXPECT_EQ(criticals, 0);

    // A lost page would be worse than the memory.
    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0.0);
    // Caches go first; the full collection only past the further threshold, and both below the limit.
    const double conservative = webkit_memory_pressure_settings_get_conservative_threshold(settings);
    const double strict = webkit_memory_pressure_settings_get_strict_threshold(settings);
    EXPECT_GT(conservative, 0.0);
    EXPECT_LT(conservative, strict);
    EXPECT_LT(strict, 1.0);
    // It starts releasing sooner than WebKit's own default, which is a share of the RAM (at most 3 GB).
    WebKitMemoryPressureSettings* defaults = webkit_memory_pressure_settings_new();
    EXPECT_LT(webkit_memory_pressure_settings_get_memory_limit(settings) * conservative,
              webkit_memory_pressure_settings_get_memory_limit(defaults) *
                  webkit_memory_pressure_settings_get_conservative_threshold(defaults));
    webkit_memory_pressure_settings_free(defaults);
    webkit_memory_pressure_settings_free(settings);
}

}  // namespace
}  // namespace brellwyn::platform::gtk
