#include "core/shared_state.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>

#include "core/log.h"

namespace brellwyn::core {

void shared_state_missing(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);
    write_stderr(fmt::format("state not managed for type {}\n", name));
    std::abort();
}

}  // namespace brellwyn::core
