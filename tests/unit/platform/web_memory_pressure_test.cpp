#include <gtest/gtest.h>

#include "platform/linux/gtk_app.h"

namespace brellwyn::platform::gtk {
namespace {

void count_critical(const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
    ++*static_cast<int*>(count);
}

TEST(WebMemoryPressure, WebKitTakesEveryValueNeverKillsAndLeavesTheHeaviestCardsOutOfTheStrictPolicy) {
    // WebKit refuses a value out of order with a critical message and keeps its default.
    int criticals = 0;
    const GLogFunc previous = g_log_set_default_handler(count_critical, &criticals);
    WebKitMemoryPressureSettings* settings = web_memory_pressure_settings();
    g_log_set_default_handler(previous, nullptr);
    EXPECT_EQ(criticals, 0);

    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0.0);
    const double limit_mib = webkit_memory_pressure_settings_get_memory_limit(settings);
    const double conservative = webkit_memory_pressure_settings_get_conservative_threshold(settings);
    const double strict = webkit_memory_pressure_settings_get_strict_threshold(settings);
    EXPECT_LT(conservative, strict);
    // A 10 MB mail body or a 100,000-item JSON diff peaks the web process at about 300 MiB.
    EXPECT_GT(limit_mib * strict, 300 * 1.1);
    // Below what the web process reached in an hour of cards without any setting.
    EXPECT_LT(limit_mib * strict, 443);
    webkit_memory_pressure_settings_free(settings);
}

}  // namespace
}  // namespace brellwyn::platform::gtk
