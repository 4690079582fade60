/*
 * Asks the system directly for the process id and for an immediate end.
 */
#include "os/process.h"

#include <unistd.h>

namespace brellwyn::os {

ProcessId current_process_id() { return ::getpid(); }

void exit_immediately(int code) { ::_exit(code); }

}  // namespace brellwyn::os
