#pragma once
// The hand-over message of a second start and where the single-instance files live.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brellwyn::platform {

struct HandOver {
    std::string cwd;
    std::vector<std::string> args;  // the program's own path first
};

// The working directory, then each argument preceded by "|", then one NUL byte.
[[nodiscard]] std::string encode_hand_over(const HandOver& hand_over);
// The text up to the first NUL, invalid UTF-8 replaced, split at every "|": the working directory,
// then the arguments.
[[nodiscard]] HandOver decode_hand_over(std::string_view bytes);

// The user's runtime folder (os::user_runtime_dir with the prefix "brellwyn"). A folder that is
// not ours, not a folder or open to others is refused (error text says why).
[[nodiscard]] std::expected<std::filesystem::path, std::string> single_instance_dir();

}  // namespace brellwyn::platform
