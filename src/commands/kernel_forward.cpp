/*
 * Appends an encoded value to a route, so "id=" with "a&b" gives "id=a%26b".
 */
#include "commands/kernel_forward.h"

#include "commands/kernel_lookup.h"

namespace brellwyn::commands {

std::string route_with_query(std::string_view route_until_equals, std::string_view value) {
    std::string route(route_until_equals);
    route += percent_encode_segment(value);
    return route;
}

}  // namespace brellwyn::commands
