#pragma once
// The run-event callback and the single-instance callback that main hands to the framework.
#include <string>
#include <vector>

#include "platform/platform_app.h"
#include "platform/run_event.h"

namespace brellwyn::shell {

// Exit requested, exit and a destroyed window stop the kernel (once; later calls find nothing to
// stop). Never prevents an exit or a close. Main thread.
void on_run_event(platform::PlatformApp& app, const platform::ShellRunEvent& event);

// A second start handed over: `morning` is shown and focused; the arguments are not read.
void on_second_instance(platform::PlatformApp& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace brellwyn::shell
