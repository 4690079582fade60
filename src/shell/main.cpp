// The Brellwyn desktop shell. It reads no argument and no environment variable of its own.
#include <exception>
#include <string>

#include "core/log.h"
#include "shell/app_main.h"
#include "shell/process_exit.h"

int main() {
    try {
        brellwyn::shell::SetupServices services = brellwyn::shell::default_setup_services();
#if defined(BRELLWYN_TEST_RELEASE_SERVER) && defined(BRELLWYN_TEST_PUBLIC_KEY)
        // The end-to-end variant: its own local release server and test key, compiled in.
        services.release_server = BRELLWYN_TEST_RELEASE_SERVER;
        services.public_key = BRELLWYN_TEST_PUBLIC_KEY;
#endif
#if defined(BRELLWYN_BENCH_STARTUP)
        // The start-up benchmark's variant marks the page's first command call on standard error.
        brellwyn::shell::run_brellwyn(std::move(services),
                                      [] { brellwyn::core::write_stderr("[bench] first page call\n"); });
#else
        brellwyn::shell::run_brellwyn(std::move(services));
#endif
    } catch (const std::exception& error) {
        // A fatal stop that leaves main ends the process with 101.
        brellwyn::core::write_stderr(std::string("fatal error in main: ") + error.what() + "\n");
        brellwyn::shell::exit_process(101);
    }
}
