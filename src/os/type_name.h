#pragma once
// The readable name of a C++ type, as the toolchain's runtime spells it, for diagnostics.
#include <string>
#include <typeinfo>

namespace brellwyn::os {

// "brellwyn::sidecar::SidecarHandle" rather than the mangled form; the mangled form when the
// runtime cannot demangle it.
[[nodiscard]] std::string readable_type_name(const std::type_info& type);

}  // namespace brellwyn::os
