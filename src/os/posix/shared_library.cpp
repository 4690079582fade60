/*
 * Wraps dlopen and dlsym, passing on the loader's own message when a library cannot be opened.
 */
#include "os/shared_library.h"

#include <dlfcn.h>

namespace brellwyn::os {

std::expected<void*, std::string> open_shared_library(const std::string& name) {
    // RTLD_NOW binds functions here, so an unresolved one fails the open instead of a later call.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return std::unexpected(why != nullptr ? std::string(why) : name + ": cannot be opened");
    }
    return library;
}

void* find_library_symbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace brellwyn::os
