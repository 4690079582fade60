#pragma once
// A window's page when its web process ends without the window closing (a crash, the memory
// limit, an end from outside): the reason goes to the log and the page loads again, within the
// reload throttle; past it the window shows the shell's failure page.
#include <string>

#include "platform/linux/toolkit.h"

namespace brellwyn::platform::gtk {

struct PageWindowRecord;

// Watches `view` for the life of the view; `start_address` is the page it loads again.
void watch_web_process(WebKitWebView* view, PageWindowRecord& record, std::string start_address);

}  // namespace brellwyn::platform::gtk
