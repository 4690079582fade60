/*
 * Reports a failed get_shared_state and aborts; being no template, it keeps fmt out of the header.
 */
#include "core/shared_state.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/log.h"
#include "os/type_name.h"

namespace brellwyn::core {

void shared_state_missing(const std::type_info& type) {
    write_stderr(fmt::format("state not managed for type {}\n", os::readable_type_name(type)));
    std::abort();
}

}  // namespace brellwyn::core
