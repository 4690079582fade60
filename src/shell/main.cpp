// The Brellwyn desktop shell. It reads no argument and no environment variable of its own (only its
// end-to-end test variant reads the address of the test's release server).
#include <cstdlib>
#include <exception>
#include <string>

#include "core/log.h"
#include "shell/app_main.h"
#include "shell/process_exit.h"
#if defined(BRELLWYN_BENCH_STARTUP) || defined(BRELLWYN_BENCH_FIRST_CARD)
#include <string_view>
#include <utility>
#endif
#if defined(BRELLWYN_BENCH_FIRST_CARD)
#include "first_card_script.h"
#endif

int main() {
    try {
        brellwyn::shell::SetupServices services = brellwyn::shell::default_setup_services();
#if defined(BRELLWYN_TEST_RELEASE_SERVER_FROM_ENV) && defined(BRELLWYN_TEST_PUBLIC_KEY)
        // The end-to-end variant: the test key compiled in, and the test's local release server on
        // the port that the test took at run time.
        if (const char* server = std::getenv("BRELLWYN_E2E_RELEASE_SERVER"); server != nullptr) {
            services.release_server = server;
        }
        services.public_key = BRELLWYN_TEST_PUBLIC_KEY;
#endif
#if defined(BRELLWYN_BENCH_STARTUP)
        // The start-up benchmark's variant marks the page's first command call on standard error.
        brellwyn::shell::run_brellwyn(std::move(services),
                                      {[first = true](std::string_view) mutable {
                                           if (std::exchange(first, false))
                                               brellwyn::core::write_stderr("[bench] first page call\n");
                                       },
                                       {}});
#elif defined(BRELLWYN_BENCH_FIRST_CARD)
        // The first-card benchmark's variant: its page script reports the first card row painted.
        brellwyn::shell::run_brellwyn(
            std::move(services), {[](std::string_view name) {
                                      if (name == k_first_card_mark) {
                                          brellwyn::core::write_stderr("[bench] first card painted\n");
                                      } else if (name.starts_with(k_bench_mark_prefix)) {
                                          brellwyn::core::write_stderr("[bench] " + std::string(name) + "\n");
                                      }
                                  },
                                  std::string(k_first_card_script)});
#else
        brellwyn::shell::run_brellwyn(std::move(services));
#endif
    } catch (const std::exception& error) {
        // A fatal stop that leaves main ends the process with 101.
        brellwyn::core::write_stderr(std::string("fatal error in main: ") + error.what() + "\n");
        brellwyn::shell::exit_process(101);
    }
}
