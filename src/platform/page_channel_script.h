#pragma once
// The page side of the page channel (page_channel.js, compiled in): the script that every backend
// injects at document start into the top frame of its own page. It defines
// window.__BRELLWYN_CHANNEL__ and talks to the backend's bridge through two DOM events whose detail
// is text: "brellwyn-channel-call" carries "<id> <message JSON>", and "brellwyn-channel-reply"
// carries "<id> v<value JSON>" or "<id> e<error text>".
#include <string_view>

namespace brellwyn::platform {

extern const std::string_view k_page_channel_script;

}  // namespace brellwyn::platform
