#pragma once
// One call of the page over the page channel, and its single answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace brellwyn::platform {

class PlatformApp;

// The answering end of one call. Copies share it; the first answer counts and later ones are
// dropped. Any thread may answer: the answer is carried to the main thread, where the web view
// takes it. A reply whose page is gone (reload, closed window) is dropped quietly.
class PageReply {
public:
    struct Sink;  // the backend's end of one call
    PageReply() = default;
    explicit PageReply(std::shared_ptr<Sink> sink) : m_sink(std::move(sink)) {}

    // The value's JSON form (keys ascending).
    void answer(const core::JsonValue& value) const;
    // Already written JSON text, for records whose fields keep their declared order. Text that is
    // not JSON is answered as an error instead of reaching the page as garbage.
    void answer_json(std::string json_text) const;
    // Rejects the page's call with this text, unchanged.
    void fail(std::string text) const;
    [[nodiscard]] bool answered() const;

private:
    std::shared_ptr<Sink> m_sink;
};

struct PageCall {
    std::string name;
    // The argument object, or the bytes when the page sent a byte array.
    std::variant<core::JsonValue, std::vector<std::uint8_t>> args;
    std::string window_label;
    std::string webview_label;
    std::string origin;    // the calling document's origin, "brellwyn://app" for our page
    std::string page_url;  // the calling document's address
    // False for a message from a frame inside the page: the channel belongs to the top document.
    bool main_frame = true;
    PageReply reply;
};

// The shell's command handler: runs on the main thread for every name that does not begin with
// "plugin:". It returns false for a name it does not know, leaving the call untouched; the
// framework then answers "Command {name} not found".
using CommandHandler = std::function<bool(PlatformApp&, PageCall&)>;

// The text for an unknown command name.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

}  // namespace brellwyn::platform
