#pragma once
// SHA-256 of a file's whole content, read back from the disk.
#include <expected>
#include <filesystem>
#include <string>

#include "bootstrap/errors.h"

namespace brellwyn::bootstrap {

// 64 lower-case hexadecimal digits, or PackFetchError Io when the file cannot be opened or read.
// Reads in blocks of 65,536 bytes.
[[nodiscard]] std::expected<std::string, PackFetchError> sha256_file(const std::filesystem::path& path);

}  // namespace brellwyn::bootstrap
