#pragma once
// Stopping the kernel goes through its one owner, the sidecar's supervisor, which also stops a
// kernel that is still being started and keeps any later one from starting.
#include "platform/platform_app.h"

namespace brellwyn::shell {

// Stops the kernel when one exists or is starting and waits for it to end; does nothing when the
// watcher was never started. Blocks the calling thread.
void stop_kernel(platform::PlatformApp& app);

}  // namespace brellwyn::shell
