#include "shell/process_exit.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "os/process.h"

namespace brellwyn::shell {
namespace {

std::mutex g_hook_mutex;
std::function<void(int)> g_exit_hook;

// Thrown through the tests' hook so that [[noreturn]] holds without ending the test process.
struct ExitForTests : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

void exit_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    (void)std::fflush(nullptr);  // on the way out: nothing to do if it fails
    std::function<void(int)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_exit_hook;
    }
    if (hook) {
        hook(code);
        throw ExitForTests("exit_process");
    }
    os::exit_immediately(code);
}

void set_exit_hook_for_tests(std::function<void(int code)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_exit_hook = std::move(hook);
}

}  // namespace brellwyn::shell
