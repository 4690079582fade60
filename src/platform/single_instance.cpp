/*
 * Turns a working directory and arguments into one text message and back, and locates the folder
 * for the single-instance files.
 */
#include "platform/single_instance.h"

#include "core/text.h"
#include "os/user_dirs.h"

namespace brellwyn::platform {

std::string encode_hand_over(const HandOver& hand_over) {
    std::string out = hand_over.cwd;
    for (const auto& arg : hand_over.args) {
        out += '|';
        out += arg;
    }
    out += '\0';
    return out;
}

HandOver decode_hand_over(std::string_view bytes) {
    // Without a NUL, find returns npos and substr keeps all the bytes.
    const auto nul = bytes.find('\0');
    const std::string text = core::utf8_lossy(bytes.substr(0, nul));
    // For "/home/u|app|-x" the first piece becomes cwd and args gets "app" and "-x"; text without
    // a bar gives a cwd and no arguments.
    HandOver out;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const auto bar = text.find('|', start);
        std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (first) {
            out.cwd = std::move(piece);
            first = false;
        } else {
            out.args.push_back(std::move(piece));
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

std::expected<std::filesystem::path, std::string> single_instance_dir() {
    return os::user_runtime_dir("brellwyn");
}

}  // namespace brellwyn::platform
