/*
 * Turns a type's mangled name into readable form with the C++ ABI demangler, or keeps the raw name
 * if that fails.
 */
#include "os/type_name.h"

#include <cxxabi.h>

#include <cstdlib>

namespace brellwyn::os {

std::string readable_type_name(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    // The demangler's result comes from malloc and has been copied by now.
    std::free(demangled);
    return name;
}

}  // namespace brellwyn::os
