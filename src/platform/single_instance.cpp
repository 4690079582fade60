#include "platform/single_instance.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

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
    const auto nul = bytes.find('\0');
    const std::string text = core::utf8_lossy(bytes.substr(0, nul));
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
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::filesystem::path(runtime);

    return private_folder(fmt::format("/tmp/brellwyn-{}", ::getuid()));
}

std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
    }
    // Someone else may have made the folder first: use it only when it is ours and closed to others.
    struct stat info{};
    if (::lstat(dir.c_str(), &info) != 0) {
        return std::unexpected(fmt::format("cannot inspect {}: {}", dir.string(), std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
    if (info.st_uid != ::getuid())
        return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
    if ((info.st_mode & 077) != 0)
        return std::unexpected(fmt::format("{} is open to other users", dir.string()));
    return dir;
}

}  // namespace brellwyn::platform
