#pragma once
// The page scripts that four of the plugins add to every page of the shell's web view.
#include <string>
#include <string_view>

#include "platform/plugin.h"

namespace brellwyn::platform {

// Link clicks with target "_blank" on http, https, mailto and tel addresses go to
// `plugin:shell|open`.
extern const std::string_view k_system_open_script;
// Primary-button clicks without Meta or Alt on links that target "_blank" or are made with Ctrl
// or Shift go to `plugin:opener|open_url`, unless an earlier handler took the click.
extern const std::string_view k_url_opener_script;
// alert becomes `plugin:dialog|message`, confirm `plugin:dialog|confirm` (its answer a promise).
extern const std::string_view k_dialog_script;
// The page's Notification interface backed by the notification plugin.
extern const std::string_view k_notification_script;

// The script that `plugin` adds to every page, or empty; the shell installs this on the builder.
[[nodiscard]] std::string plugin_page_script(const Plugin& plugin);

}  // namespace brellwyn::platform
